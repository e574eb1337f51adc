// The Shelly client against simulated devices of both generations on 127.0.0.1, all on the
// test's own event loop.
#include "qstring_print.h"
#include "shelly_device.h"
#include "shelly_sim.h"

#include <QTest>
#include <QTimer>
#include <algorithm>
#include <gtest/gtest.h>
#include <utility>
#include <vector>

namespace {
using TFailure = TRelayDevice::TFailure;
const QString kPassword = QStringLiteral("Pässwort:42"); // non-ASCII and a colon on purpose

// What a device said, in order.
struct TRecorder {
    explicit TRecorder(TRelayDevice& device) {
        QObject::connect(&device, &TRelayDevice::Reported, &device,
                         [this](bool on) { Reports.push_back(on); });
        QObject::connect(&device, &TRelayDevice::Failed, &device,
                         [this](TFailure why, const QString& detail) {
                             Failures.push_back({why, detail});
                         });
    }
    size_t Count() const { return Reports.size() + Failures.size(); }
    // Lets the event loop run until n answers in all came.
    bool Await(size_t n, int ms = 5000) const {
        return QTest::qWaitFor([&] { return Count() >= n; }, ms);
    }
    std::vector<bool> Reports;
    std::vector<std::pair<TFailure, QString>> Failures;
};

std::vector<QByteArray> Targets(const TShellySim& sim) {
    std::vector<QByteArray> out;
    for (const auto& r : sim.Log)
        out.push_back(r.Target);
    return out;
}

size_t Count401(const TShellySim& sim) {
    size_t n = 0;
    for (const auto& r : sim.Log)
        n += r.Status == 401 ? 1 : 0;
    return n;
}

struct TRoundTrip {
    const char* name;
    int generation;
    QString simUser;
    QString deviceUser;
    QString password;
    QByteArray algorithm; // of the digest challenge; empty: no algorithm parameter
};

void PrintTo(const TRoundTrip& c, std::ostream* os) {
    *os << c.name;
}

class ShellyRoundTrip : public ::testing::TestWithParam<TRoundTrip> {};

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

    device.Send(true);
    ASSERT_TRUE(rec.Await(1));
    EXPECT_TRUE(sim.Output(1));
    EXPECT_FALSE(sim.Output(0));

    device.Send(false);
    ASSERT_TRUE(rec.Await(2));
    EXPECT_FALSE(sim.Output(1));

    sim.SetOutput(1, true);
    device.Query();
    ASSERT_TRUE(rec.Await(3));
    EXPECT_TRUE(sim.Output(1)); // a Query switches nothing

    EXPECT_EQ(rec.Reports, (std::vector<bool>{true, false, true}));
    EXPECT_TRUE(rec.Failures.empty()) << rec.Failures.front().second.toStdString();
    // The generation is asked for once, and a login goes wrong at most once (the first).
    const auto targets = Targets(sim);
    EXPECT_EQ(std::count(targets.begin(), targets.end(), QByteArray("/shelly")), 1);
    EXPECT_LE(Count401(sim), 1u);
}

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
    EXPECT_EQ(Targets(current), (std::vector<QByteArray>{"/shelly", "/rpc/Switch.Set?id=2&on=true",
                                                         "/rpc/Switch.GetStatus?id=2",
                                                         "/rpc/Switch.GetStatus?id=2"}));
    EXPECT_EQ(Targets(first), (std::vector<QByteArray>{"/shelly", "/relay/2?turn=on", "/relay/2"}));
}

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
    EXPECT_EQ(Count401(sim), 2u);
    EXPECT_EQ(rec.Reports, (std::vector<bool>{true, false, true}));
    EXPECT_TRUE(sim.Output(0));
}

struct TLoginCase {
    const char* name;
    int generation;
    QString devicePassword;
};

void PrintTo(const TLoginCase& c, std::ostream* os) {
    *os << c.name;
}

class ShellyLogin : public ::testing::TestWithParam<TLoginCase> {};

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
    EXPECT_GE(ticks, 10);
    EXPECT_FALSE(sim.Log.empty()); // the request reached the device
}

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

