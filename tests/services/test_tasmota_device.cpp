// Tasmota relay devices against a real mosquitto and simulated plugs: switching and its
// answers in each of the plug's answer forms, unasked changes, the last will, silence, a
// connection that is not there yet or goes away, a refused login, and the topics the settings
// may name.
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "mosquitto_fixture.h"
#include "mqtt_qt.h"
#include "tasmota_device.h"
#include "tasmota_sim.h"

namespace {

const char* Name(TRelayDevice::TFailure why) {
    switch (why) {
    case TRelayDevice::TFailure::NoAnswer:
        return "NoAnswer";
    case TRelayDevice::TFailure::Offline:
        return "Offline";
    case TRelayDevice::TFailure::Login:
        return "Login";
    case TRelayDevice::TFailure::BadAnswer:
        return "BadAnswer";
    case TRelayDevice::TFailure::NoSwitch:
        return "NoSwitch";
    }
    return "?";
}

// What a device said, in order: "on", "off", "available", "failed:<why>".
struct TEvents : QObject {
    explicit TEvents(TRelayDevice* device) {
        connect(device, &TRelayDevice::Reported, this,
                [this](bool on) { Items.push_back(on ? "on" : "off"); });
        connect(device, &TRelayDevice::Available, this, [this] { Items.push_back("available"); });
        connect(device, &TRelayDevice::Failed, this,
                [this](TRelayDevice::TFailure why, const QString& detail) {
                    Items.push_back(std::string("failed:") + Name(why));
                    Details.push_back(detail);
                });
    }
    bool WaitFor(const std::string& item, int ms = 10000) {
        return QTest::qWaitFor(
            [&] { return std::find(Items.begin(), Items.end(), item) != Items.end(); }, ms);
    }
    bool WaitCount(std::size_t n, int ms = 10000) {
        return QTest::qWaitFor([&] { return Items.size() >= n; }, ms);
    }
    void Clear() {
        Items.clear();
        Details.clear();
    }
    std::vector<std::string> Items;
    std::vector<QString> Details;
};

using TItems = std::vector<std::string>;

// A broker, the outputs on our client and one simulated plug "plug-1".
struct TRig {
    explicit TRig(TMosquittoBroker::TOptions options = {}) : Broker(std::move(options)) {}

    bool Up() {
        if (!Broker.Start()) return false;
        Sim = std::make_unique<TTasmotaSim>(Broker.Port(), "plug-1");
        Sim->Start();
        return Sim->WaitReady();
    }
    TRelayDevice* Outputs(const TMqttLogin& login = {}, bool start = true) {
        auto client = NewQtMQTTClient();
        Client = client.get();
        Out = std::make_unique<TTasmotaOutputs>(std::move(client));
        Out->Configure(QStringLiteral("127.0.0.1"), Broker.Port(), login);
        TRelayDevice* device = Out->Device(QStringLiteral("plug-1"));
        Events = std::make_unique<TEvents>(device);
        if (start) Out->Start();
        return device;
    }
    // Online with every SUBSCRIBE acknowledged.
    bool Subscribed() const {
        if (!Client->Online() || Client->Subscriptions.empty()) return false;
        for (const auto& s : Client->Subscriptions)
            if ((s.Tag & 0xFF00u) != 0xFF00u) return false;
        return true;
    }
    bool WaitSubscribed() {
        return QTest::qWaitFor([&] { return Subscribed(); }, 10000);
    }

    TMosquittoBroker Broker;
    std::unique_ptr<TTasmotaSim> Sim;
    TMQTTClient* Client = nullptr;
    std::unique_ptr<TTasmotaOutputs> Out;
    std::unique_ptr<TEvents> Events;
};

} // namespace

