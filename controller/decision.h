// The switching rule on values: from the gross surplus, the relays in use and their thresholds
// and the protection times to the state each relay may take now, what holds it back and why.
// No widget, no event loop, no clock of its own: the caller passes now.
#pragma once

#include <QString>
#include <QTime>
#include <array>
#include <optional>

// A number typed as text: the number, or the text that failed to convert.
struct TTyped {
    std::optional<qint64> value;
    QString text;
    // Converted as the loads always were (32 bits, blanks and one sign allowed).
    static TTyped Of(const QString& text);
    static TTyped Number(qint64 v) { return {v, QString::number(v)}; }
};

// Load plus reserve of a relay, when both are numbers.
struct TThreshold {
    bool valid = false;
    qint64 load = 0, reserve = 0;
    qint64 Sum() const { return load + reserve; }
    static TThreshold Of(const TTyped& load, const TTyped& reserve);
};

enum class THold { None, OnDelay, MinOn, MinOff };

// A relay's protection record: when the decision began to want it on, its last real
// switches, what holds it back now and until when (milliseconds of a monotonic clock).
struct TGuard {
    std::optional<qint64> wantOnSince;
    std::optional<qint64> onSince, offSince;
    THold hold = THold::None;
    qint64 holdUntil = 0;
};

// Seconds; 0: off.
struct TProtectTimes {
    int onDelay = 0, minOn = 0, minOff = 0;
};

// The state the relay may take now: want, unless a switch-on delay or a minimum time holds
// it at on. Updates the record's pending switch-on and its hold.
bool Guard(TGuard& g, bool on, bool want, const TProtectTimes& t, qint64 now);

// Why relay 1 or 2 is on or off under the surplus rule, with the figures compared.
struct TSurplusReason {
    enum TKind { Own, Combined, TakenOver } kind = Own;
    int relay = 0; // 0, 1
    qint64 gross = 0;
    TThreshold own, relay2, both; // relay 1's or 2's own, relay 2's, relays 1+2
};

// A time rule that holds a relay or makes it run, with its figures.
struct TTimeRule {
    enum TKind {
        None,
        Minimum,   // the daily minimum run: minutes still missing until the deadline at
        Hours,     // outside its windows until at
        Days,      // today is not one of its days
        Suspended, // its time rules are suspended until midnight
    } kind = None;
    qint64 minutes = 0;
    QTime at;
    int yielded = 0; // seconds of a minimum on-time that gave way to the window's end
    bool operator==(const TTimeRule&) const = default;
};

// Why a relay switched, as a value; the log and the tooltips word it.
struct TReason {
    enum TKind {
        None,
        Surplus,         // the rule above; surplus holds the figures
        NoReading,       // no reading to decide on
        ByHand,          // a click, or switched outside automatic operation
        WithRelay,       // relay 3 on with relay `with`
        RunOnOver,       // relay 3's run-on of runOn seconds is over
        Stopped,         // automatic operation stopped
        PortOpened,      // every line reset as the port opened
        PortClosed,      // the port closed
        Inverted,        // every line reset as the lines were inverted
        Closing,         // the program ends
        SimulationEnded, // a simulation ended
        TimeRule,        // a time rule; time holds which
    } kind = None;
    TTimeRule time;
    bool simulated = false;
    TSurplusReason surplus;
    int with = 0;
    QString runOn;
    // The evaluation the surplus rule compared: the reading as it arrived, net and gross;
    // whether a reading counted at the moment of the switch.
    QString reading;
    std::optional<qint64> net, gross;
    bool readingNow = false;
};

// What the surplus rule decides on.
struct TDecisionInput {
    qint64 gross = 0; // net surplus plus the loads switched on, 0 without a reading
    struct TRelayIn {
        bool inUse = false;
        bool on = false;
        TTyped load, reserve;
        TProtectTimes times;
        // Its hours and days let it run now; its daily minimum must run now.
        bool allowed = true;
        bool due = false;
    };
    std::array<TRelayIn, 2> relays;
    bool combined = false;        // relay 1 takes both loads ("Relais 1+2")
    TTyped bothLoad, bothReserve; // the combined relay's figures
    qint64 now = 0;
};

struct TDecision {
    // The state each of relays 1 and 2 may take now; none for a relay not in use.
    std::array<std::optional<bool>, 2> want;
    std::array<TSurplusReason, 2> reasons;
    // The first text that is no number, in the order the thresholds are read; nothing is
    // switched on after it.
    std::optional<QString> failed;
    // The combined relay's threshold is reached: relay 1 is switched once more after relay 2.
    bool combinedOn = false;
    // The daily minimum switches the relay on; its hours or days switch it off, and a minimum
    // on-time of the seconds in yielded gave way.
    std::array<bool, 2> forced{}, closed{};
    std::array<int, 2> yielded{};
};

// Relays 1 and 2 under the surplus rule, with their protection records (updated). A relay
// its hours or days hold counts as not in use for the rule and goes off; the combined relay
// needs both allowed. A due minimum run wants the relay on whatever the surplus.
TDecision Decide(const TDecisionInput& in, std::array<TGuard, 2>& guards);

// The reason relay 1 or 2 (0, 1) is on or off at this gross surplus: the same comparison
// the decision makes, for a switch that did not come from it (a correction, a device).
TSurplusReason ExplainSurplus(int relay, bool on, qint64 gross, const TThreshold& t1,
                              const TThreshold& t2, const TThreshold& t12, bool relay2InUse,
                              bool combined);

// Relay 3's run-on after relays 1 and 2 went off: armed by their switch-off, counting a second
// a tick from the tick after, over at the run-on's seconds unless protection holds relay 3 on.
struct TRunOn {
    enum TPhase { Idle, Armed, Counting } phase = Idle;
    int counted = 0;
};

struct TRunOnIn {
    bool otherOn = false; // relay 1 or 2 is on again
    int seconds = 0;      // the run-on chosen
    bool mayHold = false; // automatic operation runs on a good reading
    bool on = true;       // relay 3, for its protection record
    TProtectTimes times;
    qint64 now = 0;
};

struct TRunOnTick {
    enum TShow { Keep, Show, Hide } show = Keep;
    std::optional<int> left; // seconds left, as counted
    bool guarded = false;    // over: relay 3's protection record was asked
    bool held = false;       // and it holds relay 3 on: nothing left
    bool off = false;        // relay 3 goes off now
};

// One tick of the run-on timer for a relay 3 that went on with relay 1 or 2. Updates the
// run-on and relay 3's protection record.
TRunOnTick RunOnTick(TRunOn& r, TGuard& g, const TRunOnIn& in);
