// The program under faults of the MQTT broker, in real time on a real event loop: the real
// window, the client on its Qt socket, a real mosquitto where a broker behaves, and small
// hand-made peers where it must misbehave. The client's 6 s pause before a reconnection is
// shortened to 300 ms through its timer interface, so twenty restarts take seconds, not
// minutes; everything else (keep-alive, sockets, broker) runs as in the program.
#include "mosquitto_fixture.h"
#include "mqtt_qt.h"
#include "readings_form.h"
#include "soak_support.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <random>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr std::uint32_t kFastReconnectMs = 300;
const char* kTopic = "tele/ehz/SENSOR";

// The Qt timers with the pause after a close shortened; counts the reconnections.
class TFastReconnectTimers : public TMQTTTimers, private TMQTTTimerTarget {
  public:
    TFastReconnectTimers() { FInner.SetTarget(this); }
    void Arm(int aTimer, std::uint32_t aMs) override {
        if (aTimer == TMQTTClient::tmConnect && aMs == 6000) {
            aMs = kFastReconnectMs;
            ++Reconnects;
        }
        FInner.Arm(aTimer, aMs);
    }
    void Cancel(int aTimer) override { FInner.Cancel(aTimer); }
    int Reconnects = 0;

  private:
    void TimerProc(int aTimer) override {
        if (FTarget) FTarget->TimerProc(aTimer);
    }
    TQtMQTTTimers FInner;
};

// The window with relay 1 (1000 W + 100 W) on a recording port, Tasmota chosen, and the
// client on the fast-reconnecting timers.
struct TTasmotaWindow {
    explicit TTasmotaWindow(int port)
        : fx(std::make_shared<TFakeHttp>(), true, OnFastTimers(timers)) {
        fx.UseRelay1();
        TForm1& f = fx.f();
        f.RBTasmota->setChecked(true);
        f.EBroker->SetText(QStringLiteral("127.0.0.1"));
        f.EPort->SetText(QString::number(port));
        f.ETopic->SetText(QString::fromLatin1(kTopic));
    }
    static TFormServices OnFastTimers(TFastReconnectTimers*& timers) {
        auto t = std::make_unique<TFastReconnectTimers>();
        timers = t.get();
        TFormServices s;
        s.mqttClientFactory = soak::ClientOn(std::make_unique<TQtMQTTLink>(), std::move(t));
        return s;
    }
    TForm1& f() { return fx.f(); }
    void Start() {
        f().PauseBtnClick();
        ASSERT_FALSE(f().Abbruch) << fx.dialog->Texts().join(u'|').toStdString();
        ASSERT_TRUE(f().AutoRun);
    }
    TFastReconnectTimers* timers = nullptr; // set while fx is made
    TReadingsForm fx;
};

// Published retained, so a client that subscribes a moment later still gets it.
bool Publish(const TMosquittoBroker& broker, int watts) {
    const std::string payload = R"({"eHZ":{"power_curr":)" + std::to_string(watts) + "}}";
    return TMosquittoBroker::Run({"mosquitto_pub", "-h", "127.0.0.1", "-p",
                                  std::to_string(broker.Port()), "-r", "-t", kTopic, "-m",
                                  payload}) == 0;
}

// Largest pause of the event loop while a condition is awaited: a timer that should tick every
// 20 ms records how late it comes.
class TFreezeWatch {
  public:
    TFreezeWatch() {
        FTimer.setInterval(20);
        QObject::connect(&FTimer, &QTimer::timeout, &FTimer,
                         [this] { MaxGapMs = std::max<qint64>(MaxGapMs, FClock.restart()); });
        FClock.start();
        FTimer.start();
    }
    qint64 MaxGapMs = 0;

  private:
    QTimer FTimer;
    QElapsedTimer FClock;
};

