// Time rules on values: parsing, windows and days, the daily minimum, daylight-saving days in
// Europe/Berlin, the day's record, and the decision with time rules as its extra inputs.
#include "decision.h"
#include "qstring_print.h"
#include "schedule.h"

#include <gtest/gtest.h>
#include <ostream>
#include <vector>

namespace {

// Every case below runs in this one zone, whose daylight-saving switches fall on 2025-03-30 and
// 2025-10-26 in the test data.
const QTimeZone kBerlin("Europe/Berlin");

// The ISO text carries no offset, and setTimeZone keeps its wall time, so Utc("…T00:30:00") is
// 00:30 UTC rather than a converted local time.
QDateTime Utc(const char* iso) {
    QDateTime t = QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate);
    t.setTimeZone(QTimeZone::utc());
    return t;
}
// Reads the same wall text as Berlin local time, so the expected instants in the cases stay
// written the way the clock shows them.
QDateTime Berlin(const char* iso) {
    QDateTime t = QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate);
    t.setTimeZone(kBerlin);
    return t;
}

// --- parsing ---------------------------------------------------------------------------------

TEST(ScheduleParse, HoursDaysTimesAndMinutes) {
    using W = std::vector<TTimeWindow>;
    // An empty text is an empty list, not a failure. Each window holds minutes after midnight:
    // 08:00 is 480 and 12:00 is 720.
    EXPECT_EQ(ParseHours(""), W{});
    EXPECT_EQ(ParseHours("08:00-12:00, 13:00-20:00"), (W{{480, 720}, {780, 1200}}));
    // A window across midnight keeps its end below its start: 22:00 is 1320 and 02:00 is 120.
    EXPECT_EQ(ParseHours("22:00-02:00"), (W{{1320, 120}}));
    // 24:00 is taken as an end, as minute 1440.
    EXPECT_EQ(ParseHours("0:00-24:00"), (W{{0, 1440}}));
    // These are refused: a bare hour, an empty window, 24:00 as a start, a lone time, minute 60, a
    // trailing comma, hours past 24 and text.
    for (const char* bad : {"8-12", "08:00-08:00", "24:00-02:00", "08:00", "08:00-12:60",
                            "08:00-12:00,", "25:00-26:00", "x"})
        EXPECT_FALSE(ParseHours(QString::fromLatin1(bad))) << bad;

    using D = std::array<bool, 7>;
    // An empty text allows every day. Index 0 is Monday (Mo) and index 6 is Sunday (So).
    EXPECT_EQ(ParseDays(""), (D{1, 1, 1, 1, 1, 1, 1}));
    EXPECT_EQ(ParseDays("Mo-Fr,So"), (D{1, 1, 1, 1, 1, 0, 1}));
    // Case does not matter, and a range may wrap over the week's end: fr-mo gives Friday to
    // Monday.
    EXPECT_EQ(ParseDays("fr-mo"), (D{1, 0, 0, 0, 1, 1, 1}));
    EXPECT_EQ(ParseDays(" Sa "), (D{0, 0, 0, 0, 0, 1, 0}));
    // Three-letter names, open or chained ranges, empty items and numbers are all refused.
    for (const char* bad : {"Mon", "Mo-", "Mo-Di-Mi", "Mo,,Fr", "1"})
        EXPECT_FALSE(ParseDays(QString::fromLatin1(bad))) << bad;

    // A time of day comes back as minutes: 20 × 60 = 1200. A single-digit hour is accepted, so
    // 7:05 is 425.
    EXPECT_EQ(ParseTimeOfDay("20:00"), 1200);
    EXPECT_EQ(ParseTimeOfDay("7:05"), 425);
    EXPECT_FALSE(ParseTimeOfDay("20"));
    EXPECT_FALSE(ParseTimeOfDay("24:01"));
    // Surrounding spaces are trimmed. The text must be a plain number no greater than 1440 and not
    // negative, and units are refused.
    EXPECT_EQ(ParseDayMinutes(" 120 "), 120);
    EXPECT_FALSE(ParseDayMinutes("1441"));
    EXPECT_FALSE(ParseDayMinutes("-5"));
    EXPECT_FALSE(ParseDayMinutes("2h"));
}

// --- wall times on daylight-saving days ------------------------------------------------------

