// The last 24 hours as the day chart draws them: a point per reading cycle (never a simulated
// one), kept in memory only while the page is on.
#pragma once

#include <QJsonObject>
#include <QtGlobal>
#include <deque>

class TDayHistory {
  public:
    static constexpr qint64 kSpanMs = 24LL * 3600 * 1000;

    struct TPoint {
        qint64 at = 0; // milliseconds since the epoch
        qint32 grid = 0;
        qint32 net = 0;
        quint8 on = 0; // bit n: relay n+1 counts as on
    };
    // Appended in time order; what is older than a day before it goes.
    void Add(const TPoint& p);
    // A relay's on-time that came back from the switching log, before the first point.
    void AddBand(int relay, qint64 from, qint64 to);
    // The relays' on-times of the last day from the switching log at logPath (and its old
    // file), as bands; for a start with an empty ring.
    void RestoreBands(const QString& logPath, qint64 nowMs);
    std::size_t Size() const { return FPoints.size(); }
    // {"from","to","t":[s],"grid":[W],"net":[W],"bands":[[[from,to],...] x3]} with at most
    // maxPoints points (averaged per slice), times in seconds since the epoch.
    QJsonObject Json(qint64 nowMs, int maxPoints) const;

  private:
    std::deque<TPoint> FPoints;
    struct TBand {
        int relay;
        qint64 from, to;
    };
    std::deque<TBand> FBands;
};
