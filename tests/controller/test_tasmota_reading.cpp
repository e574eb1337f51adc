// The Tasmota reading: TTClient's settings, the cut of "power_curr", the failure text, and the
// online handler and the start of the client against a real mosquitto.
#include "controller_fixture.h"
#include "mosquitto_fixture.h"

#include <QTest>
#include <gtest/gtest.h>

namespace {
struct MsgCase {
    const char* name;
    std::string payload; // raw bytes
    const char* daten;
    bool dataIO;
};
void PrintTo(const MsgCase& c, std::ostream* os) {
    *os << c.name;
}

class TasmotaCut : public ::testing::TestWithParam<MsgCase> {};

TEST_P(TasmotaCut, TakesTheTextAfterTheKeyUpToTheFirstBrace) {
    TCoreFixture fx;
    fx.f().Daten = QStringLiteral("stale");
    fx.f().DataIO = !GetParam().dataIO;
    P(fx.f()).LStatus->SetCaption(QStringLiteral("Client-ID: CID1"));
    fx.f().TTClientMsg(fx.f().TTClient.get(), "tele/ehz/SENSOR", GetParam().payload, qtAT_MOST_ONCE,
                       false);
    EXPECT_EQ(fx.f().Daten, QString::fromUtf8(GetParam().daten));
    EXPECT_EQ(fx.f().DataIO, GetParam().dataIO);
    EXPECT_EQ(P(fx.f()).LStatus->Caption(), QStringLiteral("Client-ID: CID1")); // untouched
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TasmotaCut,
    ::testing::Values(
        MsgCase{"TasmotaSensor", R"({"Time":"2026-12-16T10:00:00","eHZ":{"power_curr":-1100}})",
                "-1100", true},
        MsgCase{"Nested", R"({"x":{"power_curr":250}})", "250", true},
        MsgCase{"BlankAfterColonKept", R"({"x":{"power_curr": 250}})", " 250", true},
        MsgCase{"EndsInTwoBraces", R"({"eHZ":{"E_in":1.5,"power_curr":-734}})", "-734", true},
        MsgCase{"NoClosingBrace", R"({"power_curr":-5)", "", true},
        MsgCase{"NonUtf8BytesBeforeTheKey", std::string("\xff\xfe{\"power_curr\":7}"), "7", true},
        // without the key there is no reading: Daten empty, DataIO false
        MsgCase{"NoKey", R"({"eHZ":{"E_in":1.5,"E_out":2.5}})", "", false},
        MsgCase{"UnquotedKey", R"({power_curr:5})", "", false},
        MsgCase{"EmptyPayload", "", "", false}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(TasmotaReading, EveryMessageReplacesTheReading) {
    TCoreFixture fx;
    TController& f = fx.f();
    f.TTClientMsg(f.TTClient.get(), "t", R"({"power_curr":-300})", qtAT_MOST_ONCE, false);
    f.TTClientMsg(f.TTClient.get(), "t", R"({"power_curr":-400})", qtAT_LEAST_ONCE, true);
    EXPECT_EQ(f.Daten, QStringLiteral("-400"));
    EXPECT_TRUE(f.DataIO);
    f.TTClientMsg(f.TTClient.get(), "t", R"({"Time":"x"})", qtAT_MOST_ONCE, false);
    EXPECT_EQ(f.Daten, QString());
    EXPECT_FALSE(f.DataIO);
}

TEST(TasmotaReading, FailureShowsMqttFehlerAndLetsTheClientClose) {
    TCoreFixture fx;
    P(fx.f()).LStatus->SetFontColor(colour::silver);
    bool closeClient = true;
    fx.f().TTClientFailure(fx.f().TTClient.get(), frRetriesExhausted, closeClient);
    EXPECT_TRUE(closeClient);
    EXPECT_EQ(P(fx.f()).LStatus->Caption(), QStringLiteral("MQTT Fehler"));
    EXPECT_EQ(P(fx.f()).LStatus->FontColor(), colour::silver);
}

TEST(TasmotaReading, ClientSettings) {
    TCoreFixture fx;
    const TMQTTClient& c = *fx.f().TTClient;
    EXPECT_EQ(c.KeepAlive(), 10);
    EXPECT_EQ(c.MaxRetries(), 8);
    EXPECT_EQ(c.RetryTime(), 60u);
    EXPECT_TRUE(c.Clean());
    EXPECT_FALSE(c.Broker());
    EXPECT_FALSE(c.AutoSubscribe());
    EXPECT_FALSE(c.LocalBounce());
    EXPECT_EQ(c.ClientID(), "");
    EXPECT_EQ(c.Username(), "admin");
    EXPECT_EQ(c.Parser.Password, "");
    EXPECT_EQ(c.Port(), 1883);
    EXPECT_FALSE(c.Enabled()); // off until a run with Tasmota starts it
    EXPECT_TRUE(c.OnOnline && c.OnMsg && c.OnFailure && c.OnOffline);
    EXPECT_FALSE(c.OnEnableChange || c.OnClientID || c.OnMon);
}

TEST(TasmotaReading, LoginFromTheServices) {
    TFormServices s;
    s.mqttLogin = TMqttLogin{"zähler", "s3cret"};
    s.http = std::make_shared<TFakeHttp>();
    TCoreFixture fx(true, nullptr, s);
    EXPECT_EQ(fx.f().TTClient->Username(), "zähler");
    EXPECT_EQ(fx.f().TTClient->Parser.Password, "s3cret");
}

// Step 4 of the start: host and port of the data-source tab, 1883 for a port that is no whole
// number; the client is switched on even when a start check then fails.
TEST(TasmotaReading, StartPointsTheClientAtTheBroker) {
    struct {
        const char* port;
        int expected;
    } cases[] = {{"18830", 18830}, {"", 1883}, {"abc", 1883}, {"99999999999", 1883}};
    for (const auto& c : cases) {
        TCoreFixture fx;
        TController& f = fx.f();
        P(f).RBTasmota->setChecked(true);
        P(f).EBroker->SetText(QStringLiteral("127.0.0.1"));
        P(f).EPort->SetText(QString::fromLatin1(c.port));
        P(f).Last1->SetText(QString()); // a failing start check
        f.PauseBtnClick();
        EXPECT_TRUE(f.Abbruch);
        EXPECT_TRUE(f.TTClient->Enabled()) << c.port;
        EXPECT_EQ(f.TTClient->Host(), "127.0.0.1");
        EXPECT_EQ(f.TTClient->Port(), c.expected) << c.port;
    }
}

TEST(TasmotaReading, StartWithPowerfoxLeavesTheClientOff) {
    TCoreFixture fx;
    ASSERT_TRUE(P(fx.f()).RBPowerfox->isChecked());
    fx.f().PauseBtnClick();
    EXPECT_FALSE(fx.f().TTClient->Enabled());
}

// Client connects; at the CONNACK the window shows the client ID and subscribes the topic of
// the data-source tab at QoS 0; a message from mosquitto_pub becomes the reading.
TEST(TasmotaReading, OnlineShowsTheClientIdAndSubscribesTheTopic) {
    TMosquittoBroker broker;
    ASSERT_TRUE(broker.Start());
    TCoreFixture fx;
    TController& f = fx.f();
    P(f).ETopic->SetText(QStringLiteral("tele/zähler/SENSOR"));
    f.TTClient->SetHost("127.0.0.1");
    f.TTClient->SetPort(broker.Port());
    f.TTClient->Activate(true);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return kClientIdStatus.match(P(f).LStatus->Caption()).hasMatch(); }, 10000))
        << P(f).LStatus->Caption().toStdString();
    const std::string id = f.TTClient->ClientID();
    EXPECT_EQ(P(f).LStatus->Caption(), QStringLiteral("Client-ID: ") + QString::fromStdString(id));
    EXPECT_EQ(id, "CID" + f.TTClient->Link().LocalPort());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return broker.Log().find("Sending SUBACK to " + id) != std::string::npos; }, 10000));
    EXPECT_NE(broker.Log().find("Received SUBSCRIBE from " + id + "\n"), std::string::npos);
    EXPECT_NE(broker.Log().find("tele/zähler/SENSOR (QoS 0)"), std::string::npos) << broker.Log();

    ASSERT_EQ(TMosquittoBroker::Run({"mosquitto_pub", "-h", "127.0.0.1", "-p",
                                     std::to_string(broker.Port()), "-t", "tele/zähler/SENSOR",
                                     "-m", R"({"eHZ":{"power_curr":-250}})"}),
              0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.Daten == QStringLiteral("-250"); }, 10000));
    EXPECT_TRUE(f.DataIO);
}