// The plug's retained Online arrives with the subscription; ON and OFF switch it and
// Tasmota's two answers (RESULT, then POWER) give one report per command, also when a command
// repeats the state; a query switches nothing. The plug's Online behind the answers shows
// that nothing else came.
TEST(TasmotaDevice, SwitchesOnAndOffWithOneReportPerCommand) {
    TRig rig;
    ASSERT_TRUE(rig.Up());
    TRelayDevice* device = rig.Outputs();
    EXPECT_EQ(device->Describe(), QStringLiteral("Tasmota plug-1"));
    ASSERT_TRUE(rig.WaitSubscribed());
    ASSERT_TRUE(rig.Events->WaitFor("available"));

    struct TStep {
        int what; // 1: on, 0: off, -1: query
        const char* reported;
        bool power;
    };
    const TStep steps[] = {{1, "on", true},    {1, "on", true},   {0, "off", false},
                           {-1, "off", false}, {0, "off", false}, {1, "on", true}};
    for (const TStep& step : steps) {
        SCOPED_TRACE(step.what);
        rig.Events->Clear();
        if (step.what < 0)
            device->Query();
        else
            device->Send(step.what == 1);
        ASSERT_TRUE(device->WaitForAnswer(5000));
        rig.Sim->PublishOnline();
        ASSERT_TRUE(rig.Events->WaitFor("available"));
        EXPECT_EQ(rig.Events->Items, (TItems{step.reported, "available"}));
        EXPECT_EQ(rig.Sim->Power(), step.power);
    }
    EXPECT_EQ(rig.Sim->Commands(), (TItems{"ON", "ON", "OFF", "", "OFF", "ON"}));
}

// Either answer alone is enough: RESULT with POWER, RESULT with POWER1, or the POWER topic.
TEST(TasmotaDevice, ReadsEachAnswerAlone) {
    struct TRow {
        bool result, power;
        const char* key;
    };
    const TRow rows[] = {{true, false, "POWER"}, {true, false, "POWER1"}, {false, true, "POWER"}};
    TRig rig;
    ASSERT_TRUE(rig.Up());
    TRelayDevice* device = rig.Outputs();
    ASSERT_TRUE(rig.WaitSubscribed());
    ASSERT_TRUE(rig.Events->WaitFor("available"));
    bool on = false;
    for (const TRow& row : rows) {
        SCOPED_TRACE(std::string(row.result ? "RESULT " : "POWER topic ") + row.key);
        rig.Sim->SetAnswers(row.result, row.power, row.key);
        on = !on;
        rig.Events->Clear();
        device->Send(on);
        ASSERT_TRUE(device->WaitForAnswer(5000));
        // A marker behind it shows that nothing else came.
        rig.Sim->PublishOnline();
        ASSERT_TRUE(rig.Events->WaitFor("available"));
        EXPECT_EQ(rig.Events->Items, (TItems{on ? "on" : "off", "available"}));
    }
}

// Payloads as they may come, unasked and as the answer to a query of a silent plug. Each is
// followed by a marker, the plug's Online, which arrives after it on the same connection.
TEST(TasmotaDevice, PayloadTable) {
    struct TRow {
        const char* leaf;
        const char* payload;
        bool asked;
        TItems events; // before the marker's "available"
    };
    const TRow rows[] = {
        {"POWER", "on", false, {"on"}},
        {"POWER", "Off", false, {"off"}},
        {"POWER", "1", false, {"on"}},
        {"POWER", "0", false, {"off"}},
        {"POWER", "TOGGLE", false, {}},
        {"POWER", "TOGGLE", true, {"failed:BadAnswer"}},
        {"RESULT", R"({"POWER":"off"})", false, {"off"}},
        {"RESULT", R"({"POWER1":"OFF"})", true, {"off"}},
        {"RESULT", R"({"POWER2":"OFF"})", false, {}},
        {"RESULT", R"({"Dimmer":40})", true, {}},
        {"RESULT", "not json", true, {}},
        {"RESULT", R"({"POWER":"BLINK"})", true, {"failed:BadAnswer"}},
        {"RESULT", R"({"POWER":1})", true, {"failed:BadAnswer"}},
    };
    TRig rig;
    ASSERT_TRUE(rig.Up());
    TRelayDevice* device = rig.Outputs();
    rig.Out->SetAnswerLimit(60000);
    ASSERT_TRUE(rig.WaitSubscribed());
    ASSERT_TRUE(rig.Events->WaitFor("available"));
    rig.Sim->SetSilent(true);
    for (const TRow& row : rows) {
        SCOPED_TRACE(std::string(row.leaf) + " " + row.payload + (row.asked ? " asked" : ""));
        rig.Events->Clear();
        const std::size_t commands = rig.Sim->Commands().size();
        if (row.asked) {
            device->Query();
            ASSERT_TRUE(
                QTest::qWaitFor([&] { return rig.Sim->Commands().size() > commands; }, 5000));
        }
        rig.Sim->PublishStat(row.leaf, row.payload);
        rig.Sim->PublishOnline();
        ASSERT_TRUE(rig.Events->WaitFor("available"));
        TItems expected = row.events;
        expected.push_back("available");
        EXPECT_EQ(rig.Events->Items, expected);
    }
}

