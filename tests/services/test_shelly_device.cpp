// The Shelly client against simulated devices of both generations on 127.0.0.1, all on the
// test's own event loop.
#include "qstring_print.h"
#include "shelly_device.h"
#include "shelly_sim.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <utility>
#include <vector>

namespace {
using TFailure = TRelayDevice::TFailure;
// Shared by every test here that logs in with a password.
const QString kPassword = QStringLiteral("Pässwort:42"); // non-ASCII and a colon on purpose

// What a device said, in order.
struct TRecorder {
    // All three connections use the device as context, so they last only as long as the device
    // does.
    explicit TRecorder(TRelayDevice& device) {
        QObject::connect(&device, &TRelayDevice::Reported, &device,
                         [this](bool on) { Reports.push_back(on); });
        QObject::connect(&device, &TRelayDevice::Failed, &device,
                         [this](TFailure why, const QString& detail) {
                             Failures.push_back({why, detail});
                         });
        QObject::connect(&device, &TRelayDevice::DeviceErrors, &device,
                         [this](const QStringList& errors) { Errors.push_back(errors); });
    }
    // Counts reports and failures only. A DeviceErrors emission does not move Await forward.
    size_t Count() const { return Reports.size() + Failures.size(); }
    // Lets the event loop run until n answers in all came.
    bool Await(size_t n, int ms = 5000) const {
        // qWaitFor keeps the event loop turning, so the simulator and the client both make
        // progress. It returns false at the time limit, which the ASSERTs turn into a failed test.
        return QTest::qWaitFor([&] { return Count() >= n; }, ms);
    }
    std::vector<bool> Reports;
    std::vector<std::pair<TFailure, QString>> Failures;
    std::vector<QStringList> Errors;
};

// The request targets in the order the simulator logged them, login retries included.
std::vector<QByteArray> Targets(const TShellySim& sim) {
    std::vector<QByteArray> out;
    for (const auto& r : sim.Log)
        out.push_back(r.Target);
    return out;
}

// How many of the simulator's answers were 401, whether a challenge or a refusal.
size_t Count401(const TShellySim& sim) {
    size_t n = 0;
    for (const auto& r : sim.Log)
        n += r.Status == 401 ? 1 : 0;
    return n;
}

// One full exchange against one simulator setup: generation, users on each side, password and
// digest algorithm.
struct TRoundTrip {
    const char* name;
    int generation;
    QString simUser;
    QString deviceUser;
    QString password;
    QByteArray algorithm; // of the digest challenge; empty: no algorithm parameter
};

// gtest prints a case by its name only.
void PrintTo(const TRoundTrip& c, std::ostream* os) {
    *os << c.name;
}

class ShellyRoundTrip : public ::testing::TestWithParam<TRoundTrip> {};

// Sends on, then off, then reads a change made on the simulator. The answers awaited add up to 1,
// 2 and 3, since each wait counts all answers so far.
TEST_P(ShellyRoundTrip, SwitchesOnAndOffAndTellsAChangeByHand) {
    const TRoundTrip& c = GetParam();
    TShellySim sim(c.generation, 2);
    sim.User = c.simUser;
    sim.Password = c.password;
    sim.DigestAlgorithm = c.algorithm;
    ASSERT_TRUE(sim.Start());
    // Switch 1, so that a client stuck on switch 0 shows.
    TShellyDevice device(sim.Host(), 1, c.deviceUser, c.password);
    TRecorder rec(device);

    // Each Send is awaited before the next, so every request finds the client idle.
    device.Send(true);
    ASSERT_TRUE(rec.Await(1));
    EXPECT_TRUE(sim.Output(1));
    EXPECT_FALSE(sim.Output(0));

    device.Send(false);
    ASSERT_TRUE(rec.Await(2));
    EXPECT_FALSE(sim.Output(1));

    // A change made by hand on the device. Only a Query can reveal it.
    sim.SetOutput(1, true);
    device.Query();
    ASSERT_TRUE(rec.Await(3));
    EXPECT_TRUE(sim.Output(1)); // a Query switches nothing

    EXPECT_EQ(rec.Reports, (std::vector<bool>{true, false, true}));
    EXPECT_TRUE(rec.Failures.empty()) << rec.Failures.front().second.toStdString();
    // The generation is asked for once, and a login goes wrong at most once (the first).
    const auto targets = Targets(sim);
    // Three requests, yet the generation probe appears once: the client keeps what it learned.
    EXPECT_EQ(std::count(targets.begin(), targets.end(), QByteArray("/shelly")), 1);
    EXPECT_LE(Count401(sim), 1u);
}

// Open and password-protected devices of both generations, plus the digest algorithms the
// simulator can name.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShellyRoundTrip,
    ::testing::Values(TRoundTrip{"CurrentOpen", 2, "admin", "admin", "", "SHA-256"},
                      // The configured user is for first-generation devices only.
                      TRoundTrip{"CurrentDigestSha256", 2, "admin", "ops", kPassword, "SHA-256"},
                      TRoundTrip{"CurrentDigestMd5", 2, "admin", "admin", kPassword, "MD5"},
                      TRoundTrip{"CurrentDigestNoAlgorithm", 2, "admin", "admin", kPassword, ""},
                      TRoundTrip{"FirstOpen", 1, "admin", "admin", "", ""},
                      TRoundTrip{"FirstBasic", 1, "ops", "ops", kPassword, ""}),
    [](const auto& p) { return std::string(p.param.name); });

