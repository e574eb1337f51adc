// Switching relays by hand on the overview and the relay test buttons on the settings tab.
#include "controller_fixture.h"

#include <functional>
#include <gtest/gtest.h>

namespace {

// Short names for the three driven lines: the tests below expect relay 1 on RTS, relay 2 on DTR
// and relay 3 on the TxD break line, each reading 1 while its relay is on and 0 while it is off.
constexpr auto RTS = TSerialLine::RTS;
constexpr auto DTR = TSerialLine::DTR;
constexpr auto TXD = TSerialLine::TxDBreak;

// Each test gets a fresh fixture. f and lines are references into fx, so fx must stay declared
// above them, because members are initialised in declaration order.
class Manual : public ::testing::Test {
  protected:
    TCoreFixture fx;
    TController& f = fx.f();
    TFakeSerialLines& lines = *fx.serial;

    // A run-on of 5 is what the follower test counts down: relay 3 stays on through four
    // TR3OffTimer calls and goes off on the fifth.
    void SetUp() override { UseRelays(f, {.runOn = "5"}); }
    // StartCOMPortClick is called only while the port is open, so the helper never opens a port
    // that is already closed.
    void ClosePort() {
        if (f.PortOpen()) f.StartCOMPortClick();
    }
};

// The port starts closed here, so the first click must open it before it can drive RTS.
TEST_F(Manual, K1BtnOpensTheClosedPortAndSwitchesRelayOneWithoutCorrection) {
    ClosePort();
    // A net surplus of 500 lets the test see whether switching relay 1's 1000 W load would change
    // the shown value; it must not.
    P(f).NWatt->SetCaption(QStringLiteral("500"));
    lines.events.clear();
    f.K1BtnClick();
    EXPECT_TRUE(f.PortOpen());
    EXPECT_TRUE(RelayOn(f.K1s));
    EXPECT_EQ(lines.Level(RTS), 1);
    // K1Last holds relay 1's load while it is on: 1000 here, and 0 after the second click.
    EXPECT_EQ(f.K1Last, 1000);
    EXPECT_EQ(P(f).NWatt->Caption(), QStringLiteral("500")) << "no net-surplus correction";
    EXPECT_TRUE(f.Correction) << "back on after the manual switch";

    f.K1BtnClick();
    EXPECT_FALSE(RelayOn(f.K1s));
    EXPECT_EQ(lines.Level(RTS), 0);
    EXPECT_EQ(f.K1Last, 0);
    EXPECT_EQ(P(f).NWatt->Caption(), QStringLiteral("500"));
}

// A negative surplus (-40) must also stay exactly as it was after both clicks.
TEST_F(Manual, K2BtnTogglesRelayTwo) {
    P(f).NWatt->SetCaption(QStringLiteral("-40"));
    f.K2BtnClick();
    EXPECT_TRUE(RelayOn(f.K2s));
    EXPECT_EQ(lines.Level(DTR), 1);
    EXPECT_EQ(f.K2Last, 2000);
    EXPECT_EQ(P(f).NWatt->Caption(), QStringLiteral("-40"));
    f.K2BtnClick();
    EXPECT_FALSE(RelayOn(f.K2s));
    EXPECT_EQ(lines.Level(DTR), 0);
    EXPECT_EQ(f.K2Last, 0);
    EXPECT_EQ(P(f).NWatt->Caption(), QStringLiteral("-40"));
    EXPECT_TRUE(f.Correction);
}

// With Relais3 checked, relay 3 follows relay 1. While it follows, its own button is disabled and
// R3Counter is set.
TEST_F(Manual, FollowerTakesK3BtnAwayUntilItsRunOnEnds) {
    P(f).Relais3->setChecked(true);
    f.K1BtnClick();
    EXPECT_TRUE(RelayOn(f.K3s));
    EXPECT_EQ(lines.Level(TXD), 1);
    EXPECT_FALSE(P(f).K3Btn->isEnabled());
    EXPECT_TRUE(f.R3Counter);

    // Switching relay 1 off arms the run-on timer (interval 25). Relay 3 only drops and its button
    // comes back on the fifth tick.
    f.K1BtnClick();
    EXPECT_EQ(f.TR3Off->Interval(), 25);
    for (int tick = 0; tick < 4; ++tick) {
        f.TR3OffTimer();
        EXPECT_TRUE(RelayOn(f.K3s)) << tick;
        EXPECT_FALSE(P(f).K3Btn->isEnabled()) << tick;
    }
    f.TR3OffTimer();
    EXPECT_FALSE(RelayOn(f.K3s));
    EXPECT_EQ(lines.Level(TXD), 0);
    EXPECT_TRUE(P(f).K3Btn->isEnabled());
}

// A direct click on relay 3 opens the port and switches relay 3 by itself, without starting the
// follower's run-on state.
TEST_F(Manual, K3BtnTogglesRelayThreeAloneAndLeavesTheRunOnState) {
    ClosePort();
    lines.events.clear();
    f.K3BtnClick();
    EXPECT_TRUE(f.PortOpen());
    EXPECT_TRUE(RelayOn(f.K3s));
    EXPECT_EQ(lines.Level(TXD), 1);
    EXPECT_FALSE(f.R3Counter);
    f.K3BtnClick();
    EXPECT_FALSE(RelayOn(f.K3s));
    EXPECT_EQ(lines.Level(TXD), 0);
    EXPECT_FALSE(f.R3Counter);
}

// With AutoRun set, all three buttons are ignored: no open attempt, no line event, and the port
// stays closed.
TEST_F(Manual, NothingHappensDuringAutomaticOperationOrSimulation) {
    ClosePort();
    lines.events.clear();
    // The number of opens before the clicks, so that any new open attempt would show.
    const auto opened = lines.opened.size();
    f.AutoRun = true;
    f.K1BtnClick();
    f.K2BtnClick();
    f.K3BtnClick();
    EXPECT_FALSE(RelayOn(f.K1s));
    EXPECT_FALSE(RelayOn(f.K2s));
    EXPECT_FALSE(RelayOn(f.K3s));
    EXPECT_EQ(lines.opened.size(), opened);
    EXPECT_TRUE(lines.events.empty());
    EXPECT_FALSE(f.PortOpen());
}

// Without an adapter no line is driven, so no relay may show on or count its load.
TEST_F(Manual, APortThatWillNotOpenLeavesEveryRelayOff) {
    // Relais3 is checked so that the K1 click would also try to switch the follower.
    P(f).Relais3->setChecked(true);
    ClosePort();
    // From here on every open attempt fails.
    lines.failOpen = true;
    lines.events.clear();
    // After each click, in the order K1, K2, K3, none of the three relays may show as on.
    const std::function<void()> clicks[] = {[this] { f.K1BtnClick(); }, [this] { f.K2BtnClick(); },
                                            [this] { f.K3BtnClick(); }};
    for (const auto& click : clicks) {
        click();
        EXPECT_FALSE(RelayOn(f.K1s) || RelayOn(f.K2s) || RelayOn(f.K3s));
    }
    EXPECT_EQ(f.K1Last, 0);
    EXPECT_EQ(f.K2Last, 0);
    EXPECT_FALSE(f.R3Counter);
    EXPECT_TRUE(P(f).K3Btn->isEnabled());
    EXPECT_TRUE(lines.events.empty());
    EXPECT_TRUE(fx.dialog->shown.empty()) << "the overview stays silent";
}

// On the settings tab, index -1 means no COM pin is assigned to relay 3. Both mouse down and mouse
// up show the prompt to assign a pin first, so two dialogs appear and no line is driven.
TEST_F(Manual, TestButtonWithoutALineSaysSoAndDrivesNothing) {
    fx.view.page = TPage::Settings;
    P(f).COMPin3->SetItemIndex(-1);
    lines.events.clear();
    f.Test3BtnMouseDown();
    f.Test3BtnMouseUp();
    EXPECT_EQ(fx.dialog->Texts(), QStringList({QStringLiteral("Bitte zuerst COM-Pin zuweisen!"),
                                               QStringLiteral("Bitte zuerst COM-Pin zuweisen!")}));
    EXPECT_TRUE(lines.events.empty());
}

} // namespace
