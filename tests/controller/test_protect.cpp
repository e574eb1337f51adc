// Appliance protection in the controller and a manual clock: switch-on delay, minimum on and off
// times, relay 3 as follower, the age limit of a Tasmota reading, and what overrules them.
#include "controller_fixture.h"
#include "convert.h"
#include "ini_file.h"

#include <QFile>
#include <gtest/gtest.h>
#include <sstream>

namespace {

class RecordingLog : public ILog {
  public:
    QStringList lines;
    void Write(TLogPriority, const QString& line) override { lines << line; }
};

// A Tasmota run on a manual clock. The household makes `generation` watts besides the
// controlled loads, so the meter reads the loads that are on minus the generation and the
// gross surplus is the generation.
struct TProtectedRun {
    std::shared_ptr<RecordingLog> log = std::make_shared<RecordingLog>();
    TCoreFixture fx{true, log};
    TController& f = fx.f();

    TProtectedRun(const char* protect, const TRelaySetup& relays) {
        QFile ini(fx.files->SettingsPath());
        EXPECT_TRUE(ini.open(QIODevice::WriteOnly));
        if (*protect) ini.write(QByteArray("[Protect]\n") + protect);
        ini.close();
        fx.host->LoadSettings();
        UseRelays(f, relays);
        P(f).RBTasmota->setChecked(true);
        f.PauseBtnClick();
        EXPECT_TRUE(f.AutoRun);
    }
    void Message(const std::string& payload) {
        f.TTClientMsg(f.TTClient.get(), "tele/ehz/SENSOR", payload, qtAT_MOST_ONCE, false);
    }
    void Reading(int generation) {
        Message("{\"power_curr\":" + std::to_string(f.K1Last + f.K2Last - generation) + "}");
    }
    // One second: the run cycle's tick and relay 3's run-on, as their timers would.
    void Tick() {
        fx.AdvanceSeconds(1);
        if (f.TR3Off->Interval() != 0) f.TR3OffTimer();
        f.LookUpTimer();
    }
    // Ticks up to and including the next cycle (one second after the start, then every 11 s);
    // a message, if any, arrives in the second before it.
    void NextCycle(const std::function<void()>& message = {}) {
        while (f.Zaehler != 9)
            Tick();
        if (message) message();
        Tick();
        EXPECT_EQ(f.Zaehler, -1);
    }
    // The three lines as driven: relay 1 on RTS, 2 on DTR, 3 on TxD; '.' when off.
    std::string Lines() const {
        std::string s;
        s += fx.serial->Level(TSerialLine::RTS) == 1 ? '1' : '.';
        s += fx.serial->Level(TSerialLine::DTR) == 1 ? '2' : '.';
        s += fx.serial->Level(TSerialLine::TxDBreak) == 1 ? '3' : '.';
        EXPECT_EQ(s[0] == '1', RelayOn(f.K1s));
        EXPECT_EQ(s[1] == '2', RelayOn(f.K2s));
        EXPECT_EQ(s[2] == '3', RelayOn(f.K3s));
        return s;
    }
};

struct TProtectCase {
    const char* name;
    const char* protect; // lines of the [Protect] section; "" for a file without it
    TRelaySetup relays;
    // One step each: a generation in watts (a message, then the next cycle), "F" a message
    // without power_curr then the next cycle, "-" no message then the next cycle, "S" Stop,
    // "E" a message whose power_curr is no number (the evaluation fails) then the next cycle,
    // "U" relay 1 unchecked, "M" a click on relay 1's manual button.
    std::vector<std::string> steps;
    const char* lines; // the lines after each step
};

const TRelaySetup kOne{.relay2 = false};
const TRelaySetup kBoth{};
const TRelaySetup kOneAndFollower{.relay2 = false, .relay3 = true, .runOn = "5"};

// T1 = 1100, T2 = 2100; a cycle every 11 s.
const TProtectCase kCases[] = {
    {"NoSectionIsTodaysDecision", "", kOne, {"1500", "500", "1500", "500"}, "1.. ... 1.. ..."},
    {"AllZeroIsTodaysDecision",
     "OnDelay1=0\nMinOn1=0\nMinOff1=0\nOnDelay2=0\nMinOn2=0\nMinOff2=0\nMaxReadingAge=0\n",
     kBoth,
     {"1500", "500", "2500", "1500", "3500", "0"},
     "1.. ... .2. 1.. .2. ..."},
    {"SwitchOnDelay",
     "OnDelay1=30",
     kOne,
     {"1500", "1500", "1500", "1500", "500"},
     "... ... ... 1.. ..."},
    {"SwitchOnDelayStartsAgainAfterACycleBelow",
     "OnDelay1=30",
     kOne,
     {"1500", "1500", "500", "1500", "1500", "1500", "1500"},
     "... ... ... ... ... ... 1.."},
    {"MinimumOnTime",
     "MinOn1=60",
     kOne,
     {"1500", "500", "500", "500", "500", "500", "500"},
     "1.. 1.. 1.. 1.. 1.. 1.. ..."},
    {"MinimumOffTime",
     "MinOff1=30",
     kOne,
     {"1500", "500", "1500", "1500", "1500"},
     "1.. ... ... ... 1.."},
    {"RelayTwoDelayedWhileRelayOneStandsAside",
     "OnDelay2=20",
     kBoth,
     {"2500", "2500", "2500"},
     "... ... .2."},
    {"FailedReadingOverrulesMinimumOnTime",
     "MinOn1=60",
     kOne,
     {"1500", "500", "F", "1500"},
     "1.. 1.. ... 1.."},
    {"FailedEvaluationOverrulesMinimumOnTime",
     "MinOn1=60",
     kOne,
     {"1500", "500", "E", "1500"},
     "1.. 1.. ... 1.."},
    {"StopOverrulesMinimumOnTime", "MinOn1=60", kOne, {"1500", "500", "S"}, "1.. 1.. ..."},
    {"UncheckingOverrulesMinimumOnTime", "MinOn1=60", kOne, {"1500", "500", "U"}, "1.. 1.. ..."},
    {"ManualSwitchingOverrulesMinimumTimes",
     "MinOn1=60\nMinOff1=60",
     kOne,
     {"1500", "S", "M", "M"},
     "1.. ... 1.. ..."},
    {"AnOldReadingLeavesTheRelaysAsTheyAre", "", kBoth, {"1500", "-", "-"}, "1.. 1.. 1.."},
    {"ANewerReadingSwitchesAsBefore",
     "",
     kBoth,
     {"1500", "-", "2500", "-", "0"},
     "1.. 1.. .2. .2. ..."},
    {"OldReadingCountsAsFailed",
     "MaxReadingAge=10",
     kBoth,
     {"1500", "-", "-", "1500"},
     "1.. ... ... 1.."},
    {"ReadingWithinTheAgeLimitIsUsed",
     "MaxReadingAge=30",
     kOne,
     {"1500", "-", "-", "-"},
     "1.. 1.. 1.. ..."},
    {"FollowerRunOnWithoutMinimum", "", kOneAndFollower, {"1500", "500", "500"}, "1.3 ..3 ..."},
    {"FollowerMinimumOnTimeOutlastsRunOn",
     "MinOn3=30",
     kOneAndFollower,
     {"1500", "500", "500", "500"},
     "1.3 ..3 ..3 ..."},
    {"FollowerMinimumOffTime",
     "MinOff3=30",
     kOneAndFollower,
     {"1500", "500", "1500", "1500", "1500", "1500"},
     "1.3 ..3 1.. 1.. 1.. 1.3"},
    {"FollowerSwitchOnDelay",
     "OnDelay3=15",
     kOneAndFollower,
     {"1500", "1500", "1500"},
     "1.. 1.. 1.3"},
};

// The hold line of an indicator's tooltip: its first line while a hold is active (the reason
// follows it), empty otherwise.
QString HoldLine(const TCoreFixture& fx, int relay) {
    const QString tip = fx.host->Reasons().RelayTip(relay);
    return tip.contains(u'\n') ? tip.section(u'\n', 0, 0) : QString();
}

void PrintTo(const TProtectCase& c, std::ostream* os) {
    *os << c.name;
}

class Protect : public ::testing::TestWithParam<TProtectCase> {};

TEST_P(Protect, LineHistory) {
    const TProtectCase& c = GetParam();
    TProtectedRun run(c.protect, c.relays);
    std::string history;
    for (const std::string& step : c.steps) {
        if (step == "S") {
            run.f.PauseBtnClick();
        } else if (step == "U") {
            P(run.f).Relais1->setChecked(false);
        } else if (step == "M") {
            run.f.K1BtnClick();
        } else {
            if (step == "E")
                EXPECT_THROW(run.NextCycle([&] { run.Message("{\"power_curr\":12a}"); }),
                             EConvertError);
            else if (step == "F")
                run.NextCycle([&] { run.Message("{\"Time\":\"2026-12-16T10:00:00\"}"); });
            else if (step == "-")
                run.NextCycle();
            else
                run.NextCycle([&] { run.Reading(std::stoi(step)); });
        }
        history += (history.empty() ? "" : " ") + run.Lines();
    }
    EXPECT_EQ(history, c.lines);
}

INSTANTIATE_TEST_SUITE_P(Cases, Protect, ::testing::ValuesIn(kCases),
                         [](const auto& p) { return std::string(p.param.name); });

QStringList Matching(const QStringList& lines, const char* part) {
    return lines.filter(QString::fromLatin1(part));
}

// While a delay or minimum time holds a relay back, its indicator says so, and the log records
// the hold once when it begins.
TEST(ProtectShown, TooltipAndLogWhileARelayIsHeldBack) {
    TProtectedRun run("OnDelay1=40\nMinOn1=211\nMinOff1=75", kOne);
    run.NextCycle([&] { run.Reading(1500); });
    EXPECT_EQ(HoldLine(run.fx, 0), "Einschalten in 40 s");
    run.NextCycle([&] { run.Reading(1500); });
    EXPECT_EQ(HoldLine(run.fx, 0), "Einschalten in 29 s");
    for (int second = 0; second < 5; ++second)
        run.Tick();
    EXPECT_EQ(HoldLine(run.fx, 0), "Einschalten in 24 s"); // counts down between cycles
    EXPECT_EQ(Matching(run.log->lines, "held"),
              QStringList{"relay 1 held off: switch-on delay of 40 s, 40 s left"});
    run.NextCycle([&] { run.Reading(1500); });
    run.NextCycle([&] { run.Reading(1500); });
    EXPECT_FALSE(RelayOn(run.f.K1s)); // 33 s after the first cycle
    run.NextCycle([&] { run.Reading(1500); });
    ASSERT_TRUE(RelayOn(run.f.K1s));
    EXPECT_EQ(HoldLine(run.fx, 0), "");

    run.NextCycle([&] { run.Reading(500); });
    EXPECT_TRUE(RelayOn(run.f.K1s));
    EXPECT_EQ(HoldLine(run.fx, 0), "Mindestlaufzeit noch 3:20");
    EXPECT_EQ(Matching(run.log->lines, "held on").join('|'),
              "relay 1 held on: minimum on-time of 211 s, 200 s left");

    // Stop wins, and nothing is shown as held afterwards.
    run.f.PauseBtnClick();
    EXPECT_FALSE(RelayOn(run.f.K1s));
    EXPECT_EQ(HoldLine(run.fx, 0), "");

    // Started again at once: the minimum off-time counts from the Stop.
    run.f.PauseBtnClick();
    run.NextCycle([&] { run.Reading(1500); });
    EXPECT_FALSE(RelayOn(run.f.K1s));
    EXPECT_EQ(HoldLine(run.fx, 0), "Mindestpause noch 1:14");
    EXPECT_EQ(Matching(run.log->lines, "minimum off-time").size(), 1);
}

// Relay 1 goes off while relay 3 is still held back from following: relay 3 never went on, so
// no run-on is armed and nothing is shown as held.
TEST(ProtectShown, FollowerHeldBackGetsNoRunOn) {
    TProtectedRun run("OnDelay3=30", kOneAndFollower);
    run.NextCycle([&] { run.Reading(1500); });
    EXPECT_EQ(run.Lines(), "1..");
    EXPECT_EQ(HoldLine(run.fx, 2), "Einschalten in 30 s");
    run.NextCycle([&] { run.Reading(500); });
    EXPECT_EQ(run.Lines(), "...");
    EXPECT_EQ(run.f.TR3Off->Interval(), 0);
    EXPECT_EQ(HoldLine(run.fx, 2), "");
    // The delay counts anew the next time relay 1 goes on.
    run.NextCycle([&] { run.Reading(1500); });
    EXPECT_EQ(HoldLine(run.fx, 2), "Einschalten in 30 s");
}

// One Tasmota message and then silence: the reading does not yet contain the relay it switched
// on, so later cycles leave the relays alone, and the log says so once, until a newer message.
TEST(ProtectShown, AReadingFromBeforeTheLastSwitchWaitsForANewerOne) {
    TProtectedRun run("", kBoth);
    run.NextCycle([&] { run.Reading(2500); });
    EXPECT_EQ(run.Lines(), ".2.");
    run.NextCycle();
    run.NextCycle();
    EXPECT_EQ(run.Lines(), ".2.");
    EXPECT_EQ(P(run.f).BWatt->Caption(), "4500") << "the gross surplus shown is the old reading's";
    const char* waiting = "before the last switch";
    EXPECT_EQ(Matching(run.log->lines, waiting).size(), 1);
    // Newer messages: evaluated again, also in the cycles after them while nothing switches.
    run.NextCycle([&] { run.Reading(2500); });
    run.NextCycle();
    EXPECT_EQ(run.Lines(), ".2.");
    EXPECT_EQ(Matching(run.log->lines, waiting).size(), 1);
    run.NextCycle([&] { run.Reading(1500); });
    EXPECT_EQ(run.Lines(), "1..");
    run.NextCycle();
    EXPECT_EQ(Matching(run.log->lines, waiting).size(), 2);
}

// A Tasmota reader that stops publishing: its last reading counts as failed once it is older
// than the limit, until a new message arrives.
TEST(ProtectShown, OldTasmotaReadingIsAFailedReading) {
    TProtectedRun run("MaxReadingAge=10", kOne);
    run.f.ShowStatus(TStatus::Text(TStatus::ClientId, "CID1"));
    run.NextCycle([&] { run.Reading(1500); });
    EXPECT_TRUE(RelayOn(run.f.K1s));
    EXPECT_TRUE(run.f.DataIO);
    const TColor before = P(run.f).LStatus->FontColor();

    run.NextCycle();
    EXPECT_FALSE(run.f.DataIO);
    EXPECT_EQ(run.f.Daten, "");
    EXPECT_FALSE(RelayOn(run.f.K1s));
    EXPECT_EQ(P(run.f).NWatt->Caption(), "1000"); // as after a failed powerfox request
    EXPECT_EQ(P(run.f).BWatt->Caption(), "-");
    EXPECT_EQ(P(run.f).LStatus->Caption(), "Keine aktuellen Daten");
    EXPECT_EQ(P(run.f).LStatus->FontColor(), colour::maroon);
    EXPECT_EQ(Matching(run.log->lines, "older than").join('|'),
              "reading older than 10 s counts as failed");

    run.NextCycle();
    EXPECT_EQ(P(run.f).LStatus->Caption(), "Keine aktuellen Daten");
    EXPECT_EQ(Matching(run.log->lines, "older than").size(), 1);

    run.NextCycle([&] { run.Reading(1500); });
    EXPECT_TRUE(run.f.DataIO);
    EXPECT_TRUE(RelayOn(run.f.K1s));
    EXPECT_EQ(P(run.f).LStatus->Caption(), "Client-ID: CID1");
    EXPECT_EQ(P(run.f).LStatus->FontColor(), before);
}

// With powerfox the reading is taken at each cycle: the limit never makes it old.
TEST(ProtectShown, PowerfoxReadingIsNeverOld) {
    TProtectedRun run("MaxReadingAge=1", kOne);
    run.f.PauseBtnClick(); // stop the Tasmota run
    P(run.f).RBPowerfox->setChecked(true);
    P(run.f).CBSec->SetItemIndex(P(run.f).CBSec->findText("30"));
    run.fx.http->body = "{\"timestamp\":1,\"outdated\":false,\"Watt\":-1500,\"A_Plus\":2}";
    run.f.PauseBtnClick();
    for (int tick = 0; tick < 40; ++tick)
        run.Tick();
    EXPECT_EQ(run.fx.http->urls.size(), 2u);
    EXPECT_TRUE(run.f.DataIO);
    EXPECT_TRUE(RelayOn(run.f.K1s));
    EXPECT_NE(P(run.f).LStatus->Caption(), "Keine aktuellen Daten");
}

// Values the program cannot use: read as 0 or a day with one log line each, and written back
// as they were.
TEST(ProtectSettings, BadValuesAreLoggedAndKept) {
    TProtectedRun run("OnDelay1=abc\nMinOn1=-5\nMinOff1=100000\nOnDelay2=99999999999999999999\n"
                      "MinOn2= 30\n",
                      kOne);
    EXPECT_EQ(
        Matching(run.log->lines, "[Protect]"),
        QStringList({"settings: [Protect] OnDelay1=abc is not a whole number of seconds, "
                     "read as 0",
                     "settings: [Protect] OnDelay2=99999999999999999999 is more than a "
                     "day, read as 86400",
                     "settings: [Protect] MinOn1=-5 is negative, read as 0",
                     "settings: [Protect] MinOff1=100000 is more than a day, read as 86400"}));
    // No delay and no minimum on-time; the minimum off-time is a day.
    run.NextCycle([&] { run.Reading(1500); });
    EXPECT_TRUE(RelayOn(run.f.K1s));
    run.NextCycle([&] { run.Reading(500); });
    EXPECT_FALSE(RelayOn(run.f.K1s));
    run.NextCycle([&] { run.Reading(1500); });
    EXPECT_FALSE(RelayOn(run.f.K1s));
    EXPECT_EQ(HoldLine(run.fx, 0), "Mindestpause noch 23:59:49");

    run.f.PauseBtnClick();
    run.fx.host->FormClose();
    const TIniFile ini(run.fx.files->SettingsPath());
    EXPECT_EQ(ini.ReadString("Protect", "OnDelay1", "?"), "abc");
    EXPECT_EQ(ini.ReadString("Protect", "MinOn1", "?"), "-5");
    EXPECT_EQ(ini.ReadString("Protect", "MinOff1", "?"), "100000");
    EXPECT_EQ(ini.ReadString("Protect", "OnDelay2", "?"), "99999999999999999999");
    EXPECT_EQ(ini.ReadString("Protect", "MinOn2", "?").trimmed(), "30");
    // A key the file did not have stays away (empty, which means off).
    EXPECT_FALSE(ini.ValueExists("Protect", "MaxReadingAge"));
}

} // namespace
