// The texts the faces show and the log's status line, in one table per language: the rules
// hand values, a face words them through the table it was given.
#pragma once

#include "state.h"

#include <QString>
#include <array>
#include <functional>
#include <utility>

enum class TText {
    // status line
    Waiting,
    Stopped,
    Simulation,
    Fetching,
    Received,
    FetchFailed,
    MqttError,
    ClientId, // %1: the client id
    Stale,
    // a relay's device (%1: the relay, %2: its switch)
    DeviceNotSetUp,
    DeviceLoginRefused,
    DeviceNoSwitch,
    DeviceUnreachable,
    DeviceSelfSwitching,
    DeviceLoginFrom, // %1: the variables
    // protection (%1: time left)
    HoldOnDelay,
    HoldMinOn,
    HoldMinOff,
    // time rules (%1: minutes, %2: the deadline; %1: when the window opens)
    TimeMinimum,
    TimeHours,
    TimeDays,
    TimeSuspended,
    // a relay's time rules on the page (%1: the hours or the days as set; %1 done, %2
    // required minutes, %3 the deadline)
    TimePlanHours,
    TimePlanDays,
    TimeProgress,
    // a relay's tooltip
    RelayOn,
    RelayOff,
    Since, // %1: the time
    Dash,  // between state and reason
    WhyStopped,
    WhyPortOpened,
    WhyPortClosed,
    WhyInverted,
    WhyClosing,
    WhySimulationEnded,
    WhyWithRelay, // %1: the relay
    WhyRunOnOver, // %1: seconds
    WhyByHand,
    WhySimulated, // prefix
    WhyNoReading,
    WhyCompare,   // %1 gross, %2 ≥ or <, %3 whose, %4 threshold
    WhyWhoseBoth, // " Relais 1+2"
    WhyWhoseTwo,  // " Relais 2"
    WhyTakesOver, // ", Relais 2 übernimmt"
    // the surplus values' tooltip
    NoReading,
    PowerfoxFailedAt, // %1 time, %2 why
    Reading,          // %1 watts
    SimulatedReading, // %1 watts
    ReadingAge,       // %1 time, %2 seconds
    KeyCase,          // %1 key, %2 found, %3 time
    KeyMissing,       // %1 key, %2 time
    FailLogin,        // %1 HTTP status
    FailStatus,       // %1 HTTP status
    FailTimeout,
    FailCertificate,
    FailNoHost,
    FailNoConnection,
    FailTooLarge,
    FailOther,
    FailOtherDetail, // %1 detail
    // start checks
    CheckLoad1Zero,
    CheckLoad2Zero,
    CheckLoadOrder,
    CheckNoRelay,
    CheckDeviceUnusable, // %1 relay
    CheckNoSwitch,       // %1 relay, %2 switch
    CheckNoLine,         // %1 relay
    CheckLinesDoubled,
    // the overview's fixed captions
    CountdownBefore,
    CountdownAfter,
    // boxes, hints and the settings pages
    FieldName,
    FieldPassword,
    BoxSettingsUnread,
    BoxSettingsLineBreak,
    BoxSettingsUnsaved,
    BoxLoginUnread,
    LoginLineMissing,
    LoginLineDamaged,
    BoxLoginIncomplete,
    BoxLoginCharOne,
    BoxLoginCharMany,
    BoxLoginUnsaved,
    HintCharOne,
    HintCharMany,
    StandInDevice,
    NotAWholeNumber,
    LabelLine,
    LabelName,
    LabelPassword,
    LabelInterval,
    LabelSeconds,
    LabelBroker,
    LabelTopic,
    LabelPort,
    BoxPortFailed,
    BoxNoLine,
    // the web page: boxes when it cannot be offered, and why a command was refused
    BoxWebNoPassword,   // %1: the address
    BoxWebNotListening, // %1: address, %2: port, %3: why
    RefusedEnding,
    RefusedNotInUse,
    RefusedRunning,
    RefusedSimulating,
    RefusedFollows,
    RefusedRunOn,
    RefusedNotAChoice,
    RefusedNotALoad,
    Count
};

class TTextTable {
  public:
    // The table the program speaks: German.
    static const TTextTable& German();
    // The web page's other language: what a face shows in English; the texts only the
    // window shows stay German.
    static const TTextTable& English();
    const QString& operator[](TText t) const { return F[std::size_t(t)]; }
    // Every text changed by f: another language, or a test's table.
    TTextTable Mapped(const std::function<QString(const QString&)>& f) const;

    QString Status(const TStatus& s) const;
    QString Device(int relay, TDeviceFault fault, int number) const;
    // "Einschalten in 40 s"; empty without a hold.
    QString Hold(THold hold, qint64 secondsLeft) const;
    // "Mindestlaufzeit: noch 40 min bis 20:00"; empty for none.
    QString Time(const TTimeRule& rule) const;
    // Why a relay switched, for its tooltip and Home Assistant.
    QString Why(const TReason& r) const;

  private:
    std::array<QString, std::size_t(TText::Count)> F;
};

// A text of the table with its arguments: a message as a value, worded by each face.
struct TWording {
    TWording() = default;
    TWording(TText t, QString a1 = {}, QString a2 = {})
        : text(t), arg1(std::move(a1)), arg2(std::move(a2)) {}
    TText text = TText::Count;
    QString arg1, arg2; // null: not given
    QString In(const TTextTable& t) const;
    bool operator==(const TWording&) const = default;
};

// "40 s" below a minute, "3:20" below an hour, "1:00:00" above.
QString Remaining(qint64 seconds);
