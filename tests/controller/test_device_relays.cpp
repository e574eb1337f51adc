// Relays on real devices: simulated Tasmota plugs on a real mosquitto and simulated Shelly
// devices over HTTP, switched by the controller's rules through readings it is given.
#include "controller_fixture.h"
#include "mosquitto_fixture.h"
#include "reasons.h"
#include "shelly_sim.h"
#include "tasmota_sim.h"

#include <QFile>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// A controller whose settings file holds the text, with real devices.
struct TRun {
    std::shared_ptr<TLinesLog> log = std::make_shared<TLinesLog>();
    std::unique_ptr<TCoreFixture> fx;
    explicit TRun(const QString& ini, const std::string& shellyPassword = {})
        : TRun(ini, Logins(shellyPassword)) {}
    TRun(const QString& ini, const TOutputLogins& logins) {
        TFormServices s;
        s.outputLogins = logins;
        fx = std::make_unique<TCoreFixture>(false, log, s);
        QFile file(fx->files->SettingsPath());
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(ini.toUtf8());
        file.close();
        fx->FormShow();
    }
    static TOutputLogins Logins(const std::string& shellyPassword) {
        TOutputLogins logins;
        logins.ShellyPassword = shellyPassword;
        return logins;
    }
    TController& f() { return fx->f(); }
    // One reading cycle with the powerfox reading giving this net surplus.
    void Cycle(int net) {
        fx->http->body = QByteArray("{\"Watt\":") + QByteArray::number(-net) + ",\"x\":0}";
        f().Zaehler = 1000;
        f().LookUpTimer();
    }
    // Relay 3's run-on to its end, tick by tick.
    void RunOnEnds() {
        for (int i = 0; i < 20 && f().R3Counter; ++i)
            f().TR3OffTimer();
    }
    bool WaitLog(const QString& part, int ms = 10000) {
        return QTest::qWaitFor([&] { return !log->lines.filter(part).isEmpty(); }, ms);
    }
};

// Relays 1 (1000 W + 100) and 2 (2000 W + 100), relay 3 with a run-on; [Outputs] as given.
QString Settings(const QString& outputs) {
    return QStringLiteral("[Settings]\nRelais1=1\nCOMPin1=0\nLast1=1000\nRes1=7\nRelais2=1\n"
                          "COMPin2=1\nLast2=2000\nRes2=7\nRelais3=1\nCOMPin3=2\nTimeOut=1\n"
                          "[Outputs]\n") +
           outputs;
}

struct TPlugs {
    TMosquittoBroker broker;
    std::unique_ptr<TTasmotaSim> p1, p2, p3;
    bool Start() {
        if (!broker.Start()) return false;
        p1 = std::make_unique<TTasmotaSim>(broker.Port(), "plug1");
        p2 = std::make_unique<TTasmotaSim>(broker.Port(), "plug2");
        p3 = std::make_unique<TTasmotaSim>(broker.Port(), "plug3");
        for (auto* p : {p1.get(), p2.get(), p3.get()})
            p->Start();
        return p1->WaitReady() && p2->WaitReady() && p3->WaitReady();
    }
    QString Outputs() const {
        return QStringLiteral("Broker=127.0.0.1\nPort=%1\nRelay1=tasmota\nRelay1Topic=plug1\n"
                              "Relay2=tasmota\nRelay2Topic=plug2\nRelay3=tasmota\n"
                              "Relay3Topic=plug3\n")
            .arg(broker.Port());
    }
    bool Wait(bool on1, bool on2, bool on3) {
        return QTest::qWaitFor(
            [&] { return p1->Power() == on1 && p2->Power() == on2 && p3->Power() == on3; }, 10000);
    }
};

std::string States(const TController& f) {
    return std::string(f.K1s->On() ? "1" : "0") + (f.K2s->On() ? "1" : "0") +
           (f.K3s->On() ? "1" : "0");
}