// Switched at the plug: both answers come unasked and give one report per change; a
// different state right after is a change of its own. Nothing was commanded.
TEST(TasmotaDevice, ByHandChangeIsReportedOnceUnasked) {
    TRig rig;
    ASSERT_TRUE(rig.Up());
    rig.Outputs();
    ASSERT_TRUE(rig.WaitSubscribed());
    ASSERT_TRUE(rig.Events->WaitFor("available"));
    rig.Events->Clear();
    rig.Sim->Switch(true);
    rig.Sim->Switch(false);
    rig.Sim->Switch(true);
    rig.Sim->PublishOnline();
    ASSERT_TRUE(rig.Events->WaitFor("available"));
    EXPECT_EQ(rig.Events->Items, (TItems{"on", "off", "on", "available"}));
    EXPECT_TRUE(rig.Sim->Commands().empty());
}

// The plug vanishes (the broker sends its will) and comes back; then it says Offline itself.
TEST(TasmotaDevice, OfflineAndBack) {
    TRig rig;
    ASSERT_TRUE(rig.Up());
    rig.Outputs();
    ASSERT_TRUE(rig.WaitSubscribed());
    ASSERT_TRUE(rig.Events->WaitFor("available"));
    rig.Events->Clear();

    rig.Sim->Vanish();
    ASSERT_TRUE(rig.Events->WaitCount(1));
    EXPECT_EQ(rig.Events->Items, (TItems{"failed:Offline"}));
    rig.Sim->Start();
    ASSERT_TRUE(rig.Events->WaitCount(2));
    EXPECT_EQ(rig.Events->Items, (TItems{"failed:Offline", "available"}));

    rig.Sim->PublishOffline();
    ASSERT_TRUE(rig.Events->WaitCount(3));
    EXPECT_EQ(rig.Events->Items.back(), "failed:Offline");
}

// A plug that takes commands and answers none: NoAnswer after the limit, once per request;
// WaitForAnswer ends with the failure, or gives up first.
TEST(TasmotaDevice, SilentDeviceFailsWithNoAnswer) {
    TRig rig;
    ASSERT_TRUE(rig.Up());
    TRelayDevice* device = rig.Outputs();
    rig.Out->SetAnswerLimit(300);
    ASSERT_TRUE(rig.WaitSubscribed());
    ASSERT_TRUE(rig.Events->WaitFor("available"));
    rig.Events->Clear();
    rig.Sim->SetSilent(true);

    device->Send(true);
    EXPECT_TRUE(device->WaitForAnswer(10000));
    EXPECT_EQ(rig.Events->Items, (TItems{"failed:NoAnswer"}));
    EXPECT_EQ(rig.Events->Details.at(0), QStringLiteral("no answer within 300 ms"));
    EXPECT_EQ(rig.Sim->Commands(), (TItems{"ON"}));
    EXPECT_FALSE(rig.Sim->Power());

    rig.Out->SetAnswerLimit(60000);
    device->Query();
    EXPECT_FALSE(device->WaitForAnswer(200));
    EXPECT_EQ(rig.Events->Items.size(), 1u);
}

// Sent before the connection is up: it goes out once when the client is online, and the
// answer comes.
TEST(TasmotaDevice, SendBeforeConnectionIsDeliveredOnce) {
    TRig rig;
    ASSERT_TRUE(rig.Up());
    TRelayDevice* device = rig.Outputs();
    ASSERT_FALSE(rig.Out->Online());
    device->Send(true);
    ASSERT_TRUE(rig.Events->WaitFor("on"));
    ASSERT_TRUE(rig.WaitSubscribed());
    rig.Sim->PublishStat("POWER", "OFF"); // marker: any second ON command would come before it
    ASSERT_TRUE(rig.Events->WaitFor("off"));
    EXPECT_EQ(rig.Sim->Commands(), (TItems{"ON"}));
    EXPECT_TRUE(rig.Sim->Power());
}

