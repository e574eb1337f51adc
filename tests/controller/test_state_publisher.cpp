// The state publisher on a scripted link: what its destructor leaves behind, and the states it
// skips while the broker takes nothing.
#include "client_harness.h"
#include "controller_fixture.h"
#include "state_publisher.h"

#include <QTest>
#include <gtest/gtest.h>

namespace {

class RecordingLog : public ILog {
  public:
    QStringList lines;
    void Write(TLogPriority, const QString& line) override { lines << line; }
};

// The scripted link with a queue of the test's choosing; its journal notes after each PUBLISH
// whether the client still had callbacks set.
class TPublisherLink : public TScriptedLink {
  public:
    using TScriptedLink::TScriptedLink;
    void Send(const std::uint8_t* aData, std::size_t aLen) override {
        TScriptedLink::Send(aData, aLen);
        if (aLen == 0 || (aData[0] >> 4) != 3) return;
        const bool set = Client->OnOnline || Client->OnOffline || Client->OnMon ||
                         Client->OnFailure || Client->OnEnableChange;
        Journal->push_back(set ? "callbacks set" : "no callbacks");
    }
    std::size_t Unsent() const override { return Queued; }
    const TMQTTClient* Client = nullptr;
    std::size_t Queued = 0;
};

struct TPublisherRig {
    std::shared_ptr<RecordingLog> log = std::make_shared<RecordingLog>();
    TCoreFixture fx{true, log};
    TManualTimers* clock = nullptr;
    TPublisherLink* link = nullptr;
    std::unique_ptr<TControllerLog> ownLog; // a log that may go before the publisher
    std::unique_ptr<TStatePublisher> publisher;

    // Online, with the status, the discovery configs and the first state sent.
    explicit TPublisherRig(bool logOfItsOwn = false, int interval = 1) {
        auto timers = std::make_unique<TManualTimers>();
        clock = timers.get();
        auto l = std::make_unique<TPublisherLink>(*clock);
        link = l.get();
        auto client = std::make_unique<TMQTTClient>(std::move(l), std::move(timers));
        link->Client = client.get();
        clock->AfterTick = [this] { link->RunPending(); };
        fx.f().PublishBroker = QStringLiteral("127.0.0.1");
        fx.f().PublishTopic = QStringLiteral("ventaro");
        fx.f().PublishInterval = interval;
        if (logOfItsOwn) ownLog = std::make_unique<TControllerLog>(fx.f());
        TControllerLog& useLog = ownLog ? *ownLog : fx.host->Log();
        publisher = std::make_unique<TStatePublisher>(
            fx.f(), fx.host->Reasons(), useLog, std::move(client),
            [this]() -> const TRelayMeter& { return fx.host->Meter(); });
        useLog.WatchMqtt(&publisher->Client(), QStringLiteral("MQTT publishing"));
        publisher->Client().Activate(true);
        clock->Advance(100);
        link->Accept();
        link->Deliver(H("20 02 00 00"));
    }
    std::size_t States() const {
        std::size_t n = 0;
        for (const auto& w : link->Writes)
            if (w.Bytes.find("ventaro/state") != std::string::npos) ++n;
        return n;
    }
    bool WaitStates(std::size_t n, int ms) {
        return QTest::qWaitFor([&] { return States() >= n; }, ms);
    }
};

// The log goes first: the publisher still says "offline", and by then none of its client's
// callbacks is left to reach the log.
TEST(StatePublisher, SaysOfflineWithNothingLeftPointingAtTheLog) {
    TPublisherRig r(true);
    ASSERT_TRUE(r.publisher->Client().Online());
    auto journal = r.link->Journal;
    EXPECT_EQ(journal->back(), "callbacks set"); // the first state
    const std::size_t before = journal->size();
    r.ownLog.reset();
    r.publisher.reset();
    // 31 PUBLISH QoS 0 retained, "ventaro/status", "offline"; the DISCONNECT; the close
    EXPECT_EQ(
        std::vector<std::string>(journal->begin() + static_cast<long>(before), journal->end()),
        (std::vector<std::string>{"send 31 17 00 0E 76 65 6E 74 61 72 6F 2F 73 74 61 74 "
                                  "75 73 6F 66 66 6C 69 6E 65",
                                  "no callbacks", "send E0 00", "close"}));
}

// A broker that takes nothing: with more than 64 KiB waiting in the socket no state is sent,
// and the log says so once per stall; once the queue is taken, states go out again.
TEST(StatePublisher, SkipsStatesWhileMoreThan64KiBWait) {
    TPublisherRig r;
    const QString note = QStringLiteral(
        "MQTT publishing: 127.0.0.1:1883 takes no data (65537 bytes waiting), states are "
        "skipped until it does");
    r.link->Queued = 65536; // still taken
    const std::size_t first = r.States();
    ASSERT_TRUE(r.WaitStates(first + 1, 3000));
    for (int stall = 1; stall <= 2; ++stall) {
        SCOPED_TRACE(stall);
        r.link->Queued = 65537;
        const std::size_t before = r.States();
        QTest::qWait(2500); // two ticks, each wanting to send a state
        EXPECT_EQ(r.States(), before);
        EXPECT_EQ(r.log->lines.filter(note).size(), stall)
            << r.log->lines.join(u'\n').toStdString();
        r.link->Queued = 0;
        EXPECT_TRUE(r.WaitStates(before + 1, 3000));
    }
}

// Only a settled state goes out: not a cycle's steps, also when the cycle lets events run for
// longer than a second while the request is under way, and nothing between changes but the
// interval's state.
TEST(StatePublisher, PublishesSettledStatesOnly) {
    TPublisherRig r(false, 60);
    TController& f = r.fx.f();
    r.fx.http->body = R"({"Watt":-1500,"x":0})";
    UseRelays(f);
    const std::size_t first = r.States();
    QTest::qWait(1500);
    EXPECT_EQ(r.States(), first);

    r.fx.onProcessEvents = [] { QTest::qWait(1200); };
    f.PauseBtnClick();
    f.LookUpTimer(); // the first cycle comes at once
    r.fx.onProcessEvents = nullptr;
    ASSERT_TRUE(RelayOn(f.K1s));
    ASSERT_TRUE(r.WaitStates(first + 1, 3000));
    QTest::qWait(1500);
    for (const auto& w : r.link->Writes) {
        if (w.Bytes.find("ventaro/state") == std::string::npos) continue;
        EXPECT_EQ(w.Bytes.find("Daten werden abgeholt"), std::string::npos) << w.Bytes;
    }
    const auto last =
        std::find_if(r.link->Writes.rbegin(), r.link->Writes.rend(), [](const auto& w) {
            return w.Bytes.find("ventaro/state") != std::string::npos;
        });
    ASSERT_NE(last, r.link->Writes.rend());
    EXPECT_NE(last->Bytes.find(R"("relay1":"ON")"), std::string::npos) << last->Bytes;
    EXPECT_NE(last->Bytes.find("Daten empfangen"), std::string::npos) << last->Bytes;
}

} // namespace