// The decision table with relay 3's run-on, all three relays on Tasmota plugs; no port opened.
TEST(DeviceRelays, DecisionTableAndRunOnThroughPlugs) {
    TPlugs plugs;
    ASSERT_TRUE(plugs.Start());
    TRun run(Settings(plugs.Outputs()));
    TController& f = run.f();
    f.PauseBtnClick();
    ASSERT_TRUE(f.Running());
    struct TStep {
        int net;
        bool r1, r2, r3;
    };
    // Gross = net + the loads that count: each step's net is chosen for the gross wanted.
    const TStep steps[] = {
        {500, false, false, false},  // 500 < 1100
        {1500, true, false, true},   // 1100 <= 1500 < 2100: relay 1, relay 3 follows
        {1500, false, true, true},   // gross 2500: relay 2 instead, relay 3 stays
        {-1600, false, false, true}, // gross 400: both off, relay 3 runs on
    };
    for (const TStep& s : steps) {
        SCOPED_TRACE(s.net);
        run.Cycle(s.net);
        EXPECT_EQ(States(f),
                  std::string(s.r1 ? "1" : "0") + (s.r2 ? "1" : "0") + (s.r3 ? "1" : "0"));
        ASSERT_TRUE(plugs.Wait(s.r1, s.r2, s.r3))
            << plugs.p1->Power() << plugs.p2->Power() << plugs.p3->Power();
        // Answered: the loads count as switched.
        ASSERT_TRUE(QTest::qWaitFor([&] { return f.K1Last == (s.r1 ? 1000 : 0); }, 5000));
    }
    run.RunOnEnds();
    EXPECT_FALSE(f.K3s->On());
    EXPECT_TRUE(plugs.Wait(false, false, false));
    EXPECT_TRUE(run.fx->serial->opened.empty());
}

// A plug switched at the device is switched back at the next cycle; one that goes offline is named
// in the tooltip, the status and the log, and gets the wanted state at every cycle until it
// answers; Stop and Close switch the plugs off.
TEST(DeviceRelays, PlugByHandOfflineStopAndClose) {
    TPlugs plugs;
    ASSERT_TRUE(plugs.Start());
    TRun run(Settings(plugs.Outputs()));
    TController& f = run.f();
    f.PauseBtnClick();
    run.Cycle(2500);
    ASSERT_TRUE(plugs.Wait(false, true, true));

    plugs.p2->Switch(false);
    EXPECT_TRUE(run.WaitLog("relay 2: Tasmota plug2 reported off, switched on again at the next "
                            "cycle"));
    run.Cycle(2500);
    EXPECT_TRUE(plugs.Wait(false, true, true));

    plugs.p2->SetSilent(true);
    plugs.p2->Vanish();
    ASSERT_TRUE(run.WaitLog("relay 2: Tasmota plug2 not reachable"));
    EXPECT_EQ(f.K2Last, 0);
    EXPECT_TRUE(f.K2s->On());
    EXPECT_TRUE(run.fx->host->Reasons().RelayTip(1).startsWith("Relais 2: Gerät nicht erreichbar"));
    EXPECT_EQ(P(f).LStatus->Caption(), "Relais 2: Gerät nicht erreichbar");
    // Back, but switched off meanwhile and answering nothing: each cycle sends ON again.
    plugs.p2->Start();
    ASSERT_TRUE(plugs.p2->WaitReady());
    const std::size_t before = plugs.p2->Commands().size();
    run.Cycle(2500);
    run.Cycle(2500);
    ASSERT_TRUE(QTest::qWaitFor([&] { return plugs.p2->Commands().size() >= before + 2; }, 5000));
    EXPECT_EQ(plugs.p2->Commands().back(), "ON");
    plugs.p2->SetSilent(false);
    run.Cycle(2500);
    EXPECT_TRUE(run.WaitLog("relay 2: Tasmota plug2 answers again"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.K2Last == 2000; }, 5000));
    EXPECT_TRUE(plugs.Wait(false, true, true));
    EXPECT_EQ(run.log->lines.filter("not reachable").size(), 1);

    f.PauseBtnClick(); // Stop
    EXPECT_TRUE(QTest::qWaitFor([&] { return !plugs.p2->Power(); }, 5000));
    f.K1BtnClick();
    ASSERT_TRUE(plugs.Wait(true, false, true));
    f.CloseBtnClick();
    // Close waited for the answers.
    EXPECT_FALSE(plugs.p1->Power());
    EXPECT_FALSE(plugs.p3->Power());
}

