// Tasmota relay devices against a real mosquitto and a simulated plug: switching and its
// answers, unasked changes, the last will, silence, a connection that is not there yet or
// goes away, a refused login, and the topics the settings may name.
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

// The plug's retained Online arrives with the subscription; ON and OFF switch it and both of
// Tasmota's answers (RESULT, then POWER) are reported; a query switches nothing.
TEST(TasmotaDevice, SwitchesOnAndOffAndReportsBothAnswers) {
    TRig rig;
    ASSERT_TRUE(rig.Up());
    TRelayDevice* device = rig.Outputs();
    EXPECT_EQ(device->Describe(), QStringLiteral("Tasmota plug-1"));
    ASSERT_TRUE(rig.WaitSubscribed());
    ASSERT_TRUE(rig.Events->WaitFor("available"));
    rig.Events->Clear();

    device->Send(true);
    EXPECT_TRUE(device->WaitForAnswer(5000));
    ASSERT_TRUE(rig.Events->WaitCount(2));
    EXPECT_EQ(rig.Events->Items, (TItems{"on", "on"}));
    EXPECT_TRUE(rig.Sim->Power());

    rig.Events->Clear();
    device->Send(false);
    ASSERT_TRUE(rig.Events->WaitCount(2));
    EXPECT_EQ(rig.Events->Items, (TItems{"off", "off"}));
    EXPECT_FALSE(rig.Sim->Power());

    rig.Events->Clear();
    device->Query();
    ASSERT_TRUE(rig.Events->WaitCount(2));
    EXPECT_EQ(rig.Events->Items, (TItems{"off", "off"}));
    EXPECT_EQ(rig.Sim->Commands(), (TItems{"ON", "OFF", ""}));
}

// Either answer alone is enough: RESULT with POWER, RESULT with POWER1 (SetOption26), or the
// POWER topic.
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

// Switched at the plug: both answers come unasked, nothing was commanded.
TEST(TasmotaDevice, ByHandChangeIsReportedUnasked) {
    TRig rig;
    ASSERT_TRUE(rig.Up());
    rig.Outputs();
    ASSERT_TRUE(rig.WaitSubscribed());
    ASSERT_TRUE(rig.Events->WaitFor("available"));
    rig.Events->Clear();
    rig.Sim->Switch(true);
    ASSERT_TRUE(rig.Events->WaitCount(2));
    rig.Sim->Switch(false);
    ASSERT_TRUE(rig.Events->WaitCount(4));
    EXPECT_EQ(rig.Events->Items, (TItems{"on", "on", "off", "off"}));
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

// A retained state, replayed at the subscription, answers a query the silent plug leaves
// unanswered: no NoAnswer follows.
TEST(TasmotaDevice, RetainedStateAnswersAtSubscription) {
    TRig rig;
    ASSERT_TRUE(rig.Up());
    rig.Sim->PublishStat("POWER", "ON", true);
    rig.Sim->SetSilent(true);
    TRelayDevice* device = rig.Outputs({}, false);
    rig.Out->SetAnswerLimit(500);
    device->Query();
    rig.Out->Start();
    ASSERT_TRUE(device->WaitForAnswer(10000));
    EXPECT_EQ(rig.Events->Items.at(0), "on");
    QTest::qWait(800); // past the limit
    for (const std::string& item : rig.Events->Items)
        EXPECT_NE(item.rfind("failed", 0), 0u) << item;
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
        {QStringLiteral("home/plug"), QStringLiteral("holds a slash (/)")},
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
