// Since when and why each relay shows what it shows, and which reading the surplus values
// come from: the texts of the indicators' and surplus values' tooltips. They change nothing
// the controller decides.
#pragma once

#include "state.h"
#include "texts.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTime>
#include <array>

class TController;

class TReasons : public QObject {
    Q_OBJECT
  public:
    explicit TReasons(TController& controller, QObject* parent = nullptr);

    // "Ein seit 14:02:11 – Brutto 1800 W ≥ Last + Reserve 1100 W", after what holds it back.
    QString RelayTip(int relay, const TTextTable& t = TTextTable::German()) const;
    // The reading a surplus value came from and its age, or that there is none; below it the
    // hint when Tasmota messages arrive without the key.
    QString SurplusText(const TTextTable& t = TTextTable::German()) const;
    // The reading behind the surplus values shown, when it arrived, whether it was simulated.
    QString ShownReading() const { return FShownReading; }
    QDateTime ShownReadingTime() const { return FShownReadingTime; }

  signals:
    void RelayTipChanged(int relay, const QString& tip);
    void SurplusTipChanged(const QString& tip);

  private:
    struct TRelayReason {
        QTime since;
        TReason why;
    };
    void RelayShown(int relay, bool on, const TReason& why);
    QString ReasonText(int relay, const TTextTable& t) const;
    void ShowReason(int relay);
    void SurplusShown();
    QString ReadingText(const TTextTable& t) const;

    TController& F;
    std::array<TRelayReason, 3> FReasons;
    QString FShownReading;
    QDateTime FShownReadingTime;
    bool FShownSimulated = false;
};
