// End to end on the offscreen platform: the real window with its run cycle on a real event
// loop, fed by a real mosquitto or a local HTTPS server, switching relay 1 on a fake port.
#include "https_fixture.h"
#include "mosquitto_fixture.h"
#include "powerfox_client.h"
#include "readings_form.h"

#include <QHelpEvent>

#include <gtest/gtest.h>

namespace {
const char* kTopic = "tele/ehz/SENSOR";

bool Publish(const TMosquittoBroker& broker, int watts) {
    const std::string payload =
        R"({"Time":"2026-12-16T10:00:00","eHZ":{"power_curr":)" + std::to_string(watts) + "}}";
    return TMosquittoBroker::Run({"mosquitto_pub", "-h", "127.0.0.1", "-p",
                                  std::to_string(broker.Port()), "-t", kTopic, "-m", payload}) == 0;
}

// The cycle runs in the tick that shows 0 seconds left; waits for the next such tick.
bool WaitForNextCycle(TForm1& f, int timeoutMs) {
    const auto atCycle = [&] { return f.LSec->Caption() == QStringLiteral("0"); };
    return QTest::qWaitFor([&] { return !atCycle(); }, timeoutMs) &&
           QTest::qWaitFor(atCycle, timeoutMs);
}

// How often the broker's log (kept across restarts) holds the text.
int Count(const TMosquittoBroker& broker, const std::string& text) {
    const std::string log = broker.Log();
    int n = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
        ++n;
    return n;
}

// Tasmota chosen; mosquitto_pub publishes an export of 1100 W; the next cycle switches relay 1
// (load 1000, reserve 100) on. The broker then stops: the run goes on with the last reading.
// When it is back, the client reconnects by itself, subscribes again and readings resume.
TEST(ReadingsEndToEnd, TasmotaReadingSwitchesRelay1AndSurvivesABrokerRestart) {
    TMosquittoBroker broker;
    ASSERT_TRUE(broker.Start());
    TReadingsForm fx(nullptr, true);
    TForm1& f = fx.f();
    fx.UseRelay1();
    f.RBTasmota->setChecked(true);
    f.EBroker->SetText(QStringLiteral("127.0.0.1"));
    f.EPort->SetText(QString::number(broker.Port()));
    f.ETopic->SetText(QString::fromLatin1(kTopic));

    f.PauseBtnClick();
    ASSERT_FALSE(f.Abbruch) << fx.dialog->Texts().join(u'|').toStdString();
    ASSERT_TRUE(f.AutoRun);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return kClientIdStatus.match(f.LStatus->Caption()).hasMatch(); }, 10000))
        << f.LStatus->Caption().toStdString();
    const std::string id = f.TTClient->ClientID();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return broker.Log().find("Sending SUBACK to " + id) != std::string::npos; }, 10000));
    EXPECT_FALSE(fx.Relay1On());

    ASSERT_TRUE(Publish(broker, -1100));
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.Daten == QStringLiteral("-1100"); }, 10000));
    EXPECT_TRUE(f.DataIO);
    ASSERT_TRUE(QTest::qWaitFor([&] { return fx.Relay1On(); }, 15000)); // next cycle: <= 11 s
    EXPECT_EQ(fx.serial->Level(TSerialLine::RTS), 1);
    EXPECT_EQ(f.K1Last, 1000);
    EXPECT_EQ(f.LStatus->Caption(), QStringLiteral("Client-ID: ") + QString::fromStdString(id));

    // Broker gone: no crash, no event; the last reading keeps being evaluated.
    const std::string subAck = "Sending SUBACK to " + id;
    const int subAcks = Count(broker, subAck);
    ASSERT_GE(subAcks, 1);
    broker.Stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.TTClient->Online(); }, 10000));
    ASSERT_TRUE(WaitForNextCycle(f, 15000));
    EXPECT_EQ(f.Daten, QStringLiteral("-1100"));
    EXPECT_TRUE(f.DataIO);
    EXPECT_TRUE(fx.Relay1On());
    EXPECT_EQ(fx.serial->Level(TSerialLine::RTS), 1);
    EXPECT_TRUE(f.TTClient->Enabled());

    // Broker back on the same port: reconnection within the 6 s retry, a new SUBSCRIBE.
    ASSERT_TRUE(broker.Start());
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.TTClient->Online(); }, 15000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Count(broker, subAck) > subAcks; }, 10000))
        << broker.Log();
    EXPECT_EQ(f.TTClient->ClientID(), id); // the generated ID is kept
    // An import of 500 W now: gross surplus -500 + 1000 is below 1100, relay 1 goes off.
    ASSERT_TRUE(Publish(broker, 500));
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.Daten == QStringLiteral("500"); }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !fx.Relay1On(); }, 15000));
    EXPECT_EQ(fx.serial->Level(TSerialLine::RTS), 0);
}