// No broker at all: the Send fails with NoAnswer after the limit, naming the broker and not
// the password.
TEST(TasmotaDevice, NoBrokerFailsAfterLimit) {
    TRig rig;
    ASSERT_TRUE(rig.Broker.Start());
    rig.Broker.Stop();
    TRelayDevice* device = rig.Outputs(TMqttLogin{"plug-user", "s3cret-pw"});
    rig.Out->SetAnswerLimit(400);
    device->Send(true);
    ASSERT_TRUE(rig.Events->WaitCount(1));
    EXPECT_EQ(rig.Events->Items, (TItems{"failed:NoAnswer"}));
    EXPECT_EQ(rig.Events->Details.at(0),
              QStringLiteral("no connection to the broker 127.0.0.1:%1 within 400 ms")
                  .arg(rig.Broker.Port()));
}

// The broker refuses the login: the waiting Send fails with Login at once, without the
// password in the text.
TEST(TasmotaDevice, RefusedLoginFailsWithLogin) {
    TMosquittoBroker::TOptions options;
    options.AllowAnonymous = false;
    options.Users = {{"plug-user", "right-pw"}};
    TRig rig(options);
    ASSERT_TRUE(rig.Broker.Start());
    TRelayDevice* device = rig.Outputs(TMqttLogin{"plug-user", "wrong-pw"});
    device->Send(true);
    ASSERT_TRUE(rig.Events->WaitCount(1));
    EXPECT_EQ(rig.Events->Items, (TItems{"failed:Login"}));
    EXPECT_TRUE(rig.Events->Details.at(0).startsWith(
        QStringLiteral("the broker 127.0.0.1:%1 refused the connection: ").arg(rig.Broker.Port())))
        << rig.Events->Details.at(0).toStdString();
    EXPECT_FALSE(rig.Events->Details.at(0).contains(QStringLiteral("wrong-pw")));
}

// The broker dies while an answer is awaited: NoAnswer long before the limit. It comes back:
// the client reconnects, subscribes again and hears the plug.
TEST(TasmotaDevice, LostConnectionFailsThePendingRequestAndResubscribes) {
    TRig rig;
    ASSERT_TRUE(rig.Up());
    TRelayDevice* device = rig.Outputs();
    rig.Out->SetAnswerLimit(60000);
    ASSERT_TRUE(rig.WaitSubscribed());
    rig.Sim->SetSilent(true);
    device->Send(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !rig.Sim->Commands().empty(); }, 5000));
    rig.Events->Clear();

    rig.Broker.Kill();
    ASSERT_TRUE(rig.Events->WaitCount(1));
    EXPECT_EQ(rig.Events->Items, (TItems{"failed:NoAnswer"}));
    EXPECT_TRUE(rig.Events->Details.at(0).contains(QStringLiteral("was lost")))
        << rig.Events->Details.at(0).toStdString();

    ASSERT_TRUE(rig.Broker.Start());
    rig.Sim->SetSilent(false);
    ASSERT_TRUE(rig.Sim->WaitReady(15000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.Subscribed(); }, 15000));
    rig.Events->Clear();
    rig.Sim->Switch(true);
    ASSERT_TRUE(rig.Events->WaitFor("on"));
}

// A retained state, replayed at the subscription, may be old: it is not taken, the plug is
// asked instead and its answer is the one report. The state never was what the retained
// message says.
TEST(TasmotaDevice, RetainedStateIsNotTakenThePlugIsAsked) {
    struct TRow {
        const char* leaf;
        const char* payload;
    };
    const TRow rows[] = {{"POWER", "ON"}, {"RESULT", R"({"POWER":"ON"})"}};
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.leaf);
        TRig rig;
        ASSERT_TRUE(rig.Up());
        rig.Sim->PublishStat(row.leaf, row.payload, true);
        TRelayDevice* device = rig.Outputs();
        ASSERT_TRUE(rig.Events->WaitFor("off"));
        EXPECT_TRUE(device->WaitForAnswer(0));
        rig.Sim->PublishOnline();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return std::count(rig.Events->Items.begin(), rig.Events->Items.end(),
                                  "available") == 2;
            },
            10000));
        EXPECT_EQ(rig.Events->Items, (TItems{"available", "off", "available"}));
        EXPECT_EQ(rig.Sim->Commands(), (TItems{""}));
        EXPECT_FALSE(rig.Sim->Power());
    }
}

// The retained last will still tells at the start that a plug is gone.
TEST(TasmotaDevice, RetainedOfflineAtTheStart) {
    TRig rig;
    ASSERT_TRUE(rig.Up());
    rig.Sim->Vanish();
    TRelayDevice* device = rig.Outputs();
    ASSERT_TRUE(rig.Events->WaitCount(1));
    EXPECT_EQ(rig.Events->Items, (TItems{"failed:Offline"}));
    EXPECT_TRUE(device->WaitForAnswer(0));
}