// The exact request targets of each generation for one Send(true) and one Query on switch 2.
TEST(ShellyDevice, RequestsOfBothGenerationsLookLikeTheDevicesWantThem) {
    TShellySim current(2, 3);
    TShellySim first(1, 3);
    ASSERT_TRUE(current.Start());
    ASSERT_TRUE(first.Start());
    TShellyDevice a(current.Host(), 2);
    TShellyDevice b(first.Host(), 2);
    TRecorder recA(a), recB(b);
    a.Send(true);
    b.Send(true);
    ASSERT_TRUE(recA.Await(1));
    ASSERT_TRUE(recB.Await(1));
    a.Query();
    b.Query();
    ASSERT_TRUE(recA.Await(2));
    ASSERT_TRUE(recB.Await(2));
    // The current generation answers a Set with a separate GetStatus, so a Send costs two requests
    // and a Query one. The first generation's turn=on answer is taken as the report itself, so
    // each call costs one request.
    EXPECT_EQ(Targets(current), (std::vector<QByteArray>{"/shelly", "/rpc/Switch.Set?id=2&on=true",
                                                         "/rpc/Switch.GetStatus?id=2",
                                                         "/rpc/Switch.GetStatus?id=2"}));
    EXPECT_EQ(Targets(first), (std::vector<QByteArray>{"/shelly", "/relay/2?turn=on", "/relay/2"}));
}

// Against a current-generation device with a password, one challenge serves several requests. A
// nonce the simulator has expired costs one more 401 and no failure.
TEST(ShellyDevice, TheDigestChallengeIsKeptAndAnExpiredNonceIsAnsweredOnceMore) {
    TShellySim sim(2);
    sim.Password = kPassword;
    ASSERT_TRUE(sim.Start());
    TShellyDevice device(sim.Host(), 0, QStringLiteral("admin"), kPassword);
    TRecorder rec(device);
    device.Send(true);
    ASSERT_TRUE(rec.Await(1));
    device.Send(false);
    ASSERT_TRUE(rec.Await(2));
    // One 401 for the first Set; the next requests carry the login with nc counting up
    // (the simulator refuses a repeated nc).
    EXPECT_EQ(Count401(sim), 1u);
    EXPECT_EQ(sim.Log.back().Status, 200);

    sim.ExpireNonces();
    device.Send(true);
    ASSERT_TRUE(rec.Await(3));
    // The second 401 is the answer to the expired nonce; the retried request then succeeds.
    EXPECT_EQ(Count401(sim), 2u);
    EXPECT_EQ(rec.Reports, (std::vector<bool>{true, false, true}));
    EXPECT_TRUE(sim.Output(0));
}

// A device whose password the client gets wrong or leaves empty.
struct TLoginCase {
    const char* name;
    int generation;
    QString devicePassword;
};

void PrintTo(const TLoginCase& c, std::ostream* os) {
    *os << c.name;
}

class ShellyLogin : public ::testing::TestWithParam<TLoginCase> {};

