// Relays fail safe: no rule may leave a load on, or show a relay in a state its line is not
// in. Each test drives the controller with the recording line fake and looks at the lines,
// the indicators, the load records, the correction flag and the status line together.
#include "controller_fixture.h"
#include "convert.h"

#include <gtest/gtest.h>

namespace {

constexpr auto RTS = TSerialLine::RTS;
constexpr auto DTR = TSerialLine::DTR;
constexpr auto TXD = TSerialLine::TxDBreak;

// What the operator and the loads see at one moment.
struct State {
    int rts, dtr, txd; // level last driven, -1 never
    bool k1, k2, k3;   // indicators red
    std::int32_t k1Last, k2Last;
    bool correction;
    QString status;
    bool operator==(const State&) const = default;
};

std::ostream& operator<<(std::ostream& os, const State& s) {
    return os << "lines " << s.rts << s.dtr << s.txd << " indicators " << s.k1 << s.k2 << s.k3
              << " K1Last " << s.k1Last << " K2Last " << s.k2Last << " Correction " << s.correction
              << " status '" << s.status.toStdString() << "'";
}

// A window with relay 1 on RTS (1000 W + 100), relay 2 on DTR (2000 W + 100), both together
// allowed (T12 = 3200), relay 3 on TxD following with a run-on of 5 s; powerfox every 15 s.
struct Rig {
    std::shared_ptr<TLinesLog> log = std::make_shared<TLinesLog>();
    TCoreFixture fx{true, log};
    TController& f = fx.f();
    TFakeSerialLines& lines = *fx.serial;

    Rig() {
        UseRelays(f, {.relay3 = true, .together = true, .runOn = "5"});
        P(f).RBPowerfox->setChecked(true);
        P(f).CBSec->SetItemIndex(P(f).CBSec->findText(QStringLiteral("15")));
    }

    State Now() const {
        return {lines.Level(RTS), lines.Level(DTR),       lines.Level(TXD), RelayOn(f.K1s),
                RelayOn(f.K2s),   RelayOn(f.K3s),         f.K1Last,         f.K2Last,
                f.Correction,     P(f).LStatus->Caption()};
    }

    void Meter(const char* watt) {
        fx.http->ok = true;
        fx.http->body = QStringLiteral("{\"timestamp\":1,\"Watt\":%1,\"A_Plus\":2}")
                            .arg(QLatin1String(watt))
                            .toUtf8();
    }

    // Start, and a first cycle with 3500 W fed in: relays 1, 2 and 3 on.
    void RunWithAllRelaysOn() {
        Meter("-3500");
        f.PauseBtnClick();
        ASSERT_TRUE(f.AutoRun);
        Cycle();
        ASSERT_EQ(Now(), (State{1, 1, 1, true, true, true, 1000, 2000, true, "Daten empfangen"}));
    }

    // The countdown at its end: the next tick runs the cycle.
    void Cycle() {
        f.Zaehler = P(f).CBSec->Text().toInt() - 1;
        f.LookUpTimer();
    }

