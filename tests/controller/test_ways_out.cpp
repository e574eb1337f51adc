// The ways out of a state and what they leave behind: a simulation that ends, relay 3 taken by
// hand during its run-on, a line the system refuses, the end of the program, a new start after
// a stop, a reading the broker kept.
#include "controller_fixture.h"
#include "mosquitto_fixture.h"
#include "reasons.h"

#include <QTest>
#include <gtest/gtest.h>

namespace {

constexpr auto RTS = TSerialLine::RTS;
constexpr auto DTR = TSerialLine::DTR;
constexpr auto TXD = TSerialLine::TxDBreak;

// Relays 1 (1000 W + 100 on RTS), 2 (2000 W + 100 on DTR) and 3 (TxD, 5 s run-on).
struct TRig {
    std::shared_ptr<TLinesLog> log = std::make_shared<TLinesLog>();
    TCoreFixture fx{true, log};
    TController& f = fx.f();
    TRig() {
        UseRelays(f, {.relay3 = true, .runOn = "5"});
        P(f).RBPowerfox->setChecked(true);
        P(f).CBSec->SetItemIndex(P(f).CBSec->findText(QStringLiteral("15")));
    }
    void Cycle(int net) {
        fx.http->ok = true;
        fx.http->body = QByteArray("{\"Watt\":") + QByteArray::number(-net) + ",\"x\":0}";
        f.Zaehler = 1000;
        f.LookUpTimer();
    }
    std::string Lines() const {
        std::string s;
        for (auto line : {RTS, DTR, TXD})
            s += std::to_string(fx.serial->Level(line));
        return s;
    }
    std::string Shown() const {
        return std::string(f.K1s->On() ? "1" : "0") + (f.K2s->On() ? "1" : "0") +
               (f.K3s->On() ? "1" : "0");
    }
    int LogCount(const QString& part) const { return int(log->lines.filter(part).size()); }
};

struct TSimExit {
    const char* name;
    std::function<void(TRig&)> leave;
    bool running; // automatic operation runs afterwards
    // Start first evaluates the relays' own loads (the slider to 0): relay 1 goes off by that
    // rule, and only relay 3 is left for the way out.
    int lastOn;
};

// Whatever ends a simulation that switched relays 1 and 3 on, every line goes off at once, the
// indicators and counted loads follow, no run-on of relay 3 is armed and no correction shown.
TEST(WaysOut, EveryWayOutOfASimulationSwitchesEveryOutputOff) {
    const TSimExit exits[] = {
        {"unchecked", [](TRig& r) { P(r.f).CBSim->setChecked(false); }, false, 1},
        {"started", [](TRig& r) { r.f.PauseBtnClick(); }, true, 3},
        {"start refused",
         [](TRig& r) {
             P(r.f).Last1->SetText(QStringLiteral("0"));
             r.f.PauseBtnClick();
         },
         false, 3},
    };
    for (const TSimExit& e : exits) {
        SCOPED_TRACE(e.name);
        TRig r;
        P(r.f).CBSim->setChecked(true);
        ASSERT_TRUE(P(r.f).CBSim->isChecked());
        P(r.f).TrackBar1->setValue(1500);
        ASSERT_EQ(r.Shown(), "101");
        ASSERT_EQ(r.Lines(), "101");
        const QString net = P(r.f).NWatt->Caption();
        e.leave(r);
        EXPECT_FALSE(P(r.f).CBSim->isChecked());
        EXPECT_EQ(r.f.Running(), e.running);
        EXPECT_EQ(r.Lines(), "000");
        EXPECT_EQ(r.Shown(), "000");
        EXPECT_EQ(r.f.K1Last, 0);
        EXPECT_EQ(r.f.K2Last, 0);
        EXPECT_EQ(r.f.TR3Off->Interval(), 0);
        EXPECT_TRUE(P(r.f).R3OffCount->isHidden());
        // Left as the slider made it: no correction for the loads that went off.
        if (e.lastOn == 1) {
            EXPECT_EQ(P(r.f).NWatt->Caption(), net);
        }
        EXPECT_TRUE(r.f.SimulatedShown());
        EXPECT_EQ(
            r.LogCount(
                QStringLiteral("relay %1 off: simulation ended, every output off").arg(e.lastOn)),
            1);
        EXPECT_TRUE(r.fx.host->Reasons().RelayTip(e.lastOn - 1).contains("Simulation beendet"));
    }
}

// After a Stop relay 3 runs on; switched by hand meanwhile, the run-on ends: off by hand is
// "von Hand", and on by hand stays on however long the old countdown would have run.
TEST(WaysOut, RelayThreeByHandEndsItsRunOn) {
    TRig r;
    r.f.PauseBtnClick();
    r.Cycle(1500);
    ASSERT_EQ(r.Shown(), "101");
    r.f.PauseBtnClick(); // stop: relay 1 off, relay 3's run-on armed
    r.f.TR3OffTimer();
    ASSERT_FALSE(P(r.f).R3OffCount->isHidden());
    ASSERT_TRUE(P(r.f).K3Btn->isEnabled());
    r.f.K3BtnClick();
    EXPECT_EQ(r.Shown(), "000");
    EXPECT_TRUE(P(r.f).R3OffCount->isHidden());
    EXPECT_EQ(r.f.TR3Off->Interval(), 0);
    EXPECT_TRUE(r.fx.host->Reasons().RelayTip(2).endsWith("von Hand"))
        << r.fx.host->Reasons().RelayTip(2).toStdString();
    EXPECT_EQ(r.LogCount("relay 3 off: by hand"), 1);
    r.f.K3BtnClick();
    for (int i = 0; i < 30; ++i)
        r.f.TR3OffTimer();
    EXPECT_EQ(r.Shown(), "001");
    EXPECT_EQ(r.Lines(), "001");
}

// An adapter without modem lines refuses RTS: the log says so once with the system's reason,
// a refused switch-on leaves the relay off and uncounted, a refused switch-off keeps it on and
// counted, and the next cycle tries again.
TEST(WaysOut, ARefusedLineIsLoggedAndNeverShownAsSwitched) {
    TRig r;
    UseRelays(r.f, {.relay2 = false, .relay3 = true, .runOn = "5"});
    r.f.PauseBtnClick();
    r.fx.serial->refused = {RTS};
    r.Cycle(1500);
    EXPECT_FALSE(r.f.K1s->On());
    EXPECT_EQ(r.f.K1Last, 0);
    EXPECT_FALSE(r.f.K3s->On()); // follows nothing
    const auto tries = r.fx.serial->events.size();
    r.Cycle(1500);
    EXPECT_GT(r.fx.serial->events.size(), tries);
    EXPECT_EQ(r.LogCount("line RTS could not be switched on: Inappropriate ioctl for device"), 1)
        << r.log->lines.join('\n').toStdString();

    r.fx.serial->refused.clear();
    r.Cycle(1500);
    ASSERT_TRUE(r.f.K1s->On());
    ASSERT_EQ(r.f.K1Last, 1000);
    r.fx.serial->refused = {RTS};
    r.Cycle(-1500);
    EXPECT_TRUE(r.f.K1s->On());
    EXPECT_EQ(r.f.K1Last, 1000);
    EXPECT_EQ(r.LogCount("line RTS could not be switched off"), 1);
    r.fx.serial->refused.clear();
    r.Cycle(-1500);
    EXPECT_FALSE(r.f.K1s->On());
    EXPECT_EQ(r.Lines().substr(0, 1), "0");
}

// Close switches every output off, and the log and the indicators say so.
TEST(WaysOut, CloseLogsTheSwitchOffs) {
    TRig r;
    r.f.PauseBtnClick();
    r.Cycle(2500);
    ASSERT_EQ(r.Shown(), "011");
    r.f.CloseBtnClick();
    EXPECT_TRUE(r.f.Ending());
    EXPECT_EQ(r.Shown(), "000");
    EXPECT_EQ(r.f.K2Last, 0);
    EXPECT_EQ(r.LogCount("relay 2 off: program closing, every output off"), 1);
    EXPECT_EQ(r.LogCount("relay 3 off: program closing, every output off"), 1);
    EXPECT_EQ(r.fx.view.closed, 1);
}

// Relay 3 stays on when relay 2 takes over from relay 1: its reason names relay 2 then.
TEST(WaysOut, RelayThreesReasonFollowsTheRelayItRunsWith) {
    TRig r;
    r.f.PauseBtnClick();
    r.Cycle(1500);
    ASSERT_EQ(r.Shown(), "101");
    EXPECT_TRUE(r.fx.host->Reasons().RelayTip(2).endsWith("mit Relais 1"));
    r.Cycle(1500); // gross 2500: relay 2 instead
    ASSERT_EQ(r.Shown(), "011");
    EXPECT_TRUE(r.fx.host->Reasons().RelayTip(2).endsWith("mit Relais 2"))
        << r.fx.host->Reasons().RelayTip(2).toStdString();
}

// With Tasmota as the source and the broker's session kept across a Stop, a new Start says
// the session again instead of "Angehalten".
TEST(WaysOut, TheStatusFollowsANewStart) {
    TMosquittoBroker broker;
    ASSERT_TRUE(broker.Start());
    TRig r;
    P(r.f).RBTasmota->setChecked(true);
    P(r.f).EBroker->SetText(QStringLiteral("127.0.0.1"));
    P(r.f).EPort->SetText(QString::number(broker.Port()));
    P(r.f).ETopic->SetText(QStringLiteral("tele/meter/SENSOR"));
    r.f.PauseBtnClick();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return kClientIdStatus.match(P(r.f).LStatus->Caption()).hasMatch(); }, 10000));
    r.f.PauseBtnClick();
    ASSERT_EQ(P(r.f).LStatus->Caption(), "Angehalten");
    r.f.PauseBtnClick();
    EXPECT_TRUE(kClientIdStatus.match(P(r.f).LStatus->Caption()).hasMatch())
        << P(r.f).LStatus->Caption().toStdString();
}