// No broker at the start: the run starts and goes on without readings, the client keeps
// trying; once the broker is there, readings arrive and switch the relay.
TEST(MqttFaults, BrokerGoneAtStartThenThere) {
    TMosquittoBroker broker;
    ASSERT_TRUE(broker.Start());
    broker.Stop(); // its port is now one nobody listens on
    TTasmotaWindow w(broker.Port());
    TForm1& f = w.f();
    w.Start();
    TFreezeWatch watch;
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.timers->Reconnects >= 3; }, 10000));
    EXPECT_TRUE(f.TTClient->Enabled());
    EXPECT_FALSE(f.TTClient->Online());
    EXPECT_TRUE(f.AutoRun);
    EXPECT_FALSE(f.DataIO);
    EXPECT_EQ(f.NWatt->Caption(), QStringLiteral("-")) << "the first cycle found no reading";
    EXPECT_FALSE(w.fx.Relay1On());
    EXPECT_LT(watch.MaxGapMs, 1000) << "the window froze while the client kept trying";

    ASSERT_TRUE(broker.Start());
    ASSERT_TRUE(Publish(broker, -1250));
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.Daten == QStringLiteral("-1250"); }, 10000));
    EXPECT_TRUE(kClientIdStatus.match(f.LStatus->Caption()).hasMatch())
        << f.LStatus->Caption().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.fx.Relay1On(); }, 15000)); // next cycle
    EXPECT_EQ(w.fx.serial->Level(TSerialLine::RTS), 1);
    EXPECT_TRUE(w.fx.dialog->shown.empty());
}

// Twenty broker restarts during a run, every other one a kill: after each the client is back
// on its own and the next reading arrives.
TEST(MqttFaults, BrokerRestartingTwentyTimes) {
    TMosquittoBroker broker;
    ASSERT_TRUE(broker.Start());
    TTasmotaWindow w(broker.Port());
    TForm1& f = w.f();
    w.Start();
    ASSERT_TRUE(Publish(broker, -100));
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.Daten == QStringLiteral("-100"); }, 10000));
    QElapsedTimer took;
    took.start();
    for (int i = 1; i <= 20; ++i) {
        SCOPED_TRACE(i);
        if (i % 2)
            broker.Kill();
        else
            broker.Stop();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !f.TTClient->Online(); }, 10000));
        ASSERT_TRUE(broker.Start());
        const int watts = -500 - i; // below relay 1's threshold of 1100
        ASSERT_TRUE(Publish(broker, watts));
        ASSERT_TRUE(QTest::qWaitFor([&] { return f.Daten == QString::number(watts); }, 10000))
            << f.Daten.toStdString();
        EXPECT_TRUE(f.TTClient->Online());
    }
    std::printf("[ faults ] 20 broker restarts took %lld ms, %d reconnection waits\n",
                static_cast<long long>(took.elapsed()), w.timers->Reconnects);
    EXPECT_GE(w.timers->Reconnects, 20);
    EXPECT_FALSE(w.fx.Relay1On());
    // An export of 1200 W after all that is evaluated at the next cycle: relay 1 goes on.
    ASSERT_TRUE(Publish(broker, -1200));
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.fx.Relay1On(); }, 15000));
    EXPECT_EQ(f.NWatt->Caption(), QStringLiteral("100")); // 1200 - 1000 - 100
    EXPECT_EQ(w.fx.serial->Level(TSerialLine::RTS), 1);
    EXPECT_TRUE(w.fx.dialog->shown.empty());
}

// A peer that accepts the TCP connection and never answers: the client sends CONNECT and then
// a PINGREQ every 7.5 s, waits, and the window goes on with its countdown.
TEST(MqttFaults, SilentBrokerKeepsTheClientConnectingAndTheWindowAlive) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);

    TTasmotaWindow w(ntohs(addr.sin_port));
    TForm1& f = w.f();
    w.Start();
    TFreezeWatch watch;
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.TTClient->Link().Connected(); }, 5000));
    // Read what the client sends; never write anything back.
    const int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    ASSERT_GE(peer, 0);
    std::string got;
    const int zaehlerBefore = f.Zaehler;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            char buf[512];
            for (ssize_t n; (n = ::recv(peer, buf, sizeof buf, 0)) > 0;)
                got.append(buf, static_cast<std::size_t>(n));
            return got.size() >= 2 && got.compare(got.size() - 2, 2, "\xC0\x00", 2) == 0;
        },
        12000))
        << "no PINGREQ after the CONNECT";
    EXPECT_EQ(static_cast<unsigned char>(got[0]) >> 4, 1) << "CONNECT first";
    EXPECT_TRUE(f.TTClient->Enabled());
    EXPECT_TRUE(f.TTClient->Link().Connected());
    EXPECT_FALSE(f.TTClient->Online());
    EXPECT_EQ(w.timers->Reconnects, 0) << "the client waits; it does not give up the connection";
    EXPECT_NE(f.Zaehler, zaehlerBefore) << "the countdown went on";
    EXPECT_TRUE(f.AutoRun);
    EXPECT_LT(watch.MaxGapMs, 1000);
    EXPECT_TRUE(w.fx.dialog->shown.empty());
    ::close(peer);
    ::close(listener);
}

