// The port and the relay lines as the window drives them: open and close, the off levels,
// inverted outputs, a missing line, and relay 3 following relays 1 and 2 with its run-on.
// Timer ticks are delivered by calling TR3OffTimer, so no test waits for real time.
#include "controller_fixture.h"

#include <gtest/gtest.h>

namespace {

constexpr auto RTS = TSerialLine::RTS;
constexpr auto DTR = TSerialLine::DTR;
constexpr auto TXD = TSerialLine::TxDBreak;

// Relay 1 on RTS (1000 W + 100), relay 2 on DTR (2000 W + 100), relay 3 on TxD following.
void UseThreeRelays(TController& f, const char* runOn) {
    UseRelays(f, {.relay3 = true, .runOn = runOn});
}

class SerialOutputs : public ::testing::Test {
  protected:
    TCoreFixture fx;
    TController& f = fx.f();
    TFakeSerialLines& lines = *fx.serial;

    void ClosePort() {
        if (f.PortOpen()) f.StartCOMPortClick();
    }
};

TEST_F(SerialOutputs, StartUpOpensThePortAndDrivesAllLinesOff) {
    ASSERT_EQ(lines.opened.size(), 1u);
    EXPECT_TRUE(f.PortOpen());
    EXPECT_EQ(f.ComHandle, lines.nextHandle);
    EXPECT_FALSE(P(f).CBCOMPort->isEnabled());
    EXPECT_TRUE(P(f).Test1Btn->isEnabled());
    EXPECT_TRUE(P(f).Test2Btn->isEnabled());
    EXPECT_TRUE(P(f).Test3Btn->isEnabled());
    // Opening drives the three lines off, and the start-up does it once more.
    const std::vector<TLineEvent> off{{7, RTS, false}, {7, DTR, false}, {7, TXD, false}};
    std::vector<TLineEvent> twice = off;
    twice.insert(twice.end(), off.begin(), off.end());
    EXPECT_EQ(lines.events, twice);
    EXPECT_TRUE(fx.dialog->shown.empty());
}

TEST_F(SerialOutputs, ClosingReleasesThePortWithoutDrivingTheLines) {
    lines.events.clear();
    f.StartCOMPortClick();
    EXPECT_EQ(lines.closed, std::vector<int>{7});
    EXPECT_TRUE(lines.events.empty());
    EXPECT_FALSE(f.PortOpen());
    EXPECT_TRUE(P(f).CBCOMPort->isEnabled());
    EXPECT_FALSE(P(f).Test1Btn->isEnabled());
    EXPECT_FALSE(P(f).Test2Btn->isEnabled());
    EXPECT_FALSE(P(f).Test3Btn->isEnabled());
    // A closed port: line operations have no effect.
    f.Switch(0, 1);
    f.Switch(2, 1);
    EXPECT_TRUE(lines.events.empty());
    // And it opens again.
    f.StartCOMPortClick();
    EXPECT_TRUE(f.PortOpen());
    EXPECT_EQ(lines.opened.size(), 2u);
}

TEST_F(SerialOutputs, AFailedOpenIsReportedOnlyOnTheSettingsTab) {
    const struct {
        TPage page;
        bool message;
    } cases[] = {{TPage::Settings, true}, {TPage::Overview, false}};
    for (const auto& c : cases) {
        ClosePort();
        fx.dialog->shown.clear();
        lines.events.clear();
        lines.failOpen = true;
        P(f).CBCOMPort->SetItemIndex(2);
        fx.view.page = c.page;
        f.StartCOMPortClick();
        EXPECT_EQ(lines.opened.back(), QStringLiteral("COM3"));
        EXPECT_FALSE(f.PortOpen());
        EXPECT_TRUE(P(f).CBCOMPort->isEnabled());
        EXPECT_FALSE(P(f).Test1Btn->isEnabled());
        EXPECT_TRUE(lines.events.empty());
        if (c.message) {
            ASSERT_EQ(fx.dialog->shown.size(), 1u);
            const auto& m = fx.dialog->shown[0];
            EXPECT_EQ(m.text, QStringLiteral(
                                  "Adapter konnte nicht gestartet werden, bitte COM-Port prüfen!"));
            EXPECT_EQ(m.caption, QStringLiteral("Ventaro"));
            EXPECT_EQ(m.kind, TMsgDlgType::mtError);
            EXPECT_EQ(m.buttons, TMsgDlgButtons{mbOK});
        } else {
            EXPECT_TRUE(fx.dialog->shown.empty());
        }
        // Later line operations reach nothing until a successful open.
        f.Switch(0, 1);
        EXPECT_TRUE(lines.events.empty());
    }
}

TEST_F(SerialOutputs, SwitchDrivesEachLineToEachLevel) {
    const struct {
        int pin;
        int onOff;
        TLineEvent event;
    } cases[] = {{0, 1, {7, RTS, true}},  {0, 0, {7, RTS, false}}, {1, 1, {7, DTR, true}},
                 {1, 0, {7, DTR, false}}, {2, 1, {7, TXD, true}},  {2, 0, {7, TXD, false}}};
    for (const auto& c : cases) {
        lines.events.clear();
        f.Switch(c.pin, c.onOff);
        EXPECT_EQ(lines.events, std::vector<TLineEvent>{c.event}) << c.pin << "/" << c.onOff;
    }
    lines.events.clear();
    for (int pin : {-1, 3, 99})
        f.Switch(pin, 1);
    EXPECT_TRUE(lines.events.empty());
}

TEST_F(SerialOutputs, NoLineChosenIsReportedOnlyOnTheSettingsTab) {
    lines.events.clear();
    fx.view.page = TPage::Settings;
    f.Switch(-1, 1);
    EXPECT_EQ(fx.dialog->Texts(), QStringList{QStringLiteral("Bitte zuerst COM-Pin zuweisen!")});
    EXPECT_EQ(fx.dialog->shown[0].caption, QStringLiteral("Ventaro"));
    EXPECT_EQ(fx.dialog->shown[0].kind, TMsgDlgType::mtError);
    EXPECT_EQ(fx.dialog->shown[0].buttons, TMsgDlgButtons{mbOK});
    fx.dialog->shown.clear();
    fx.view.page = TPage::Overview;
    f.Switch(-1, 1);
    EXPECT_TRUE(fx.dialog->shown.empty());
    EXPECT_TRUE(lines.events.empty());
}

TEST_F(SerialOutputs, InvertedOutputsExchangeOnAndOff) {
    UseThreeRelays(f, "10");
    lines.events.clear();
    // Checking the box drives all three lines to the new off level: asserted.
    P(f).CBReverse->setChecked(true);
    EXPECT_EQ(lines.events,
              (std::vector<TLineEvent>{{7, RTS, true}, {7, DTR, true}, {7, TXD, true}}));
    // Relay 1 on clears its RTS line.
    lines.events.clear();
    f.R1On();
    EXPECT_TRUE(RelayOn(f.K1s));
    EXPECT_EQ(lines.events.front(), (TLineEvent{7, RTS, false}));
    // Opening the port asserts all three lines; the relays count as off with them.
    f.StartCOMPortClick();
    lines.events.clear();
    f.StartCOMPortClick();
    EXPECT_EQ(lines.events,
              (std::vector<TLineEvent>{{7, RTS, true}, {7, DTR, true}, {7, TXD, true}}));
    EXPECT_FALSE(RelayOn(f.K1s));
    // Unchecking: the plain off levels again, and relay 1 switched on again goes off with them.
    f.R1On();
    lines.events.clear();
    P(f).CBReverse->setChecked(false);
    EXPECT_EQ(lines.events,
              (std::vector<TLineEvent>{{7, RTS, false}, {7, DTR, false}, {7, TXD, false}}));
    EXPECT_FALSE(RelayOn(f.K1s));
    EXPECT_EQ(f.K1Last, 0);
}

// Relay 3 follows relay 1; run-on 10 s: armed at 25 ms, then 9, 8, ... 1 on the label, off at
// the tenth tick, about 9 s after relays 1 and 2 are both off.
TEST_F(SerialOutputs, FollowerRunsOnAndGoesOffAfterTheRunOnTime) {
    UseThreeRelays(f, "10");
    f.R1On();
    ASSERT_TRUE(RelayOn(f.K3s));
    EXPECT_TRUE(f.R3Counter);
    EXPECT_EQ(lines.Level(TXD), 1);

    f.R1Off();
    EXPECT_EQ(f.TR3Off->Interval(), 25);
    EXPECT_TRUE(P(f).R3OffCount->isHidden());

    for (int tick = 1; tick <= 9; ++tick) {
        f.TR3OffTimer();
        EXPECT_EQ(f.TR3Off->Interval(), 1000) << tick;
        EXPECT_FALSE(P(f).R3OffCount->isHidden()) << tick;
        EXPECT_EQ(P(f).R3OffCount->Caption(), QString::number(10 - tick)) << tick;
        EXPECT_EQ(f.R3OffZaehler, tick);
        EXPECT_TRUE(RelayOn(f.K3s)) << tick;
        EXPECT_EQ(lines.Level(TXD), 1) << tick;
    }
    lines.events.clear();
    f.TR3OffTimer();
    EXPECT_FALSE(RelayOn(f.K3s));
    EXPECT_EQ(lines.events, (std::vector<TLineEvent>{{7, TXD, false}}));
    EXPECT_EQ(f.TR3Off->Interval(), 0);
    EXPECT_TRUE(P(f).R3OffCount->isHidden());
    EXPECT_EQ(f.R3OffZaehler, 0);
    EXPECT_FALSE(f.R3Counter);
    EXPECT_TRUE(P(f).K3Btn->isEnabled());

    // Idle now: further ticks do nothing.
    lines.events.clear();
    f.TR3OffTimer();
    EXPECT_TRUE(lines.events.empty());
    EXPECT_EQ(f.TR3Off->Interval(), 0);
}

TEST_F(SerialOutputs, ARelayComingBackOnStopsTheRunOn) {
    UseThreeRelays(f, "10");
    f.R1On();
    f.R1Off();
    f.TR3OffTimer(); // counting: 9
    f.TR3OffTimer(); // 8
    ASSERT_EQ(P(f).R3OffCount->Caption(), QStringLiteral("8"));
    f.R2On();
    f.TR3OffTimer();
    EXPECT_EQ(f.TR3Off->Interval(), 0);
    EXPECT_TRUE(P(f).R3OffCount->isHidden());
    EXPECT_TRUE(RelayOn(f.K3s));
    EXPECT_TRUE(f.R3Counter);
    EXPECT_EQ(lines.Level(TXD), 1);

    // Relay 2 off again arms a fresh run-on from the full time.
    f.R2Off();
    EXPECT_EQ(f.TR3Off->Interval(), 25);
    f.TR3OffTimer();
    EXPECT_EQ(P(f).R3OffCount->Caption(), QStringLiteral("9"));
}

TEST_F(SerialOutputs, RelayComingBackWhileArmedDropsTheArming) {
    UseThreeRelays(f, "5");
    f.R1On();
    f.R1Off();
    ASSERT_EQ(f.TR3Off->Interval(), 25);
    f.R1On();
    f.TR3OffTimer();
    EXPECT_EQ(f.TR3Off->Interval(), 0);
    EXPECT_TRUE(P(f).R3OffCount->isHidden());
    EXPECT_TRUE(RelayOn(f.K3s));
}

TEST_F(SerialOutputs, RelayOneOffWhileRelayTwoOnKeepsTheFollowerWithoutRunOn) {
    UseThreeRelays(f, "10");
    f.R1On();
    f.R2On();
    f.R1Off();
    EXPECT_TRUE(RelayOn(f.K3s));
    EXPECT_TRUE(RelayOn(f.K2s));
    EXPECT_EQ(f.TR3Off->Interval(), 0);
    EXPECT_TRUE(P(f).R3OffCount->isHidden());
    EXPECT_EQ(lines.Level(TXD), 1);
    EXPECT_EQ(lines.Level(DTR), 1);
    EXPECT_EQ(lines.Level(RTS), 0);
}

TEST_F(SerialOutputs, RunOnZeroEndsAtTheFirstTick) {
    UseThreeRelays(f, "0");
    f.R2On();
    f.R2Off();
    ASSERT_EQ(f.TR3Off->Interval(), 25);
    f.TR3OffTimer();
    EXPECT_FALSE(RelayOn(f.K3s));
    EXPECT_EQ(lines.Level(TXD), 0);
    EXPECT_EQ(f.TR3Off->Interval(), 0);
    EXPECT_TRUE(P(f).R3OffCount->isHidden());
    EXPECT_FALSE(f.R3Counter);
}

TEST_F(SerialOutputs, RunOnWithNoTimeChosenEndsAtTheFirstTickToo) {
    UseThreeRelays(f, "10");
    P(f).Nachlauf->SetItemIndex(-1);
    f.R1On();
    f.R1Off();
    f.TR3OffTimer();
    EXPECT_FALSE(RelayOn(f.K3s));
    EXPECT_FALSE(f.R3Counter);
}

TEST_F(SerialOutputs, TicksWithoutAFollowerDoNothing) {
    UseThreeRelays(f, "10");
    f.TR3Off->SetInterval(25); // as Stop leaves it
    lines.events.clear();
    for (int i = 0; i < 3; ++i)
        f.TR3OffTimer();
    EXPECT_EQ(f.TR3Off->Interval(), 25);
    EXPECT_TRUE(P(f).R3OffCount->isHidden());
    EXPECT_TRUE(lines.events.empty());
}

TEST_F(SerialOutputs, RunOnEndingDuringAutomaticOperationLeavesK3BtnAlone) {
    UseThreeRelays(f, "0");
    f.R1On();
    P(f).K3Btn->setEnabled(false);
    f.AutoRun = true;
    f.R1Off();
    f.TR3OffTimer();
    EXPECT_FALSE(RelayOn(f.K3s));
    EXPECT_FALSE(P(f).K3Btn->isEnabled());
}

} // namespace