// A reading the broker kept (retained) is shown, but switches nothing until a live one comes;
// the log says so once, and the first cycle of the run, before any message could come, is
// no failed reading.
TEST(WaysOut, ARetainedReadingSwitchesNothingUntilALiveOne) {
    TMosquittoBroker broker;
    ASSERT_TRUE(broker.Start());
    const std::string port = std::to_string(broker.Port());
    auto publish = [&](const char* payload, bool retain) {
        std::vector<std::string> args = {"mosquitto_pub",     "-h", "127.0.0.1", "-p", port, "-t",
                                         "tele/meter/SENSOR", "-m", payload};
        if (retain) args.push_back("-r");
        return TMosquittoBroker::Run(args) == 0;
    };
    ASSERT_TRUE(publish(R"({"m":{"power_curr":-1500}})", true));
    TRig r;
    P(r.f).RBTasmota->setChecked(true);
    P(r.f).EBroker->SetText(QStringLiteral("127.0.0.1"));
    P(r.f).EPort->SetText(QString::fromStdString(port));
    P(r.f).ETopic->SetText(QStringLiteral("tele/meter/SENSOR"));
    r.f.PauseBtnClick();
    r.f.LookUpTimer(); // the first cycle, at once
    EXPECT_EQ(r.LogCount("reading failed"), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return r.f.Daten == "-1500"; }, 10000));
    r.fx.nowMs += 10'000;
    r.f.Zaehler = 1000;
    r.f.LookUpTimer();
    r.f.Zaehler = 1000;
    r.f.LookUpTimer();
    EXPECT_EQ(P(r.f).NWatt->Caption(), "1500");
    EXPECT_EQ(r.Shown(), "000");
    EXPECT_EQ(r.LogCount("Tasmota message kept by the broker (retained, of unknown age)"), 1);
    ASSERT_TRUE(publish(R"({"m":{"power_curr":-1600}})", false));
    ASSERT_TRUE(QTest::qWaitFor([&] { return r.f.Daten == "-1600"; }, 10000));
    r.f.Zaehler = 1000;
    r.f.LookUpTimer();
    EXPECT_EQ(r.Shown(), "101");
    EXPECT_EQ(r.LogCount("readings arrive again"), 0);
    EXPECT_EQ(r.LogCount("reading failed"), 0);
}

} // namespace