// A hand-made broker: the first connection gets the given bytes after its CONNECT (and is
// closed by the peer when closeAfter is set); later connections get a proper session with a
// retained-like reading right after the SUBSCRIBE.
class TMisbehavingBroker {
  public:
    TMisbehavingBroker(QByteArray firstAnswer, bool closeAfter, int watts)
        : FFirst(std::move(firstAnswer)), FCloseAfter(closeAfter), FWatts(watts) {
        FServer.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&FServer, &QTcpServer::newConnection, &FServer, [this] {
            while (QTcpSocket* s = FServer.nextPendingConnection()) {
                const int n = ++Connections;
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s, n] { Read(s, n); });
                QObject::connect(s, &QTcpSocket::disconnected, s, [this, s] {
                    ++ClosedByClient;
                    s->deleteLater();
                });
            }
        });
    }
    quint16 Port() const { return FServer.serverPort(); }
    int Connections = 0;
    int ClosedByClient = 0;

  private:
    void Read(QTcpSocket* s, int n) {
        QByteArray& in = FIn[s];
        in += s->readAll();
        while (in.size() >= 2) {
            const auto len = static_cast<unsigned char>(in[1]); // our client's packets are short
            if (in.size() < 2 + len) return;
            const auto type = static_cast<unsigned char>(in[0]) >> 4;
            const QByteArray body = in.mid(2, len);
            in.remove(0, 2 + len);
            if (n == 1 && type == 1) {
                s->write(FFirst);
                if (FCloseAfter) {
                    s->flush();
                    s->disconnectFromHost();
                }
                return;
            }
            if (type == 1) s->write(QByteArray("\x20\x02\x00\x00", 4));
            if (type == 8) {
                s->write(QByteArray("\x90\x03", 2) + body.left(2) + QByteArray(1, '\0'));
                const QByteArray payload =
                    QByteArray(R"({"eHZ":{"power_curr":)") + QByteArray::number(FWatts) + "}}";
                const QByteArray topic(kTopic);
                QByteArray p("\x30");
                p += static_cast<char>(2 + topic.size() + payload.size());
                p += '\0';
                p += static_cast<char>(topic.size());
                s->write(p + topic + payload);
            }
        }
    }

    QTcpServer FServer;
    QByteArray FFirst;
    bool FCloseAfter;
    int FWatts;
    std::map<QTcpSocket*, QByteArray> FIn;
};

QByteArray RandomGarbage() {
    // Seeded noise without any byte of type CONNACK (high nibble 2): a refused CONNACK would
    // rightly switch the client off, which is not the fault under test.
    std::mt19937 r(4242);
    QByteArray b;
    while (b.size() < 4096) {
        const auto c = static_cast<char>(r() & 0xFF);
        if ((static_cast<unsigned char>(c) >> 4) != 2) b += c;
    }
    return b;
}

// Garbage from the broker: the connection ends (the peer closes it, or the client does when
// the stream cannot be cut into packets), the client reconnects, the next session delivers.
TEST(MqttFaults, GarbageAndAFiveByteLengthEndTheConnectionAndTheClientComesBack) {
    struct TCase {
        const char* name;
        QByteArray bytes;
        bool peerCloses;
    };
    const TCase cases[] = {
        {"an HTTP server's answer",
         "HTTP/1.1 400 Bad Request\r\nContent-Length: 11\r\nConnection: close\r\n\r\nBad Request",
         true},
        {"random bytes", RandomGarbage(), true},
        {"remaining length in five bytes", QByteArray("\x30\x80\x80\x80\x80\x01\x00\x00", 8),
         false},
        {"a stream of 0xFF", QByteArray(65536, '\xFF'), false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const int watts = -1300;
        TMisbehavingBroker broker(c.bytes, c.peerCloses, watts);
        TTasmotaWindow w(broker.Port());
        TForm1& f = w.f();
        w.Start();
        TFreezeWatch watch;
        ASSERT_TRUE(QTest::qWaitFor([&] { return f.Daten == QString::number(watts); }, 10000))
            << "connections: " << broker.Connections;
        EXPECT_EQ(broker.Connections, 2);
        EXPECT_EQ(w.timers->Reconnects, 1);
        if (!c.peerCloses) {
            EXPECT_EQ(broker.ClosedByClient, 1) << "the client closed it";
        }
        EXPECT_TRUE(f.TTClient->Online());
        EXPECT_TRUE(f.AutoRun);
        EXPECT_TRUE(w.fx.dialog->shown.empty());
        EXPECT_LT(watch.MaxGapMs, 1000);
    }
}

} // namespace
