// Run cycle and simulation in the controller: Start, Stop, the countdown, the slider.
#include "controller_fixture.h"

#include <QTest>
#include <gtest/gtest.h>

namespace {

// Relay 1 in use (1000 W + 100 W on RTS), relay 2 configured but not in use: the start checks
// pass and T1 = 1100.
void ConfigureRelayOne(TController& f) {
    // Only relay2 is named in the designated initializer, so every other field of the options
    // keeps its default member value.
    UseRelays(f, {.relay2 = false});
}

// Selects Powerfox as the source, picks the reading interval by its displayed text and makes the
// fake HTTP client succeed with a JSON body carrying the given Watt value; the tests then see that
// value negated in NWatt, e.g. -500 shows as "500".
void UsePowerfox(TCoreFixture& fx, const char* interval, int watt) {
    P(fx.f()).RBPowerfox->setChecked(true);
    // findText returns -1 for a text that is not in the list, so every interval string a test
    // passes must be an entry of CBSec.
    P(fx.f()).CBSec->SetItemIndex(P(fx.f()).CBSec->findText(interval));
    fx.http->ok = true;
    // arg replaces %1 with the decimal watt value before the body is stored as UTF-8 bytes.
    fx.http->body = QStringLiteral("{\"timestamp\":1,\"outdated\":false,\"Watt\":%1,\"A_Plus\":2}")
                        .arg(watt)
                        .toUtf8();
}

// Each test gets a fresh TCoreFixture; f is declared after fx, and members are initialised in
// declaration order, so fx exists before f binds to its controller.
class Cycle : public ::testing::Test {
  protected:
    TCoreFixture fx;
    TController& f = fx.f();
    // SetUp runs before every test body, so each test starts from the relay setup described above
    // ConfigureRelayOne.
    void SetUp() override { ConfigureRelayOne(f); }
};

// Start with Powerfox at 30 s sets the run flags, schedules the first tick with Zaehler at 29 (30
// minus one), locks the source, simulation and manual relay controls, and shows the overview page
// at height 236 without any dialog.
TEST_F(Cycle, StartSetsUpTheRun) {
    UsePowerfox(fx, "30", -500);
    f.PauseBtnClick();
    EXPECT_TRUE(f.Running());
    EXPECT_TRUE(f.AutoRun);
    // The short first interval only brings the first tick forward; after that tick the timer runs
    // at 1000 ms, as the next test shows.
    EXPECT_EQ(f.LookUp->Interval(), 25);
    EXPECT_EQ(f.Zaehler, 29);
    EXPECT_EQ(P(f).LSec->Caption(), "30");
    for (TControlState* w : std::initializer_list<TControlState*>{
             P(f).CBSim, P(f).K1Btn, P(f).K2Btn, P(f).K3Btn, P(f).RBPowerfox, P(f).RBTasmota})
        EXPECT_FALSE(w->isEnabled());
    EXPECT_EQ(fx.view.page, TPage::Overview);
    EXPECT_EQ(fx.view.height, 236);
    EXPECT_TRUE(P(f).L1->isHidden());
    EXPECT_TRUE(fx.dialog->shown.empty());
}

// For a 30 s interval a reading cycle is 31 one-second ticks: tick 0 reads and shows "0", ticks 1
// to 30 count 30 down to 1, and tick 31 shows "0" again with the second request.
TEST_F(Cycle, PowerfoxReadingsComeEveryIntervalPlusOneSeconds) {
    UsePowerfox(fx, "30", -500);
    f.PauseBtnClick();
    // First tick: the reading is taken at once, then the countdown labels appear.
    f.LookUpTimer();
    EXPECT_EQ(f.LookUp->Interval(), 1000);
    EXPECT_EQ(fx.http->urls.size(), 1u);
    // The -500 W in the body is shown as a surplus of 500.
    EXPECT_EQ(P(f).NWatt->Caption(), "500");
    EXPECT_FALSE(P(f).L1->isHidden());
    EXPECT_FALSE(P(f).LSec->isHidden());
    EXPECT_FALSE(P(f).L2->isHidden());
    EXPECT_EQ(P(f).LSec->Caption(), "0");
    // The countdown shows 30, 29, ... 1, and the next reading comes on the 31st tick at 0.
    for (int tick = 1; tick <= 30; ++tick) {
        f.LookUpTimer();
        EXPECT_EQ(P(f).LSec->Caption(), QString::number(31 - tick));
    }
    // No request is made while the countdown runs.
    EXPECT_EQ(fx.http->urls.size(), 1u);
    f.LookUpTimer();
    EXPECT_EQ(P(f).LSec->Caption(), "0");
    EXPECT_EQ(fx.http->urls.size(), 2u);
}

// With Tasmota nothing is fetched; a message is imitated by filling Daten and setting DataIO
// before each tick. Zaehler starts at 9 although the interval is 60, and evaluations fall on ticks
// 0, 11 and 22, eleven ticks apart.
TEST_F(Cycle, TasmotaReadingsComeEveryElevenSecondsWhateverTheInterval) {
    P(f).CBSec->SetItemIndex(P(f).CBSec->findText("60"));
    P(f).RBTasmota->setChecked(true);
    ASSERT_FALSE(P(f).RBPowerfox->isChecked());
    f.PauseBtnClick();
    ASSERT_EQ(f.Zaehler, 9);
    std::vector<int> evaluatedAt;
    for (int tick = 0; tick < 23; ++tick) {
        // Daten is -tick, so NWatt shows exactly this tick's number only when this tick's message
        // was evaluated; on other ticks NWatt keeps an older number and the comparison below does
        // not match.
        f.Daten = QString::number(-tick); // a message arrives between ticks
        f.DataIO = true;
        f.LookUpTimer();
        if (P(f).NWatt->Caption() == QString::number(tick)) evaluatedAt.push_back(tick);
    }
    EXPECT_EQ(evaluatedAt, (std::vector<int>{0, 11, 22}));
    EXPECT_TRUE(fx.http->urls.empty());
}

TEST_F(Cycle, RealTimerRunsTheFirstCycleRightAfterStart) {
    UsePowerfox(fx, "15", -300);
    f.PauseBtnClick();
    // The fixture's event hook does nothing; the real event loop drives the timer here.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !fx.http->urls.empty(); }, 5000));
    EXPECT_EQ(f.LookUp->Interval(), 1000);
    EXPECT_EQ(P(f).NWatt->Caption(), "300");
}

TEST_F(Cycle, StartFromSliderPositionEvaluatesTheOwnLoadsFirst) {
    // The slider moved while relay 1 was out of use: its evaluation switched nothing.
    P(f).Relais1->setChecked(false);
    // The slider is set to 1500 while relay 1 is out of use, so no relay is switched by it.
    P(f).TrackBar1->setValue(1500);
    P(f).Relais1->setChecked(true);
    bool evaluatedBeforeStart = false;
    // The hook runs whenever the controller lets events run; it notes an evaluation of Daten "0"
    // that happens before AutoRun is set, i.e. during Start itself.
    fx.onProcessEvents = [&] {
        if (f.Daten == "0" && !f.AutoRun) evaluatedBeforeStart = true;
    };
    UsePowerfox(fx, "30", 0);
    f.PauseBtnClick();
    // Start brings the slider back to 0, and the reading for that position is evaluated before the
    // run flag is set.
    EXPECT_EQ(P(f).TrackBar1->value(), 0);
    EXPECT_TRUE(evaluatedBeforeStart);
    EXPECT_EQ(P(f).NWatt->Caption(), "0");
    EXPECT_TRUE(f.AutoRun);
}

// Simulation sets AutoRun and a view height of 300; Start unchecks it, returns to the waiting
// state at height 247 and drives RTS, DTR and TxD break to 0 while the run begins.
TEST_F(Cycle, StartDuringSimulationEndsTheSimulation) {
    P(f).CBSim->setChecked(true);
    ASSERT_TRUE(f.AutoRun);
    ASSERT_EQ(fx.view.height, 300);
    // Drops the line events recorded while entering the simulation.
    fx.serial->events.clear();
    UsePowerfox(fx, "30", 0);
    f.PauseBtnClick();
    EXPECT_FALSE(P(f).CBSim->isChecked());
    EXPECT_EQ(P(f).LStatus->Caption(), "Wartend");
    EXPECT_EQ(fx.view.height, 247);
    EXPECT_TRUE(f.AutoRun);
    EXPECT_TRUE(f.Running());
    EXPECT_EQ(fx.serial->Level(TSerialLine::RTS), 0);
    EXPECT_EQ(fx.serial->Level(TSerialLine::DTR), 0);
    EXPECT_EQ(fx.serial->Level(TSerialLine::TxDBreak), 0);
}

// An empty relay 1 load fails the start check: no run is set up, the settings page is shown at
// height 498 and a dialog appears.
TEST_F(Cycle, FailedStartCheckLeavesTheStateAsItWas) {
    P(f).Last1->SetText("");
    f.PauseBtnClick();
    EXPECT_FALSE(f.Running());
    EXPECT_FALSE(f.AutoRun);
    EXPECT_EQ(f.LookUp->Interval(), 0);
    EXPECT_EQ(fx.view.page, TPage::Settings);
    EXPECT_EQ(fx.view.height, 498);
    EXPECT_FALSE(fx.dialog->shown.empty());
}

// A -1500 W reading is a 1500 W surplus, at least the 1100 W threshold, so the first tick switches
// relay 1 on; Stop then switches it off, resets captions and colours, hides the countdown, sets
// TR3Off to 25 and unlocks the controls.
TEST_F(Cycle, StopWhileRelayOneIsOn) {
    UsePowerfox(fx, "30", -1500);
    f.PauseBtnClick();
    f.LookUpTimer();
    ASSERT_TRUE(RelayOn(f.K1s));
    f.PauseBtnClick();
    EXPECT_FALSE(RelayOn(f.K1s));
    EXPECT_EQ(fx.serial->Level(TSerialLine::RTS), 0);
    EXPECT_EQ(P(f).NWatt->Caption(), "-");
    EXPECT_EQ(P(f).NWatt->FontColor(), colour::green); // the relay's correction came last
    EXPECT_EQ(P(f).BWatt->Caption(), "-");
    EXPECT_EQ(P(f).BWatt->FontColor(), colour::windowText);
    EXPECT_EQ(P(f).LStatus->Caption(), "Angehalten");
    EXPECT_EQ(P(f).LStatus->FontColor(), colour::silver);
    EXPECT_FALSE(f.Running());
    EXPECT_FALSE(f.AutoRun);
    EXPECT_EQ(f.LookUp->Interval(), 0);
    EXPECT_EQ(f.TR3Off->Interval(), 25);
    EXPECT_TRUE(P(f).L1->isHidden());
    EXPECT_TRUE(P(f).LSec->isHidden());
    EXPECT_TRUE(P(f).L2->isHidden());
    for (TControlState* w : std::initializer_list<TControlState*>{
             P(f).CBSim, P(f).K1Btn, P(f).K2Btn, P(f).K3Btn, P(f).RBPowerfox, P(f).RBTasmota})
        EXPECT_TRUE(w->isEnabled());
    // Stopping neither closes the port.
    EXPECT_TRUE(f.PortOpen());
}

// --- a Stop handled while the cycle lets events run -------------------------------------------

TEST_F(Cycle, StopDuringTheNetSurplusStepSwitchesNothingOn) {
    // The hook presses Stop once, the first time it sees Daten "-1500", i.e. after the reading and
    // before relay 1 is decided; the rest of that cycle must switch nothing on and leave the
    // stopped display.
    UsePowerfox(fx, "30", -1500);
    f.PauseBtnClick();
    bool stopped = false;
    fx.onProcessEvents = [&] {
        // Daten is filled: we are inside DoNWattClick, after the reading.
        if (!stopped && f.Daten == "-1500") {
            stopped = true;
            f.PauseBtnClick();
        }
    };
    f.LookUpTimer();
    ASSERT_TRUE(stopped);
    EXPECT_FALSE(RelayOn(f.K1s));
    EXPECT_NE(fx.serial->Level(TSerialLine::RTS), 1);
    EXPECT_EQ(P(f).NWatt->Caption(), "-");
    EXPECT_EQ(P(f).BWatt->Caption(), "-");
    EXPECT_TRUE(P(f).L1->isHidden());
    EXPECT_EQ(f.LookUp->Interval(), 0);
}

// The hook stops at the first event yield of the tick, which comes before the request: no URL is
// recorded and relay 1 stays off.
TEST_F(Cycle, StopDuringTheTickTakesNoReading) {
    UsePowerfox(fx, "30", -1500);
    f.PauseBtnClick();
    bool stopped = false;
    fx.onProcessEvents = [&] {
        if (!stopped) {
            stopped = true;
            f.PauseBtnClick();
        }
    };
    f.LookUpTimer();
    EXPECT_TRUE(fx.http->urls.empty());
    EXPECT_FALSE(RelayOn(f.K1s));
    EXPECT_TRUE(P(f).L1->isHidden());
}

// Stop and Start from inside one hook call: the interrupted cycle ends without switching relay 1,
// while the new run keeps its fresh state, a 25 ms wait to its first tick and Zaehler 29.
TEST_F(Cycle, StopAndStartAgainDuringACycleEndTheOldCycle) {
    UsePowerfox(fx, "30", -1500);
    f.PauseBtnClick();
    int hook = 0;
    fx.onProcessEvents = [&] {
        // The counter makes the double press happen only on the first yield that sees the reading.
        if (f.Daten == "-1500" && hook++ == 0) {
            f.PauseBtnClick(); // Stop
            f.PauseBtnClick(); // Start again
        }
    };
    f.LookUpTimer();
    EXPECT_FALSE(RelayOn(f.K1s));
    EXPECT_TRUE(f.Running());
    EXPECT_EQ(f.LookUp->Interval(), 25); // the new run's first tick is still to come
    EXPECT_EQ(f.Zaehler, 29);
}

// Simulation is left from inside the evaluation that setValue(2000) starts; 2000 is above relay
// 1's 1100 threshold, yet the relay stays off and AutoRun is cleared.
TEST_F(Cycle, LeavingSimulationDuringASliderEvaluationSwitchesNothingOn) {
    P(f).CBSim->setChecked(true);
    bool left = false;
    fx.onProcessEvents = [&] {
        if (!left) {
            left = true;
            P(f).CBSim->setChecked(false);
        }
    };
    P(f).TrackBar1->setValue(2000);
    ASSERT_TRUE(left);
    EXPECT_FALSE(RelayOn(f.K1s));
    EXPECT_FALSE(f.AutoRun);
}

// --- simulation -------------------------------------------------------------------------------

TEST_F(Cycle, SliderInSimulationSwitchesRelayOneAt1100) {
    // Entering simulation shows "Simulation", sets AutoRun, locks K1Btn and sets the view height
    // to 300.
    P(f).CBSim->setChecked(true);
    EXPECT_EQ(P(f).LStatus->Caption(), "Simulation");
    EXPECT_TRUE(f.AutoRun);
    EXPECT_FALSE(P(f).K1Btn->isEnabled());
    EXPECT_EQ(fx.view.height, 300);
    P(f).TrackBar1->setValue(1100);
    // The slider position counts as consumption: with relay 1 off, 1100 gives Daten "-1100", which
    // reaches the 1100 threshold and switches relay 1 on.
    EXPECT_EQ(f.Daten, "-1100");
    EXPECT_TRUE(f.DataIO);
    EXPECT_TRUE(RelayOn(f.K1s));
    EXPECT_EQ(P(f).BWatt->Caption(), "1100");
    EXPECT_EQ(P(f).NWatt->Caption(), "0"); // 1100 - 1000 - 100
    // The simulated household now consumes relay 1's load.
    P(f).TrackBar1->setValue(1200);
    // With relay 1 on its 1000 W count as own load: 1000 - 1200 gives -200, a surplus of only 200,
    // and relay 1 stays on.
    EXPECT_EQ(f.Daten, "-200");
    EXPECT_TRUE(RelayOn(f.K1s));
    // The same position again runs nothing.
    f.Daten = "x";
    // setValue with the unchanged position 1200 runs no evaluation, so Daten keeps "x".
    P(f).TrackBar1->setValue(1200);
    EXPECT_EQ(f.Daten, "x");
}

// Daten is the own loads minus the slider position: 1000 - 0 gives "1000", and 0 - 2500 gives
// "-2500".
TEST_F(Cycle, SliderReadingSubtractsThePositionFromTheOwnLoads) {
    f.K1Last = 1000;
    P(f).Relais1->setChecked(false); // keeps the decision out of it
    // Going 0, -1, 0 forces a change back to 0, because an unchanged position runs nothing.
    P(f).TrackBar1->setValue(0);
    P(f).TrackBar1->setValue(-1);
    P(f).TrackBar1->setValue(0);
    EXPECT_EQ(f.Daten, "1000");
    f.K1Last = 0;
    P(f).TrackBar1->setValue(2500);
    EXPECT_EQ(f.Daten, "-2500");
}

// Leaving simulation returns to waiting, unlocks the relay buttons, clears AutoRun, restores
// height 247 and drives the three lines to 0.
TEST_F(Cycle, LeavingSimulationRestoresTheStoppedState) {
    P(f).CBSim->setChecked(true);
    fx.serial->events.clear();
    P(f).CBSim->setChecked(false);
    EXPECT_EQ(P(f).LStatus->Caption(), "Wartend");
    EXPECT_TRUE(P(f).K1Btn->isEnabled());
    EXPECT_TRUE(P(f).K3Btn->isEnabled());
    EXPECT_FALSE(f.AutoRun);
    EXPECT_EQ(fx.view.height, 247);
    EXPECT_EQ(fx.serial->Level(TSerialLine::RTS), 0);
    EXPECT_EQ(fx.serial->Level(TSerialLine::DTR), 0);
    EXPECT_EQ(fx.serial->Level(TSerialLine::TxDBreak), 0);
}

// A relay 2 load of "0" fails the check made on entering simulation; the box is unchecked again
// and the stopped state stays.
TEST_F(Cycle, FailedCheckWhileEnteringSimulation) {
    P(f).Last2->SetText("0");
    P(f).CBSim->setChecked(true);
    EXPECT_FALSE(P(f).CBSim->isChecked());
    EXPECT_EQ(P(f).LStatus->Caption(), "Wartend");
    EXPECT_FALSE(f.AutoRun);
    EXPECT_TRUE(P(f).K1Btn->isEnabled());
    EXPECT_TRUE(P(f).K2Btn->isEnabled());
    EXPECT_TRUE(P(f).K3Btn->isEnabled());
    EXPECT_EQ(fx.view.height, 498); // the check opened the settings tab
}

// The port is closed first; entering simulation opens it and leaves RTS and TxD break at 0.
TEST_F(Cycle, EnteringSimulationOpensThePortAndDrivesLinesOff) {
    f.StartCOMPortClick(); // close
    fx.serial->events.clear();
    P(f).CBSim->setChecked(true);
    EXPECT_TRUE(f.PortOpen());
    EXPECT_EQ(fx.serial->Level(TSerialLine::RTS), 0);
    EXPECT_EQ(fx.serial->Level(TSerialLine::TxDBreak), 0);
}

// --- timer semantics --------------------------------------------------------------------------

TEST(TimerTest, IntervalZeroStopsAndOtherValuesRun) {
    // A parentless TTimer at 25 ms must tick at least twice within 5 s; interval 0 must stop it,
    // with no tick in the following 100 ms, four periods of the old interval.
    TTimer t(nullptr);
    int ticks = 0;
    t.OnTimer = [&] { ++ticks; };
    t.SetInterval(25);
    EXPECT_TRUE(QTest::qWaitFor([&] { return ticks >= 2; }, 5000));
    t.SetInterval(0);
    EXPECT_EQ(t.Interval(), 0);
    const int after = ticks;
    QTest::qWait(100);
    EXPECT_EQ(ticks, after);
}

TEST(TimerTest, SameIntervalDoesNotRestartThePeriod) {
    TTimer t(nullptr);
    int ticks = 0;
    t.OnTimer = [&] { ++ticks; };
    t.SetInterval(200);
    // Setting the same value every 50 ms must not keep pushing the tick away.
    QElapsedTimer clock;
    clock.start();
    // If an equal SetInterval restarted the period, resetting every 50 ms would keep the 200 ms
    // tick from ever coming; the loop would end only at the 5 s limit and the last check would
    // fail.
    while (ticks == 0 && clock.elapsed() < 5000) {
        t.SetInterval(200);
        QTest::qWait(50);
    }
    // Exactly one: the loop stops as soon as the first tick is counted.
    EXPECT_EQ(ticks, 1);
    EXPECT_LT(clock.elapsed(), 5000);
}

} // namespace
