// The switching rule and the protection guard on values: no controller, no event loop.
#include "decision.h"
#include "qstring_print.h"

#include <gtest/gtest.h>
#include <limits>
#include <ostream>
#include <vector>

namespace {

// Relay 1: 1000 W + 100 W reserve, relay 2: 2000 W + 100 W, relays 1+2: 3000 W + 200 W.
constexpr qint64 kT1 = 1100, kT2 = 2100, kT12 = 3200;

// Builds an input for the given in-use flags and gross surplus; each threshold is load plus
// reserve: T1 = 1000 + 100 = 1100, T2 = 2000 + 100 = 2100, T12 = 3000 + 200 = 3200. Protection
// times, states and now keep their defaults.
TDecisionInput Input(bool relay1, bool relay2, bool combined, qint64 gross) {
    TDecisionInput in;
    in.gross = gross;
    in.relays[0].inUse = relay1;
    in.relays[0].load = TTyped::Number(1000);
    in.relays[0].reserve = TTyped::Number(100);
    in.relays[1].inUse = relay2;
    in.relays[1].load = TTyped::Number(2000);
    in.relays[1].reserve = TTyped::Number(100);
    in.combined = combined;
    in.bothLoad = TTyped::Number(3000);
    in.bothReserve = TTyped::Number(200);
    return in;
}

// What the caller does after a real switch: the record learns when, a pending switch-on ends.
void Switched(TGuard& g, bool& on, bool to, qint64 now) {
    // An unchanged state returns early, so the record keeps the time of the last real switch; a
    // minimum on-time is measured from the switch on, not from later confirmations.
    if (to == on) return;
    on = to;
    (on ? g.onSince : g.offSince) = now;
    // Any switch-on delay that was counting ends with the switch.
    g.wantOnSince.reset();
}

// --- decision table ---------------------------------------------------------------------------

enum class TUse { Only1, Only2, Both, Combined };
// kUnused marks a relay out of use, whose want must be empty (see Expected).
enum TWant { kOff, kOn, kUnused };
using TKind = TSurplusReason::TKind;

struct TRangeExpect {
    TWant relay1, relay2;
    TKind reason1; // relay 2's reason is always its own threshold
};
struct TTableRow {
    TUse use;
    TRangeExpect ranges[4]; // a < T1 | T1 <= a < T2 | T2 <= a < T12 | a >= T12
};
// Read per row and range: with Both, a gross of 2100 to 3199 switches relay 2 alone and gives
// relay 1 the reason TakenOver, and this stays so from 3200 on; Combined switches both from 3200
// with reason Combined. With Only2, relay 2 stays off up to 2099.
constexpr TTableRow kTable[] = {
    {TUse::Only1,
     {{kOff, kUnused, TKind::Own},
      {kOn, kUnused, TKind::Own},
      {kOn, kUnused, TKind::Own},
      {kOn, kUnused, TKind::Own}}},
    {TUse::Only2,
     {{kUnused, kOff, TKind::Own},
      {kUnused, kOff, TKind::Own},
      {kUnused, kOn, TKind::Own},
      {kUnused, kOn, TKind::Own}}},
    {TUse::Both,
     {{kOff, kOff, TKind::Own},
      {kOn, kOff, TKind::Own},
      {kOff, kOn, TKind::TakenOver},
      {kOff, kOn, TKind::TakenOver}}},
    {TUse::Combined,
     {{kOff, kOff, TKind::Own},
      {kOn, kOff, TKind::Own},
      {kOff, kOn, TKind::TakenOver},
      {kOn, kOn, TKind::Combined}}},
};
// Each range from its threshold (the rule is >=) to just below the next one.
const std::vector<qint64> kSamples[4] = {
    {-5000, 0, kT1 - 1}, {kT1, kT2 - 1}, {kT2, kT12 - 1}, {kT12, 100000}};

// Empty for an unused relay, otherwise true only for kOn.
std::optional<bool> Expected(TWant w) {
    return w == kUnused ? std::nullopt : std::optional<bool>(w == kOn);
}

TEST(Decide, TableForEveryRelayChoiceAndEveryRangeOfTheGrossSurplus) {
    for (const TTableRow& row : kTable) {
        // Only2 takes relay 1 out of use and Only1 relay 2; Both and Combined use both.
        const bool r1 = row.use != TUse::Only2;
        const bool r2 = row.use != TUse::Only1;
        const bool combined = row.use == TUse::Combined;
        for (int range = 0; range < 4; ++range) {
            const TRangeExpect& e = row.ranges[range];
            for (qint64 a : kSamples[range]) {
                // Without protection times the relays' present states change nothing.
                for (bool startOn : {false, true}) {
                    SCOPED_TRACE(testing::Message() << "use " << int(row.use) << ", gross " << a
                                                    << ", relays on " << startOn);
                    TDecisionInput in = Input(r1, r2, combined, a);
                    in.relays[0].on = in.relays[1].on = startOn;
                    // Fresh guards for each case, so no earlier switch or want can hold a relay.
                    std::array<TGuard, 2> guards;
                    const TDecision d = Decide(in, guards);
                    EXPECT_EQ(d.failed, std::nullopt);
                    EXPECT_EQ(d.want[0], Expected(e.relay1));
                    EXPECT_EQ(d.want[1], Expected(e.relay2));
                    // combinedOn only with the combined relay chosen and gross at least 3200: 3200
                    // gives true, 3199 false.
                    EXPECT_EQ(d.combinedOn, combined && a >= kT12);
                    if (r1) {
                        EXPECT_EQ(d.reasons[0].kind, e.reason1);
                        // Relay 1's reason carries the gross and all three thresholds, whatever
                        // range the gross is in.
                        EXPECT_EQ(d.reasons[0].gross, a);
                        EXPECT_EQ(d.reasons[0].own.Sum(), kT1);
                        EXPECT_EQ(d.reasons[0].relay2.Sum(), kT2);
                        EXPECT_EQ(d.reasons[0].both.Sum(), kT12);
                    }
                    if (r2) {
                        // Relay 2's reason is Own with its own 2100 threshold in every range.
                        EXPECT_EQ(d.reasons[1].kind, TKind::Own);
                        EXPECT_EQ(d.reasons[1].own.Sum(), kT2);
                    }
                    for (const TGuard& g : guards)
                        EXPECT_EQ(g.hold, THold::None);
                }
            }
        }
    }
}

// --- conversion failure ---------------------------------------------------------------------

struct TTextCase {
    const char* text;
    std::optional<qint64> value; // none: no whole number
};
// In these cases a leading space and a single sign are accepted, while trailing or inner spaces, a
// lone or doubled sign and values one beyond the 32-bit int limits are rejected, although the
// field holds a qint64.
const TTextCase kTexts[] = {
    {"12a", std::nullopt},
    {"", std::nullopt},
    {"1 000", std::nullopt},
    {"5 ", std::nullopt},
    {"+", std::nullopt},
    {"+-5", std::nullopt},
    {"99999999999", std::nullopt},
    {"2147483648", std::nullopt},
    {"-2147483649", std::nullopt},
    {" 5", 5},
    {"+5", 5},
    {"-5", -5},
    {"2147483647", std::numeric_limits<int>::max()},
    {"-2147483648", std::numeric_limits<int>::min()},
};

// Each text as relay 1's load with no reserve: a number decides at exactly its value, any
// other text is named and nothing is wanted.
TEST(Decide, ALoadThatIsNoWholeNumberFailsTheDecisionAndNamesTheText) {
    for (const TTextCase& c : kTexts) {
        SCOPED_TRACE(testing::Message() << "load '" << c.text << "'");
        const QString text = QString::fromLatin1(c.text);
        EXPECT_EQ(TTyped::Of(text).value, c.value);
        // For a number, a gross equal to it switches relay 1 on and one less leaves it off, since
        // the reserve is 0 and the rule is >=; e.g. " 5" is on at 5 and off at 4.
        for (qint64 below : {0, 1}) {
            // For a text that is no number value_or supplies 3200, so the gross is a valid number
            // and only the load fails.
            TDecisionInput in = Input(true, false, false, c.value.value_or(kT12) - below);
            in.relays[0].load = TTyped::Of(text);
            in.relays[0].reserve = TTyped::Of(QStringLiteral("0"));
            std::array<TGuard, 2> guards;
            const TDecision d = Decide(in, guards);
            if (c.value) {
                EXPECT_EQ(d.failed, std::nullopt);
                EXPECT_EQ(d.want[0], std::optional<bool>(below == 0));
            } else {
                // The failure names the load text as given, and no relay or combined want remains.
                EXPECT_EQ(d.failed, std::optional<QString>(text));
                EXPECT_EQ(d.want[0], std::nullopt);
                EXPECT_EQ(d.want[1], std::nullopt);
                EXPECT_FALSE(d.combinedOn);
            }
        }
    }
}

// Six texts in reading order: relay 1's load and reserve, relay 2's, the combined relay's.
struct TOrderCase {
    const char* name;
    TUse use;
    const char* texts[6]; // nullptr: the valid default
    const char* failed;   // nullptr: the decision goes through
};
// The first text that is no number in reading order is named, so "a" wins over "b"; relay 1's
// texts are skipped when relay 1 is out of use, naming "c"; relay 2's and the combined texts are
// skipped when out of use or unchecked, and the decision goes through.
const TOrderCase kOrder[] = {
    {"LoadBeforeReserve", TUse::Combined, {"a", "b", nullptr, nullptr, nullptr, nullptr}, "a"},
    {"RelayOneBeforeRelayTwo", TUse::Combined, {nullptr, "b", "c", nullptr, nullptr, nullptr}, "b"},
    {"RelayTwoBeforeCombined", TUse::Combined, {nullptr, nullptr, nullptr, "d", "e", nullptr}, "d"},
    {"CombinedLoadBeforeReserve",
     TUse::Combined,
     {nullptr, nullptr, nullptr, nullptr, "e", "f"},
     "e"},
    {"EveryTextBad", TUse::Combined, {"a", "b", "c", "d", "e", "f"}, "a"},
    {"RelayOneOutOfUseIsNotRead", TUse::Only2, {"a", "b", "c", nullptr, nullptr, nullptr}, "c"},
    {"RelayTwoOutOfUseIsNotRead",
     TUse::Only1,
     {nullptr, nullptr, "c", "d", nullptr, nullptr},
     nullptr},
    {"CombinedUncheckedIsNotRead",
     TUse::Both,
     {nullptr, nullptr, nullptr, nullptr, "e", "f"},
     nullptr},
};

// gtest finds this overload by argument-dependent lookup and prints a failing parameter by its
// name only.
void PrintTo(const TOrderCase& c, std::ostream* os) {
    *os << c.name;
}

class ReadingOrder : public ::testing::TestWithParam<TOrderCase> {};

TEST_P(ReadingOrder, TheFirstTextThatIsNoNumberIsNamed) {
    const TOrderCase& c = GetParam();
    // A gross of 3200 reaches every threshold, so each relay in use is wanted unless it is taken
    // over.
    TDecisionInput in =
        Input(c.use != TUse::Only2, c.use != TUse::Only1, c.use == TUse::Combined, kT12);
    // Pointers to the six fields in the same reading order as texts.
    TTyped* fields[6] = {&in.relays[0].load,    &in.relays[0].reserve, &in.relays[1].load,
                         &in.relays[1].reserve, &in.bothLoad,          &in.bothReserve};
    for (int i = 0; i < 6; ++i)
        if (c.texts[i]) *fields[i] = TTyped::Of(QString::fromLatin1(c.texts[i]));
    std::array<TGuard, 2> guards;
    const TDecision d = Decide(in, guards);
    if (c.failed) {
        EXPECT_EQ(d.failed, std::optional<QString>(QString::fromLatin1(c.failed)));
        EXPECT_EQ(d.want[0], std::nullopt);
        EXPECT_EQ(d.want[1], std::nullopt);
        EXPECT_FALSE(d.combinedOn);
    } else {
        EXPECT_EQ(d.failed, std::nullopt);
        // At T12 relay 2 is wanted; relay 1 too, unless relay 2 takes over without "1+2".
        EXPECT_EQ(d.want[0],
                  in.relays[0].inUse ? std::optional<bool>(c.use != TUse::Both) : std::nullopt);
        EXPECT_EQ(d.want[1], in.relays[1].inUse ? std::optional<bool>(true) : std::nullopt);
    }
}

// The name generator makes each case's name the test suffix, so names must be valid gtest
// identifiers.
INSTANTIATE_TEST_SUITE_P(Cases, ReadingOrder, ::testing::ValuesIn(kOrder),
                         [](const auto& p) { return std::string(p.param.name); });

// --- protection -----------------------------------------------------------------------------

struct TStep {
    qint64 at; // ms
    bool want;
    bool state; // what Guard lets the relay take
    // The hold the guard reports after this step.
    THold hold;
    // holdUntil in ms, 0 while nothing holds.
    qint64 until;
};
struct TGuardCase {
    const char* name;
    TProtectTimes times; // s
    bool startOn;        // a relay on or off since before the record began
    std::vector<TStep> steps;
};

// Times are switch-on delay, minimum on-time and minimum off-time. In
// SwitchOnDelayStartsAgainAfterTheWantLapses the want lapses at 11000 ms, so the delay starts
// again at 22000 and ends at 22000 + 30000 = 52000; in MinimumOffTimeOutlastsTheDelay the relay
// goes off at 0, the delay would end at 7000 but the off-time at 30000, so MinOff holds until
// 30000.
const TGuardCase kGuardCases[] = {
    {"ZeroTimesFollowTheWantAtOnce",
     {0, 0, 0},
     false,
     {{0, true, true, THold::None, 0},
      {1000, false, false, THold::None, 0},
      {2000, true, true, THold::None, 0},
      {2500, false, false, THold::None, 0}}},
    {"SwitchOnDelay",
     {30, 0, 0},
     false,
     {{0, true, false, THold::OnDelay, 30000},
      {11000, true, false, THold::OnDelay, 30000},
      {29999, true, false, THold::OnDelay, 30000},
      {30000, true, true, THold::None, 0},
      {41000, false, false, THold::None, 0}}},
    {"SwitchOnDelayStartsAgainAfterTheWantLapses",
     {30, 0, 0},
     false,
     {{0, true, false, THold::OnDelay, 30000},
      {11000, false, false, THold::None, 0},
      {22000, true, false, THold::OnDelay, 52000},
      {30000, true, false, THold::OnDelay, 52000},
      {52000, true, true, THold::None, 0}}},
    {"MinimumOnTime",
     {0, 60, 0},
     false,
     {{0, true, true, THold::None, 0},
      {11000, false, true, THold::MinOn, 60000},
      {22000, true, true, THold::None, 0},
      {59999, false, true, THold::MinOn, 60000},
      {60000, false, false, THold::None, 0},
      {61000, true, true, THold::None, 0}}},
    {"MinimumOffTime",
     {0, 0, 30},
     false,
     {{0, true, true, THold::None, 0}, // never switched off: nothing to wait for
      {10000, false, false, THold::None, 0},
      {20000, true, false, THold::MinOff, 40000},
      {39999, true, false, THold::MinOff, 40000},
      {40000, true, true, THold::None, 0}}},
    {"MinimumOffTimeOutlastsTheDelay",
     {5, 0, 30},
     true,
     {{0, false, false, THold::None, 0},
      {2000, true, false, THold::MinOff, 30000},
      {30000, true, true, THold::None, 0}}},
    {"DelayOutlastsTheMinimumOffTime",
     {30, 0, 10},
     true,
     {{0, false, false, THold::None, 0},
      {2000, true, false, THold::OnDelay, 32000},
      {10000, true, false, THold::OnDelay, 32000},
      {32000, true, true, THold::None, 0}}},
    {"AllThreeTimes",
     {30, 60, 30},
     true,
     {{0, true, true, THold::None, 0},      // already on: no delay
      {1000, false, false, THold::None, 0}, // on since before the record: no minimum
      {2000, false, false, THold::None, 0}, // off and not wanted: nothing to hold
      {3000, true, false, THold::OnDelay, 33000},
      {33000, true, true, THold::None, 0},
      {34000, false, true, THold::MinOn, 93000},
      {93000, false, false, THold::None, 0},
      {94000, true, false, THold::OnDelay, 124000}}},
};

void PrintTo(const TGuardCase& c, std::ostream* os) {
    *os << c.name;
}

class Protection : public ::testing::TestWithParam<TGuardCase> {};

// Each step asks Guard for the state the relay may take, checks it and the record, then reports it
// through Switched. In AllThreeTimes the relay that went off at 1000 is wanted at 3000; the
// off-time would end at 31000 but the delay at 33000, so OnDelay holds until 33000.
TEST_P(Protection, Timeline) {
    const TGuardCase& c = GetParam();
    TGuard g;
    bool on = c.startOn;
    for (const TStep& s : c.steps) {
        SCOPED_TRACE(testing::Message() << "at " << s.at << " ms, want " << s.want);
        const bool state = Guard(g, on, s.want, c.times, s.at);
        EXPECT_EQ(state, s.state);
        EXPECT_EQ(g.hold, s.hold);
        EXPECT_EQ(g.holdUntil, s.until);
        // Only a real change updates the record: in MinimumOnTime the step at 22000 keeps onSince
        // at 0, so the hold at 59999 still ends at 60000.
        Switched(g, on, state, s.at);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Protection, ::testing::ValuesIn(kGuardCases),
                         [](const auto& p) { return std::string(p.param.name); });

// Relay 1 with a switch-on delay and relay 2 with a minimum on-time, both wanted from T12 on:
// each is held by its own time and its own record.
TEST(Decide, EachRelayIsHeldByItsOwnTimesAndRecord) {
    // Both relays and the combined relay are in use; at 3200 relay 1 waits for its delay until
    // 30000 while relay 2 switches at once; at gross 0 relay 1 goes off at once, and relay 2, on
    // since 0, is held until 60000.
    struct TRelayStep {
        bool state;
        THold hold;
        qint64 until;
    };
    struct TDecideStep {
        qint64 at, gross;
        TRelayStep relays[2];
    };
    const TDecideStep steps[] = {
        {0, kT12, {{false, THold::OnDelay, 30000}, {true, THold::None, 0}}},
        {11000, kT12, {{false, THold::OnDelay, 30000}, {true, THold::None, 0}}},
        {30000, kT12, {{true, THold::None, 0}, {true, THold::None, 0}}},
        {40000, 0, {{false, THold::None, 0}, {true, THold::MinOn, 60000}}},
        {60000, 0, {{false, THold::None, 0}, {false, THold::None, 0}}},
    };
    TDecisionInput in = Input(true, true, true, 0);
    in.relays[0].times = {30, 0, 0};
    in.relays[1].times = {0, 60, 0};
    std::array<TGuard, 2> guards;
    for (const TDecideStep& s : steps) {
        SCOPED_TRACE(testing::Message() << "at " << s.at << " ms, gross " << s.gross);
        in.gross = s.gross;
        // now is the time in ms the guards measure against.
        in.now = s.at;
        const TDecision d = Decide(in, guards);
        for (std::size_t i = 0; i < 2; ++i) {
            SCOPED_TRACE(testing::Message() << "relay " << i + 1);
            EXPECT_EQ(d.want[i], std::optional<bool>(s.relays[i].state));
            EXPECT_EQ(guards[i].hold, s.relays[i].hold);
            EXPECT_EQ(guards[i].holdUntil, s.relays[i].until);
            // value_or keeps the present state when no want is given; the guarded want is what
            // this caller treats as the switch.
            Switched(guards[i], in.relays[i].on, d.want[i].value_or(in.relays[i].on), s.at);
        }
    }
}

// --- relay 3's run-on ---------------------------------------------------------------------------

constexpr int kNothing = -99; // no count shown this tick

struct TRunOnStep {
    qint64 at;
    bool otherOn, arm; // relay 1 or 2 on; relays 1 and 2 went off just before this tick
    TRunOnTick::TShow show;
    int left;
    // held: the minimum on-time keeps relay 3 on; off: relay 3 goes off on this tick.
    bool held, off;
};
struct TRunOnCase {
    const char* name;
    int seconds, minOn;
    // Whether the minimum on-time may delay the end of the run-on; the stopped case sets it false.
    bool mayHold;
    std::vector<TRunOnStep> steps;
};

// Relay 3 went on at 0 ms; relays 1 and 2 went off just before the first tick.
const TRunOnCase kRunOnCases[] = {
    {"CountsDownAndEnds",
     3,
     0,
     true,
     {{1000, false, true, TRunOnTick::Show, 2, false, false},
      {2000, false, false, TRunOnTick::Keep, 1, false, false},
      {3000, false, false, TRunOnTick::Keep, 0, false, true}}},
    {"NoRunOnEndsAtTheFirstTick",
     0,
     0,
     true,
     {{1000, false, true, TRunOnTick::Show, -1, false, true}}},
    // The other relay runs again: the count stops, and the next switch-off counts anew.
    {"AnotherRelayOnAgainStopsTheCount",
     3,
     0,
     true,
     {{1000, false, true, TRunOnTick::Show, 2, false, false},
      {2000, true, false, TRunOnTick::Hide, kNothing, false, false},
      {3000, false, true, TRunOnTick::Show, 2, false, false}}},
    // A minimum on-time outlasts the run-on: relay 3 waits at nothing left, then goes off.
    {"MinimumOnTimeOutlastsTheRunOn",
     2,
     10,
     true,
     {{1000, false, true, TRunOnTick::Show, 1, false, false},
      {2000, false, false, TRunOnTick::Keep, 0, true, false},
      {5000, false, false, TRunOnTick::Keep, -1, true, false},
      {10000, false, false, TRunOnTick::Keep, -1, false, true}}},
    // Stopped, or on a failed reading: the minimum on-time does not hold the run-on's end.
    {"StoppedTheMinimumOnTimeDoesNotHold",
     2,
     10,
     false,
     {{1000, false, true, TRunOnTick::Show, 1, false, false},
      {2000, false, false, TRunOnTick::Keep, 0, false, true}}},
};

void PrintTo(const TRunOnCase& c, std::ostream* os) {
    *os << c.name;
}

class RunOn : public ::testing::TestWithParam<TRunOnCase> {};

// Each step arms the run-on when relays 1 and 2 just went off, then runs one tick with relay 3 on
// since 0 ms. left falls by one per tick, not per elapsed second: with 3 s it shows 2 at the
// arming tick, then 1 and 0, where relay 3 goes off; with minOn 10 it shows -1 at both 5000 and
// 10000, and off comes at 10000.
TEST_P(RunOn, Timeline) {
    const TRunOnCase& c = GetParam();
    TRunOn run;
    TGuard g;
    // Relay 3 is on since 0 ms, so a 10 s minimum on-time ends at 10000.
    g.onSince = 0;
    for (const TRunOnStep& s : c.steps) {
        SCOPED_TRACE(testing::Message() << "at " << s.at << " ms");
        // Arming stands for relays 1 and 2 switching off just before this tick.
        if (s.arm) run.phase = TRunOn::Armed;
        const TRunOnTick t = RunOnTick(run, g,
                                       {.otherOn = s.otherOn,
                                        .seconds = c.seconds,
                                        .mayHold = c.mayHold,
                                        .on = true,
                                        .times = {0, c.minOn, 0},
                                        .now = s.at});
        EXPECT_EQ(t.show, s.show);
        EXPECT_EQ(t.left, s.left == kNothing ? std::nullopt : std::optional<int>(s.left));
        EXPECT_EQ(t.held, s.held);
        // The guard reports MinOn exactly on the ticks where the run-on is held.
        EXPECT_EQ(g.hold, s.held ? THold::MinOn : THold::None);
        EXPECT_EQ(t.off, s.off);
        // After each tick the run-on is Idle while relay 1 or 2 is on, otherwise Counting, also on
        // the tick where relay 3 goes off.
        EXPECT_EQ(run.phase, s.otherOn ? TRunOn::Idle : TRunOn::Counting);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RunOn, ::testing::ValuesIn(kRunOnCases),
                         [](const auto& p) { return std::string(p.param.name); });

} // namespace
