// The program under faults of the MQTT broker, in real time on a real event loop: the real
// window, the client on its Qt socket, a real mosquitto where a broker behaves, and small
// hand-made peers where it must misbehave. The client's 6 s pause before a reconnection is
// shortened to 300 ms through its timer interface, so twenty restarts take seconds, not
// minutes; everything else (keep-alive, sockets, broker) runs as in the program.
#include "controller_fixture.h"
#include "mosquitto_fixture.h"
#include "mqtt_qt.h"
#include "readings_form.h"
#include "soak_support.h"
#include "state_publisher.h"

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
    // That was the broker's kept copy, which switches nothing; the reader's next one is live.
    ASSERT_TRUE(Publish(broker, -1260));
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.Daten == QStringLiteral("-1260"); }, 10000));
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

// A peer that accepts the TCP connection and never answers: the client sends CONNECT and a
// PINGREQ 7.5 s later, the window goes on with its countdown, and 15 s after the connection,
// with nothing received, the client gives the connection up and tries again.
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
    EXPECT_EQ(w.timers->Reconnects, 0) << "the client waits a keep-alive and a half";
    EXPECT_NE(f.Zaehler, zaehlerBefore) << "the countdown went on";
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.timers->Reconnects == 1; }, 9000))
        << "the silent connection was not given up";
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.TTClient->Link().Connected(); }, 5000));
    const int second = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    EXPECT_GE(second, 0);
    EXPECT_TRUE(f.AutoRun);
    EXPECT_LT(watch.MaxGapMs, 1000);
    EXPECT_TRUE(w.fx.dialog->shown.empty());
    if (second >= 0) ::close(second);
    ::close(peer);
    ::close(listener);
}

// A hand-made broker that answers CONNECT, SUBSCRIBE (with a reading) and PINGREQ until it is
// told to fall silent or to stop reading. A silent connection stays open and hears everything
// but answers nothing; one that is not read fills up. Later connections are served again.
class TSilencingBroker {
  public:
    struct TConn {
        QTcpSocket* Socket = nullptr;
        std::string ClientId;
        qint64 AcceptedAt = 0;
        qint64 LastAnswerAt = -1; // the last packet the client received
        bool Silent = false;
        bool Reading = true;
        std::vector<qint64> PingsAt;
        int Publishes = 0;
        int Readings = 0; // sent after a SUBSCRIBE
        QByteArray In;
    };