// Topics the settings may name, and what the outputs make of them.
TEST(TasmotaDevice, TopicProblemTable) {
    struct TRow {
        QString topic;
        QString problem;
    };
    const TRow rows[] = {
        {QStringLiteral("plug-1"), {}},
        {QStringLiteral("tasmota_A1B2C3"), {}},
        {QStringLiteral("Küche"), {}},
        {QString(200, u'x'), {}},
        {QString(), QStringLiteral("is empty")},
        {QStringLiteral("plug+"), QStringLiteral("holds a wildcard (+ or #)")},
        {QStringLiteral("#"), QStringLiteral("holds a wildcard (+ or #)")},
        {QStringLiteral("home/plug"), {}},
        {QStringLiteral("/plug"), QStringLiteral("has an empty level (/ at an end or //)")},
        {QStringLiteral("plug/"), QStringLiteral("has an empty level (/ at an end or //)")},
        {QStringLiteral("home//plug"), QStringLiteral("has an empty level (/ at an end or //)")},
        {QStringLiteral("plug") + QChar(0), QStringLiteral("holds a NUL character")},
        {QString(201, u'x'), QStringLiteral("is longer than 200 bytes")},
        // 100 umlauts are 200 bytes; one more character is too many.
        {QString(100, u'ä'), {}},
        {QString(100, u'ä') + u'x', QStringLiteral("is longer than 200 bytes")},
    };
    TTasmotaOutputs outputs(NewQtMQTTClient());
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.topic.toStdString());
        EXPECT_EQ(TTasmotaDevice::TopicProblem(row.topic), row.problem);
        TRelayDevice* device = outputs.Device(row.topic);
        EXPECT_EQ(device == nullptr, !row.problem.isEmpty());
        if (device) {
            EXPECT_EQ(outputs.Device(row.topic), device);
        }
    }
}

// Full topics the settings may name.
TEST(TasmotaDevice, FullTopicProblemTable) {
    struct TRow {
        QString fullTopic;
        QString problem;
    };
    const TRow rows[] = {
        {QStringLiteral("%prefix%/%topic%/"), {}},
        {QStringLiteral("tasmota/%topic%/%prefix%/"), {}},
        {QStringLiteral("home/%prefix%/%topic%"), {}},
        {QString(), QStringLiteral("is empty")},
        {QStringLiteral("%topic%/"), QStringLiteral("lacks %prefix%")},
        {QStringLiteral("%prefix%/plug/"), QStringLiteral("lacks %topic%")},
        {QStringLiteral("%prefix%/%hostname%/%topic%/"),
         QStringLiteral("holds a token other than %prefix%, %topic%")},
        {QStringLiteral("+/%prefix%/%topic%/"), QStringLiteral("holds a wildcard (+ or #)")},
        {QStringLiteral("/%prefix%/%topic%/"),
         QStringLiteral("has an empty level (/ at the start or //)")},
        {QStringLiteral("%prefix%//%topic%/"),
         QStringLiteral("has an empty level (/ at the start or //)")},
        {QStringLiteral("%prefix%/%topic%/") + QString(190, u'x'),
         QStringLiteral("is longer than 200 bytes")},
    };
    TTasmotaOutputs outputs(NewQtMQTTClient());
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.fullTopic.toStdString());
        EXPECT_EQ(TTasmotaDevice::FullTopicProblem(row.fullTopic), row.problem);
        TTasmotaAddress address;
        address.topic = QStringLiteral("plug");
        address.fullTopic = row.fullTopic;
        EXPECT_EQ(outputs.Device(address) == nullptr, !row.problem.isEmpty());
    }
}

namespace {

// Several simulated plugs as configured, each with the address that names one of its relays,
// on one client of the outputs.
struct TPlugRow {
    const char* name;
    TTasmotaSimSetup setup;
    TTasmotaAddress address;
};

TTasmotaSimSetup PlugSetup(bool so4, bool so26, bool so90, int relays = 1,
                           std::string fullTopic = "%prefix%/%topic%/") {
    TTasmotaSimSetup s;
    s.setOption4 = so4;
    s.setOption26 = so26;
    s.setOption90 = so90;
    s.relays = relays;
    s.fullTopic = std::move(fullTopic);
    return s;
}

TTasmotaAddress Address(const char* topic, int index = 0,
                        const char* fullTopic = "%prefix%/%topic%/") {
    TTasmotaAddress a;
    a.topic = QString::fromUtf8(topic);
    a.fullTopic = QString::fromUtf8(fullTopic);
    a.index = index;
    return a;
}

} // namespace