struct TWallCase {
    const char* name;
    // The local date, read as ISO, that WallInstant is asked about.
    const char* day;
    // Minutes after local midnight on that day. 1440 is the midnight that ends it.
    int minute;
    const char* utc; // the instant it takes
};
// Lets gtest show the case name instead of raw bytes.
void PrintTo(const TWallCase& c, std::ostream* os) {
    *os << c.name;
}
class Wall : public ::testing::TestWithParam<TWallCase> {};
TEST_P(Wall, TakesTheRightInstant) {
    const TWallCase& c = GetParam();
    const QDateTime at =
        WallInstant(QDate::fromString(QString::fromLatin1(c.day), Qt::ISODate), c.minute, kBerlin);
    // Comparing in UTC makes the chosen offset part of the check. The message prints the local
    // result on failure.
    EXPECT_EQ(at.toUTC(), Utc(c.utc)) << at.toString(Qt::ISODateWithMs).toStdString();
}
// Winter is UTC+1, so 08:00 is 07:00 UTC, and summer is UTC+2. Minute 180 on the autumn day is
// 03:00 CET, which is 02:00 UTC. Minute 1440 there is 00:00 CET on the 27th, 23:00 UTC, because
// that day has 25 hours.
INSTANTIATE_TEST_SUITE_P(
    Berlin, Wall,
    ::testing::Values(TWallCase{"winter", "2025-01-15", 8 * 60, "2025-01-15T07:00:00"},
                      TWallCase{"summer", "2025-07-15", 8 * 60, "2025-07-15T06:00:00"},
                      // 02:30 does not exist in spring: the next minute that does, 03:00 CEST.
                      TWallCase{"spring gap", "2025-03-30", 150, "2025-03-30T01:00:00"},
                      TWallCase{"spring after", "2025-03-30", 180, "2025-03-30T01:00:00"},
                      // 02:30 occurs twice in autumn: the first, still CEST.
                      TWallCase{"autumn twice", "2025-10-26", 150, "2025-10-26T00:30:00"},
                      TWallCase{"autumn after", "2025-10-26", 180, "2025-10-26T02:00:00"},
                      TWallCase{"midnight after", "2025-10-26", 1440, "2025-10-26T23:00:00"}));

// --- hours and days --------------------------------------------------------------------------

struct TAllowCase {
    const char* name;
    const char* hours;
    const char* days;
    const char* at; // Berlin wall time
    // Yes when allowed, Hours when outside every window (with next set), Days when the day is not
    // one of the rule's days.
    TAllowed::TKind kind;
    // Only read when kind is Hours; empty in every other case.
    const char* next; // Berlin wall time, for Hours
};
void PrintTo(const TAllowCase& c, std::ostream* os) {
    *os << c.name;
}
class Allow : public ::testing::TestWithParam<TAllowCase> {};
TEST_P(Allow, AtThisMoment) {
    const TAllowCase& c = GetParam();
    TSchedule s;
    // The dereferences rely on every case's texts being valid.
    s.hours = *ParseHours(QString::fromLatin1(c.hours));
    s.days = *ParseDays(QString::fromLatin1(c.days));
    const TAllowed a = AllowedAt(s, Berlin(c.at), kBerlin);
    EXPECT_EQ(a.kind, c.kind);
    // next is compared only for Hours, because the other cases leave it empty.
    if (c.kind == TAllowed::Hours) {
        EXPECT_EQ(a.next, Berlin(c.next));
    }
}
// 2025-06-02 is a Monday.
INSTANTIATE_TEST_SUITE_P(
    Cases, Allow,
    ::testing::Values(
        TAllowCase{"in", "08:00-12:00,13:00-20:00", "", "2025-06-02T08:00:00", TAllowed::Yes, ""},
        TAllowCase{"between", "08:00-12:00,13:00-20:00", "", "2025-06-02T12:00:00", TAllowed::Hours,
                   "2025-06-02T13:00:00"},
        TAllowCase{"after the last", "08:00-12:00,13:00-20:00", "", "2025-06-02T20:30:00",
                   TAllowed::Hours, "2025-06-03T08:00:00"},
        TAllowCase{"across midnight, evening", "22:00-02:00", "Mo", "2025-06-02T23:00:00",
                   TAllowed::Yes, ""},
        // The window began on Monday, one of its days, though Tuesday is not.
        TAllowCase{"across midnight, next morning", "22:00-02:00", "Mo", "2025-06-03T01:59:00",
                   TAllowed::Yes, ""},
        TAllowCase{"across midnight, over", "22:00-02:00", "Mo", "2025-06-03T02:00:00",
                   TAllowed::Days, ""},
        TAllowCase{"across midnight, not its day", "22:00-02:00", "Di", "2025-06-03T01:00:00",
                   TAllowed::Hours, "2025-06-03T22:00:00"},
        TAllowCase{"not one of its days", "", "Di-So", "2025-06-02T10:00:00", TAllowed::Days, ""},
        TAllowCase{"one of its days", "", "Mo-Fr", "2025-06-06T10:00:00", TAllowed::Yes, ""},
        TAllowCase{"before the window, next day", "10:00-17:00", "Di", "2025-06-02T18:00:00",
                   TAllowed::Days, ""},
        // 2025-03-30 02:30 does not exist: the window opens at 03:00 CEST.
        TAllowCase{"spring, window not yet open", "02:30-04:00", "", "2025-03-30T01:59:00",
                   TAllowed::Hours, "2025-03-30T03:00:00"},
        TAllowCase{"spring, window open", "02:30-04:00", "", "2025-03-30T03:00:00", TAllowed::Yes,
                   ""}));

