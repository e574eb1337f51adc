// Time rules in the controller on a manual clock: a wall clock and a time zone the test sets,
// the monotonic clock moved by hand. Hours, days, the daily minimum on the grid, a Stop during
// it, a restart keeping today's minutes, daylight-saving days and a clock set back.
#include "controller_fixture.h"

#include <QFile>
#include <gtest/gtest.h>

namespace {

const QTimeZone kBerlin("Europe/Berlin");

// A Tasmota run whose household makes `generation` watts besides the controlled loads, so that
// the gross surplus is the generation. The wall clock starts at `start` (Berlin) and moves with
// the monotonic clock, plus a shift the test sets (a clock set back or forward).
struct TTimedRun {
    std::shared_ptr<TLinesLog> log = std::make_shared<TLinesLog>();
    QDateTime start;
    qint64 shiftMs = 0;
    TCoreFixture fx;
    TController& f = fx.f();

    TFormServices Clock() {
        TFormServices s;
        s.wallClock = [this] { return start.addMSecs(fx.nowMs - 1'000'000 + shiftMs); };
        s.timeZone = kBerlin;
        return s;
    }
    // at: Berlin wall time, or UTC when it ends in Z.
    TTimedRun(const char* at, const char* schedule, const char* protect = "",
              const QByteArray& dayFile = {})
        : start(At(at)), fx(false, log, Clock()) {
        QFile ini(fx.files->SettingsPath());
        EXPECT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write(QByteArray("[Schedule]\n") + schedule + "\n[Protect]\n" + protect + "\n");
        ini.close();
        if (!dayFile.isEmpty()) WriteDayFile(dayFile);
        fx.FormShow();
        UseRelays(f, {.relay2 = false});
        f.SetChecked(TInput::Tasmota, true);
        f.PauseBtnClick();
        EXPECT_TRUE(f.AutoRun);
    }
    static QDateTime At(const char* at) {
        QDateTime t = QDateTime::fromString(QString::fromLatin1(at), Qt::ISODate);
        if (!QByteArray(at).endsWith('Z')) t.setTimeZone(kBerlin);
        return t;
    }
    QString DayPath() const {
        return QString(fx.files->SettingsPath()).replace(QStringLiteral(".ini"), ".state");
    }
    void WriteDayFile(const QByteArray& bytes) const {
        QFile day(DayPath());
        EXPECT_TRUE(day.open(QIODevice::WriteOnly));
        day.write(bytes);
    }
    QDateTime Now() const { return f.WallNow(); }
    void Tick() {
        fx.AdvanceSeconds(1);
        if (f.TR3Off->Interval() != 0) f.TR3OffTimer();
        f.LookUpTimer();
    }
    // Up to and including the next cycle, with a reading of this generation before it.
    void Cycle(int generation) {
        while (f.Zaehler != 9)
            Tick();
        f.TTClientMsg(f.TTClient.get(), "tele/ehz/SENSOR",
                      "{\"power_curr\":" + std::to_string(f.K1Last - generation) + "}",
                      qtAT_MOST_ONCE, false);
        Tick();
    }
    // Cycles until the wall clock passes `until` (Berlin, HH:mm:ss on the start's day).
    void CyclesUntil(const char* until, int generation) {
        const QDateTime end(start.toTimeZone(kBerlin).date(),
                            QTime::fromString(QString::fromLatin1(until), u"HH:mm:ss"), kBerlin);
        while (Now() < end)
            Cycle(generation);
    }
    // When relay 1 switched on and off (Berlin wall time) while cycling to `until`.
    std::vector<QString> SwitchesUntil(const char* until, int generation) {
        std::vector<QString> at;
        const QDateTime end(start.toTimeZone(kBerlin).date(),
                            QTime::fromString(QString::fromLatin1(until), u"HH:mm:ss"), kBerlin);
        bool on = f.K1s->On();
        while (Now() < end) {
            Cycle(generation);
            if (f.K1s->On() != on) {
                on = f.K1s->On();
                at.push_back((on ? "on " : "off ") + Now().toString(u"HH:mm:ss"));
            }
        }
        return at;
    }
    QString Tip() const { return fx.host->Reasons().RelayTip(0); }
    QStringList Lines(const char* part) const { return log->lines.filter(QString::fromUtf8(part)); }
};

// --- hours and days: the first decision ------------------------------------------------------

struct TFirstCase {
    const char* name;
    const char* at;
    const char* schedule;
    bool on;
    const char* tip; // the tooltip's time line, or empty
};
void PrintTo(const TFirstCase& c, std::ostream* os) {
    *os << c.name;
}
class FirstDecision : public ::testing::TestWithParam<TFirstCase> {};
TEST_P(FirstDecision, FollowsHoursAndDays) {
    const TFirstCase& c = GetParam();
    TTimedRun run(c.at, c.schedule);
    run.Cycle(1500);
    EXPECT_EQ(run.f.K1s->On(), c.on);
    EXPECT_EQ(run.fx.serial->Level(TSerialLine::RTS) == 1, c.on);
    if (*c.tip)
        EXPECT_TRUE(run.Tip().startsWith(QString::fromUtf8(c.tip))) << run.Tip().toStdString();
    else
        EXPECT_TRUE(run.Tip().startsWith("Ein seit")) << run.Tip().toStdString();
    EXPECT_EQ(run.f.State().relays[0].time.allowed, c.on);
}
// 2025-06-02 is a Monday.
INSTANTIATE_TEST_SUITE_P(
    Cases, FirstDecision,
    ::testing::Values(TFirstCase{"in", "2025-06-02T10:30:00", "Hours1=10:00-17:00", true, ""},
                      TFirstCase{"before", "2025-06-02T09:30:00", "Hours1=10:00-17:00", false,
                                 "Zeitfenster: erst ab 10:00"},
                      TFirstCase{"after", "2025-06-02T17:30:00", "Hours1=10:00-17:00,08:00-09:00",
                                 false, "Zeitfenster: erst ab 08:00"},
                      TFirstCase{"across midnight", "2025-06-03T01:00:00",
                                 "Hours1=22:00-02:00\nDays1=Mo", true, ""},
                      TFirstCase{"not its day", "2025-06-02T10:30:00", "Days1=Di-So", false,
                                 "heute nicht freigegeben"},
                      TFirstCase{"its day", "2025-06-02T10:30:00", "Days1=Mo-Fr", true, ""},
                      TFirstCase{"spring: 02:30 is 03:00", "2025-03-30T01:59:50",
                                 "Hours1=02:30-04:00", false, "Zeitfenster: erst ab 03:00"},
                      TFirstCase{"autumn: the first 02:30 ends it", "2025-10-26T00:30:05Z",
                                 "Hours1=01:00-02:30", false, "Zeitfenster: erst ab 01:00"}));

// The spring day both ways round its gap, and autumn's doubled hour: the window ends once.
TEST(TimeRulesRun, DaylightSavingDays) {
    {
        TTimedRun run("2025-03-30T01:59:30", "Hours1=02:30-04:00");
        run.Cycle(1500);
        EXPECT_FALSE(run.f.K1s->On());
        while (run.Now().toUTC() < TTimedRun::At("2025-03-30T01:00:00Z"))
            run.Cycle(1500);
        EXPECT_EQ(run.Now().toString(u"HH:mm"), "03:00");
        EXPECT_TRUE(run.f.K1s->On());
    }
    {
        TTimedRun run("2025-10-26T00:29:00Z", "Hours1=01:00-02:30");
        std::vector<QString> at;
        bool on = false;
        while (run.Now().toUTC() < TTimedRun::At("2025-10-26T01:31:00Z")) {
            run.Cycle(1500);
            if (run.f.K1s->On() != on) {
                on = run.f.K1s->On();
                at.push_back(run.Now().toUTC().toString(u"HH:mm"));
            }
        }
        // On at once (02:29 CEST), off at the first 02:30 and not on again in the second.
        EXPECT_EQ(at, (std::vector<QString>{"00:29", "00:30"}));
    }
}

// The window's end beats a minimum on-time, and the log says which rule won.
TEST(TimeRulesRun, WindowEndBeatsMinimumOnTime) {
    TTimedRun run("2025-06-02T10:00:30", "Hours1=10:00-10:01", "MinOn1=600");
    EXPECT_EQ(run.SwitchesUntil("10:01:30", 1500),
              (std::vector<QString>{"on 10:00:31", "off 10:01:04"}));
    EXPECT_EQ(run.Lines("relay 1 off").size(), 1);
    EXPECT_EQ(run.Lines("outside its hours, next window at 10:00 (the window's end wins over the "
                        "minimum on-time of 600 s)")
                  .size(),
              1)
        << run.log->lines.join('\n').toStdString();
    EXPECT_EQ(run.f.Hold(0).hold, THold::None);
}

// --- the daily minimum -----------------------------------------------------------------------

// Not reached by the surplus: the grid run starts exactly when the time left is what is missing
// and ends at the minutes or at the deadline, whichever comes first.
TEST(TimeRulesRun, MinimumRunsOnTheGridExactlyWhenNeeded) {
    TTimedRun run("2025-06-02T09:57:00", "DailyMinutes1=2\nDeadline1=10:00");
    run.Cycle(0);
    EXPECT_EQ(run.f.State().relays[0].time.missingMinutes, 2);
    // Cycles at 09:57:01 and every 11 s: 09:58:07 is the first with no more than 2 min left.
    // At 09:59:57, 10 s are missing and 3 s left: it runs on until the deadline has passed.
    EXPECT_EQ(run.SwitchesUntil("10:01:00", 0),
              (std::vector<QString>{"on 09:58:07", "off 10:00:08"}));
    EXPECT_EQ(run.Lines("daily minimum run, 2 min missing until 10:00").size(), 1)
        << run.log->lines.join('\n').toStdString();
    EXPECT_EQ(run.fx.host->Meter().OnSecondsToday(0), 121);
}

TEST(TimeRulesRun, MinimumShownAndCountedWhileRunning) {
    TTimedRun run("2025-06-02T09:57:55", "DailyMinutes1=2\nDeadline1=10:00");
    run.CyclesUntil("09:58:10", 0);
    ASSERT_TRUE(run.f.K1s->On());
    // Its load counts as today's: the gross surplus holds it.
    EXPECT_EQ(run.f.K1Last, 1000);
    EXPECT_TRUE(run.Tip().startsWith("Mindestlaufzeit: noch 2 min bis 10:00\nEin seit"))
        << run.Tip().toStdString();
    EXPECT_TRUE(run.Tip().endsWith("Mindestlaufzeit: noch 2 min bis 10:00"))
        << run.Tip().toStdString();
    const TRelayTime t = run.f.State().relays[0].time;
    EXPECT_TRUE(t.due);
    EXPECT_EQ(t.requiredMinutes, 2);
    EXPECT_EQ(t.deadline, QTime(10, 0));
}

TEST(TimeRulesRun, MinimumReachedBySurplusNeedsNoGridRun) {
    TTimedRun run("2025-06-02T09:50:00", "DailyMinutes1=2\nDeadline1=10:00");
    EXPECT_EQ(run.SwitchesUntil("09:53:00", 1500), std::vector<QString>{"on 09:50:01"});
    const auto at = run.SwitchesUntil("10:01:00", 0);
    ASSERT_EQ(at.size(), 1u);
    EXPECT_TRUE(at[0].startsWith("off 09:53:")) << at[0].toStdString();
    EXPECT_TRUE(run.Lines("daily minimum").isEmpty());
}

// A Stop switches off at once; the minimum resumes with the next good reading after a start.
TEST(TimeRulesRun, StopDuringAGridRun) {
    TTimedRun run("2025-06-02T09:58:00", "DailyMinutes1=2\nDeadline1=10:00");
    run.Cycle(0);
    ASSERT_TRUE(run.f.K1s->On());
    run.f.PauseBtnClick();
    EXPECT_FALSE(run.f.K1s->On());
    EXPECT_EQ(run.fx.serial->Level(TSerialLine::RTS), 0);
    run.fx.AdvanceSeconds(20);
    run.f.PauseBtnClick();
    run.Cycle(0);
    EXPECT_TRUE(run.f.K1s->On());
}

// --- the day's record ------------------------------------------------------------------------

// Written at most once a minute and at the end; read back after a restart on the same day,
// dropped on a later one, kept on an earlier one; a damaged file counts as empty.
TEST(TimeRulesRun, RestartKeepsTodaysMinutes) {
    QByteArray saved;
    {
        TTimedRun run("2025-06-02T12:00:00", "DailyMinutes1=60\nDeadline1=20:00");
        run.CyclesUntil("12:10:00", 1500);
        run.f.PauseBtnClick();
        run.fx.host->FormClose();
        QFile day(run.DayPath());
        ASSERT_TRUE(day.open(QIODevice::ReadOnly));
        saved = day.readAll();
        const auto r = ParseDayRecord(saved);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->day, QDate(2025, 6, 2));
        // On from 12:00:01 to the Stop at 12:10:06.
        EXPECT_EQ(r->onMs[0], 605'000);
    }
    {
        TTimedRun run("2025-06-02T19:00:00", "DailyMinutes1=60\nDeadline1=20:00", "", saved);
        EXPECT_EQ(run.fx.host->Meter().OnSecondsToday(0), 605);
        // 49:55 are missing: the grid run starts with the cycle at 19:10:06, not at 19:00.
        EXPECT_EQ(run.SwitchesUntil("19:20:00", 0), std::vector<QString>{"on 19:10:06"});
    }
    {
        TTimedRun run("2025-06-03T19:00:00", "DailyMinutes1=60\nDeadline1=20:00", "", saved);
        EXPECT_EQ(run.fx.host->Meter().OnSecondsToday(0), 0);
        EXPECT_EQ(run.SwitchesUntil("19:00:30", 0), std::vector<QString>{"on 19:00:01"});
    }
    {
        // A board whose clock is not set yet.
        TTimedRun run("2000-01-01T19:00:00", "DailyMinutes1=60\nDeadline1=20:00", "", saved);
        EXPECT_EQ(run.fx.host->Meter().OnSecondsToday(0), 605);
    }
    {
        TTimedRun run("2025-06-02T19:00:00", "DailyMinutes1=60", "", "ventaro-day 1\nrubbish");
        EXPECT_EQ(run.fx.host->Meter().OnSecondsToday(0), 0);
        EXPECT_EQ(run.Lines("time rules: today's on-time starts from 0").size(), 1);
    }
}

TEST(TimeRulesRun, DayFileIsWrittenAtMostOnceAMinute) {
    TTimedRun run("2025-06-02T12:00:00", "Hours1=08:00-20:00");
    QFile day(run.DayPath());
    auto read = [&] {
        day.close();
        return day.open(QIODevice::ReadOnly) ? ParseDayRecord(day.readAll()) : std::nullopt;
    };
    run.Cycle(1500);
    ASSERT_TRUE(read());
    const qint64 first = read()->onMs[0];
    run.CyclesUntil("12:00:50", 1500);
    EXPECT_EQ(read()->onMs[0], first);
    run.CyclesUntil("12:01:20", 1500);
    EXPECT_GT(read()->onMs[0], first + 55'000);
}

// A wall clock set back an hour (NTP at boot) neither doubles nor loses on-time.
TEST(TimeRulesRun, WallClockSetBackAnHour) {
    TTimedRun run("2025-06-02T12:00:00", "DailyMinutes1=60\nDeadline1=20:00");
    run.Cycle(1500);
    ASSERT_TRUE(run.f.K1s->On());
    const qint64 onAt = run.fx.nowMs;
    // The on-time is what the monotonic clock counted since the switch, whatever the wall shows.
    auto counted = [&] { return (run.fx.nowMs - onAt) / 1000; };
    run.CyclesUntil("12:02:00", 1500);
    EXPECT_EQ(run.fx.host->Meter().OnSecondsToday(0), counted());
    run.shiftMs = -3'600'000;
    run.CyclesUntil("11:03:00", 1500);
    EXPECT_GT(counted(), 170);
    EXPECT_EQ(run.fx.host->Meter().OnSecondsToday(0), counted());
    run.shiftMs = 0;
    run.CyclesUntil("12:05:00", 1500);
    EXPECT_EQ(run.fx.host->Meter().OnSecondsToday(0), counted());
    EXPECT_TRUE(run.f.K1s->On());
}

// Values the program cannot use: one log line each, that rule off, written back as read.
TEST(TimeRulesRun, BadValuesAreLoggedAndKept) {
    TTimedRun run("2025-06-02T12:00:00", "Hours1=8-12\nDays1=Montag\nDailyMinutes1=2h");
    EXPECT_EQ(run.Lines("[Schedule]"),
              QStringList({"settings: [Schedule] Hours1=8-12 is no list of windows like "
                           "08:00-12:00,13:00-20:00, the rule is off",
                           "settings: [Schedule] Days1=Montag is no list of days like Mo-Fr,So, "
                           "the rule is off",
                           "settings: [Schedule] DailyMinutes1=2h is no whole number of minutes "
                           "up to 1440, the rule is off"}));
    run.Cycle(1500);
    EXPECT_TRUE(run.f.K1s->On());
    run.f.PauseBtnClick();
    run.fx.host->FormClose();
    QFile ini(run.fx.files->SettingsPath());
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    const QByteArray text = ini.readAll();
    for (const char* kept : {"Hours1=8-12", "Days1=Montag", "DailyMinutes1=2h"})
        EXPECT_TRUE(text.contains(kept)) << text.toStdString();
    EXPECT_FALSE(text.contains("Hours2")) << text.toStdString();
}

} // namespace