// A run whose broker stops: the status says so until the client is connected again, rather
// than keeping the client ID of a connection that is gone.
TEST(TasmotaReading, StatusShowsMqttFehlerWhileTheBrokerIsGone) {
    TMosquittoBroker broker;
    ASSERT_TRUE(broker.Start());
    TCoreFixture fx;
    TController& f = fx.f();
    UseRelays(f);
    P(f).RBTasmota->setChecked(true);
    P(f).EBroker->SetText(QStringLiteral("127.0.0.1"));
    P(f).EPort->SetText(QString::number(broker.Port()));
    P(f).ETopic->SetText(QStringLiteral("tele/ehz/SENSOR"));
    f.PauseBtnClick();
    ASSERT_TRUE(f.Running());
    auto connected = [&] { return kClientIdStatus.match(P(f).LStatus->Caption()).hasMatch(); };
    ASSERT_TRUE(QTest::qWaitFor(connected, 10000)) << P(f).LStatus->Caption().toStdString();

    broker.Stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return P(f).LStatus->Caption() == "MQTT Fehler"; }, 10000))
        << P(f).LStatus->Caption().toStdString();
    ASSERT_TRUE(broker.Start());
    EXPECT_TRUE(QTest::qWaitFor(connected, 20000)) << P(f).LStatus->Caption().toStdString();

    // Outside a run a lost connection leaves the status alone.
    f.PauseBtnClick();
    broker.Stop();
    QTest::qWait(300);
    EXPECT_EQ(P(f).LStatus->Caption(), "Angehalten");
}
} // namespace
