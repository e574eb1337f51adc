// The texts' names, and a text with its arguments: a message as a value that each face words
// in its own language.
#pragma once

#include <QString>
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

class TTextTable;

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
