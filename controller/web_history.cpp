/*
 * Keeps the day chart's data: power readings in time order and, for each of the three relays, the
 * spans it was on, all limited to the 24 hours before the newest reading. On a start, RestoreBands
 * rebuilds on-spans from the switching log and its rotated file, and these are kept apart from the
 * points. Json joins both sources into one answer. Points are averaged per time slice, and further
 * on-spans are taken from the relay bits of the points themselves.
 */
#include "web_history.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <array>

void TDayHistory::Add(const TPoint& p) {
    // A point older than the last one is dropped, so the deque stays sorted and trimming from the
    // front is enough; a point with an equal time is kept.
    if (!FPoints.empty() && p.at < FPoints.back().at) return;
    FPoints.push_back(p);
    while (!FPoints.empty() && FPoints.front().at < p.at - kSpanMs)
        FPoints.pop_front();
    while (!FBands.empty() && FBands.front().to < p.at - kSpanMs)
        FBands.pop_front();
}

void TDayHistory::AddBand(int relay, qint64 from, qint64 to) {
    // Relays outside 0 to 2 and empty or reversed spans are ignored.
    if (relay >= 0 && relay < 3 && to > from) FBands.push_back({relay, from, to});
}

void TDayHistory::RestoreBands(const QString& logPath, qint64 nowMs) {
    const qint64 from = nowMs - kSpanMs;
    // -1 means the relay is off; any other value is the time it went on.
    std::array<qint64, 3> onAt{-1, -1, -1};
    qint64 last = 0; // the time of the last row read
    auto close = [&](std::size_t r, qint64 to) {
        // A span is cut to the last day: on at now-25 h and off at now-23 h gives [now-24 h,
        // now-23 h], and a span that ended before now-24 h is dropped.
        if (onAt[r] >= 0 && std::min(to, nowMs) >= from)
            AddBand(int(r), std::max(onAt[r], from), std::min(to, nowMs));
        onAt[r] = -1;
    };
    auto end = [&](qint64 to) {
        for (std::size_t r = 0; r < 3; ++r)
            close(r, to);
    };
    // The rotated ".1" file is read before the current one, so rows arrive in time order across
    // both files.
    for (const QString& path : {logPath + QStringLiteral(".1"), logPath}) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) continue;
        while (!file.atEnd()) {
            // time,event,relay,...: the first three cells never hold a comma or a quote.
            const QByteArray row = file.readLine().trimmed();
            const QList<QByteArray> cells = row.split(',');
            if (cells.size() < 3) continue;
            const QDateTime at = QDateTime::fromString(QString::fromLatin1(cells[0]), Qt::ISODate);
            if (!at.isValid()) continue; // the header, or a damaged row
            const qint64 ms = at.toMSecsSinceEpoch();
            const QByteArray& event = cells[1];
            // The relays went off with the program: what was on ends at its last row.
            if (event == "start" && row.endsWith(",program started")) end(last);
            last = ms;
            const bool on = event == "relay on";
            if (!on && event != "relay off") continue;
            // A relay cell of "0" or text that is not a number gives 0, which wraps to a huge
            // value and fails the check below.
            const std::size_t r = cells[2].toUInt() - 1;
            if (r >= 3) continue;
            // A second "on" while the relay is already on keeps the first start.
            if (on && onAt[r] < 0) onAt[r] = ms;
            if (!on) close(r, ms);
        }
    }
    // Relays still on at the last row are closed at that row's time.
    end(last);
}

QJsonObject TDayHistory::Json(qint64 nowMs, int maxPoints) const {
    const qint64 from = nowMs - kSpanMs;
    QJsonArray t, grid, net;
    std::array<QJsonArray, 3> bands;
    // Restored spans come first in each relay's list; their start is cut to the day's beginning.
    for (const TBand& b : FBands)
        if (b.to >= from)
            bands[std::size_t(b.relay)].append(
                QJsonArray{std::max(b.from, from) / 1000, b.to / 1000});
    // Averaged per slice of the day, so that a phone gets a few hundred points, not 86400.
    const qint64 slice = std::max<qint64>(1, kSpanMs / std::max(1, maxPoints));
    qint64 sliceStart = -1, n = 0, sumGrid = 0, sumNet = 0, sumAt = 0;
    auto flush = [&] {
        if (n == 0) return;
        // The slice's average time is taken in ms and then turned into seconds; all averages use
        // integer division.
        t.append(sumAt / n / 1000);
        grid.append(sumGrid / n);
        net.append(sumNet / n);
        n = sumGrid = sumNet = sumAt = 0;
    };
    std::array<qint64, 3> onSince{-1, -1, -1};
    for (const TPoint& p : FPoints) {
        if (p.at < from) continue;
        if (p.at / slice != sliceStart) {
            flush();
            sliceStart = p.at / slice;
        }
        ++n;
        sumGrid += p.grid;
        sumNet += p.net;
        sumAt += p.at;
        for (std::size_t r = 0; r < 3; ++r) {
            // Bit r of on stands for relay r+1; a span opens at the first point with the bit set
            // and closes at the first later point without it.
            const bool on = (p.on >> r) & 1;
            if (on && onSince[r] < 0) onSince[r] = p.at;
            if (!on && onSince[r] >= 0) {
                bands[r].append(QJsonArray{onSince[r] / 1000, p.at / 1000});
                onSince[r] = -1;
            }
        }
    }
    flush();
    for (std::size_t r = 0; r < 3; ++r)
        if (onSince[r] >= 0) bands[r].append(QJsonArray{onSince[r] / 1000, nowMs / 1000});
    QJsonObject o;
    o[QStringLiteral("from")] = from / 1000;
    o[QStringLiteral("to")] = nowMs / 1000;
    o[QStringLiteral("t")] = t;
    o[QStringLiteral("grid")] = grid;
    o[QStringLiteral("net")] = net;
    o[QStringLiteral("bands")] = QJsonArray{bands[0], bands[1], bands[2]};
    return o;
}