// A refused login ends in one Login failure, switches nothing and is not retried.
TEST_P(ShellyLogin, ARefusedLoginSwitchesNothingAndIsNamed) {
    const TLoginCase& c = GetParam();
    TShellySim sim(c.generation);
    sim.Password = QStringLiteral("richtig");
    ASSERT_TRUE(sim.Start());
    TShellyDevice device(sim.Host(), 0, QStringLiteral("admin"), c.devicePassword);
    TRecorder rec(device);
    device.Send(true);
    ASSERT_TRUE(rec.Await(1));
    ASSERT_EQ(rec.Failures.size(), 1u);
    EXPECT_EQ(rec.Failures[0].first, TFailure::Login);
    // Skipped for an empty password, since every string contains the empty string.
    if (!c.devicePassword.isEmpty()) {
        EXPECT_FALSE(rec.Failures[0].second.contains(c.devicePassword));
    }
    EXPECT_TRUE(rec.Reports.empty());
    EXPECT_FALSE(sim.Output(0));
    // Nothing more comes later either (no retry loop).
    QTest::qWait(200);
    EXPECT_EQ(rec.Count(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, ShellyLogin,
                         ::testing::Values(TLoginCase{"CurrentWrongPassword", 2, "falsch"},
                                           TLoginCase{"CurrentNoPassword", 2, ""},
                                           TLoginCase{"FirstWrongPassword", 1, "falsch"},
                                           TLoginCase{"FirstNoPassword", 1, ""}),
                         [](const auto& p) { return std::string(p.param.name); });

// A device that takes requests and never answers ends in NoAnswer after the 2000 ms limit. A 100
// ms timer keeps ticking meanwhile, so the wait blocks nothing.
TEST(ShellyDevice, ASilentDeviceEndsInNoAnswerWhileTheLoopKeepsRunning) {
    TShellySim sim(2);
    sim.Silent = true;
    ASSERT_TRUE(sim.Start());
    TShellyDevice device(sim.Host(), 0, QStringLiteral("admin"), {}, 2000);
    TRecorder rec(device);
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, &ticker, [&] { ++ticks; });
    ticker.start(100);
    device.Send(true);
    ASSERT_TRUE(rec.Await(1, 10000));
    ASSERT_EQ(rec.Failures.size(), 1u);
    EXPECT_EQ(rec.Failures[0].first, TFailure::NoAnswer);
    // At least 10 ticks of 100 ms show that the loop ran for at least a second while the request
    // hung.
    EXPECT_GE(ticks, 10);
    EXPECT_FALSE(sim.Log.empty()); // the request reached the device
}

// A closed port refuses the connection. The failure must come from that refusal: the 600000 ms
// limit is far beyond the 20 s the test waits.
TEST(ShellyDevice, ARefusedConnectionEndsInNoAnswerWithoutWaitingForTheLimit) {
    const quint16 port = ShellyClosedPort();
    ASSERT_NE(port, 0);
    TShellyDevice device(QStringLiteral("127.0.0.1:%1").arg(port), 0, QStringLiteral("admin"), {},
                         600000);
    TRecorder rec(device);
    device.Query();
    ASSERT_TRUE(rec.Await(1, 20000));
    ASSERT_EQ(rec.Failures.size(), 1u);
    EXPECT_EQ(rec.Failures[0].first, TFailure::NoAnswer);
}

// WaitForAnswer returns true at once when nothing is in flight. It returns true when the answer
// arrives and false when its time runs out first.
TEST(ShellyDevice, WaitForAnswer) {
    TShellySim sim(1);
    ASSERT_TRUE(sim.Start());
    TShellyDevice device(sim.Host());
    TRecorder rec(device);
    EXPECT_TRUE(device.WaitForAnswer(0)); // nothing in flight
    device.Send(true);
    // Right after Send, nothing is recorded yet: the answer needs the event loop.
    EXPECT_EQ(rec.Count(), 0u); // the answer comes from the event loop, not from Send
    EXPECT_TRUE(device.WaitForAnswer(5000));
    EXPECT_EQ(rec.Reports, (std::vector<bool>{true}));

    sim.Silent = true;
    device.Send(false);
    // After 300 ms of silence the wait gives up. No failure has been emitted yet, so the count is
    // still 1.
    EXPECT_FALSE(device.WaitForAnswer(300));
    EXPECT_EQ(rec.Count(), 1u);
}

// Four Sends in a row while the first is in flight. The first goes out at once; the three later
// ones collapse into the last wish, true, which is sent after the first finishes.
TEST(ShellyDevice, SendsWhileOneIsInFlightLeaveOnlyTheLatest) {
    TShellySim sim(2);
    ASSERT_TRUE(sim.Start());
    TShellyDevice device(sim.Host());
    TRecorder rec(device);
    device.Send(true);
    device.Send(false);
    device.Send(false);
    device.Send(true);
    ASSERT_TRUE(device.WaitForAnswer(5000));
    // The first goes at once, then only the last one wanted.
    EXPECT_EQ(Targets(sim),
              (std::vector<QByteArray>{"/shelly", "/rpc/Switch.Set?id=0&on=true",
                                       "/rpc/Switch.GetStatus?id=0", "/rpc/Switch.Set?id=0&on=true",
                                       "/rpc/Switch.GetStatus?id=0"}));
    // One report per Set actually sent, both true.
    EXPECT_EQ(rec.Reports, (std::vector<bool>{true, true}));
    EXPECT_TRUE(sim.Output(0));
}

// One address, one device replaced by another. The failure when the first disappears keeps the
// learned generation, and the new device's 404 to the old-style request makes the client probe
// again.
TEST(ShellyDevice, ASwappedDeviceIsRecognisedAfterAFailure) {
    auto sim = std::make_unique<TShellySim>(1);
    ASSERT_TRUE(sim->Start());
    // Kept so the replacement can listen at the same address.
    const quint16 port = sim->Port();
    TShellyDevice device(sim->Host());
    TRecorder rec(device);
    device.Send(true);
    ASSERT_TRUE(rec.Await(1));

    sim.reset(); // unplugged
    device.Send(true);
    ASSERT_TRUE(rec.Await(2));
    ASSERT_EQ(rec.Failures.size(), 1u);
    EXPECT_EQ(rec.Failures[0].first, TFailure::NoAnswer);

    // The generation outlives the failure; the new device's 404 makes it ask again.
    sim = std::make_unique<TShellySim>(2);
    ASSERT_TRUE(sim->Start(port));
    device.Send(true);
    ASSERT_TRUE(rec.Await(3));
    EXPECT_EQ(rec.Reports, (std::vector<bool>{true, true}));
    // Worked trace on the new device: the old first-generation request, a 404, the probe, then Set
    // and GetStatus of the current generation.
    EXPECT_EQ(Targets(*sim), (std::vector<QByteArray>{"/relay/0?turn=on", "/shelly",
                                                      "/rpc/Switch.Set?id=0&on=true",
                                                      "/rpc/Switch.GetStatus?id=0"}));
}

// One way of framing the answer body, plus padding to make it long.
struct TFramingCase {
    const char* name;
    TShellySim::TFraming framing;
    qsizetype padding;
    bool reported; // otherwise BadAnswer
};

void PrintTo(const TFramingCase& c, std::ostream* os) {
    *os << c.name;
}

class ShellyFraming : public ::testing::TestWithParam<TFramingCase> {};

// Both generations, each framing, three body sizes. A body under the cap is read whole and
// reported; a longer one ends in BadAnswer.
TEST_P(ShellyFraming, BodiesOfEveryFramingAreReadUpToTheCap) {
    const TFramingCase& c = GetParam();
    for (int generation : {1, 2}) {
        SCOPED_TRACE(generation);
        TShellySim sim(generation);
        sim.Framing = c.framing;
        sim.Padding = c.padding;
        // With the output on, a report of true shows the body was read to its end.
        sim.SetOutput(0, true);
        ASSERT_TRUE(sim.Start());
        TShellyDevice device(sim.Host());
        TRecorder rec(device);
        device.Query();
        ASSERT_TRUE(rec.Await(1));
        if (c.reported) {
            EXPECT_EQ(rec.Reports, (std::vector<bool>{true}));
        } else {
            ASSERT_EQ(rec.Failures.size(), 1u);
            EXPECT_EQ(rec.Failures[0].first, TFailure::BadAnswer);
        }
    }
}

// The longest answer of the simulator is well under 1 KiB before its padding.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShellyFraming,
    ::testing::Values(TFramingCase{"Length", TShellySim::frLength, 0, true},
                      TFramingCase{"Chunked", TShellySim::frChunked, 0, true},
                      TFramingCase{"UntilClose", TShellySim::frClose, 0, true},
                      TFramingCase{"LengthNearCap", TShellySim::frLength, 63 * 1024, true},
                      TFramingCase{"ChunkedNearCap", TShellySim::frChunked, 63 * 1024, true},
                      TFramingCase{"UntilCloseNearCap", TShellySim::frClose, 63 * 1024, true},
                      TFramingCase{"LengthOverCap", TShellySim::frLength, 64 * 1024, false},
                      TFramingCase{"ChunkedOverCap", TShellySim::frChunked, 64 * 1024, false},
                      TFramingCase{"UntilCloseOverCap", TShellySim::frClose, 64 * 1024, false}),
    [](const auto& p) { return std::string(p.param.name); });