    explicit TSilencingBroker(int watts) : FWatts(watts) {
        Clock.start();
        FServer.listen(QHostAddress::LocalHost, 0);
        // Small kernel buffers on the broker's side, so a broker that stops reading soon
        // leaves the client's bytes in the client's socket.
        const int small = 4096;
        ::setsockopt(static_cast<int>(FServer.socketDescriptor()), SOL_SOCKET, SO_RCVBUF, &small,
                     sizeof small);
        QObject::connect(&FServer, &QTcpServer::newConnection, &FServer, [this] {
            while (QTcpSocket* s = FServer.nextPendingConnection()) {
                auto c = std::make_shared<TConn>();
                c->Socket = s;
                c->AcceptedAt = Clock.elapsed();
                Conns.push_back(c);
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, c] { Read(*c); });
            }
        });
    }
    quint16 Port() const { return FServer.serverPort(); }
    void FallSilent() {
        for (auto& c : Conns)
            c->Silent = true;
    }
    void StopReading() {
        for (auto& c : Conns) {
            c->Reading = false;
            // Qt stops taking bytes from the kernel once this much lies unread.
            c->Socket->setReadBufferSize(16 * 1024);
        }
    }
    void ReadAgain() {
        for (auto& c : Conns) {
            c->Reading = true;
            c->Socket->setReadBufferSize(0);
            const int large = 1 << 22; // the kernel caps it at its maximum
            ::setsockopt(static_cast<int>(c->Socket->socketDescriptor()), SOL_SOCKET, SO_RCVBUF,
                         &large, sizeof large);
            Read(*c);
        }
    }
    // The connections of the clients whose id starts so, oldest first.
    std::vector<std::shared_ptr<TConn>> Of(const std::string& idPrefix) const {
        std::vector<std::shared_ptr<TConn>> r;
        for (const auto& c : Conns)
            if (c->ClientId.rfind(idPrefix, 0) == 0) r.push_back(c);
        return r;
    }

    QElapsedTimer Clock;
    std::vector<std::shared_ptr<TConn>> Conns;

  private:
    void Answer(TConn& c, const QByteArray& bytes) {
        c.Socket->write(bytes);
        c.LastAnswerAt = Clock.elapsed();
    }
    void Read(TConn& c) {
        if (!c.Reading) return;
        c.In += c.Socket->readAll();
        for (;;) {
            qsizetype pos = 1;
            qsizetype len = 0;
            for (int shift = 0;; shift += 7) {
                if (pos >= c.In.size()) return;
                const auto b = static_cast<unsigned char>(c.In[pos++]);
                len |= static_cast<qsizetype>(b & 0x7F) << shift;
                if (!(b & 0x80)) break;
            }
            if (c.In.size() < pos + len) return;
            const auto type = static_cast<unsigned char>(c.In[0]) >> 4;
            const QByteArray body = c.In.mid(pos, len);
            c.In.remove(0, pos + len);
            if (type == 1) { // protocol name, version, flags, keep-alive, client id
                const auto u16 = [&](qsizetype at) {
                    return static_cast<unsigned char>(body[at]) << 8 |
                           static_cast<unsigned char>(body[at + 1]);
                };
                const qsizetype idAt = 2 + u16(0) + 4;
                c.ClientId = body.mid(idAt + 2, u16(idAt)).toStdString();
            }
            if (type == 12) c.PingsAt.push_back(Clock.elapsed());
            if (type == 3) ++c.Publishes;
            if (c.Silent) continue;
            if (type == 1) Answer(c, QByteArray("\x20\x02\x00\x00", 4));
            if (type == 12) Answer(c, QByteArray("\xD0\x00", 2));
            if (type == 8) {
                const QByteArray payload =
                    QByteArray(R"({"eHZ":{"power_curr":)") + QByteArray::number(FWatts) + "}}";
                const QByteArray topic(kTopic);
                QByteArray p("\x30");
                p += static_cast<char>(2 + topic.size() + payload.size());
                p += '\0';
                p += static_cast<char>(topic.size());
                Answer(c, QByteArray("\x90\x03", 2) + body.left(2) + QByteArray(1, '\0') + p +
                              topic + payload);
                ++c.Readings;
            }
        }
    }

    QTcpServer FServer;
    int FWatts;
};

// The broker answers for a while, then falls silent (its host lost power): the reading client
// and the publisher each give their connection up one and a half keep-alives after the last
// packet they received and connect again after the pause. The publisher sends every 400 ms, so
// its keep-alive timer never runs out: the PINGREQ it sends meanwhile comes from the watch, one
// keep-alive after the last answer.
TEST(MqttFaults, BrokerFallingSilentIsLeftByTheReadingClientAndThePublisher) {
    constexpr int kKeepAlive = 2;
    constexpr qint64 kLimitMs = kKeepAlive * 1500 + kFastReconnectMs;
    TSilencingBroker broker(-1400);
    TTasmotaWindow w(broker.Port());
    TForm1& f = w.f();
    f.TTClient->SetKeepAlive(kKeepAlive);
    TController& core = f.Core();
    core.PublishBroker = QStringLiteral("127.0.0.1");
    core.PublishPort = broker.Port();
    auto timers = std::make_unique<TFastReconnectTimers>();
    TFastReconnectTimers* pubTimers = timers.get();
    TStatePublisher publisher(
        core, f.Host().Reasons(), f.Host().Log(),
        std::make_unique<TMQTTClient>(std::make_unique<TQtMQTTLink>(), std::move(timers)),
        [&f]() -> const TRelayMeter& { return f.Host().Meter(); });
    TMQTTClient& pub = publisher.Client();
    pub.SetKeepAlive(kKeepAlive);
    QTimer often;
    QObject::connect(&often, &QTimer::timeout, &often,
                     [&] { pub.Publish("ventaro/often", "1", qtAT_MOST_ONCE, false); });
    often.start(400);
    w.Start();
    pub.Activate(true);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return f.Daten == QStringLiteral("-1400") && pub.Online(); }, 5000));
    QTest::qWait(3 * kKeepAlive * 1000); // a few keep-alive periods while the broker answers
    EXPECT_EQ(w.timers->Reconnects, 0);
    EXPECT_EQ(pubTimers->Reconnects, 0);
    EXPECT_EQ(broker.Of("CID").size(), 1u);
    EXPECT_EQ(broker.Of("ventaro-").size(), 1u);

    broker.FallSilent();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return broker.Of("CID").size() == 2 && broker.Of("ventaro-").size() == 2; },
        kLimitMs + 3000));
    for (const char* who : {"CID", "ventaro-"}) {
        SCOPED_TRACE(who);
        const auto conns = broker.Of(who);
        const qint64 took = conns[1]->AcceptedAt - conns[0]->LastAnswerAt;
        EXPECT_GE(took, kLimitMs - 50);
        EXPECT_LE(took, kLimitMs + 500);
    }
    const auto silent = broker.Of("ventaro-")[0];
    EXPECT_GT(silent->Publishes, 10);
    std::vector<qint64> unanswered;
    for (qint64 at : silent->PingsAt)
        if (at > silent->LastAnswerAt) unanswered.push_back(at - silent->LastAnswerAt);
    ASSERT_EQ(unanswered.size(), 1u);
    EXPECT_GE(unanswered[0], kKeepAlive * 1000 - 50);
    EXPECT_LE(unanswered[0], kKeepAlive * 1000 + 300);

    // Served again: both are back, the reading arrives anew.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return broker.Of("CID")[1]->Readings == 1 && f.TTClient->Online() && pub.Online(); },
        5000));
    EXPECT_EQ(f.Daten, QStringLiteral("-1400"));
    EXPECT_EQ(w.timers->Reconnects, 1);
    EXPECT_EQ(pubTimers->Reconnects, 1);
    EXPECT_TRUE(f.AutoRun);
    EXPECT_TRUE(w.fx.dialog->shown.empty());
}