// Relay 1 on a line, relay 2 on a Tasmota plug, relay 3 on a Shelly with a login.
TEST(DeviceRelays, MixedLinePlugAndShelly) {
    TPlugs plugs;
    ASSERT_TRUE(plugs.Start());
    TShellySim shelly(2);
    shelly.Password = QStringLiteral("s3cret");
    ASSERT_TRUE(shelly.Start());
    TRun run(Settings(QStringLiteral("Broker=127.0.0.1\nPort=%1\nRelay2=tasmota\n"
                                     "Relay2Topic=plug2\nRelay3=shelly\nRelay3Host=%2\n")
                          .arg(plugs.broker.Port())
                          .arg(shelly.Host())),
             "s3cret");
    TController& f = run.f();
    ASSERT_EQ(run.fx->serial->opened.size(), 1u); // relay 1 has a line
    f.PauseBtnClick();
    ASSERT_TRUE(f.Running());
    auto rts = [&] { return run.fx->serial->Level(TSerialLine::RTS) == 1; };
    run.Cycle(1500);
    EXPECT_TRUE(rts());
    EXPECT_TRUE(QTest::qWaitFor([&] { return shelly.Output(0) && !plugs.p2->Power(); }, 10000));
    run.Cycle(1500); // gross 2500
    EXPECT_FALSE(rts());
    EXPECT_TRUE(QTest::qWaitFor([&] { return shelly.Output(0) && plugs.p2->Power(); }, 10000));
    run.Cycle(-1600); // gross 400
    EXPECT_FALSE(rts());
    EXPECT_TRUE(f.K3s->On());
    run.RunOnEnds();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !shelly.Output(0) && !plugs.p2->Power(); }, 10000));
    EXPECT_TRUE(run.log->lines.filter("not reachable").isEmpty())
        << run.log->lines.join('\n').toStdString();
}

// A wrong Shelly password: a clear message, and nothing is believed on.
TEST(DeviceRelays, ShellyWithAWrongPasswordCountsAsOff) {
    TShellySim shelly(2);
    shelly.Password = QStringLiteral("right");
    ASSERT_TRUE(shelly.Start());
    TRun run(QStringLiteral("[Settings]\nRelais2=1\nLast1=1000\nLast2=2000\nRes2=7\n[Outputs]\n"
                            "Relay2=shelly\nRelay2Host=%1\n")
                 .arg(shelly.Host()),
             "wrong");
    TController& f = run.f();
    f.PauseBtnClick();
    ASSERT_TRUE(f.Running());
    run.Cycle(2500);
    EXPECT_TRUE(f.K2s->On());
    ASSERT_TRUE(run.WaitLog("relay 2: Shelly " + shelly.Host() + " switch 0 refused the login"));
    EXPECT_EQ(f.K2Last, 0);
    EXPECT_FALSE(shelly.Output(0));
    EXPECT_EQ(P(f).LStatus->Caption(), "Relais 2: Gerät lehnt die Anmeldung ab");
    for (const QString& line : run.log->lines)
        EXPECT_FALSE(line.contains("wrong")) << line.toStdString();
}