// The window ends at the first 02:30 and stays closed through the repeated hour.
TEST(Allow, AutumnWindowEndsAtTheFirstOccurrence) {
    TSchedule s;
    s.hours = *ParseHours("01:00-02:30");
    // 00:29 UTC is 02:29 CEST, 00:30 UTC the first 02:30; an hour later 02:30 comes again.
    EXPECT_TRUE(AllowedAt(s, Utc("2025-10-26T00:29:00"), kBerlin));
    EXPECT_FALSE(AllowedAt(s, Utc("2025-10-26T00:30:00"), kBerlin));
    // 01:29 UTC is 02:29 CET, so the wall clock is back inside 01:00–02:30, yet the window stays
    // closed.
    EXPECT_FALSE(AllowedAt(s, Utc("2025-10-26T01:29:00"), kBerlin));
}

// --- the daily minimum -----------------------------------------------------------------------

struct TMinimumCase {
    const char* name;
    // The daily target in minutes; 0 turns the minimum off.
    int minutes;
    // The deadline as minutes after midnight: 1200 is 20:00.
    int deadline;
    // Minutes already on today; converted to milliseconds for MinimumAt below.
    qint64 doneMinutes;
    const char* at;
    bool due;
    qint64 missing;
};
void PrintTo(const TMinimumCase& c, std::ostream* os) {
    *os << c.name;
}
class Minimum : public ::testing::TestWithParam<TMinimumCase> {};
// With 120 minutes missing and a 20:00 deadline, the minimum is due at 18:00 (120 minutes left)
// but not at 17:59:59 (120 min 1 s left).
TEST_P(Minimum, IsDueExactlyWhenTheTimeLeftIsNoMoreThanWhatIsMissing) {
    const TMinimumCase& c = GetParam();
    TSchedule s;
    s.dailyMinutes = c.minutes;
    s.deadline = c.deadline;
    const TMinimum m = MinimumAt(s, c.doneMinutes * 60'000, Berlin(c.at), kBerlin);
    EXPECT_EQ(m.due, c.due);
    EXPECT_EQ(m.MissingMinutes(), c.missing);
    // With the minimum off, no deadline is checked. Otherwise the deadline instant, read back in
    // Berlin time, must show the configured minute.
    if (c.minutes) {
        EXPECT_EQ(m.deadline.toTimeZone(kBerlin).time(), QTime(0, 0).addSecs(c.deadline * 60));
    }
}
// When the deadline has passed the minimum is no longer due, though 90 minutes are still missing.
INSTANTIATE_TEST_SUITE_P(
    Cases, Minimum,
    ::testing::Values(
        TMinimumCase{"off", 0, 1200, 0, "2025-06-02T19:30:00", false, 0},
        TMinimumCase{"a second early", 120, 1200, 0, "2025-06-02T17:59:59", false, 120},
        TMinimumCase{"just in time", 120, 1200, 0, "2025-06-02T18:00:00", true, 120},
        TMinimumCase{"partly done", 120, 1200, 90, "2025-06-02T19:30:00", true, 30},
        TMinimumCase{"reached", 120, 1200, 120, "2025-06-02T19:30:00", false, 0},
        TMinimumCase{"deadline passed", 120, 1200, 30, "2025-06-02T20:00:00", false, 90},
        // Spring: the day has 23 hours; the time left counts real minutes.
        TMinimumCase{"spring day", 60, 180, 0, "2025-03-30T00:59:00", false, 60},
        TMinimumCase{"spring day, due", 60, 180, 0, "2025-03-30T01:00:00", true, 60}));

// --- the day's record ------------------------------------------------------------------------

TEST(DayRecord, RoundTripsAndRefusesDamage) {
    // The day, then the on-time in milliseconds for each of the three relays, then one suspended
    // flag per relay.
    const TDayRecord r{QDate(2025, 6, 2), {60'000, 0, 3'600'000}, {false, true, false}};
    EXPECT_EQ(ParseDayRecord(DayRecordBytes(r)), r);
    QByteArray cut = DayRecordBytes(r);
    // Cutting off the tail must give a damaged record, not a shorter valid one.
    cut.chop(12);
    // Refused inputs: empty, foreign text, truncated, month 13, negative on-time, two on-times
    // instead of three, and a suspended flag of 2.
    for (const QByteArray& bad :
         {QByteArray(), QByteArray("garbage"), cut,
          QByteArray("ventaro-day 1\nday=2025-13-02\non_ms=0,0,0\nsuspended=0,0,0\n"),
          QByteArray("ventaro-day 1\nday=2025-06-02\non_ms=0,-1,0\nsuspended=0,0,0\n"),
          QByteArray("ventaro-day 1\nday=2025-06-02\non_ms=0,0\nsuspended=0,0,0\n"),
          QByteArray("ventaro-day 1\nday=2025-06-02\non_ms=0,0,0\nsuspended=0,2,0\n")})
        EXPECT_FALSE(ParseDayRecord(bad)) << bad.toStdString();
}

TEST(DayRecord, BelongsToItsDay) {
    const TDayRecord r{QDate(2025, 6, 2), {60'000, 1, 2}, {true, false, false}};
    EXPECT_EQ(DayRecordOn(r, QDate(2025, 6, 2)), r);
    // A clock not set yet shows an earlier day: the count stays.
    EXPECT_EQ(DayRecordOn(r, QDate(1970, 1, 1)), r);
    // A later day starts a fresh record for that day, with zero on-times and no suspension.
    const TDayRecord later = DayRecordOn(r, QDate(2025, 6, 3));
    EXPECT_EQ(later, (TDayRecord{QDate(2025, 6, 3), {}, {}}));
}

// --- the decision with time rules ------------------------------------------------------------

// Relay 1: 1000 W + 100 W, relay 2: 2000 W + 100 W, relays 1+2: 3000 W + 200 W.
TDecisionInput TimeInput(qint64 gross, bool combined) {
    TDecisionInput in;
    in.gross = gross;
    for (int i = 0; i < 2; ++i) {
        // Both single relays are in use. The combined relay is described separately by bothLoad
        // and bothReserve.
        in.relays[std::size_t(i)].inUse = true;
        in.relays[std::size_t(i)].load = TTyped::Number(1000 * (i + 1));
        in.relays[std::size_t(i)].reserve = TTyped::Number(100);
    }
    in.combined = combined;
    in.bothLoad = TTyped::Number(3000);
    in.bothReserve = TTyped::Number(200);
    // A fixed monotonic time, so the onSince set below lies exactly 10 s in the past.
    in.now = 1'000'000;
    return in;
}

struct TTimeDecisionCase {
    const char* name;
    qint64 gross;
    bool combined;
    // Per relay: within its hours and days, daily minimum due, and currently on.
    std::array<bool, 2> allowed, due, on;
    int minOn1; // s, relay 1 switched on 10 s before now
    // Expected per relay: the wanted state, on because a minimum forces it, and off because its
    // time rules close it.
    std::array<bool, 2> want, forced, closed;
    bool combinedOn;
    // In the window-end case this equals relay 1's minOn of 60; in every other case it is 0.
    int yielded1;
};
void PrintTo(const TTimeDecisionCase& c, std::ostream* os) {
    *os << c.name;
}
class TimeDecision : public ::testing::TestWithParam<TTimeDecisionCase> {};
TEST_P(TimeDecision, Decides) {
    const TTimeDecisionCase& c = GetParam();
    TDecisionInput in = TimeInput(c.gross, c.combined);
    // Default guards, passed by reference: Decide may change them, and hold is checked after the
    // call.
    std::array<TGuard, 2> guards;
    for (std::size_t i = 0; i < 2; ++i) {
        in.relays[i].allowed = c.allowed[i];
        in.relays[i].due = c.due[i];
        in.relays[i].on = c.on[i];
    }
    in.relays[0].times.minOn = c.minOn1;
    // With relay 1 on for 10 s, a minOn of 60 s has not yet run out.
    if (c.on[0]) guards[0].onSince = in.now - 10'000;
    const TDecision d = Decide(in, guards);
    ASSERT_FALSE(d.failed);
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        // want is optional; every case expects a definite value.
        EXPECT_EQ(d.want[i], std::optional<bool>(c.want[i]));
        EXPECT_EQ(d.forced[i], c.forced[i]);
        EXPECT_EQ(d.closed[i], c.closed[i]);
        // A relay its rules close holds nothing back.
        if (c.closed[i]) {
            // A closed relay's guard must not still hold it on or off after the decision.
            EXPECT_EQ(guards[i].hold, THold::None);
        }
    }
    EXPECT_EQ(d.combinedOn, c.combinedOn);
    EXPECT_EQ(d.yielded[0], c.yielded1);
}
INSTANTIATE_TEST_SUITE_P(
    Cases, TimeDecision,
    ::testing::Values(
        // Relay 2 outside its hours counts as not in use: relay 1 takes the surplus.
        TTimeDecisionCase{"relay 2 closed, relay 1 takes it",
                          2500,
                          false,
                          {1, 0},
                          {0, 0},
                          {0, 1},
                          0,
                          {1, 0},
                          {0, 0},
                          {0, 1},
                          false,
                          0},
        TTimeDecisionCase{"both open, relay 2 takes it",
                          2500,
                          false,
                          {1, 1},
                          {0, 0},
                          {0, 0},
                          0,
                          {0, 1},
                          {0, 0},
                          {0, 0},
                          false,
                          0},
        // The combined relay needs both allowed.
        TTimeDecisionCase{"combined, relay 2 closed",
                          5000,
                          true,
                          {1, 0},
                          {0, 0},
                          {0, 0},
                          0,
                          {1, 0},
                          {0, 0},
                          {0, 1},
                          false,
                          0},
        TTimeDecisionCase{"combined, both open",
                          5000,
                          true,
                          {1, 1},
                          {0, 0},
                          {0, 0},
                          0,
                          {1, 1},
                          {0, 0},
                          {0, 0},
                          true,
                          0},
        // A due minimum runs without a surplus; with one it is no forcing.
        TTimeDecisionCase{"minimum due, no surplus",
                          0,
                          false,
                          {1, 1},
                          {1, 0},
                          {0, 0},
                          0,
                          {1, 0},
                          {1, 0},
                          {0, 0},
                          false,
                          0},
        TTimeDecisionCase{"minimum due, surplus enough",
                          1500,
                          false,
                          {1, 1},
                          {1, 0},
                          {0, 0},
                          0,
                          {1, 0},
                          {0, 0},
                          {0, 0},
                          false,
                          0},
        TTimeDecisionCase{"relay 2 minimum due",
                          0,
                          false,
                          {1, 1},
                          {0, 1},
                          {0, 0},
                          0,
                          {0, 1},
                          {0, 1},
                          {0, 0},
                          false,
                          0},
        // Outside its hours a minimum does not run.
        TTimeDecisionCase{"minimum due, closed",
                          0,
                          false,
                          {0, 1},
                          {1, 0},
                          {0, 0},
                          0,
                          {0, 0},
                          {0, 0},
                          {1, 0},
                          false,
                          0},
        // The window's end beats a minimum on-time, and says so.
        TTimeDecisionCase{"window ends within minimum on-time",
                          1500,
                          false,
                          {0, 1},
                          {0, 0},
                          {1, 0},
                          60,
                          {0, 0},
                          {0, 0},
                          {1, 0},
                          false,
                          60},
        TTimeDecisionCase{"minimum on-time holds when open",
                          0,
                          false,
                          {1, 1},
                          {0, 0},
                          {1, 0},
                          60,
                          {1, 0},
                          {0, 0},
                          {0, 0},
                          false,
                          0}));

} // namespace
