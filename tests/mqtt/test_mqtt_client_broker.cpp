// The client on its Qt adapters against a real mosquitto, with a real event loop. Waits are
// bounded by a timeout and end as soon as the awaited event has happened.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

#include "mosquitto_fixture.h"
#include "mqtt_qt.h"

namespace {

bool WaitFor(const std::function<bool()>& aCondition, int aTimeoutMs) {
    QElapsedTimer t;
    t.start();
    while (!aCondition()) {
        if (t.elapsed() > aTimeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

// A client on the Qt adapters that records what happens, stamped with the elapsed time.
struct TLiveClient {
    explicit TLiveClient(int aPort) {
        auto timers = std::make_unique<TQtMQTTTimers>();
        Timers = timers.get();
        Client = std::make_unique<TMQTTClient>(std::make_unique<TQtMQTTLink>(), std::move(timers));
        Client->SetHost("127.0.0.1");
        Client->SetPort(aPort);
        Client->SetClean(true);
        Clock.start();
        Client->OnMon = [this](TMQTTClient*, const std::string& s) {
            Mons.push_back({Clock.elapsed(), s});
        };
        Client->OnOnline = [this](TMQTTClient* c) {
            ++Onlines;
            OnlineAt.push_back(Clock.elapsed());
            if (!Topic.empty()) c->Subscribe(TTopicList{{Topic, TopicQos}});
        };
        Client->OnOffline = [this](TMQTTClient*, bool graceful) {
            Offlines.push_back(graceful);
            OfflineAt.push_back(Clock.elapsed());
        };
        Client->OnMsg = [this](TMQTTClient*, const std::string& topic, const std::string& msg,
                               TMQTTQOSType qos, bool) {
            Received.push_back(topic + "|" + msg + "|" + std::to_string(qos));
        };
    }
    bool Subscribed() const {
        return !Client->Subscriptions.empty() &&
               (Client->Subscriptions[0].Tag & 0xFF00u) == 0xFF00u;
    }
    std::vector<std::int64_t> MonTimes(const std::string& aPrefix) const {
        std::vector<std::int64_t> r;
        for (const auto& [t, s] : Mons)
            if (s.rfind(aPrefix, 0) == 0) r.push_back(t);
        return r;
    }
    int Count(const std::string& aMessage) const {
        return static_cast<int>(std::count(Received.begin(), Received.end(), aMessage));
    }

    TQtMQTTTimers* Timers = nullptr;
    std::unique_ptr<TMQTTClient> Client;
    QElapsedTimer Clock;
    std::vector<std::pair<std::int64_t, std::string>> Mons;
    std::vector<std::string> Received;
    std::vector<bool> Offlines;
    std::vector<std::int64_t> OfflineAt, OnlineAt;
    int Onlines = 0;
    std::string Topic;
    std::uint32_t TopicQos = 2;
};

std::string P(int aPort) {
    return std::to_string(aPort);
}

// mosquitto_sub with a lasting session (clean off): registered first, it collects later what
// was published meanwhile.
struct TLaterSub {
    int Register() const {
        std::vector<std::string> a = Args;
        a.push_back("-E");
        return TMosquittoBroker::Run(a);
    }
    int Collect(int aCount, std::string* anOutput) const {
        std::vector<std::string> a = Args;
        a.insert(a.end(), {"-C", std::to_string(aCount), "-W", "10"});
        return TMosquittoBroker::Run(a, anOutput);
    }
    std::vector<std::string> Args;
};

} // namespace

// Client connects (MQIsdp, version 3) and subscribes ventaro/t/# at QoS 2; mosquitto_pub
// publishes at QoS 0, 1 and 2; each arrives once with its QoS.
TEST(MQTTClientBroker, ConnectsAsMqttV31AndReceivesEveryQos) {
    TMosquittoBroker broker;
    ASSERT_TRUE(broker.Start());
    TLiveClient c(broker.Port());
    c.Topic = "ventaro/t/#";
    c.Client->Activate(true);
    ASSERT_TRUE(WaitFor([&] { return c.Subscribed(); }, 5000));
    EXPECT_EQ(c.Client->Subscriptions[0].Tag, 0xFF02u);
    const std::string id = c.Client->ClientID();
    EXPECT_EQ(id.rfind("CID", 0), 0u);
    // mosquitto names the protocol level it saw: p1 is MQTT 3.1 ("MQIsdp", version 3).
    EXPECT_NE(broker.Log().find("as " + id + " (p1, c1, k10"), std::string::npos) << broker.Log();

    for (int q = 0; q <= 2; ++q)
        ASSERT_EQ(
            TMosquittoBroker::Run({"mosquitto_pub", "-V", "mqttv31", "-p", P(broker.Port()), "-q",
                                   std::to_string(q), "-t", "ventaro/t/q" + std::to_string(q), "-m",
                                   "{\"power_curr\":-73" + std::to_string(q) + "}"}),
            0);
    ASSERT_TRUE(WaitFor([&] { return c.Received.size() >= 3; }, 5000));
    WaitFor([] { return false; }, 200); // anything further would show up here
    EXPECT_EQ(c.Received, (std::vector<std::string>{"ventaro/t/q0|{\"power_curr\":-730}|0",
                                                    "ventaro/t/q1|{\"power_curr\":-731}|1",
                                                    "ventaro/t/q2|{\"power_curr\":-732}|2"}));
    EXPECT_EQ(c.Client->Releasables.Count(), 0);

    // Switched off: DISCONNECT reaches the broker before the close.
    c.Client->Activate(false);
    ASSERT_TRUE(WaitFor([&] { return !c.Offlines.empty(); }, 5000));
    EXPECT_TRUE(c.Offlines[0]);
    EXPECT_TRUE(WaitFor(
        [&] { return broker.Log().find("Client " + id + " disconnected.") != std::string::npos; },
        5000))
        << broker.Log();
}

// A session for mosquitto_sub is registered first (clean off, QoS 2); the client publishes at
// QoS 1 and 2 and completes both handshakes; mosquitto_sub then collects both messages.
TEST(MQTTClientBroker, PublishedQos1And2ArriveInMosquittoSub) {
    TMosquittoBroker broker;
    ASSERT_TRUE(broker.Start());
    const TLaterSub sub{{"mosquitto_sub", "-V", "mqttv31", "-p", P(broker.Port()), "-i",
                         "ventaro-sub", "-c", "-q", "2", "-t", "ventaro/out", "-v"}};
    ASSERT_EQ(sub.Register(), 0);

    TLiveClient c(broker.Port());
    c.Client->Activate(true);
    ASSERT_TRUE(WaitFor([&] { return c.Client->Online(); }, 5000));
    ASSERT_TRUE(c.Client->Publish("ventaro/out", "one", qtAT_LEAST_ONCE, false));
    ASSERT_TRUE(c.Client->Publish("ventaro/out", "two", qtEXACTLY_ONCE, false));
    ASSERT_TRUE(WaitFor([&] { return c.Client->InFlight.Count() == 0; }, 5000));
    bool acked = false, completed = false;
    for (const auto& [t, s] : c.Mons) {
        acked = acked || s == "ACK Message 1 disposed of.";
        completed = completed || s == "COMP Message 2 disposed of.";
    }
    EXPECT_TRUE(acked);
    EXPECT_TRUE(completed);

    std::string out;
    ASSERT_EQ(sub.Collect(2, &out), 0);
    EXPECT_EQ(out, "ventaro/out one\nventaro/out two\n");
}

// A 16 MiB message is more than the kernel takes at once, so part of it waits in the link;
// a small message sent right after must queue behind it. Both arrive whole and in order.
TEST(MQTTClientBroker, LargeMessageThenSmallArriveWholeAndInOrder) {
    TMosquittoBroker broker;
    ASSERT_TRUE(broker.Start());
    const TLaterSub sub{{"mosquitto_sub", "-V", "mqttv31", "-p", P(broker.Port()), "-i",
                         "ventaro-big", "-c", "-q", "1", "-t", "ventaro/big"}};
    ASSERT_EQ(sub.Register(), 0);

    TLiveClient c(broker.Port());
    c.Client->Activate(true);
    ASSERT_TRUE(WaitFor([&] { return c.Client->Online(); }, 5000));
    std::string big(16u << 20, '\0');
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>('a' + (i * 7 + i / 4099) % 26);
    ASSERT_TRUE(c.Client->Publish("ventaro/big", big, qtAT_LEAST_ONCE, false));
    ASSERT_TRUE(c.Client->Publish("ventaro/big", "small", qtAT_LEAST_ONCE, false));
    ASSERT_TRUE(WaitFor([&] { return c.Client->InFlight.Count() == 0; }, 10000));
    EXPECT_TRUE(c.Offlines.empty());

    std::string out;
    ASSERT_EQ(sub.Collect(2, &out), 0);
    ASSERT_EQ(out.size(), big.size() + 1 + 6);
    EXPECT_TRUE(out.compare(0, big.size(), big) == 0);
    EXPECT_EQ(out.substr(big.size()), "\nsmall\n");
}

// Two clients on one thread: one publishes 3000 messages with up to 100 unacknowledged (the
// broker's window), the other receives them with its acknowledgements gathered per batch.
// Every message arrives once and in order, and both sides end with nothing in flight.
TEST(MQTTClientBroker, BurstArrivesOnceAndInOrderAtQos1And2) {
    TMosquittoBroker::TOptions o;
    o.Extra = {"max_inflight_messages 100"};
    TMosquittoBroker broker(o);
    ASSERT_TRUE(broker.Start());
    for (const TMQTTQOSType qos : {qtAT_LEAST_ONCE, qtEXACTLY_ONCE}) {
        SCOPED_TRACE("QoS " + std::to_string(qos));
        const std::string topic = "ventaro/burst/" + std::to_string(qos);
        TLiveClient rx(broker.Port());
        rx.Topic = topic;
        rx.Client->Activate(true);
        ASSERT_TRUE(WaitFor([&] { return rx.Subscribed(); }, 5000));
        TLiveClient tx(broker.Port());
        tx.Client->Activate(true);
        ASSERT_TRUE(WaitFor([&] { return tx.Client->Online(); }, 5000));

        constexpr int kCount = 3000;
        std::vector<std::string> expected;
        bool published = true;
        const auto publishMore = [&] {
            while (published && expected.size() < kCount && tx.Client->InFlight.Count() < 100) {
                const std::string m = "m" + std::to_string(expected.size());
                published = tx.Client->Publish(topic, m, qos, false);
                expected.push_back(topic + "|" + m + "|" + std::to_string(qos));
            }
            return !published || expected.size() == kCount;
        };
        ASSERT_TRUE(WaitFor(publishMore, 20000)) << expected.size();
        ASSERT_TRUE(published);
        ASSERT_TRUE(WaitFor([&] { return rx.Received.size() >= kCount; }, 20000))
            << rx.Received.size();
        ASSERT_TRUE(WaitFor([&] { return tx.Client->InFlight.Count() == 0; }, 10000));
        WaitFor([] { return false; }, 200); // a duplicate would show up here
        EXPECT_EQ(rx.Received, expected);
        EXPECT_EQ(rx.Client->Releasables.Count(), 0);
        EXPECT_TRUE(rx.Offlines.empty());
        EXPECT_TRUE(tx.Offlines.empty());
    }
}

// The broker has a password file; the client logs in with a wrong password: CONNACK refuses,
// the client is off, nothing is armed, no further attempt. The right password gets online.
TEST(MQTTClientBroker, WrongPasswordSwitchesTheClientOff) {
    TMosquittoBroker::TOptions o;
    o.AllowAnonymous = false;
    o.Users = {{"ventaro", "right-pw"}};
    TMosquittoBroker broker(o);
    ASSERT_TRUE(broker.Start());

    TLiveClient bad(broker.Port());
    bad.Client->SetUsername("ventaro");
    bad.Client->SetPassword("wrong-pw");
    bad.Client->Activate(true);
    ASSERT_TRUE(WaitFor([&] { return !bad.Client->Enabled(); }, 5000));
    // mosquitto refuses a bad login of an MQTT 3.1 client with code 5.
    EXPECT_EQ(bad.MonTimes("Connection NOT AUTHORISED").size(), 1u);
    EXPECT_EQ(bad.Onlines, 0);
    EXPECT_TRUE(bad.Offlines.empty());
    for (int t = 1; t <= 3; ++t)
        EXPECT_FALSE(bad.Timers->Armed(t)) << t;
    ASSERT_TRUE(WaitFor([&] { return !bad.Client->Link().Connected(); }, 5000));
    EXPECT_EQ(bad.MonTimes("Connecting to").size(), 1u);
    for (const auto& [t, s] : bad.Mons)
        EXPECT_EQ(s.find("wrong-pw"), std::string::npos);

    TLiveClient good(broker.Port());
    good.Client->SetUsername("ventaro");
    good.Client->SetPassword("right-pw");
    good.Client->Activate(true);
    EXPECT_TRUE(WaitFor([&] { return good.Client->Online(); }, 5000));
}

// Online and subscribed at QoS 2; one message arrives; the broker is killed: OnOffline(false);
// it is restarted at once on the same port; the client tries again 6 s after the close, gets
// online, subscribes again; a second message arrives; each message was delivered once.
TEST(MQTTClientBroker, BrokerKilledAndRestartedWhileOnline) {
    TMosquittoBroker broker;
    ASSERT_TRUE(broker.Start());
    TLiveClient c(broker.Port());
    c.Topic = "ventaro/k";
    c.Client->Activate(true);
    ASSERT_TRUE(WaitFor([&] { return c.Subscribed(); }, 5000));
    const auto pub = [&](const std::string& m) {
        return TMosquittoBroker::Run({"mosquitto_pub", "-V", "mqttv31", "-p", P(broker.Port()),
                                      "-q", "2", "-t", "ventaro/k", "-m", m});
    };
    ASSERT_EQ(pub("first"), 0);
    ASSERT_TRUE(WaitFor([&] { return c.Received.size() == 1; }, 5000));

    broker.Kill();
    ASSERT_TRUE(WaitFor([&] { return !c.Offlines.empty(); }, 5000));
    EXPECT_FALSE(c.Offlines[0]);
    ASSERT_TRUE(broker.Restart());
    ASSERT_TRUE(WaitFor([&] { return c.Onlines == 2 && c.Subscribed(); }, 12000));
    const auto attempts = c.MonTimes("Connecting to");
    ASSERT_EQ(attempts.size(), 2u);
    const std::int64_t delay = attempts[1] - c.OfflineAt[0];
    EXPECT_GE(delay, 5900);
    EXPECT_LE(delay, 7000);

    ASSERT_EQ(pub("second"), 0);
    ASSERT_TRUE(WaitFor([&] { return c.Received.size() >= 2; }, 5000));
    WaitFor([] { return false; }, 300);
    EXPECT_EQ(c.Count("ventaro/k|first|2"), 1);
    EXPECT_EQ(c.Count("ventaro/k|second|2"), 1);
    EXPECT_EQ(c.Received.size(), 2u);
}

// Against mosquitto, which answers every PINGREQ, a client that only receives (as the reading's
// does) sends what it always sent: a PINGREQ each KeepAlive x 750 ms and nothing more, and
// the connection stays. Keep-alive 2 s: pings 1.5, 3, 4.5 and 6 s after the SUBSCRIBE.
TEST(MQTTClientBroker, ReceivingClientPingsAsBeforeAndStays) {
    TMosquittoBroker broker;
    ASSERT_TRUE(broker.Start());
    TLiveClient c(broker.Port());
    c.Topic = "tele/ehz/SENSOR";
    c.Client->SetKeepAlive(2);
    c.Client->Activate(true);
    ASSERT_TRUE(WaitFor([&] { return c.Subscribed(); }, 5000));
    ASSERT_EQ(TMosquittoBroker::Run({"mosquitto_pub", "-p", P(broker.Port()), "-t",
                                     "tele/ehz/SENSOR", "-m", "{\"power_curr\":-5}"}),
              0);
    WaitFor([] { return false; }, 6750 - 200);
    const std::string id = c.Client->ClientID();
    const std::string log = broker.Log();
    std::size_t pings = 0;
    for (std::size_t at = 0;
         (at = log.find("Received PINGREQ from " + id, at)) != std::string::npos; ++at)
        ++pings;
    EXPECT_EQ(pings, 4u) << log;
    EXPECT_EQ(c.Onlines, 1);
    EXPECT_TRUE(c.Offlines.empty());
    EXPECT_EQ(c.Received.size(), 1u);
    EXPECT_EQ(c.MonTimes("Nothing received").size(), 0u);
}

// The link adapter on its own: a connect that cannot start fails at once without events;
// an attempt on a port where nothing listens reports a failed connection, then the close.
TEST(MQTTQtLink, FailedAttemptsAreReportedOnce) {
    struct TRecorder final : TMQTTLinkEvents {
        void LinkSessionConnected(int e) override {
            Calls.push_back("connected " + std::to_string(e != 0));
        }
        void LinkDataAvailable(int) override { Calls.push_back("data"); }
        void LinkSessionClosed(int) override { Calls.push_back("closed"); }
        std::vector<std::string> Calls;
    } rec;
    TQtMQTTLink link;
    link.SetEvents(&rec);
    EXPECT_FALSE(link.Connect("", 1883));
    EXPECT_FALSE(link.Connect("127.0.0.1", 0));
    EXPECT_FALSE(link.Connect("127.0.0.1", 70000));
    TMosquittoBroker broker; // for a port that is free
    ASSERT_TRUE(broker.Start());
    const int port = broker.Port();
    broker.Stop();
    if (link.Connect("127.0.0.1", port)) {
        ASSERT_TRUE(WaitFor([&] { return rec.Calls.size() >= 2; }, 5000));
        WaitFor([] { return false; }, 100);
        EXPECT_EQ(rec.Calls, (std::vector<std::string>{"connected 1", "closed"}));
    } else {
        WaitFor([] { return false; }, 100);
        EXPECT_TRUE(rec.Calls.empty());
    }
    EXPECT_FALSE(link.Connected());
}

// A message handler that runs the event loop, as a dialog does. The peer is a local server
// speaking the broker's part by hand:
//   peer -> client   30 0A 00 03 't' '/' '1' 00 01 'o' 'n' 'e'   PUBLISH QoS 1, ID 1 "one"
//   client -> peer   40 02 00 01                                 PUBACK 1, while "one"'s
//                                                                handler is still inside
//   peer -> client   32 0A ... 00 02 ... "two"                   PUBLISH QoS 1, ID 2, arriving
//                                                                while that handler runs
// After the handler returns, "two" is delivered and acknowledged without further traffic.
TEST(MQTTQtLink, AckLeavesWhileTheMessageHandlerRunsTheEventLoop) {
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    TLiveClient c(server.serverPort());
    QTcpSocket* peer = nullptr;
    std::string fromClient;
    const auto peerGot = [&](const std::string& aBytes) {
        if (peer) fromClient += peer->readAll().toStdString();
        return fromClient.find(aBytes) != std::string::npos;
    };
    const auto publish = [&](std::uint8_t anID, const std::string& aText) {
        const std::string packet =
            std::string("\x32\x0A\x00\x03t/1\x00", 8) + static_cast<char>(anID) + aText;
        peer->write(packet.data(), static_cast<qint64>(packet.size()));
    };
    bool ackSeenInside = false;
    bool twoSentInside = false;
    c.Client->OnMsg = [&](TMQTTClient*, const std::string&, const std::string& msg, TMQTTQOSType,
                          bool) {
        c.Received.push_back(msg);
        if (msg != "one") return;
        QEventLoop loop;
        QTimer::singleShot(3000, &loop, &QEventLoop::quit);
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (!peerGot(std::string("\x40\x02\x00\x01", 4))) return;
            ackSeenInside = true;
            if (!twoSentInside) {
                publish(2, "two");
                twoSentInside = true;
                peer->flush();
                QTimer::singleShot(200, &loop, &QEventLoop::quit); // time for "two" to arrive
            }
        });
        poll.start(5);
        loop.exec();
    };
    c.Client->Activate(true);
    ASSERT_TRUE(WaitFor([&] { return server.hasPendingConnections(); }, 5000));
    peer = server.nextPendingConnection();
    ASSERT_TRUE(WaitFor([&] { return peerGot("MQIsdp"); }, 5000));
    peer->write("\x20\x02\x00\x00", 4); // CONNACK accepted
    ASSERT_TRUE(WaitFor([&] { return c.Onlines == 1; }, 5000));

    publish(1, "one");
    ASSERT_TRUE(WaitFor([&] { return !c.Received.empty(); }, 5000));
    // Only now is the handler of "one" back.
    EXPECT_TRUE(ackSeenInside);
    ASSERT_TRUE(twoSentInside);
    EXPECT_TRUE(WaitFor([&] { return c.Received.size() == 2; }, 2000));
    EXPECT_EQ(c.Received, (std::vector<std::string>{"one", "two"}));
    EXPECT_TRUE(WaitFor([&] { return peerGot(std::string("\x40\x02\x00\x02", 4)); }, 2000));
}