// One request answered from a table with a status and body the client must refuse.
struct TBadCase {
    const char* name;
    int generation;
    QByteArray target; // answered from the table below instead of by the simulator
    int status;
    QByteArray body;
};

void PrintTo(const TBadCase& c, std::ostream* os) {
    *os << c.name;
}

class ShellyBadAnswer : public ::testing::TestWithParam<TBadCase> {};

// A malformed or refused answer gives one BadAnswer failure and no report.
TEST_P(ShellyBadAnswer, IsNamedAndReportsNothing) {
    const TBadCase& c = GetParam();
    TShellySim sim(c.generation);
    // Canned answers this target with the given status and body instead of the simulator's own.
    sim.Canned[c.target] = {c.status, c.body};
    ASSERT_TRUE(sim.Start());
    TShellyDevice device(sim.Host());
    TRecorder rec(device);
    device.Send(true);
    ASSERT_TRUE(rec.Await(1));
    EXPECT_TRUE(rec.Reports.empty());
    ASSERT_EQ(rec.Failures.size(), 1u);
    EXPECT_EQ(rec.Failures[0].first, TFailure::BadAnswer);
}

// A status without output, an output that is no boolean, a Set refused with 500, a relay answer
// without ison, a body that is no JSON, and a probe answered with HTML.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShellyBadAnswer,
    ::testing::Values(
        TBadCase{"StatusWithoutOutput", 2, "/rpc/Switch.GetStatus?id=0", 200, R"({"id":0})"},
        TBadCase{"OutputNotABool", 2, "/rpc/Switch.GetStatus?id=0", 200, R"({"output":"on"})"},
        TBadCase{"SetRefused", 2, "/rpc/Switch.Set?id=0&on=true", 500,
                 R"({"code":-103,"message":"Invalid argument 'on'!"})"},
        TBadCase{"RelayWithoutIson", 1, "/relay/0?turn=on", 200, R"({"has_timer":false})"},
        TBadCase{"RelayNotJson", 1, "/relay/0?turn=on", 200, "ok"},
        TBadCase{"ProbeNotJson", 2, "/shelly", 200, "<html></html>"}),
    [](const auto& p) { return std::string(p.param.name); });

// A switch number the device lacks, found either by the client itself or from the device's error
// answer.
struct TNoSwitchCase {
    const char* name;
    int generation;
    int switchId;
    QByteArray target; // answered from the table below instead of by the simulator, if set
    int status;
    QByteArray body;
};

void PrintTo(const TNoSwitchCase& c, std::ostream* os) {
    *os << c.name;
}

class ShellyNoSwitch : public ::testing::TestWithParam<TNoSwitchCase> {};

// A missing switch ends in NoSwitch with its number in the detail, for example "has no switch 4",
// and nothing is switched.
TEST_P(ShellyNoSwitch, IsNamedWithItsNumber) {
    const TNoSwitchCase& c = GetParam();
    TShellySim sim(c.generation, 1);
    // The table is used only in the cases that name a target.
    if (!c.target.isEmpty()) sim.Canned[c.target] = {c.status, c.body};
    ASSERT_TRUE(sim.Start());
    TShellyDevice device(sim.Host(), c.switchId);
    TRecorder rec(device);
    device.Send(true);
    ASSERT_TRUE(rec.Await(1));
    EXPECT_TRUE(rec.Reports.empty());
    ASSERT_EQ(rec.Failures.size(), 1u);
    EXPECT_EQ(rec.Failures[0].first, TFailure::NoSwitch);
    EXPECT_TRUE(rec.Failures[0].second.contains(QStringLiteral("has no switch %1").arg(c.switchId)))
        << rec.Failures[0].second.toStdString();
    EXPECT_FALSE(sim.Output(0));
}

// Switch 4 on a simulator built with 1, and the device's own answers for switch 0: error -105 to a
// Set, and a 404 from a relay.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShellyNoSwitch,
    ::testing::Values(
        TNoSwitchCase{"CurrentSwitchMissing", 2, 4, {}, 0, {}},
        TNoSwitchCase{"FirstSwitchMissing", 1, 4, {}, 0, {}},
        TNoSwitchCase{"CurrentSetNotFound", 2, 0, "/rpc/Switch.Set?id=0&on=true", 500,
                      R"({"code":-105,"message":"Argument 'id', value 0 not found!"})"},
        TNoSwitchCase{"FirstRelayNotFound", 1, 0, "/relay/0?turn=on", 404, "Not Found"}),
    [](const auto& p) { return std::string(p.param.name); });