    void RunOnTicks(int n) {
        for (int i = 0; i < n; ++i)
            f.TR3OffTimer();
    }
};

class FailSafe : public ::testing::Test, public Rig {};

// --- 1: an evaluation that cannot convert a text counts as a failed reading -----------------

TEST_F(FailSafe, EveryTextThatFailsToConvertSwitchesRelaysOneAndTwoOff) {
    const struct {
        const char* source;
        std::function<void(TController&)> spoil;
        std::function<void(TController&)> mend;
        const char* reading;
        QString report;
    } cases[] = {
        {"Last1 emptied", [](TController& g) { P(g).Last1->SetText(QString()); },
         [](TController& g) { P(g).Last1->SetText(QStringLiteral("1000")); }, "-3500", "''"},
        {"Last1 no number", [](TController& g) { P(g).Last1->SetText(QStringLiteral("1 000")); },
         [](TController& g) { P(g).Last1->SetText(QStringLiteral("1000")); }, "-3500", "'1 000'"},
        {"Last2 emptied", [](TController& g) { P(g).Last2->SetText(QString()); },
         [](TController& g) { P(g).Last2->SetText(QStringLiteral("2000")); }, "-3500", "''"},
        {"Last2 beyond 32 bits",
         [](TController& g) { P(g).Last2->SetText(QStringLiteral("99999999999")); },
         [](TController& g) { P(g).Last2->SetText(QStringLiteral("2000")); }, "-3500",
         "'99999999999'"},
        {"Res1 without choice", [](TController& g) { P(g).Res1->SetItemIndex(-1); },
         [](TController& g) {
             P(g).Res1->SetItemIndex(P(g).Res1->findText(QStringLiteral("100")));
         },
         "-3500", "''"},
        {"Res2 without choice", [](TController& g) { P(g).Res2->SetItemIndex(-1); },
         [](TController& g) {
             P(g).Res2->SetItemIndex(P(g).Res2->findText(QStringLiteral("100")));
         },
         "-3500", "''"},
        {"reading 512.5", [](TController&) {}, [](TController&) {}, "512.5", "'512.5'"},
        {"reading -12a", [](TController&) {}, [](TController&) {}, "-12a", "'-12a'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        Rig t;
        t.RunWithAllRelaysOn();
        c.spoil(t.f);
        t.Meter(c.reading);
        try {
            t.Cycle();
            ADD_FAILURE() << "no report";
        } catch (const EConvertError& e) {
            EXPECT_EQ(e.Message(), c.report + QStringLiteral(" ist kein gültiger Ganzzahlwert."));
        }
        // Relays 1 and 2 off; relay 3 stays on for its run-on, which is armed.
        EXPECT_EQ(t.Now(), (State{0, 0, 1, false, false, true, 0, 0, true, "Daten empfangen"}));
        EXPECT_EQ(t.f.TR3Off->Interval(), 25);
        t.RunOnTicks(5);
        EXPECT_EQ(t.Now(), (State{0, 0, 0, false, false, false, 0, 0, true, "Daten empfangen"}));
        // The run goes on, and the next good cycle switches as usual.
        EXPECT_TRUE(t.f.AutoRun);
        EXPECT_EQ(t.f.LookUp->Interval(), 1000);
        c.mend(t.f);
        t.Meter("-3500");
        t.Cycle();
        EXPECT_EQ(t.Now(), (State{1, 1, 1, true, true, true, 1000, 2000, true, "Daten empfangen"}));
    }
}

// A reading that is no whole number shows "-" like any failed reading; the switch-off's
// correction then shows the loads given back, as after a failed request.
TEST_F(FailSafe, AReadingThatIsNoNumberShowsNoSurplus) {
    RunWithAllRelaysOn();
    Meter("512.5");
    EXPECT_THROW(Cycle(), EConvertError);
    EXPECT_EQ(P(f).BWatt->Caption(), "-");
    EXPECT_EQ(P(f).BWatt->FontColor(), colour::windowText);
    EXPECT_EQ(P(f).NWatt->Caption(), "3000"); // "-" counts as 0, + Last2 + Last1
    EXPECT_EQ(P(f).NWatt->FontColor(), colour::green);
}

// The slider's evaluation takes the same road.
TEST_F(FailSafe, SimulationWithAnEmptiedLoadFieldSwitchesOffToo) {
    P(f).CBSim->setChecked(true);
    ASSERT_TRUE(f.AutoRun);
    P(f).TrackBar1->setValue(3500);
    ASSERT_EQ(Now(), (State{1, 1, 1, true, true, true, 1000, 2000, true, "Simulation"}));
    P(f).Last2->SetText(QString());
    EXPECT_THROW(f.TrackBar1Change(), EConvertError);
    EXPECT_EQ(Now(), (State{0, 0, 1, false, false, true, 0, 0, true, "Simulation"}));
}

// --- 2: Stop and Close switch every relay off whatever fails on the way -----------------------

TEST_F(FailSafe, StopSwitchesEveryRelayOffAlsoWhenACorrectionFails) {
    const struct {
        const char* emptied;
        bool last1, last2;
    } cases[] = {{"Last1", true, false}, {"Last2", false, true}, {"both", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.emptied);
        Rig t;
        t.RunWithAllRelaysOn();
        if (c.last1) P(t.f).Last1->SetText(QString());
        if (c.last2) P(t.f).Last2->SetText(QString());
        EXPECT_THROW(t.f.PauseBtnClick(), EConvertError); // reported after the stop
        EXPECT_EQ(t.Now(), (State{0, 0, 1, false, false, true, 0, 0, true, "Angehalten"}));
        EXPECT_FALSE(t.f.AutoRun);
        EXPECT_FALSE(t.f.Running());
        EXPECT_EQ(t.f.TR3Off->Interval(), 25);
        t.RunOnTicks(5);
        EXPECT_EQ(t.Now(), (State{0, 0, 0, false, false, false, 0, 0, true, "Angehalten"}));
        EXPECT_TRUE(P(t.f).K3Btn->isEnabled());
    }
}

TEST_F(FailSafe, CloseDrivesEveryLineOffAndClosesThePortWithAnEmptiedLoad) {
    RunWithAllRelaysOn();
    P(f).Last1->SetText(QString());
    f.CloseBtnClick();
    EXPECT_EQ(lines.Level(RTS), 0);
    EXPECT_EQ(lines.Level(DTR), 0);
    EXPECT_EQ(lines.Level(TXD), 0);
    EXPECT_EQ(lines.closed, std::vector<int>{lines.nextHandle});
    EXPECT_FALSE(f.PortOpen());
    EXPECT_EQ(fx.view.closed, 1);
}

// --- 4: unchecking a relay, or moving it to another line, during a run -----------------------

TEST_F(FailSafe, UncheckingARelaySwitchesItOffAtOnce) {
    const struct {
        const char* box;
        TCheckState* TPresenter::*check;
        State after;
        int runOn; // TR3Off interval afterwards
    } cases[] = {
        // Relay 1 out: relay 2 carries relay 3 on, no run-on.
        {"Relais1",
         &TPresenter::Relais1,
         {0, 1, 1, false, true, true, 0, 2000, true, "Daten empfangen"},
         0},
        // Relay 2 out: likewise with relay 1.
        {"Relais2",
         &TPresenter::Relais2,
         {1, 0, 1, true, false, true, 1000, 0, true, "Daten empfangen"},
         0},
        // Relay 3 out: its line goes off at once, without a run-on.
        {"Relais3",
         &TPresenter::Relais3,
         {1, 1, 0, true, true, false, 1000, 2000, true, "Daten empfangen"},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.box);
        Rig t;
        t.RunWithAllRelaysOn();
        const QString before = P(t.f).NWatt->Caption();
        (P(t.f).*c.check)->setChecked(false);
        EXPECT_EQ(t.Now(), c.after);
        EXPECT_EQ(t.f.TR3Off->Interval(), c.runOn);
        // The load that went off is given back to the net surplus, as its R...Off does.
        const int back = c.check == &TPresenter::Relais1   ? 1000
                         : c.check == &TPresenter::Relais2 ? 2000
                                                           : 0;
        EXPECT_EQ(P(t.f).NWatt->Caption(), QString::number(before.toInt() + back));
        // The next cycle leaves the relay out.
        t.Cycle();
        EXPECT_EQ(t.Now().k1, c.check == &TPresenter::Relais1 ? false : true);
    }
}

TEST_F(FailSafe, UncheckingTheLastFollowerLeavesTheRunOnToRelayThree) {
    RunWithAllRelaysOn();
    P(f).Relais2->setChecked(false);
    P(f).Relais1->setChecked(false);
    EXPECT_EQ(Now(), (State{0, 0, 1, false, false, true, 0, 0, true, "Daten empfangen"}));
    EXPECT_EQ(f.TR3Off->Interval(), 25);
}

TEST_F(FailSafe, AnotherLineForARelayThatIsOnDrivesTheOldLineOffFirst) {
    const struct {
        const char* what;
        TComboState* TPresenter::*box;
        int to;
        std::vector<TLineEvent> driven;
    } cases[] = {
        {"relay 1 from RTS to TxD", &TPresenter::COMPin1, 2, {{7, RTS, false}, {7, TXD, true}}},
        {"relay 2 from DTR to RTS", &TPresenter::COMPin2, 0, {{7, DTR, false}, {7, RTS, true}}},
        {"relay 3 from TxD to DTR", &TPresenter::COMPin3, 1, {{7, TXD, false}, {7, DTR, true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Rig t;
        t.RunWithAllRelaysOn();
        t.lines.events.clear();
        TComboState* box = P(t.f).*c.box;
        box->Choose(c.to); // the user's choice
        EXPECT_EQ(t.lines.events, c.driven);
        EXPECT_TRUE(RelayOn(t.f.K1s) && RelayOn(t.f.K2s) && RelayOn(t.f.K3s));
    }
}

TEST_F(FailSafe, ARelayMovedWhileOnGoesOffOnItsNewLine) {
    P(f).Relais3->setChecked(false);
    Meter("-3500");
    f.PauseBtnClick();
    Cycle();
    ASSERT_EQ(Now(), (State{1, 1, 0, true, true, false, 1000, 2000, true, "Daten empfangen"}));
    P(f).COMPin1->Choose(2);
    lines.events.clear();
    f.R1Off();
    EXPECT_EQ(lines.events, (std::vector<TLineEvent>{{7, TXD, false}}));
}

// --- 5: a change of inversion: indicators, loads and lines agree ------------------------------

TEST_F(FailSafe, InversionChangedDuringARunCountsTheRelaysOff) {
    for (const bool invertedBefore : {false, true}) {
        SCOPED_TRACE(invertedBefore);
        Rig t;
        P(t.f).CBReverse->setChecked(invertedBefore);
        t.Meter("-3500");
        t.f.PauseBtnClick();
        t.Cycle();
        ASSERT_TRUE(RelayOn(t.f.K1s) && RelayOn(t.f.K2s) && RelayOn(t.f.K3s));
        // The new off level on every line: asserted when inverted.
        const int off = invertedBefore ? 0 : 1;
        P(t.f).CBReverse->setChecked(!invertedBefore);
        EXPECT_EQ(t.Now(),
                  (State{off, off, off, false, false, false, 0, 0, true, "Daten empfangen"}));
        EXPECT_FALSE(t.f.R3Counter);
        EXPECT_EQ(t.f.TR3Off->Interval(), 0);
        // The next cycle switches on again what the surplus allows.
        t.Cycle();
        EXPECT_EQ(t.Now(), (State{1 - off, 1 - off, 1 - off, true, true, true, 1000, 2000, true,
                                  "Daten empfangen"}));
    }
}

// --- 6: Correction comes back on every way out of a manual switch ----------------------------

TEST_F(FailSafe, ManualSwitchWithAnEmptyLoadRestoresTheCorrection) {
    const struct {
        const char* button;
        void (TController::*click)();
        TEditState* TPresenter::*load;
    } cases[] = {{"K1Btn", &TController::K1BtnClick, &TPresenter::Last1},
                 {"K2Btn", &TController::K2BtnClick, &TPresenter::Last2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        Rig t;
        (P(t.f).*c.load)->SetText(QString());
        EXPECT_THROW((t.f.*c.click)(), EConvertError);
        EXPECT_TRUE(t.f.Correction);
        (P(t.f).*c.load)->SetText(c.load == &TPresenter::Last1 ? "1000" : "2000");
        (t.f.*c.click)(); // off again
        EXPECT_TRUE(t.f.Correction);
        // An automatic switch afterwards corrects the net surplus: 3000 - 1000 - 100.
        t.f.AutoRun = true;
        t.f.ShowNet(3000);
        t.f.R1On();
        EXPECT_EQ(P(t.f).NWatt->Caption(), "1900");
    }
    // Relay 3's button leaves the correction on as well, also when the port will not open.
    lines.failOpen = true;
    f.StartCOMPortClick();
    f.K3BtnClick();
    EXPECT_TRUE(f.Correction);
}

// --- 7 and 9: the relay test buttons ---------------------------------------------------------

// --- 8: a Stop while the powerfox request is being prepared -----------------------------------

TEST_F(FailSafe, StopWhileTheRequestIsPreparedLeavesTheRequestOut) {
    RunWithAllRelaysOn();
    const size_t requests = fx.http->urls.size();
    fx.onProcessEvents = [&] {
        if (P(f).LStatus->Caption() == "Daten werden abgeholt..." && f.AutoRun) f.PauseBtnClick();
    };
    Cycle();
    EXPECT_EQ(fx.http->urls.size(), requests);
    EXPECT_EQ(Now(), (State{0, 0, 1, false, false, true, 0, 0, true, "Angehalten"}));
    EXPECT_EQ(P(f).NWatt->Caption(), "-");
    EXPECT_EQ(P(f).BWatt->Caption(), "-");
    EXPECT_TRUE(P(f).L1->isHidden());
}

// --- 10: an adapter plugged in during a run ---------------------------------------------------

TEST_F(FailSafe, PortOpeningDuringARunLetsTheSameCycleSwitchOnWhatTheSurplusAllows) {
    const struct {
        const char* reading;
        State after;
    } cases[] = {
        {"-3500", {1, 1, 1, true, true, true, 1000, 2000, true, "Daten empfangen"}},
        {"-1500", {1, 0, 1, true, false, true, 1000, 0, true, "Daten empfangen"}},
        {"-500", {0, 0, 0, false, false, false, 0, 0, true, "Daten empfangen"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reading);
        Rig t;
        t.f.StartCOMPortClick(); // close: the adapter is not there
        t.lines.failOpen = true;
        t.Meter("-3500");
        t.f.PauseBtnClick();
        t.Cycle();
        // No adapter: nothing driven, nothing shown on.
        ASSERT_FALSE(t.f.PortOpen());
        ASSERT_EQ(t.Now(), (State{0, 0, 0, false, false, false, 0, 0, true, "Daten empfangen"}));
        t.lines.events.clear();
        // Plugged in: the next cycle opens the port, which drives every line off.
        t.lines.failOpen = false;
        t.Meter(c.reading);
        t.Cycle();
        EXPECT_TRUE(t.f.PortOpen());
        EXPECT_EQ(t.Now(), c.after);
        ASSERT_GE(t.lines.events.size(), 3u);
        EXPECT_EQ(std::vector<TLineEvent>(t.lines.events.begin(), t.lines.events.begin() + 3),
                  (std::vector<TLineEvent>{{7, RTS, false}, {7, DTR, false}, {7, TXD, false}}));
    }
}

// A click by hand while the adapter is missing switches nothing; once it is back, the click
// opens the port (every line off) and switches the relay on.
TEST_F(FailSafe, ManualClickWithoutAnAdapterSwitchesNothingUntilThePortOpens) {
    const struct {
        const char* button;
        void (TController::*click)();
        TRelayIndicator* TController::*indicator;
    } cases[] = {{"K1Btn", &TController::K1BtnClick, &TController::K1s},
                 {"K2Btn", &TController::K2BtnClick, &TController::K2s},
                 {"K3Btn", &TController::K3BtnClick, &TController::K3s}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        Rig t;
        P(t.f).Relais3->setChecked(false);
        t.f.StartCOMPortClick(); // close: the adapter is not there
        t.lines.failOpen = true;
        t.lines.events.clear();
        (t.f.*c.click)();
        EXPECT_FALSE(RelayOn(t.f.*c.indicator));
        EXPECT_TRUE(t.lines.events.empty());
        t.lines.failOpen = false;
        (t.f.*c.click)();
        EXPECT_TRUE(t.f.PortOpen());
        EXPECT_TRUE(RelayOn(t.f.*c.indicator));
        ASSERT_EQ(t.lines.events.size(), 4u); // every line off at the open, then the relay's
    }
}

// --- the reasons given when the lines are reset during a run ----------------------------------

// Closing the port, or inverting the lines, drives nothing more on: every relay goes off, and the
// log and the tooltips say so instead of a surplus comparison or "by hand". The next cycle opens
// the port again and switches with the surplus as its reason.
TEST_F(FailSafe, LinesResetDuringARunAreNamedAsTheReason) {
    const struct {
        const char* what;
        std::function<void(TController&)> reset;
        const char* line;
        const char* tip;
    } cases[] = {
        {"port closed", [](TController& c) { c.StartCOMPortClick(); },
         "port closed, no line driven", "COM-Port geschlossen"},
        {"inverted", [](TController& c) { P(c).CBReverse->setChecked(true); },
         "lines inverted, every line reset to off", "Leitungen invertiert, alle Leitungen aus"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Rig t;
        t.RunWithAllRelaysOn();
        t.log->lines.clear();
        c.reset(t.f);
        EXPECT_FALSE(RelayOn(t.f.K1s) || RelayOn(t.f.K2s) || RelayOn(t.f.K3s));
        EXPECT_EQ(t.f.K1Last + t.f.K2Last, 0);
        EXPECT_EQ(t.log->lines.filter(QRegularExpression("^relay \\d")),
                  (QStringList{QStringLiteral("relay 1 off: ") + c.line,
                               QStringLiteral("relay 2 off: ") + c.line,
                               QStringLiteral("relay 3 off: ") + c.line}));
        for (int relay = 0; relay < 3; ++relay)
            EXPECT_TRUE(t.fx.host->Reasons().RelayTip(relay).endsWith(c.tip))
                << t.fx.host->Reasons().RelayTip(relay).toStdString();

        t.log->lines.clear();
        t.Cycle();
        EXPECT_TRUE(t.f.PortOpen());
        EXPECT_TRUE(RelayOn(t.f.K1s) && RelayOn(t.f.K2s) && RelayOn(t.f.K3s));
        const QStringList on = t.log->lines.filter(QRegularExpression("^relay 1 on"));
        ASSERT_EQ(on.size(), 1) << t.log->lines.join('\n').toStdString();
        EXPECT_TRUE(on[0].contains("gross surplus 3500 W")) << on[0].toStdString();
    }
}

} // namespace
