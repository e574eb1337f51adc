// A week of automatic operation in virtual time, for each data source. The window's two
// timers, the MQTT client's three timers, the meter and the faults of the peers all run on one
// virtual clock; after every cycle a reference model of the switching rules says what the
// relays, the surpluses and the lines must show, and the heap must stay flat from the end of
// the first day on.
#include "fakes.h"
#include "https_fixture.h"
#include "soak_broker.h"
#include "soak_support.h"

#include <QFileInfo>
#include <gtest/gtest.h>

namespace {
using namespace soak;

constexpr std::uint64_t kDays = 7;
// Heap growth allowed between the end of day 1 and the end of the run.
constexpr std::size_t kHeapTolerance = 64 * 1024;

const QString kFetchFailed =
    QStringLiteral("Fehler beim Holen der Daten, Internetverbindung prüfen!");

// Samples the heap at the end of every virtual day; day 1 is the warm-up.
class THeapLog {
  public:
    void Sample(std::uint64_t day) {
        FlushPostedEvents();
        const TMemory m = TMemory::Now();
        Days.push_back(m);
        std::printf("[ soak ] day %llu: heap %s, resident %s\n",
                    static_cast<unsigned long long>(day), Kib(m.Heap).c_str(), Kib(m.Rss).c_str());
    }
    // Heap growth from the end of day 1 to the last sample.
    long long Growth() const {
        return static_cast<long long>(Days.back().Heap) - static_cast<long long>(Days.front().Heap);
    }
    std::vector<TMemory> Days;
};

std::string Payload(std::uint64_t t, const std::optional<long long>& watts) {
    const std::string time = "\"Time\":\"day " + std::to_string(t / kDay) + " +" +
                             std::to_string(t % kDay / kSecond) + "s\"";
    if (!watts) return "{" + time + ",\"eHZ\":{\"status\":\"ok\"}}"; // no reading in it
    return "{" + time + ",\"eHZ\":{\"power_in\":12345.6,\"power_curr\":" + std::to_string(*watts) +
           "}}";
}

// Tasmota: the meter publishes every 2 s, the cycle runs every 11 s, the broker drops the
// connection every 2 to 5 hours and stays down for up to 90 s. The client is on a scripted
// broker rather than a real mosquitto: a real broker cannot follow a virtual clock, and a week
// of real keep-alives and 6 s reconnections would take a week.
TEST(Soak, TasmotaWeekMatchesTheRulesAndKeepsTheHeapFlat) {
    UseOneMallocArena();
    const std::string topic = "tele/ehz/SENSOR";
    TVirtualLoop loop;
    auto serial = std::make_shared<TLevelSerial>();
    auto dialog = std::make_shared<TCountingDialog>();
    auto http = std::make_shared<TFakeHttp>();
    auto files = std::make_shared<TTempFiles>();
    TFormServices s;
    s.serial = serial;
    s.dialog = dialog;
    s.http = http;
    s.files = files;
    s.processEvents = [] {};
    s.openUrl = [](const QString&, const std::function<void()>&) {};
    auto brokerOwned = std::make_unique<TScriptedBroker>(loop.Now, topic);
    auto timersOwned = std::make_unique<TVirtualTimers>(loop.Now);
    TScriptedBroker& broker = *brokerOwned;
    TVirtualTimers& timers = *timersOwned;
    s.mqttClientFactory = ClientOn(std::move(brokerOwned), std::move(timersOwned));
    FillRealServices(s);
    TForm1 f(s);
    f.FormShow();
    f.show();

    const TRelayConfig cfg{true, true, true, true, 1000, 100, 2000, 200, 10};
    Configure(f, cfg);
    f.RBTasmota->setChecked(true);
    f.EBroker->SetText(QStringLiteral("broker.local"));
    f.EPort->SetText(QStringLiteral("1883"));
    f.ETopic->SetText(QString::fromStdString(topic));

    TRelayModel model(cfg);
    model.Tasmota = true;
    THousehold house(20261216);
    std::mt19937 faults(7);
    std::optional<long long> lastReading; // what the client last got; nullopt: no key
    bool anyReading = false;
    long long modelCycles = 0, mismatches = 0;
    std::string firstMismatch;
    auto compare = [&](const char* when) {
        std::string d = Differences(f, model, *serial);
        const bool dataIO = anyReading && lastReading.has_value();
        if (f.DataIO != dataIO) d += "DataIO; ";
        if (dataIO && f.Daten.toStdString() != std::to_string(*lastReading)) d += "Daten; ";
        if (d.empty()) return;
        if (mismatches++ == 0)
            firstMismatch = std::string(when) + " at " + std::to_string(loop.Now) + " ms: " + d;
    };

    // Sources in the order they fire when due at the same millisecond.
    loop.Add([&] { return broker.Due(); }, [&] { broker.Fire(); });
    loop.Add([&] { return timers.Due(); }, [&] { timers.Fire(); });
    std::uint64_t nextPublish = 700;
    long long noKeyMessages = 0;
    loop.Add([&]() -> std::optional<std::uint64_t> { return nextPublish; },
             [&] {
                 std::optional<long long> watts =
                     house.GridPower(loop.Now, model.K1Last + model.K2Last);
                 if ((broker.Published + 1) % 600 == 0) { // now and then a status message
                     watts.reset();
                     ++noKeyMessages;
                 }
                 if (broker.Publish(Payload(loop.Now, watts))) {
                     lastReading = watts;
                     anyReading = true;
                     if (watts) model.ReadingArrived();
                 }
                 nextPublish += 2 * kSecond;
             });
    std::uint64_t nextDrop = 3 * kHour;
    std::optional<std::uint64_t> brokerBack;
    loop.Add([&]() -> std::optional<std::uint64_t> { return nextDrop; },
             [&] {
                 broker.Drop();
                 broker.Down = true;
                 brokerBack =
                     loop.Now +
                     std::uniform_int_distribution<std::uint64_t>(0, 90)(faults) * kSecond + 1;
                 nextDrop +=
                     std::uniform_int_distribution<std::uint64_t>(120, 300)(faults) * kMinute;
             });
    loop.Add([&] { return brokerBack; },
             [&] {
                 broker.Down = false;
                 brokerBack.reset();
             });
    TWindowOnLoop window(loop, f, model, compare);
    std::optional<std::uint64_t> nextCycle;
    loop.Add([&] { return nextCycle; },
             [&] {
                 ++modelCycles;
                 if (window.CycleAt != loop.Now && mismatches++ == 0)
                     firstMismatch = "no cycle of the window at " + std::to_string(loop.Now);
                 model.Evaluate(loop.Now, anyReading ? lastReading : std::nullopt,
                                anyReading && lastReading.has_value());
                 compare("cycle");
                 *nextCycle += 11 * kSecond;
             });
    FlushEveryMinute(loop);

    // Start with the meter already publishing.
    loop.RunUntil(5 * kSecond);
    f.PauseBtnClick();
    ASSERT_FALSE(f.Abbruch) << dialog->First.toStdString();
    window.Sync();
    model.Start(loop.Now);
    nextCycle = loop.Now + 25;

    THeapLog heap;
    for (std::uint64_t day = 1; day <= kDays; ++day) {
        loop.RunUntil(day * kDay);
        heap.Sample(day);
    }

    // Stop at the end: relays 1 and 2 off at once, relay 3 after its run-on.
    f.PauseBtnClick();
    model.Stop(loop.Now);
    nextCycle.reset();
    compare("stop");
    loop.RunUntil(loop.Now + kMinute);
    compare("after the run-on");
    EXPECT_FALSE(model.K3);

    std::printf("[ soak ] Tasmota, %llu virtual days: %lld messages published, %lld delivered "
                "(%lld without a reading), %lld cycles, %lld connections, %lld drops, %lld "
                "refused attempts, %lld pings, %llu loop events\n",
                static_cast<unsigned long long>(kDays), broker.Published, broker.Delivered,
                noKeyMessages, modelCycles, broker.Connects, broker.Drops, broker.Refused,
                broker.Pings, static_cast<unsigned long long>(loop.Fired));
    PrintRows(model);
    std::printf("[ soak ] heap growth after day 1: %lld bytes\n", heap.Growth());

    EXPECT_EQ(mismatches, 0) << firstMismatch;
    EXPECT_EQ(window.Cycles, modelCycles);
    EXPECT_GE(modelCycles, static_cast<long long>(kDays * kDay / (11 * kSecond)));
    EXPECT_EQ(dialog->Shown, 0) << dialog->First.toStdString();
    EXPECT_TRUE(http->urls.empty());
    // The week went through every row of the table, and through the faults.
    for (long long rows : model.Rows)
        EXPECT_GE(rows, static_cast<long long>(6 * kDays));
    EXPECT_GE(model.RunOnsEnded, 10);
    EXPECT_GE(broker.Drops, static_cast<long long>(kDays * 4));
    EXPECT_GT(broker.Refused, 0);
    // Every drop was followed by a new session, and each session subscribed once.
    EXPECT_EQ(broker.Connects, broker.Drops + 1);
    EXPECT_EQ(broker.Subscribes, broker.Connects);
    EXPECT_EQ(broker.Unexpected, 0);
    EXPECT_GT(broker.Delivered, broker.Published * 95 / 100);
    EXPECT_LE(heap.Growth(), static_cast<long long>(kHeapTolerance));
    // The rule on values decided as the model at each of the model's decisions.
    EXPECT_GT(model.DecideCompared, 0);
    EXPECT_EQ(model.DecideMismatches, 0) << model.FirstDecideMismatch;
}

// powerfox: a request every 121 s (interval 120, the longest choice) against the real local
// HTTPS server through the program's own libcurl client. Every 3 to 6 hours the service fails
// for 10 to 60 minutes, alternately answering 500 and being gone altogether (the server
// process ends, connections are refused, and a new one comes back at the same address).
TEST(Soak, PowerfoxWeekMatchesTheRulesAndKeepsTheHeapFlat) {
    // The server's answer file is replaced before every request; on tmpfs that costs no
    // flush to disk.
    struct TTmpfs {
        QByteArray Old = qgetenv("TMPDIR");
        TTmpfs() {
            if (QFileInfo(QStringLiteral("/dev/shm")).isWritable()) qputenv("TMPDIR", "/dev/shm");
        }
        ~TTmpfs() { Old.isNull() ? qunsetenv("TMPDIR") : qputenv("TMPDIR", Old); }
    } tmpfs;
    UseOneMallocArena();
    TTestPki pki;
    ASSERT_EQ(pki.Make(), QString());
    auto server = std::make_unique<THttpsServer>();
    ASSERT_EQ(server->Start(pki.Trusted), QString());
    const quint16 port = server->Port();

    TVirtualLoop loop;
    auto serial = std::make_shared<TLevelSerial>();
    auto dialog = std::make_shared<TCountingDialog>();
    auto files = std::make_shared<TTempFiles>();
    TFormServices s;
    s.serial = serial;
    s.dialog = dialog;
    s.files = files;
    s.processEvents = [] {};
    s.openUrl = [](const QString&, const std::function<void()>&) {};
    UseServer(s, *server, pki);
    FillRealServices(s);
    TForm1 f(s); // the real HTTPS client
    f.FormShow();
    f.show();
    const TRelayConfig cfg{true, true, false, true, 800, 50, 1800, 150, 30};
    Configure(f, cfg);
    f.RBPowerfox->setChecked(true);
    f.CBSec->SetItemIndex(f.CBSec->findText(QStringLiteral("120")));
    f.EName->SetText(QStringLiteral("anna@example.org"));
    f.EPasswort->SetText(QStringLiteral("geheim"));

    TRelayModel model(cfg);
    THousehold house(42);
    std::mt19937 faults(11);
    enum { kUp, kFailing, kGone } state = kUp;
    bool nextOutageGone = false;
    std::uint64_t nextOutage = 4 * kHour;
    std::optional<std::uint64_t> outageEnd;
    long long requestsServed = 0, outages500 = 0, outagesGone = 0, failedCycles = 0;
    std::optional<long long> reading;
    long long mismatches = 0, modelCycles = 0;
    std::string firstMismatch;
    auto compare = [&](const char* when) {
        std::string d = Differences(f, model, *serial);
        if (f.DataIO != reading.has_value()) d += "DataIO; ";
        if (f.Daten.toStdString() != (reading ? std::to_string(*reading) : std::string()))
            d += "Daten " + f.Daten.toStdString() + "; ";
        if (f.LStatus->Caption() != (reading ? QStringLiteral("Daten empfangen") : kFetchFailed))
            d += "LStatus; ";
        if (d.empty()) return;
        if (mismatches++ == 0)
            firstMismatch = std::string(when) + " at " + std::to_string(loop.Now) + " ms: " + d;
    };
    auto countRequests = [&] {
        if (server) requestsServed += static_cast<long long>(server->Requests().size());
    };

    loop.Add([&]() -> std::optional<std::uint64_t> { return nextOutage; },
             [&] {
                 if (nextOutageGone) {
                     countRequests();
                     server.reset();
                     state = kGone;
                     ++outagesGone;
                 } else {
                     server->SetAnswer(500, "{\"error\":\"maintenance\"}");
                     state = kFailing;
                     ++outages500;
                 }
                 nextOutageGone = !nextOutageGone;
                 outageEnd = loop.Now +
                             std::uniform_int_distribution<std::uint64_t>(10, 60)(faults) * kMinute;
                 nextOutage =
                     *outageEnd +
                     std::uniform_int_distribution<std::uint64_t>(180, 360)(faults) * kMinute;
             });
    loop.Add([&] { return outageEnd; },
             [&] {
                 if (state == kGone) {
                     server = std::make_unique<THttpsServer>();
                     const QString err = server->Start(pki.Trusted, port);
                     if (!err.isEmpty() && mismatches++ == 0) firstMismatch = err.toStdString();
                 }
                 state = kUp;
                 outageEnd.reset();
             });
    std::optional<std::uint64_t> nextCycle;
    std::uint64_t preparedFor = 0;
    // The meter's present value goes to the service just before the window asks for it.
    loop.Add(
        [&]() -> std::optional<std::uint64_t> {
            if (!nextCycle || preparedFor == *nextCycle) return std::nullopt;
            return *nextCycle - 1;
        },
        [&] {
            preparedFor = *nextCycle;
            reading.reset();
            if (state != kUp) return;
            reading = house.GridPower(loop.Now + 1, model.K1Last + model.K2Last);
            server->SetAnswer(200,
                              QStringLiteral("{\"Outdated\":false,\"Watt\":%1,\"Timestamp\":%2}")
                                  .arg(*reading)
                                  .arg(loop.Now / kSecond)
                                  .toUtf8(),
                              QStringLiteral("sid=%1; Path=/").arg(loop.Now % 7));
        });
    TWindowOnLoop window(loop, f, model, compare);
    loop.Add([&] { return nextCycle; },
             [&] {
                 ++modelCycles;
                 if (window.CycleAt != loop.Now && mismatches++ == 0)
                     firstMismatch = "no cycle of the window at " + std::to_string(loop.Now);
                 if (!reading) ++failedCycles;
                 model.Evaluate(loop.Now, reading, reading.has_value());
                 compare("cycle");
                 *nextCycle += 121 * kSecond;
             });
    FlushEveryMinute(loop);

    loop.RunUntil(5 * kSecond);
    f.PauseBtnClick();
    ASSERT_FALSE(f.Abbruch) << dialog->First.toStdString();
    window.Sync();
    model.Start(loop.Now);
    nextCycle = loop.Now + 25; // the first tick; the meter is read 1 ms before

    THeapLog heap;
    for (std::uint64_t day = 1; day <= kDays; ++day) {
        loop.RunUntil(day * kDay);
        heap.Sample(day);
    }
    countRequests();

    std::printf("[ soak ] powerfox, %llu virtual days: %lld cycles, %lld requests served, %lld "
                "failed readings, %lld outages with 500, %lld with the server gone, %llu loop "
                "events\n",
                static_cast<unsigned long long>(kDays), modelCycles, requestsServed, failedCycles,
                outages500, outagesGone, static_cast<unsigned long long>(loop.Fired));
    PrintRows(model);
    std::printf("[ soak ] heap growth after day 1: %lld bytes\n", heap.Growth());

    EXPECT_EQ(mismatches, 0) << firstMismatch;
    EXPECT_EQ(window.Cycles, modelCycles);
    EXPECT_GE(modelCycles, static_cast<long long>(kDays * kDay / (121 * kSecond)));
    // Every cycle outside the outages reached the server; the 500s were answered too.
    EXPECT_GE(requestsServed, modelCycles - failedCycles);
    EXPECT_EQ(dialog->Shown, 0) << dialog->First.toStdString();
    for (long long rows : model.Rows)
        EXPECT_GE(rows, static_cast<long long>(3 * kDays));
    EXPECT_GE(model.RunOnsEnded, 5);
    EXPECT_GE(outages500 + outagesGone, static_cast<long long>(kDays * 3));
    EXPECT_LE(heap.Growth(), static_cast<long long>(kHeapTolerance));
    // The rule on values decided as the model at each of the model's decisions.
    EXPECT_GT(model.DecideCompared, 0);
    EXPECT_EQ(model.DecideMismatches, 0) << model.FirstDecideMismatch;
}

} // namespace