// Plugs as they are configured: relays 1 and 2 on the two relays of one plug with another
// full topic and German state texts, relay 3 on a plug answering with SetOption4 and 26. Each
// is switched and its answers count; none is taken for a change at the device.
TEST(DeviceRelays, PlugsAsConfigured) {
    TMosquittoBroker broker;
    ASSERT_TRUE(broker.Start());
    TTasmotaSimSetup duoSetup;
    duoSetup.relays = 2;
    duoSetup.fullTopic = "tasmota/%topic%/%prefix%/";
    duoSetup.offText = "AUS";
    duoSetup.onText = "AN";
    TTasmotaSimSetup soloSetup;
    soloSetup.setOption4 = true;
    soloSetup.setOption26 = true;
    TTasmotaSim duo(broker.Port(), "duo", duoSetup), solo(broker.Port(), "solo", soloSetup);
    duo.Start();
    solo.Start();
    ASSERT_TRUE(duo.WaitReady() && solo.WaitReady());
    QString outputs =
        QStringLiteral("Broker=127.0.0.1\nPort=%1\nRelay3=tasmota\nRelay3Topic=solo\n")
            .arg(broker.Port());
    for (int n = 1; n <= 2; ++n)
        outputs += QStringLiteral("Relay%1=tasmota\nRelay%1Topic=duo\nRelay%1Switch=%2\n"
                                  "Relay%1FullTopic=tasmota/%topic%/%prefix%/\n"
                                  "Relay%1Off=AUS\nRelay%1On=AN\n")
                       .arg(n)
                       .arg(n - 1);
    TRun run(Settings(outputs));
    TController& f = run.f();
    f.PauseBtnClick();
    ASSERT_TRUE(f.Running());
    struct TStep {
        int net;
        bool r1, r2, r3;
    };
    const TStep steps[] = {
        {1500, true, false, true},
        {1500, false, true, true},
        {-1600, false, false, true},
    };
    for (const TStep& s : steps) {
        SCOPED_TRACE(s.net);
        run.Cycle(s.net);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return duo.Power(0) == s.r1 && duo.Power(1) == s.r2 && solo.Power() == s.r3; },
            10000));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return f.K1Last == (s.r1 ? 1000 : 0) && f.K2Last == (s.r2 ? 2000 : 0); }, 5000));
    }
    // The plug was switched in its own words.
    for (const std::string& c : duo.Commands())
        EXPECT_TRUE(c == "AN" || c == "AUS" || c.empty()) << c;
    EXPECT_TRUE(run.log->lines.filter("reported").isEmpty())
        << run.log->lines.join('\n').toStdString();
    EXPECT_TRUE(run.log->lines.filter("not reachable").isEmpty())
        << run.log->lines.join('\n').toStdString();
}

// The plugs' broker refuses the login: the log names the variables of that login, not the
// Shelly password, and never the password itself.
TEST(DeviceRelays, PlugBrokerRefusesTheLogin) {
    TMosquittoBroker::TOptions options;
    options.AllowAnonymous = false;
    options.Users = {{"plug-user", "right-pw"}};
    TMosquittoBroker broker(options);
    ASSERT_TRUE(broker.Start());
    TOutputLogins logins;
    logins.Broker.UserName = "plug-user";
    logins.Broker.Password = "wrong-pw";
    TRun run(QStringLiteral("[Settings]\nRelais2=1\nLast1=1000\nLast2=2000\nRes2=7\n[Outputs]\n"
                            "Broker=127.0.0.1\nPort=%1\nRelay2=tasmota\nRelay2Topic=plug2\n")
                 .arg(broker.Port()),
             logins);
    TController& f = run.f();
    f.PauseBtnClick();
    ASSERT_TRUE(f.Running());
    run.Cycle(2500);
    ASSERT_TRUE(run.WaitLog("relay 2: Tasmota plug2 refused the login"));
    const QStringList lines = run.log->lines.filter("refused the login");
    EXPECT_TRUE(lines.at(0).contains(
        "check VENTARO_OUTPUTS_USER and VENTARO_OUTPUTS_PASSWORD; the relay counts as off"))
        << lines.at(0).toStdString();
    EXPECT_EQ(f.K2Last, 0);
    EXPECT_EQ(P(f).LStatus->Caption(), "Relais 2: Gerät lehnt die Anmeldung ab");
    // The tooltip names where the login came from.
    EXPECT_TRUE(run.fx->host->Reasons().RelayTip(1).startsWith(
        "Relais 2: Gerät lehnt die Anmeldung ab\nAnmeldung aus VENTARO_OUTPUTS_USER und "
        "VENTARO_OUTPUTS_PASSWORD\n"))
        << run.fx->host->Reasons().RelayTip(1).toStdString();
    for (const QString& line : run.log->lines) {
        EXPECT_FALSE(line.contains("wrong-pw")) << line.toStdString();
        EXPECT_FALSE(line.contains("VENTARO_SHELLY")) << line.toStdString();
    }
}

} // namespace