// Each answer form of a real plug (SetOption4, 26, 90, state texts, another full topic, a
// topic with levels, a second relay) is switched and read: one report per command.
TEST(TasmotaDevice, AnswerFormsTable) {
    TTasmotaSimSetup texts;
    texts.offText = "AUS";
    texts.onText = "AN";
    TTasmotaAddress textAddress = Address("p-texts");
    textAddress.offText = QStringLiteral("AUS");
    textAddress.onText = QStringLiteral("AN");
    const TPlugRow rows[] = {
        {"default", PlugSetup(false, false, false), Address("p-default")},
        {"SetOption4", PlugSetup(true, false, false), Address("p-so4")},
        {"SetOption90", PlugSetup(false, false, true), Address("p-so90")},
        {"SetOption4 and 90", PlugSetup(true, false, true), Address("p-so4-90")},
        {"SetOption26", PlugSetup(false, true, false), Address("p-so26")},
        {"SetOption26 and 90", PlugSetup(false, true, true), Address("p-so26-90")},
        {"SetOption26 and 4", PlugSetup(true, true, false), Address("p-so26-4")},
        {"state texts", texts, textAddress},
        {"full topic", PlugSetup(false, false, false, 1, "tasmota/%topic%/%prefix%/"),
         Address("p-full", 0, "tasmota/%topic%/%prefix%/")},
        {"topic with levels", PlugSetup(false, false, false), Address("home/p-levels")},
        {"first of two relays", PlugSetup(false, false, false, 2), Address("p-two-a", 0)},
        {"second of two relays", PlugSetup(false, false, false, 2), Address("p-two-b", 1)},
        {"second relay, SetOption4", PlugSetup(true, false, false, 2), Address("p-two-c", 1)},
    };
    TMosquittoBroker broker;
    ASSERT_TRUE(broker.Start());
    TTasmotaOutputs outputs(NewQtMQTTClient());
    outputs.Configure(QStringLiteral("127.0.0.1"), broker.Port(), {});
    outputs.Start();
    for (const TPlugRow& row : rows) {
        SCOPED_TRACE(row.name);
        TTasmotaSim sim(broker.Port(), row.address.topic.toStdString(), row.setup);
        sim.Start();
        ASSERT_TRUE(sim.WaitReady());
        TRelayDevice* device = outputs.Device(row.address);
        ASSERT_NE(device, nullptr);
        TEvents events(device);
        ASSERT_TRUE(events.WaitFor("available"));
        const int relay = row.address.index;
        for (const int what : {1, 0, -1, 1}) {
            SCOPED_TRACE(what);
            events.Clear();
            if (what < 0)
                device->Query();
            else
                device->Send(what == 1);
            ASSERT_TRUE(device->WaitForAnswer(5000));
            sim.PublishOnline();
            ASSERT_TRUE(events.WaitFor("available"));
            const bool on = what < 0 ? sim.Power(relay) : what == 1;
            EXPECT_EQ(events.Items, (TItems{on ? "on" : "off", "available"}));
            EXPECT_EQ(sim.Power(relay), on);
            if (relay > 0) {
                EXPECT_FALSE(sim.Power(0));
            }
        }
        // The command in the plug's own words.
        EXPECT_EQ(sim.Commands().front(),
                  row.address.onText.isEmpty() ? "ON" : row.address.onText.toStdString());
    }
}