// The same road through powerfox: the real libcurl client, pointed by the environment at a
// local HTTPS server with a throw-away CA; the first cycle fetches -1100 W and switches.
TEST(ReadingsEndToEnd, PowerfoxReadingSwitchesRelay1) {
    TTestPki pki;
    ASSERT_EQ(pki.Make(), QString());
    THttpsServer server;
    ASSERT_EQ(server.Start(pki.Trusted), QString());
    server.SetAnswer(200, R"({"Outdated":false,"Watt":-1100,"Timestamp":1703069331})",
                     QStringLiteral("sid=e2e; Path=/"));
    TFormServices real;
    UseServer(real, server, pki);
    TReadingsForm fx(real.http, true, real);
    TForm1& f = fx.f();
    fx.UseRelay1();
    ASSERT_TRUE(f.RBPowerfox->isChecked());
    f.CBSec->SetItemIndex(f.CBSec->findText(QStringLiteral("15")));
    f.EName->SetText(QStringLiteral("anna"));
    f.EPasswort->SetText(QStringLiteral("geheim"));

    f.PauseBtnClick();
    ASSERT_FALSE(f.Abbruch) << fx.dialog->Texts().join(u'|').toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return fx.Relay1On(); }, 10000))
        << f.LStatus->Caption().toStdString();
    EXPECT_EQ(f.Daten, QStringLiteral("-1100"));
    EXPECT_EQ(f.LStatus->Caption(), QStringLiteral("Daten empfangen"));
    EXPECT_EQ(fx.serial->Level(TSerialLine::RTS), 1);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Header(QStringLiteral("Authorization")),
              QStringLiteral("Basic ") + QString::fromLatin1(QByteArray("anna:geheim").toBase64()));

    // The service refuses the login at the next cycle: failure text, relay 1 off.
    server.SetAnswer(401, "{}");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !fx.Relay1On(); }, 20000));
    EXPECT_EQ(f.LStatus->Caption(),
              QStringLiteral("Fehler beim Holen der Daten, Internetverbindung prüfen!"));
    EXPECT_EQ(f.LStatus->FontColor(), clr::maroon);
    EXPECT_FALSE(f.DataIO);
    EXPECT_EQ(f.Daten, QString());
    EXPECT_EQ(fx.serial->Level(TSerialLine::RTS), 0);
    const auto later = server.Requests();
    ASSERT_EQ(later.size(), 2u);
    EXPECT_EQ(later[1].Header(QStringLiteral("Cookie")), QStringLiteral("sid=e2e"));
}
// A failed request keeps the status that blames the connection, while the surplus tooltip and
// the log name what really failed: the program's own client against a local HTTPS server that
// refuses the login, fails, hangs past the time-out, or shows a certificate nobody trusts.
TEST(ReadingsEndToEnd, APowerfoxFailureIsNamedInTheTooltipAndTheLog) {
    struct TCase {
        const char* name;
        bool untrusted;
        int status;
        double hangSeconds;
        const char* tip; // in the tooltip of NWatt
        const char* log; // in the one log line of the failure
    };
    const TCase cases[] = {
        {"login refused", false, 401, 0, "Anmeldung abgelehnt (HTTP 401)",
         "powerfox request failed: login refused (HTTP 401)"},
        {"server error", false, 500, 0, "Server antwortet mit HTTP 500",
         "powerfox request failed: the server answered HTTP 500"},
        {"time-out", false, 200, 5, "Zeitüberschreitung – keine Antwort vom Server",
         "powerfox request failed: no answer in time (time-out)"},
        {"untrusted certificate", true, 200, 0, "Zertifikat des Servers nicht anerkannt",
         "powerfox request failed: the server's certificate was not accepted (SSL certificate"},
    };
    TTestPki pki;
    ASSERT_EQ(pki.Make(), QString());
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        THttpsServer server;
        ASSERT_EQ(server.Start(c.untrusted ? pki.Untrusted : pki.Trusted), QString());
        server.SetAnswer(c.status, "{}", {}, c.hangSeconds);
        TPowerfoxConfig config;
        config.Host = server.Host();
        config.CaBundle = pki.CaFile();
        config.TotalTimeoutMs = 1000; // the hanging server answers only after 5 s
        TFormServices s;
        s.http = std::make_shared<TPowerfoxHttpClient>(config);
        s.powerfoxUrl = config.Url();
        auto log = std::make_shared<TLinesLog>();
        s.log = log;
        TReadingsForm fx(s.http, false, s);
        TForm1& f = fx.f();
        f.EName->SetText(QStringLiteral("anna"));
        f.EPasswort->SetText(QStringLiteral("falsch"));
        f.show();

        f.GetDataClick();
        f.DoNWattClick();
        EXPECT_EQ(f.LStatus->Caption(),
                  QStringLiteral("Fehler beim Holen der Daten, Internetverbindung prüfen!"));
        // The tooltip the user gets when pointing at the surplus.
        const QPoint at(1, 1);
        QHelpEvent help(QEvent::ToolTip, at, f.NWatt->mapToGlobal(at));
        QCoreApplication::sendEvent(f.NWatt, &help);
        const QString tip = f.NWatt->toolTip();
        EXPECT_TRUE(tip.startsWith(QStringLiteral("Kein Messwert\npowerfox um ")))
            << tip.toStdString();
        EXPECT_TRUE(tip.contains(QString::fromUtf8(c.tip))) << tip.toStdString();
        const QStringList failures = log->lines.filter(QStringLiteral("powerfox request failed"));
        ASSERT_EQ(failures.size(), 1) << log->lines.join(u'|').toStdString();
        EXPECT_TRUE(failures[0].startsWith(QString::fromUtf8(c.log))) << failures[0].toStdString();
    }
}
} // namespace