namespace {

// Relay 1 alone (1000 W + 7) on plug1; relay 2 not in use.
QString OneRelay(const QString& outputs) {
    return QStringLiteral("[Settings]\nRelais1=1\nLast1=1000\nRes1=7\nRelais2=0\nLast2=2000\n"
                          "Res2=7\n[Outputs]\n") +
           outputs;
}

// Relay 1 alone on plug1 against a real broker.
struct TOnePlug {
    TMosquittoBroker broker;
    std::unique_ptr<TTasmotaSim> plug;
    std::unique_ptr<TRun> run;
    bool Start() {
        if (!broker.Start()) return false;
        plug = std::make_unique<TTasmotaSim>(broker.Port(), "plug1");
        plug->Start();
        if (!plug->WaitReady()) return false;
        run = std::make_unique<TRun>(OneRelay(
            QStringLiteral("Broker=127.0.0.1\nPort=%1\nRelay1=tasmota\nRelay1Topic=plug1\n")
                .arg(broker.Port())));
        return true;
    }
};

// Counts what the controller heard from relay 1's device.
struct TReports : QObject {
    int n = 0;
    explicit TReports(TController& f) {
        connect(&f, &TController::OutputChanged, this, [this](int relay) { n += relay == 0; });
    }
};

// A plug with PowerLock that keeps itself off: one correction per cycle, each undone; after
// three the relay counts as off with the status saying why, no further command goes out until
// the plug reports on by itself, and then the relay runs again.
TEST(DeviceCorrections, PlugThatKeepsItselfOffIsGivenUpAfterThreeUndoneCorrections) {
    TOnePlug one;
    ASSERT_TRUE(one.Start());
    TTasmotaSim& plug = *one.plug;
    TRun& run = *one.run;
    TController& f = run.f();
    TReports reports(f);
    f.PauseBtnClick();
    ASSERT_TRUE(f.Running());
    run.Cycle(1500);
    ASSERT_TRUE(QTest::qWaitFor([&] { return plug.Power() && f.K1Last == 1000; }, 10000));

    plug.Switch(false);
    plug.SetLocked(true);
    ASSERT_TRUE(run.WaitLog("relay 1: Tasmota plug1 reported off, switched on again at the next "
                            "cycle"));
    const std::size_t start = plug.Commands().size();
    EXPECT_EQ(f.K1Last, 0);
    for (std::size_t k = 1; k <= 3; ++k) {
        SCOPED_TRACE(k);
        const int heard = reports.n;
        run.Cycle(1500);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return plug.Commands().size() == start + k && reports.n > heard; }, 5000));
        EXPECT_EQ(plug.Commands().back(), "ON");
        EXPECT_TRUE(f.K1s->On());
    }
    run.Cycle(1500);
    EXPECT_FALSE(f.K1s->On());
    EXPECT_EQ(P(f).LStatus->Caption(), "Relais 1: Gerät schaltet selbst");
    EXPECT_TRUE(run.fx->host->Reasons().RelayTip(0).startsWith("Relais 1: Gerät schaltet selbst"));
    for (int i = 0; i < 2; ++i)
        run.Cycle(1500);
    // Only queries go out now, and the log said it once.
    for (std::size_t i = start + 3; i < plug.Commands().size(); ++i)
        EXPECT_EQ(plug.Commands()[i], "");
    EXPECT_EQ(run.log->lines.filter("switched itself off after 3 corrections").size(), 1);
    EXPECT_EQ(run.log->lines.filter("reported off, switched on again").size(), 1)
        << run.log->lines.join('\n').toStdString();

    plug.SetLocked(false);
    plug.Switch(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.K1s->On() && f.K1Last == 1000; }, 5000));
    run.Cycle(500); // gross 1500: still wanted on
    EXPECT_NE(P(f).LStatus->Caption(), "Relais 1: Gerät schaltet selbst");
    EXPECT_TRUE(plug.Power());
}