// A broker that stops reading: after a large message has filled the socket, the publisher's
// states stop joining the queue, which therefore does not grow, and the log says so once;
// once the broker reads again the queue drains and states arrive again.
TEST(MqttFaults, PublisherAddsNothingToTheQueueOfABrokerThatReadsNothing) {
    class TRecordingLog : public ILog {
      public:
        QStringList lines;
        void Write(TLogPriority, const QString& line) override { lines << line; }
    };
    auto log = std::make_shared<TRecordingLog>();
    TSilencingBroker broker(-1400);
    TCoreFixture fx(true, log);
    TController& core = fx.f();
    core.PublishBroker = QStringLiteral("127.0.0.1");
    core.PublishPort = broker.Port();
    core.PublishInterval = 1;
    TStatePublisher publisher(core, fx.host->Reasons(), fx.host->Log(), NewQtMQTTClient(),
                              [&fx]() -> const TRelayMeter& { return fx.host->Meter(); });
    TMQTTClient& pub = publisher.Client();
    pub.Activate(true);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return broker.Of("ventaro-").size() == 1 && pub.Online(); }, 5000));
    const auto conn = broker.Of("ventaro-")[0];
    ASSERT_TRUE(QTest::qWaitFor([&] { return conn->Publishes >= 2; }, 5000));

    broker.StopReading();
    // More than the kernel's send buffer takes (at most 4 MiB by default).
    pub.Publish("ventaro/fill", std::string(8 << 20, 'x'), qtAT_MOST_ONCE, false);
    QTest::qWait(300);
    const std::size_t queued = pub.Link().Unsent();
    ASSERT_GT(queued, 64u * 1024u) << "publishes seen: " << conn->Publishes;
    QTest::qWait(3000); // three ticks, each with a state due
    EXPECT_LE(pub.Link().Unsent(), queued);
    EXPECT_EQ(log->lines.filter(QStringLiteral("takes no data")).size(), 1)
        << log->lines.join(u'\n').toStdString();

    const int before = conn->Publishes;
    broker.ReadAgain();
    EXPECT_TRUE(QTest::qWaitFor([&] { return conn->Publishes > before + 1; }, 10000));
    // Packets of the connection's start may still wait before the fill: the queue drains.
    EXPECT_TRUE(QTest::qWaitFor([&] { return pub.Link().Unsent() == 0; }, 10000))
        << pub.Link().Unsent();
    EXPECT_TRUE(pub.Online());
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