TEST(ShellyDevice, WaitForAnswer) {
    TShellySim sim(1);
    ASSERT_TRUE(sim.Start());
    TShellyDevice device(sim.Host());
    TRecorder rec(device);
    EXPECT_TRUE(device.WaitForAnswer(0)); // nothing in flight
    device.Send(true);
    EXPECT_EQ(rec.Count(), 0u); // the answer comes from the event loop, not from Send
    EXPECT_TRUE(device.WaitForAnswer(5000));
    EXPECT_EQ(rec.Reports, (std::vector<bool>{true}));

    sim.Silent = true;
    device.Send(false);
    EXPECT_FALSE(device.WaitForAnswer(300));
    EXPECT_EQ(rec.Count(), 1u);
}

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
    EXPECT_EQ(rec.Reports, (std::vector<bool>{true, true}));
    EXPECT_TRUE(sim.Output(0));
}

TEST(ShellyDevice, ASwappedDeviceIsRecognisedAfterAFailure) {
    auto sim = std::make_unique<TShellySim>(1);
    ASSERT_TRUE(sim->Start());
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

    sim = std::make_unique<TShellySim>(2);
    ASSERT_TRUE(sim->Start(port));
    device.Send(true);
    ASSERT_TRUE(rec.Await(3));
    EXPECT_EQ(rec.Reports, (std::vector<bool>{true, true}));
    EXPECT_EQ(Targets(*sim), (std::vector<QByteArray>{"/shelly", "/rpc/Switch.Set?id=0&on=true",
                                                      "/rpc/Switch.GetStatus?id=0"}));
}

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

TEST_P(ShellyFraming, BodiesOfEveryFramingAreReadUpToTheCap) {
    const TFramingCase& c = GetParam();
    for (int generation : {1, 2}) {
        SCOPED_TRACE(generation);
        TShellySim sim(generation);
        sim.Framing = c.framing;
        sim.Padding = c.padding;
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

TEST_P(ShellyBadAnswer, IsNamedAndReportsNothing) {
    const TBadCase& c = GetParam();
    TShellySim sim(c.generation);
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

INSTANTIATE_TEST_SUITE_P(
    Cases, ShellyBadAnswer,
    ::testing::Values(
        TBadCase{"StatusWithoutOutput", 2, "/rpc/Switch.GetStatus?id=0", 200, R"({"id":0})"},
        TBadCase{"OutputNotABool", 2, "/rpc/Switch.GetStatus?id=0", 200, R"({"output":"on"})"},
        TBadCase{"SetRefused", 2, "/rpc/Switch.Set?id=0&on=true", 500,
                 R"({"code":-105,"message":"Argument 'id', value 0 not found!"})"},
        TBadCase{"RelayWithoutIson", 1, "/relay/0?turn=on", 200, R"({"has_timer":false})"},
        TBadCase{"RelayNotJson", 1, "/relay/0?turn=on", 200, "ok"},
        TBadCase{"RelayNotFound", 1, "/relay/0?turn=on", 404, "Not Found"},
        TBadCase{"ProbeNotJson", 2, "/shelly", 200, "<html></html>"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(ShellyDevice, AnUnknownSwitchIsABadAnswerOnBothGenerations) {
    for (int generation : {1, 2}) {
        SCOPED_TRACE(generation);
        TShellySim sim(generation, 1);
        ASSERT_TRUE(sim.Start());
        TShellyDevice device(sim.Host(), 4);
        TRecorder rec(device);
        device.Send(true);
        ASSERT_TRUE(rec.Await(1));
        ASSERT_EQ(rec.Failures.size(), 1u);
        EXPECT_EQ(rec.Failures[0].first, TFailure::BadAnswer);
    }
}

TEST(ShellyDevice, DescribeNamesHostAndSwitch) {
    EXPECT_EQ(TShellyDevice(QStringLiteral("192.168.1.20"), 0).Describe(),
              QStringLiteral("Shelly 192.168.1.20 switch 0"));
    EXPECT_EQ(TShellyDevice(QStringLiteral("plug.local:8080"), 2).Describe(),
              QStringLiteral("Shelly plug.local:8080 switch 2"));
}
} // namespace