// A plug that keeps itself on while the rules want it off is switched off at every cycle,
// once per cycle, and never given up.
TEST(DeviceCorrections, OffIsSentOncePerCycleAndNeverGivenUp) {
    TOnePlug one;
    ASSERT_TRUE(one.Start());
    TTasmotaSim& plug = *one.plug;
    TRun& run = *one.run;
    TController& f = run.f();
    TReports reports(f);
    f.PauseBtnClick();
    run.Cycle(0);
    plug.Switch(true);
    plug.SetLocked(true);
    ASSERT_TRUE(run.WaitLog("relay 1: Tasmota plug1 reported on, switched off again"));
    const std::size_t start = plug.Commands().size();
    for (std::size_t k = 1; k <= 5; ++k) {
        SCOPED_TRACE(k);
        const int heard = reports.n;
        run.Cycle(0);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return plug.Commands().size() == start + k && reports.n > heard; }, 5000));
        EXPECT_EQ(plug.Commands().back(), "OFF");
    }
    EXPECT_NE(P(f).LStatus->Caption(), "Relais 1: Gerät schaltet selbst");
    EXPECT_EQ(f.K1Last, 0);
    plug.SetLocked(false);
    run.Cycle(0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !plug.Power(); }, 5000));
}

// After Stop a plug that missed the "off" (a message lost while it was away) gets it again
// while automatic operation is stopped, until it says off.
TEST(DeviceCorrections, StopReachesAPlugThatMissedIt) {
    TOnePlug one;
    ASSERT_TRUE(one.Start());
    TTasmotaSim& plug = *one.plug;
    TRun& run = *one.run;
    TController& f = run.f();
    f.PauseBtnClick();
    run.Cycle(1500);
    ASSERT_TRUE(QTest::qWaitFor([&] { return plug.Power(); }, 10000));
    plug.SetSilent(true); // the command arrives, nothing happens
    const std::size_t before = plug.Commands().size();
    f.PauseBtnClick();
    ASSERT_FALSE(f.Running());
    ASSERT_TRUE(QTest::qWaitFor([&] { return plug.Commands().size() > before; }, 5000));
    EXPECT_EQ(plug.Commands().back(), "OFF");
    // The wait for its answer ends (a late answer to the switch-on, or none at all).
    ASSERT_TRUE(run.WaitLog("relay 1: Tasmota plug1 ")) << run.log->lines.join('\n').toStdString();
    EXPECT_TRUE(plug.Power());
    EXPECT_EQ(f.DeviceWatch->Interval(), 10000);
    plug.SetSilent(false);
    TReports reports(f);
    f.DeviceWatchTimer(); // the Stop's own command was this period's one
    EXPECT_TRUE(plug.Power());
    f.DeviceWatchTimer();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !plug.Power() && reports.n > 0; }, 5000));
    // Confirmed: nothing more is sent.
    const std::size_t sent = plug.Commands().size();
    f.DeviceWatchTimer();
    f.DeviceWatchTimer();
    EXPECT_EQ(plug.Commands().size(), sent);
}

struct TSharedCase {
    const char* name;
    const char* outputs;
    bool refused;
};
class SharedDevice : public ::testing::TestWithParam<TSharedCase> {};

// Two relays on one output of one device would switch each other without end: the second is
// refused, named in the log and by the start check.
TEST_P(SharedDevice, SecondRelayOnTheSameOutputIsRefused) {
    const TSharedCase& c = GetParam();
    TRun run(QStringLiteral("[Settings]\nRelais1=1\nLast1=1000\nRes1=7\nRelais2=1\nLast2=2000\n"
                            "Res2=7\n[Outputs]\nBroker=127.0.0.1\nPort=1\n") +
             QString::fromUtf8(c.outputs));
    TController& f = run.f();
    EXPECT_EQ(run.log->lines
                  .filter("relay 2: [Outputs] names the device and switch of relay 1, the relay "
                          "cannot be switched")
                  .size(),
              c.refused ? 1 : 0)
        << run.log->lines.join('\n').toStdString();
    f.PauseBtnClick();
    EXPECT_EQ(f.Running(), !c.refused);
    EXPECT_EQ(run.fx->dialog->Texts().contains(
                  "Relais 2: Gerät in [Outputs] nicht verwendbar, siehe Protokoll!"),
              c.refused);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SharedDevice,
    ::testing::Values(TSharedCase{"SameTasmotaTopic",
                                  "Relay1=tasmota\nRelay1Topic=plug\nRelay2=tasmota\n"
                                  "Relay2Topic=plug\n",
                                  true},
                      TSharedCase{"SameShellyHostOtherCase",
                                  "Relay1=shelly\nRelay1Host=localhost:9\n"
                                  "Relay2=shelly\nRelay2Host=LOCALHOST:9\n",
                                  true},
                      TSharedCase{"ShellyOtherSwitch",
                                  "Relay1=shelly\nRelay1Host=localhost:9\n"
                                  "Relay2=shelly\nRelay2Host=localhost:9\nRelay2Switch=1\n",
                                  false},
                      TSharedCase{"OtherTopics",
                                  "Relay1=tasmota\nRelay1Topic=plug1\nRelay2=tasmota\n"
                                  "Relay2Topic=plug2\n",
                                  false}),
    [](const auto& p) { return std::string(p.param.name); });

} // namespace