// Describe keeps the host exactly as given, port included.
TEST(ShellyDevice, DescribeNamesHostAndSwitch) {
    EXPECT_EQ(TShellyDevice(QStringLiteral("192.168.1.20"), 0).Describe(),
              QStringLiteral("Shelly 192.168.1.20 switch 0"));
    EXPECT_EQ(TShellyDevice(QStringLiteral("plug.local:8080"), 2).Describe(),
              QStringLiteral("Shelly plug.local:8080 switch 2"));
}
// How many logged answers had the given status.
size_t CountStatus(const TShellySim& sim, int status) {
    return static_cast<size_t>(std::count_if(
        sim.Log.begin(), sim.Log.end(), [status](const auto& r) { return r.Status == status; }));
}

// A device that answers 429 a set number of times before it serves again.
struct TBusyCase {
    const char* name;
    int generation;
    QString password;
    int busy; // requests the simulator answers 429 before it serves again
    bool reported;
};

void PrintTo(const TBusyCase& c, std::ostream* os) {
    *os << c.name;
}

class ShellyBusy : public ::testing::TestWithParam<TBusyCase> {};

// 429 answers are retried with the same request up to kMaxBusyRetries times. Beyond that the
// client gives up with NoAnswer and names the 429.
TEST_P(ShellyBusy, A429IsTriedAgainAFewTimes) {
    const TBusyCase& c = GetParam();
    TShellySim sim(c.generation);
    sim.Password = c.password;
    sim.Busy = c.busy;
    ASSERT_TRUE(sim.Start());
    TShellyDevice device(sim.Host(), 0, QStringLiteral("admin"), c.password);
    TRecorder rec(device);
    device.Send(true);
    ASSERT_TRUE(rec.Await(1));
    // Every 429 is followed by the very same request.
    for (size_t i = 0; i + 1 < sim.Log.size(); ++i)
        if (sim.Log[i].Status == 429) {
            EXPECT_EQ(sim.Log[i + 1].Target, sim.Log[i].Target);
        }
    if (c.reported) {
        EXPECT_EQ(rec.Reports, (std::vector<bool>{true}));
        EXPECT_TRUE(rec.Failures.empty()) << rec.Failures.front().second.toStdString();
        EXPECT_EQ(CountStatus(sim, 429), static_cast<size_t>(c.busy));
        EXPECT_TRUE(sim.Output(0));
    } else {
        ASSERT_EQ(rec.Failures.size(), 1u);
        EXPECT_EQ(rec.Failures[0].first, TFailure::NoAnswer);
        EXPECT_TRUE(rec.Failures[0].second.contains(QStringLiteral("429")));
        // Fifty 429s outlast the retries, so the probe itself never gets through. The log holds
        // just the first probe and its kMaxBusyRetries repeats.
        EXPECT_EQ(sim.Log.size(), static_cast<size_t>(1 + TShellyDevice::kMaxBusyRetries));
        EXPECT_FALSE(sim.Output(0));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShellyBusy,
    ::testing::Values(TBusyCase{"CurrentOnce", 2, "", 1, true},
                      // The retries carry a fresh nonce count: the simulator refuses a repeat.
                      TBusyCase{"CurrentDigestThrice", 2, kPassword, 3, true},
                      TBusyCase{"FirstBasicTwice", 1, kPassword, 2, true},
                      TBusyCase{"CurrentStaysBusy", 2, "", 50, false}),
    [](const auto& p) { return std::string(p.param.name); });

// How the device breaks after the first good exchange: it stops answering, refuses the connection,
// or answers with garbage.
enum class TBreak { Silence, Refusal, Garbage };

// A way of breaking and the failure it must give.
struct TKeepCase {
    const char* name;
    TBreak how;
    TFailure failure;
};

void PrintTo(const TKeepCase& c, std::ostream* os) {
    *os << c.name;
}

class ShellyKeeps : public ::testing::TestWithParam<TKeepCase> {};

// After one failure of each kind, the next Send needs neither a new probe nor a new login
// challenge.
TEST_P(ShellyKeeps, GenerationAndChallengeOutliveAFailure) {
    const TKeepCase& c = GetParam();
    TShellySim sim(2);
    sim.Password = kPassword;
    ASSERT_TRUE(sim.Start());
    const quint16 port = sim.Port();
    // The 500 ms limit keeps the silent case short.
    TShellyDevice device(sim.Host(), 0, QStringLiteral("admin"), kPassword, 500);
    TRecorder rec(device);
    device.Send(true);
    ASSERT_TRUE(rec.Await(1));

    const QByteArray status = "/rpc/Switch.GetStatus?id=0";
    switch (c.how) {
    case TBreak::Silence:
        sim.Silent = true;
        break;
    case TBreak::Refusal:
        sim.Stop();
        break;
    case TBreak::Garbage:
        sim.Canned[status] = {200, "<html></html>"};
        break;
    }
    device.Query();
    ASSERT_TRUE(rec.Await(2));
    ASSERT_EQ(rec.Failures.size(), 1u);
    EXPECT_EQ(rec.Failures[0].first, c.failure);

    sim.Silent = false;
    sim.Canned.clear();
    // Only the refusal case stopped the server, so only that case restarts it, on the same port.
    if (c.how == TBreak::Refusal) {
        ASSERT_TRUE(sim.Start(port));
    }
    device.Send(false);
    ASSERT_TRUE(rec.Await(3));
    EXPECT_EQ(rec.Reports, (std::vector<bool>{true, false}));
    const auto targets = Targets(sim);
    // One probe over three requests and a failure: the learned generation survived.
    EXPECT_EQ(std::count(targets.begin(), targets.end(), QByteArray("/shelly")), 1);
    EXPECT_EQ(Count401(sim), 1u); // the nonce of the first login still serves
    EXPECT_FALSE(sim.Output(0));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShellyKeeps,
    ::testing::Values(TKeepCase{"TimeOut", TBreak::Silence, TFailure::NoAnswer},
                      TKeepCase{"Refused", TBreak::Refusal, TFailure::NoAnswer},
                      TKeepCase{"BadAnswer", TBreak::Garbage, TFailure::BadAnswer}),
    [](const auto& p) { return std::string(p.param.name); });

// How long the simulator lets a nonce live and how many logins it calls stale.
struct TStaleCase {
    const char* name;
    int nonceMaxUses;
    int staleLogins;
    bool aged; // the first nonce grows too old after the first Send
    bool reported;
};

void PrintTo(const TStaleCase& c, std::ostream* os) {
    *os << c.name;
}

class ShellyStale : public ::testing::TestWithParam<TStaleCase> {};

// A nonce the device calls stale is renewed through a new challenge alone, never a second probe. A
// device that calls every nonce stale gets a bounded number of tries.
TEST_P(ShellyStale, AStaleNonceIsRenewedWithoutAskingTheGenerationAgain) {
    const TStaleCase& c = GetParam();
    TShellySim sim(2);
    sim.Password = kPassword;
    sim.NonceMaxUses = c.nonceMaxUses;
    sim.StaleLogins = c.staleLogins;
    ASSERT_TRUE(sim.Start());
    TShellyDevice device(sim.Host(), 0, QStringLiteral("admin"), kPassword);
    TRecorder rec(device);
    device.Send(true);
    ASSERT_TRUE(rec.Await(1));
    // Only the "Aged" case makes the first nonce too old between the two Sends.
    if (c.aged) sim.AgeNonces();
    device.Send(false);
    ASSERT_TRUE(rec.Await(2));
    const auto targets = Targets(sim);
    EXPECT_EQ(std::count(targets.begin(), targets.end(), QByteArray("/shelly")), 1);
    if (c.reported) {
        EXPECT_EQ(rec.Reports, (std::vector<bool>{true, false}));
        EXPECT_TRUE(rec.Failures.empty()) << rec.Failures.front().second.toStdString();
        // At least the first challenge plus one renewal.
        EXPECT_GE(Count401(sim), 2u);
    } else {
        // A device that calls every nonce stale gets a few rounds, not an endless loop.
        EXPECT_TRUE(rec.Reports.empty());
        // With StaleForever both Sends fail; the first fails with Login.
        ASSERT_EQ(rec.Failures.size(), 2u);
        EXPECT_EQ(rec.Failures[0].first, TFailure::Login);
        // Six 401s at most over both Sends bounds the renewals per request.
        EXPECT_LE(Count401(sim), 6u);
        EXPECT_FALSE(sim.Output(0));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ShellyStale,
                         ::testing::Values(TStaleCase{"UsedUp", 1, 0, false, true},
                                           TStaleCase{"UsedUpAfterTwo", 2, 0, false, true},
                                           TStaleCase{"Aged", 0, 0, true, true},
                                           TStaleCase{"StaleAtOnce", 0, 1, false, true},
                                           TStaleCase{"StaleForever", 0, 1000, false, false}),
                         [](const auto& p) { return std::string(p.param.name); });

// The simulator's delay on every answer against the client's limit.
struct TSlowCase {
    const char* name;
    int delayMs;   // of every answer of the simulator
    int limitMs;   // of the device
    bool reported; // otherwise NoAnswer
};

void PrintTo(const TSlowCase& c, std::ostream* os) {
    *os << c.name;
}

class ShellySlow : public ::testing::TestWithParam<TSlowCase> {};

// Probe, 401, Set and status take four answers: the limit holds for each, not for all.
TEST_P(ShellySlow, TheLimitHoldsForEachRequest) {
    const TSlowCase& c = GetParam();
    TShellySim sim(2);
    sim.Password = kPassword;
    sim.DelayMs = c.delayMs;
    ASSERT_TRUE(sim.Start());
    TShellyDevice device(sim.Host(), 0, QStringLiteral("admin"), kPassword, c.limitMs);
    TRecorder rec(device);
    device.Send(true);
    ASSERT_TRUE(rec.Await(1, 10000));
    if (c.reported) {
        EXPECT_EQ(rec.Reports, (std::vector<bool>{true}));
        // The four answers: probe, 401, Set and GetStatus.
        EXPECT_EQ(sim.Log.size(), 4u);
    } else {
        ASSERT_EQ(rec.Failures.size(), 1u);
        EXPECT_EQ(rec.Failures[0].first, TFailure::NoAnswer);
    }
}

// 4 × 250 ms = 1000 ms exceeds the 600 ms limit, yet it is reported because each answer takes 250
// ms. A single 900 ms answer exceeds a 300 ms limit.
INSTANTIATE_TEST_SUITE_P(Cases, ShellySlow,
                         ::testing::Values(TSlowCase{"ChainLongerThanTheLimit", 250, 600, true},
                                           TSlowCase{"OneAnswerTooSlow", 900, 300, false}),
                         [](const auto& p) { return std::string(p.param.name); });

// The protection the simulator raises, and the names the device is expected to pass on.
struct TProtectionCase {
    const char* name;
    int generation;
    QStringList set;  // what the simulator's protection names
    QStringList told; // what the device tells
};

void PrintTo(const TProtectionCase& c, std::ostream* os) {
    *os << c.name;
}

class ShellyProtection : public ::testing::TestWithParam<TProtectionCase> {};

// A tripped protection is reported as a list once, however many answers carry it. Its end is
// reported once, as an empty list.
TEST_P(ShellyProtection, IsToldWhenItComesAndOnceWhenItEnds) {
    const TProtectionCase& c = GetParam();
    TShellySim sim(c.generation);
    ASSERT_TRUE(sim.Start());
    TShellyDevice device(sim.Host());
    TRecorder rec(device);
    device.Send(true);
    ASSERT_TRUE(rec.Await(1));
    EXPECT_TRUE(rec.Errors.empty());

    // From here on the simulator keeps output 0 off.
    sim.SetErrors(0, c.set); // trips: the device switches itself off
    device.Query();
    ASSERT_TRUE(rec.Await(2));
    device.Send(true); // refused by the device while it stands; told once only
    ASSERT_TRUE(rec.Await(3));
    // Two answers carried the protection, yet one list was emitted.
    EXPECT_EQ(rec.Errors, (std::vector<QStringList>{c.told}));
    EXPECT_FALSE(sim.Output(0));

    sim.SetErrors(0, {});
    device.Query();
    ASSERT_TRUE(rec.Await(4));
    device.Query();
    ASSERT_TRUE(rec.Await(5));
    EXPECT_EQ(rec.Errors, (std::vector<QStringList>{c.told, {}}));
    // Worked sequence: on from the first Send, then off for the Query after the trip, the refused
    // Send and both Queries after the clear.
    EXPECT_EQ(rec.Reports, (std::vector<bool>{true, false, false, false, false}));
    EXPECT_TRUE(rec.Failures.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShellyProtection,
    ::testing::Values(
        TProtectionCase{"CurrentOverpower", 2, {"overpower"}, {"overpower"}},
        TProtectionCase{"CurrentTwo", 2, {"overtemp", "overvoltage"}, {"overtemp", "overvoltage"}},
        TProtectionCase{"FirstOverpower", 1, {"overpower"}, {"overpower"}},
        TProtectionCase{"FirstOvertemperature", 1, {"overtemp"}, {"overtemp"}}),
    [](const auto& p) { return std::string(p.param.name); });

// The password of the first-generation device that later takes over the address.
struct TUnaskedCase {
    const char* name;
    QString password; // of the first-generation device found at the address later
    bool reported;    // otherwise Login
};

void PrintTo(const TUnaskedCase& c, std::ostream* os) {
    *os << c.name;
}

class ShellyUnasked : public ::testing::TestWithParam<TUnaskedCase> {};

// After a digest login to a current-generation device, another device at the address that asks for
// Basic gets no credentials. From the new probe on, no request carries any Authorization.
TEST_P(ShellyUnasked, NoBasicLoginWhereDigestWasAsked) {
    const TUnaskedCase& c = GetParam();
    auto sim = std::make_unique<TShellySim>(2);
    sim->Password = kPassword;
    ASSERT_TRUE(sim->Start());
    const quint16 port = sim->Port();
    TShellyDevice device(sim->Host(), 0, QStringLiteral("admin"), kPassword);
    TRecorder rec(device);
    device.Send(true);
    ASSERT_TRUE(rec.Await(1));
    sim.reset();
    device.Send(true);
    ASSERT_TRUE(rec.Await(2));

    // Something else answers at the address: /shelly without "gen", and a 404 for the RPC.
    sim = std::make_unique<TShellySim>(1);
    sim->Password = c.password;
    // The RPC target gets a 404, which sends the client back to the probe.
    sim->Canned["/rpc/Switch.Set?id=0&on=true"] = {404, "Not Found"};
    ASSERT_TRUE(sim->Start(port));
    device.Send(true);
    ASSERT_TRUE(rec.Await(3));
    const auto targets = Targets(*sim);
    const auto probe = std::find(targets.begin(), targets.end(), QByteArray("/shelly"));
    ASSERT_NE(probe, targets.end());
    // Each request from the probe on is checked by its position in the log.
    for (auto it = probe; it != targets.end(); ++it) {
        const auto& r = sim->Log[static_cast<size_t>(it - targets.begin())];
        EXPECT_TRUE(r.Authorization.isEmpty()) << r.Target.toStdString();
    }
    for (const auto& r : sim->Log)
        EXPECT_FALSE(r.Authorization.startsWith("Basic")) << r.Target.toStdString();
    // The open device answers without a login; the one that wants Basic ends the third Send in the
    // second failure, Login.
    if (c.reported) {
        EXPECT_EQ(rec.Reports, (std::vector<bool>{true, true}));
    } else {
        ASSERT_EQ(rec.Failures.size(), 2u);
        EXPECT_EQ(rec.Failures[1].first, TFailure::Login);
        EXPECT_FALSE(sim->Output(0));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ShellyUnasked,
                         ::testing::Values(TUnaskedCase{"OpenDevice", "", true},
                                           TUnaskedCase{"AsksForBasic", kPassword, false}),
                         [](const auto& p) { return std::string(p.param.name); });

// A digest challenge carrying a control character.
struct TChallengeCase {
    const char* name;
    QByteArray challenge;
};

void PrintTo(const TChallengeCase& c, std::ostream* os) {
    *os << c.name;
}

class ShellyBadChallenge : public ::testing::TestWithParam<TChallengeCase> {};

// The challenge is refused with Login and no request sends credentials. The detail holds no
// control character (below 0x20 or 0x7f), so the failure text stays one printable line.
TEST_P(ShellyBadChallenge, IsRefusedAndNeverEchoed) {
    const TChallengeCase& c = GetParam();
    TShellySim sim(2);
    sim.Password = kPassword;
    sim.Challenge = c.challenge;
    ASSERT_TRUE(sim.Start());
    TShellyDevice device(sim.Host(), 0, QStringLiteral("admin"), kPassword);
    TRecorder rec(device);
    device.Send(true);
    ASSERT_TRUE(rec.Await(1));
    ASSERT_EQ(rec.Failures.size(), 1u);
    EXPECT_EQ(rec.Failures[0].first, TFailure::Login);
    const QString& detail = rec.Failures[0].second;
    EXPECT_TRUE(std::none_of(detail.begin(), detail.end(),
                             [](QChar ch) { return ch.unicode() < 0x20 || ch.unicode() == 0x7f; }));
    for (const auto& r : sim.Log)
        EXPECT_TRUE(r.Authorization.isEmpty()) << r.Target.toStdString();
    EXPECT_FALSE(sim.Output(0));
}

// A NUL, a carriage return, an escape, a tab and a delete, each inside a different quoted
// parameter.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShellyBadChallenge,
    ::testing::Values(
        TChallengeCase{"NulInRealm", QByteArray(R"(Digest qop="auth", realm="a)") + '\0' +
                                         R"(b", nonce="1f", algorithm=SHA-256)"},
        TChallengeCase{"CarriageReturnInNonce",
                       "Digest qop=\"auth\", realm=\"r\", nonce=\"1f\\\rX-Evil: 1\", "
                       "algorithm=SHA-256"},
        TChallengeCase{"EscapeInOpaque",
                       "Digest qop=\"auth\", realm=\"r\", nonce=\"1f\", opaque=\"o\x1b[2J\", "
                       "algorithm=SHA-256"},
        TChallengeCase{"TabInRealm", "Digest qop=\"auth\", realm=\"a\tb\", nonce=\"1f\""},
        TChallengeCase{"DeleteInNonce", "Digest qop=\"auth\", realm=\"r\", nonce=\"1\x7f\""}),
    [](const auto& p) { return std::string(p.param.name); });

// A server that answers every request with interim answers, then a real one.
class TInterimServer {
  public:
    // Each connection is answered once the blank line ending the request headers has arrived. The
    // answer is the given number of "100 Continue" answers, then one 200 whose body suits both the
    // probe and a status read.
    explicit TInterimServer(int interims) {
        QObject::connect(&FServer, &QTcpServer::newConnection, &FServer, [this, interims] {
            while (QTcpSocket* s = FServer.nextPendingConnection()) {
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
                QObject::connect(s, &QTcpSocket::readyRead, s, [s, interims] {
                    // The requests carry no body, so the blank line marks the end of one.
                    if (!s->readAll().contains("\r\n\r\n")) return;
                    const QByteArray body = R"({"gen":2,"output":true})";
                    QByteArray out;
                    for (int i = 0; i < interims; ++i)
                        out += "HTTP/1.1 100 Continue\r\n\r\n";
                    s->write(out + "HTTP/1.1 200 OK\r\nContent-Length: " +
                             QByteArray::number(body.size()) + "\r\n\r\n" + body);
                });
            }
        });
    }
    // Port 0 lets the system choose a free port; Host reads back the one chosen.
    bool Start() { return FServer.listen(QHostAddress::LocalHost, 0); }
    QString Host() const { return QStringLiteral("127.0.0.1:%1").arg(FServer.serverPort()); }

  private:
    QTcpServer FServer;
};

struct TInterimCase {
    const char* name;
    int interims;
    bool reported; // otherwise BadAnswer
};

void PrintTo(const TInterimCase& c, std::ostream* os) {
    *os << c.name;
}

class ShellyInterim : public ::testing::TestWithParam<TInterimCase> {};

// The client skips up to kMaxInterimAnswers interim answers and reads the real one after them. A
// flood ends the request as BadAnswer on its own count.
TEST_P(ShellyInterim, AFewAreSkippedAFloodIsABadAnswer) {
    const TInterimCase& c = GetParam();
    TInterimServer server(c.interims);
    ASSERT_TRUE(server.Start());
    // A long limit: the flood must end the request by itself, not by the clock.
    TShellyDevice device(server.Host(), 0, QStringLiteral("admin"), {}, 600000);
    TRecorder rec(device);
    device.Query();
    ASSERT_TRUE(rec.Await(1, 20000));
    if (c.reported) {
        EXPECT_EQ(rec.Reports, (std::vector<bool>{true}));
    } else {
        ASSERT_EQ(rec.Failures.size(), 1u);
        EXPECT_EQ(rec.Failures[0].first, TFailure::BadAnswer);
    }
}

// Two, exactly the allowed number, and 20000, which passes it.
INSTANTIATE_TEST_SUITE_P(Cases, ShellyInterim,
                         ::testing::Values(TInterimCase{"Two", 2, true},
                                           TInterimCase{"AsManyAsAllowed",
                                                        TShellyDevice::kMaxInterimAnswers, true},
                                           TInterimCase{"Flood", 20000, false}),
                         [](const auto& p) { return std::string(p.param.name); });
} // namespace