// Two relays of one plug on one client: each hears only its own answers and changes.
TEST(TasmotaDevice, TwoRelaysOfOnePlug) {
    TMosquittoBroker broker;
    ASSERT_TRUE(broker.Start());
    TTasmotaSim sim(broker.Port(), "duo", PlugSetup(false, false, false, 2));
    sim.Start();
    ASSERT_TRUE(sim.WaitReady());
    TTasmotaOutputs outputs(NewQtMQTTClient());
    outputs.Configure(QStringLiteral("127.0.0.1"), broker.Port(), {});
    TRelayDevice* first = outputs.Device(Address("duo", 0));
    TRelayDevice* second = outputs.Device(Address("duo", 1));
    ASSERT_NE(first, second);
    EXPECT_EQ(second->Describe(), QStringLiteral("Tasmota duo switch 1"));
    TEvents a(first), b(second);
    outputs.Start();
    ASSERT_TRUE(a.WaitFor("available"));
    ASSERT_TRUE(b.WaitFor("available"));

    struct TStep {
        int relay;
        bool byHand, on;
    };
    const TStep steps[] = {{1, false, true}, {0, false, true}, {1, true, false}, {0, true, false}};
    for (const TStep& step : steps) {
        SCOPED_TRACE(step.relay);
        a.Clear();
        b.Clear();
        if (step.byHand) {
            sim.Switch(step.on, step.relay);
        } else {
            TRelayDevice* device = step.relay == 0 ? first : second;
            device->Send(step.on);
            ASSERT_TRUE(device->WaitForAnswer(5000));
        }
        sim.PublishOnline();
        ASSERT_TRUE(a.WaitFor("available"));
        ASSERT_TRUE(b.WaitFor("available"));
        const TItems heard{step.on ? "on" : "off", "available"};
        EXPECT_EQ((step.relay == 0 ? a : b).Items, heard);
        EXPECT_EQ((step.relay == 0 ? b : a).Items, (TItems{"available"}));
        EXPECT_EQ(sim.Power(step.relay), step.on);
    }
}

// An answer that cannot be read is one failure naming it, never NoAnswer while the plug
// answers: state texts the settings do not name, a switch the plug does not have, answers
// that are no JSON.
TEST(TasmotaDevice, UnreadableAnswersFailOnceNamingThem) {
    TTasmotaSimSetup texts;
    texts.offText = "AUS";
    texts.onText = "AN";
    struct TRow {
        const char* name;
        TTasmotaSimSetup setup;
        TTasmotaAddress address;
        bool jsonOnly; // the plug is silent, a RESULT that is no JSON comes instead
        const char* failure;
        const char* named;
    };
    const TRow rows[] = {
        {"state texts not set", texts, Address("u-texts"), false, "failed:BadAnswer",
         "\"AN\" on stat/u-texts/RESULT, neither ON nor OFF"},
        {"no third relay", PlugSetup(false, false, false, 2), Address("u-third", 2), false,
         "failed:NoSwitch", "it knows no POWER3"},
        {"no JSON", PlugSetup(false, false, false), Address("u-json"), true, "failed:BadAnswer",
         "\"oops\" on stat/u-json/RESULT, which is no JSON object"},
    };
    TMosquittoBroker broker;
    ASSERT_TRUE(broker.Start());
    TTasmotaOutputs outputs(NewQtMQTTClient());
    outputs.Configure(QStringLiteral("127.0.0.1"), broker.Port(), {});
    outputs.SetAnswerLimit(500);
    outputs.Start();
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.name);
        TTasmotaSim sim(broker.Port(), row.address.topic.toStdString(), row.setup);
        sim.Start();
        ASSERT_TRUE(sim.WaitReady());
        TRelayDevice* device = outputs.Device(row.address);
        TEvents events(device);
        ASSERT_TRUE(events.WaitFor("available"));
        events.Clear();
        sim.SetSilent(row.jsonOnly);
        device->Send(true);
        if (row.jsonOnly) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return !sim.Commands().empty(); }, 5000));
            sim.PublishStat("RESULT", "oops");
        }
        ASSERT_TRUE(device->WaitForAnswer(5000));
        // Past the limit: nothing follows the one failure.
        QTest::qWait(700);
        sim.PublishOnline();
        ASSERT_TRUE(events.WaitFor("available"));
        EXPECT_EQ(events.Items, (TItems{row.failure, "available"}));
        ASSERT_EQ(events.Details.size(), 1u);
        EXPECT_TRUE(events.Details[0].contains(QString::fromUtf8(row.named)))
            << events.Details[0].toStdString();
    }
}

