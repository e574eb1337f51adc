// Surplus evaluation, switching decision and the relay switching operations in the controller.
#include "controller_fixture.h"
#include "convert.h"

#include <gtest/gtest.h>

namespace {

// Relay 1: 1000 W + 100 W reserve on RTS; relay 2: 2000 W + 100 W on DTR; relay 3 on TxD.
// So T1 = 1100, T2 = 2100, T12 = 3200.
void Configure(TController& f, bool r1, bool r2, bool combined, bool r3 = false) {
    UseRelays(f, {.relay1 = r1, .relay2 = r2, .relay3 = r3, .runOn = "5"});
    P(f).Relais1u2->setChecked(combined);
    f.Relais1u2Click();
}

// Switches relays on without the net-surplus correction, as a manual switch would.
void SwitchOnQuietly(TController& f, bool r1, bool r2) {
    f.Correction = false;
    if (r1) f.R1On();
    if (r2) f.R2On();
    f.Correction = true;
}

// Makes the gross surplus a, whatever relays are on.
void SetGross(TController& f, qint64 a) {
    f.ShowNet(a - f.K1Last - f.K2Last);
    f.DataIO = true;
}

class Switching : public ::testing::Test {
  protected:
    TCoreFixture fx;
    TController& f = fx.f();
};

// --- decision table ---------------------------------------------------------------------------

enum class Use { Only1, Only2, Both, Combined };
constexpr int kOff = 0, kOn = 1, kUnused = 2;
struct Row {
    Use use;
    int expect[4][2]; // per range of a: relay 1, relay 2
};
// Ranges: a < T1 | T1 <= a < T2 | T2 <= a < T12 | a >= T12
const Row kTable[] = {
    {Use::Only1, {{kOff, kUnused}, {kOn, kUnused}, {kOn, kUnused}, {kOn, kUnused}}},
    {Use::Only2, {{kUnused, kOff}, {kUnused, kOff}, {kUnused, kOn}, {kUnused, kOn}}},
    {Use::Both, {{kOff, kOff}, {kOn, kOff}, {kOff, kOn}, {kOff, kOn}}},
    {Use::Combined, {{kOff, kOff}, {kOn, kOff}, {kOff, kOn}, {kOn, kOn}}},
};
// Sample points of each range, including both sides of every threshold.
const std::vector<qint64> kSamples[4] = {
    {-3000, 0, 1099}, {1100, 1500, 2099}, {2100, 2500, 3199}, {3200, 6000}};

TEST_F(Switching, DecisionTableForAllRelayConfigurationsAndThresholds) {
    for (const Row& row : kTable) {
        const bool r1 = row.use != Use::Only2;
        const bool r2 = row.use != Use::Only1;
        for (int range = 0; range < 4; ++range) {
            for (qint64 a : kSamples[range]) {
                // From "all off" and from "every relay in use on": on and off share thresholds.
                // The protection times written as 0 decide as a file without them.
                using Start = std::pair<bool, bool>; // relays on at the start, zeros written
                for (auto [startOn, zeros] : std::initializer_list<Start>{
                         {false, false}, {true, false}, {false, true}, {true, true}}) {
                    TCoreFixture local;
                    TController& g = local.f();
                    if (zeros) {
                        for (QString* t :
                             {&g.OnDelay1, &g.MinOn1, &g.MinOff1, &g.OnDelay2, &g.MinOn2,
                              &g.MinOff2, &g.OnDelay3, &g.MinOn3, &g.MinOff3, &g.MaxReadingAge})
                            *t = QStringLiteral("0");
                        g.ReadProtectSettings();
                    }
                    Configure(g, r1, r2, row.use == Use::Combined);
                    if (startOn) SwitchOnQuietly(g, r1, r2);
                    SetGross(g, a);
                    g.DoSwitchClick();
                    const int e1 = row.expect[range][0];
                    const int e2 = row.expect[range][1];
                    SCOPED_TRACE(testing::Message()
                                 << "use " << int(row.use) << " a " << a << " startOn " << startOn
                                 << " zeros " << zeros);
                    EXPECT_EQ(RelayOn(g.K1s), e1 == kOn);
                    EXPECT_EQ(RelayOn(g.K2s), e2 == kOn);
                    if (e1 != kUnused) {
                        EXPECT_EQ(local.serial->Level(TSerialLine::RTS), e1 == kOn ? 1 : 0);
                    }
                    if (e2 != kUnused) {
                        EXPECT_EQ(local.serial->Level(TSerialLine::DTR), e2 == kOn ? 1 : 0);
                    }
                    EXPECT_EQ(g.K1Last, RelayOn(g.K1s) ? 1000 : 0);
                    EXPECT_EQ(g.K2Last, RelayOn(g.K2s) ? 2000 : 0);
                }
            }
        }
    }
}

// What a face reads after a decision: values, never a caption.
TEST_F(Switching, TheStateTellsWhatWasDecidedAndWhy) {
    Configure(f, true, true, false);
    f.AutoRun = true;
    f.Daten = "-1500";
    f.DataIO = true;
    f.DoNWattClick();
    f.DoBWattClick();
    f.DoSwitchClick();
    const TControllerState s = f.State();
    EXPECT_EQ(s.readingWatts, -1500);
    EXPECT_EQ(s.net, 1500);
    EXPECT_EQ(s.gross, 1500);
    EXPECT_EQ(s.corrected, 1500 - 1000 - 100);
    ASSERT_TRUE(s.relays[0].on);
    EXPECT_EQ(s.relays[0].load, 1000);
    EXPECT_EQ(s.relays[0].reason.kind, TReason::Surplus);
    EXPECT_EQ(s.relays[0].reason.surplus.gross, 1500);
    EXPECT_EQ(s.relays[0].reason.surplus.own.Sum(), 1100);
    EXPECT_FALSE(s.relays[1].on);
    EXPECT_EQ(s.relays[1].reason.kind, TReason::None); // never switched
    EXPECT_FALSE(s.runOnLeft);
    // Refused commands say why.
    f.AutoRun = false;
    f.PauseBtnClick(); // a start, whose checks pass
    ASSERT_TRUE(f.Running());
    EXPECT_EQ(f.SwitchByHand(1, true).refusal, TController::TCommandResult::Running);
    EXPECT_EQ(f.SetLoad(0, "0").refusal, TController::TCommandResult::LoadFault);
    EXPECT_EQ(f.SetReserve(1, "7").refusal, TController::TCommandResult::NotAChoice);
    EXPECT_EQ(f.SetRunOn("5").refusal, TController::TCommandResult::NotInUse);
}

TEST_F(Switching, GrossSurplusIsComputedOnceBeforeSwitching) {
    // Relay 1 on (1000 W), net 1100: gross 2100 switches relay 1 off and relay 2 on, although
    // after relay 1's correction the net would tell otherwise.
    Configure(f, true, true, false);
    SwitchOnQuietly(f, true, false);
    f.AutoRun = true;
    f.ShowNet(1100);
    f.DataIO = true;
    f.DoSwitchClick();
    EXPECT_FALSE(RelayOn(f.K1s));
    EXPECT_TRUE(RelayOn(f.K2s));
    // Corrections add up: n + Last1 - Last2 - Res2.
    EXPECT_EQ(P(f).NWatt->Caption(), "0");
    EXPECT_EQ(P(f).NWatt->FontColor(), colour::green);
}

TEST_F(Switching, ReadingInvalidSwitchesRelaysOneAndTwoOff) {
    Configure(f, true, true, false);
    SwitchOnQuietly(f, true, false);
    f.AutoRun = true;
    f.Daten.clear();
    f.DataIO = false;
    f.DoNWattClick();
    f.DoBWattClick();
    EXPECT_EQ(P(f).NWatt->Caption(), "-");
    f.DoSwitchClick();
    EXPECT_FALSE(RelayOn(f.K1s));
    EXPECT_EQ(fx.serial->Level(TSerialLine::RTS), 0);
    // "-" counts as 0; the load of the relay that went off is added back.
    EXPECT_EQ(P(f).NWatt->Caption(), "1000");
    EXPECT_EQ(P(f).BWatt->Caption(), "-");
}

TEST_F(Switching, NoReadingAndNoRelayShowsDashesInWindowText) {
    Configure(f, true, false, false);
    f.Daten.clear();
    f.DataIO = false;
    const size_t before = fx.serial->events.size();
    f.DoNWattClick();
    f.DoBWattClick();
    f.DoSwitchClick();
    EXPECT_EQ(P(f).NWatt->Caption(), "-");
    EXPECT_EQ(P(f).BWatt->Caption(), "-");
    EXPECT_EQ(P(f).NWatt->FontColor(), colour::windowText);
    EXPECT_EQ(P(f).BWatt->FontColor(), colour::windowText);
    EXPECT_EQ(fx.serial->events.size(), before);
}

TEST_F(Switching, DecisionOpensAClosedPortFirst) {
    Configure(f, true, false, false);
    f.StartCOMPortClick(); // close
    ASSERT_FALSE(f.PortOpen());
    SetGross(f, 1500);
    f.DoSwitchClick();
    EXPECT_TRUE(f.PortOpen());
    EXPECT_EQ(fx.serial->Level(TSerialLine::RTS), 1);
}

// --- net and gross surplus ---------------------------------------------------------------------

struct SurplusCase {
    const char* daten;
    bool relay1On;
    const char* nwatt;
    TColor nwattColor;
    const char* bwatt;
    TColor bwattColor;
};

TEST_F(Switching, NetAndGrossSurplusWithTheirColours) {
    const SurplusCase cases[] = {
        {"-1500", false, "1500", colour::green, "1500", colour::green},
        {"300", true, "-300", colour::maroon, "700", colour::green},
        {"0", true, "0", colour::windowText, "1000", colour::windowText},
        {"2500", false, "-2500", colour::maroon, "-2500", colour::maroon},
        {"", false, "-", colour::windowText, "-", colour::windowText},
        {" +42", false, "-42", colour::maroon, "-42", colour::maroon},
    };
    for (const SurplusCase& c : cases) {
        TCoreFixture local;
        TController& g = local.f();
        Configure(g, true, false, false);
        if (c.relay1On) SwitchOnQuietly(g, true, false);
        g.Daten = c.daten;
        g.DoNWattClick();
        g.DoBWattClick();
        SCOPED_TRACE(c.daten);
        EXPECT_EQ(P(g).NWatt->Caption(), c.nwatt);
        EXPECT_EQ(P(g).NWatt->FontColor(), c.nwattColor);
        EXPECT_EQ(P(g).BWatt->Caption(), c.bwatt);
        EXPECT_EQ(P(g).BWatt->FontColor(), c.bwattColor);
    }
}

TEST_F(Switching, ReadingOf300WithRelayOneOnSwitchesItOffAndCorrects) {
    Configure(f, true, false, false);
    SwitchOnQuietly(f, true, false);
    f.AutoRun = true;
    f.Daten = "300";
    f.DoNWattClick();
    f.DoBWattClick();
    f.DoSwitchClick();
    EXPECT_FALSE(RelayOn(f.K1s));
    EXPECT_EQ(P(f).NWatt->Caption(), "700");
    EXPECT_EQ(P(f).NWatt->FontColor(), colour::green);
    EXPECT_EQ(P(f).BWatt->Caption(), "700"); // the correction leaves the gross surplus alone
}

TEST_F(Switching, LowestReadingTurnsItsSignWithoutOverflow) {
    f.Daten = "-2147483648";
    f.DoNWattClick();
    EXPECT_EQ(P(f).NWatt->Caption(), "2147483648");
    // Beyond 32 bits the next step reports a conversion error instead of wrapping around.
    EXPECT_THROW(f.DoBWattClick(), EConvertError);
}

// A reading that is no whole number counts as a failed reading: no surplus, relays 1 and 2
// off, and the conversion error goes on to the general error report.
TEST_F(Switching, ReadingThatIsNotANumberEndsTheEvaluationWithTheRelaysOff) {
    Configure(f, true, false, false);
    SwitchOnQuietly(f, true, false);
    f.AutoRun = true;
    f.ShowNet(1500);
    f.Daten = "12a";
    EXPECT_THROW(f.DoNWattClick(), EConvertError);
    EXPECT_EQ(P(f).BWatt->Caption(), "-");
    EXPECT_FALSE(RelayOn(f.K1s));
    EXPECT_EQ(fx.serial->Level(TSerialLine::RTS), 0);
    EXPECT_EQ(P(f).NWatt->Caption(), "1000"); // "-" counts as 0, + Last1 given back
}

TEST_F(Switching, LoadTextThatIsNotANumberEndsTheDecisionWithTheRelaysOff) {
    Configure(f, true, true, false);
    SwitchOnQuietly(f, false, true);
    P(f).Last1->SetText("");
    SetGross(f, 1500);
    EXPECT_THROW(f.DoSwitchClick(), EConvertError);
    EXPECT_FALSE(RelayOn(f.K1s));
    EXPECT_FALSE(RelayOn(f.K2s));
    EXPECT_EQ(fx.serial->Level(TSerialLine::DTR), 0);
}

// --- relay switching and correction -----------------------------------------------------------

TEST_F(Switching, CorrectionPerOperation) {
    Configure(f, true, true, false);
    f.AutoRun = true;
    f.ShowNet(5000);
    f.R1On();
    EXPECT_EQ(P(f).NWatt->Caption(), "3900"); // - Last1 - Res1
    f.R2On();
    EXPECT_EQ(P(f).NWatt->Caption(), "1800"); // - Last2 - Res2
    f.R1Off();
    EXPECT_EQ(P(f).NWatt->Caption(), "2800"); // + Last1
    f.R2Off();
    EXPECT_EQ(P(f).NWatt->Caption(), "4800"); // + Last2
    EXPECT_EQ(P(f).NWatt->FontColor(), colour::green);

    // Outside automatic operation a switch-off leaves "-" (still green).
    f.R1On();
    f.AutoRun = false;
    f.R1Off();
    EXPECT_EQ(P(f).NWatt->Caption(), "-");
    EXPECT_EQ(P(f).NWatt->FontColor(), colour::green);
    // "-" counts as 0 for a switch-on.
    f.R2On();
    EXPECT_EQ(P(f).NWatt->Caption(), "-2100");
}

TEST_F(Switching, SwitchingOnTwiceChangesNothing) {
    Configure(f, true, false, false);
    f.ShowNet(1500);
    f.R1On();
    ASSERT_EQ(P(f).NWatt->Caption(), "400");
    const size_t lines = fx.serial->events.size();
    P(f).Last1->SetText("700");
    f.R1On();
    EXPECT_EQ(f.K1Last, 1000);
    EXPECT_EQ(P(f).NWatt->Caption(), "400");
    EXPECT_EQ(fx.serial->events.size(), lines);
    f.R1Off();
    f.R1Off();
    EXPECT_EQ(P(f).NWatt->Caption(), "-"); // one switch-off, AutoRun false
    EXPECT_EQ(f.K1Last, 0);
}

TEST_F(Switching, NoCorrectionDuringAManualSwitch) {
    Configure(f, true, false, false);
    f.ShowNet(1500);
    SwitchOnQuietly(f, true, false);
    EXPECT_EQ(P(f).NWatt->Caption(), "1500");
    EXPECT_EQ(f.K1Last, 1000);
}

TEST_F(Switching, RelayThreeFollowsAndArmsItsRunOn) {
    Configure(f, true, true, false, true);
    f.R1On();
    EXPECT_TRUE(RelayOn(f.K3s));
    EXPECT_TRUE(f.R3Counter);
    EXPECT_EQ(fx.serial->Level(TSerialLine::TxDBreak), 1);
    f.R2On();
    // Relay 1 goes off while relay 2 is on: relay 3 stays on, no run-on.
    f.R1Off();
    EXPECT_TRUE(RelayOn(f.K3s));
    EXPECT_EQ(f.TR3Off->Interval(), 0);
    // Relay 2 goes off with relay 1 off: the run-on is armed; relay 3's line stays on.
    f.R2Off();
    EXPECT_EQ(f.TR3Off->Interval(), 25);
    EXPECT_TRUE(RelayOn(f.K3s));
    EXPECT_EQ(fx.serial->Level(TSerialLine::TxDBreak), 1);
}

TEST_F(Switching, CountingRunOnIsNotArmedAgain) {
    Configure(f, true, false, false, true);
    f.R1On();
    f.TR3Off->SetInterval(1000);
    f.ShowRunOn(true);
    f.R1Off();
    EXPECT_EQ(f.TR3Off->Interval(), 1000);
}

TEST_F(Switching, RelayThreeOperationsAlwaysSwitchAndKeepTheFollowerFlag) {
    Configure(f, false, false, false, true);
    f.R3Off();
    EXPECT_EQ(fx.serial->Level(TSerialLine::TxDBreak), 0);
    f.R3On();
    f.R3On();
    EXPECT_TRUE(RelayOn(f.K3s));
    EXPECT_FALSE(f.R3Counter);
    EXPECT_EQ(std::count(fx.serial->events.begin(), fx.serial->events.end(),
                         TLineEvent{fx.serial->nextHandle, TSerialLine::TxDBreak, true}),
              2);
    f.R3Off();
    EXPECT_FALSE(RelayOn(f.K3s));
}

// --- combined load and reserve -----------------------------------------------------------------

TEST_F(Switching, CombinedSumsFollowTheCheckBox) {
    Configure(f, true, true, false);
    EXPECT_EQ(P(f).Last1u2->Caption(), "---");
    EXPECT_EQ(P(f).Res1u2->Caption(), "---");
    EXPECT_EQ(P(f).Last1u2->FontColor(), colour::silver);
    P(f).Relais1u2->setChecked(true); // runs Relais1u2Click
    EXPECT_EQ(P(f).Last1u2->Caption(), "3000");
    EXPECT_EQ(P(f).Res1u2->Caption(), "200");
    EXPECT_EQ(P(f).Res1u2->FontColor(), colour::windowText);
    P(f).Res2->SetItemIndex(P(f).Res2->findText("150"));
    f.Relais1u2Click();
    EXPECT_EQ(P(f).Res1u2->Caption(), "250");
    P(f).Last2->SetText("");
    f.Relais1u2Click();
    EXPECT_EQ(P(f).Last1u2->Caption(), "1000"); // an empty load counts as 0
    P(f).Relais1u2->setChecked(false);
    EXPECT_EQ(P(f).Last1u2->Caption(), "---");
}

} // namespace