namespace {

// A Shelly whose overpower protection trips: the relay counts as off, the status and tooltip
// say why, nothing switches it on while the error stands; once a status query no longer lists
// it, the next cycle switches it on again.
TEST(DeviceCorrections, ShellyOverpowerHoldsTheRelayOffUntilTheErrorIsGone) {
    TShellySim shelly(2);
    ASSERT_TRUE(shelly.Start());
    TRun run(OneRelay(QStringLiteral("Relay1=shelly\nRelay1Host=%1\n").arg(shelly.Host())));
    TController& f = run.f();
    f.PauseBtnClick();
    run.Cycle(1500);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shelly.Output(0) && f.K1Last == 1000; }, 10000));
    shelly.SetErrors(0, {QStringLiteral("overpower")});
    run.Cycle(500); // gross 1500: still wanted on; the cycle's query hears the error
    ASSERT_TRUE(run.WaitLog("relay 1: Shelly " + shelly.Host() + " switch 0 reports overpower"))
        << run.log->lines.join('\n').toStdString();
    EXPECT_FALSE(f.K1s->On());
    EXPECT_EQ(P(f).LStatus->Caption(), "Relais 1: Gerät schaltet selbst");
    const auto sets = [&] {
        int n = 0;
        for (const TShellySimRequest& q : shelly.Log)
            n += q.Target.contains("Set") || q.Target.contains("turn=");
        return n;
    };
    const int before = sets();
    for (int i = 0; i < 3; ++i) {
        run.Cycle(1500);
        QTest::qWait(100); // the cycle's status query
    }
    EXPECT_EQ(sets(), before);
    EXPECT_FALSE(shelly.Output(0));

    shelly.SetErrors(0, {});
    run.Cycle(1500);
    ASSERT_TRUE(run.WaitLog("reports no error any more"));
    run.Cycle(1500);
    EXPECT_TRUE(QTest::qWaitFor([&] { return shelly.Output(0) && f.K1s->On(); }, 10000));
    EXPECT_NE(P(f).LStatus->Caption(), "Relais 1: Gerät schaltet selbst");
}

// A Shelly without the switch the settings name is named as such by the start check and the
// log, never as unreachable.
TEST(DeviceCorrections, ShellyWithoutTheSwitchIsNamedByTheStartCheck) {
    TShellySim shelly(2, 1);
    ASSERT_TRUE(shelly.Start());
    TRun run(OneRelay(
        QStringLiteral("Relay1=shelly\nRelay1Host=%1\nRelay1Switch=3\n").arg(shelly.Host())));
    TController& f = run.f();
    ASSERT_TRUE(run.WaitLog("relay 1: Shelly " + shelly.Host() + " switch 3 has no switch 3"))
        << run.log->lines.join('\n').toStdString();
    f.PauseBtnClick();
    EXPECT_FALSE(f.Running());
    EXPECT_TRUE(
        run.fx->dialog->Texts().contains("Relais 1: Gerät hat keinen Schalter 3, siehe [Outputs]!"))
        << run.fx->dialog->Texts().join('\n').toStdString();
    EXPECT_TRUE(run.log->lines.filter("not reachable").isEmpty());
}

} // namespace