// Each refusal waits twice as long as the one before, up to the most; a connection that
// succeeds starts again at the first wait. The detail names the login in use.
TEST(TasmotaDevice, RefusedRetryGrowsAndStartsAgain) {
    TMosquittoBroker::TOptions options;
    options.AllowAnonymous = false;
    options.Users = {{"plug-user", "right-pw"}};
    TRig rig(options);
    ASSERT_TRUE(rig.Broker.Start());
    const QString source = QStringLiteral("VENTARO_OUTPUTS_USER and VENTARO_OUTPUTS_PASSWORD");
    TRelayDevice* device = rig.Outputs(TMqttLogin{"plug-user", "wrong-pw"}, false);
    rig.Out->Configure(QStringLiteral("127.0.0.1"), rig.Broker.Port(),
                       TMqttLogin{"plug-user", "wrong-pw"}, source);
    rig.Out->SetRefusedRetry(50, 200);
    rig.Out->SetAnswerLimit(60000);
    std::vector<int> waits;
    QObject::connect(device, &TRelayDevice::Failed, rig.Events.get(),
                     [&](TRelayDevice::TFailure why) {
                         if (why != TRelayDevice::TFailure::Login) return;
                         waits.push_back(rig.Out->RefusedRetry());
                         // Something waiting makes each refusal known.
                         if (waits.size() < 5) device->Send(true);
                     });
    device->Send(true);
    rig.Out->Start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return waits.size() == 5; }, 10000));
    EXPECT_EQ(waits, (std::vector<int>{50, 100, 200, 200, 200}));
    for (const std::string& item : rig.Events->Items)
        EXPECT_EQ(item, "failed:Login");
    EXPECT_TRUE(rig.Events->Details.at(0).endsWith(QStringLiteral("; login from ") + source))
        << rig.Events->Details.at(0).toStdString();
    EXPECT_FALSE(rig.Events->Details.at(0).contains(QStringLiteral("wrong-pw")));

    rig.Out->Configure(QStringLiteral("127.0.0.1"), rig.Broker.Port(),
                       TMqttLogin{"plug-user", "right-pw"}, source);
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.Out->Online(); }, 10000));
    rig.Out->Stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !rig.Out->Online(); }, 10000));
    rig.Out->Configure(QStringLiteral("127.0.0.1"), rig.Broker.Port(),
                       TMqttLogin{"plug-user", "wrong-pw"}, source);
    waits.clear();
    rig.Events->Clear();
    device->Send(true);
    rig.Out->Start();
    ASSERT_TRUE(rig.Events->WaitFor("failed:Login"));
    EXPECT_EQ(waits.at(0), 50);
}

// Tasmota answers in order: while a later switch is out, a state other than the one it asks
// for answers an earlier request and is not reported; answers that went missing do not keep
// the later one from being reported. The answers come by hand from a silent plug.
TEST(TasmotaDevice, OutdatedAnswersBehindALaterSwitch) {
    struct TRow {
        const char* name;
        std::vector<int> requests;       // 1: on, 0: off, -1: query
        std::vector<const char*> states; // each told as RESULT, then POWER
        TItems events;
    };
    const TRow rows[] = {
        {"query, then on", {-1, 1}, {"OFF", "ON"}, {"on"}},
        {"off, then on", {0, 1}, {"OFF", "ON"}, {"on"}},
        {"on, refused by the plug", {1}, {"OFF"}, {"off"}},
        // Within the limit a missing answer may still come: last here.
        {"on twice, one answer", {1, 1}, {"ON"}, {"on"}},
        {"query alone", {-1}, {"ON"}, {"on"}},
    };
    TRig rig;
    ASSERT_TRUE(rig.Up());
    TRelayDevice* device = rig.Outputs();
    rig.Out->SetAnswerLimit(60000);
    ASSERT_TRUE(rig.WaitSubscribed());
    ASSERT_TRUE(rig.Events->WaitFor("available"));
    rig.Sim->SetSilent(true);
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.name);
        rig.Events->Clear();
        const std::size_t commands = rig.Sim->Commands().size() + row.requests.size();
        for (const int what : row.requests) {
            if (what < 0)
                device->Query();
            else
                device->Send(what == 1);
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return rig.Sim->Commands().size() == commands; }, 5000));
        for (const char* state : row.states) {
            rig.Sim->PublishStat("RESULT", std::string(R"({"POWER":")") + state + "\"}");
            rig.Sim->PublishStat("POWER", state);
        }
        rig.Sim->PublishOnline();
        ASSERT_TRUE(rig.Events->WaitFor("available"));
        TItems expected = row.events;
        expected.push_back("available");
        EXPECT_EQ(rig.Events->Items, expected);
        EXPECT_TRUE(device->WaitForAnswer(0));
    }
}
