// The libcurl client against a local HTTPS server with a throw-away PKI.
#include "https_fixture.h"
#include "mqtt_config.h"
#include "powerfox_client.h"

#include <QElapsedTimer>
#include <QTemporaryFile>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {
// A fixed JSON body served by the fake server; the tests compare the client's output to it byte
// for byte, so any change to the body on the way through would show.
const QByteArray kAnswer =
    R"({"Outdated":false,"Watt":-512,"Timestamp":1703069331,"A_Plus":1111.111,"A_Minus":111.111})";
const QString kUser = QStringLiteral("anna@example.org");
const QString kPassword = QStringLiteral("Pässwort:42"); // non-ASCII and a colon on purpose

// Each test gets a fresh throw-away PKI in SetUp, but no server is running until a test calls
// StartServer with the certificate it wants, so a case can also run with no server at all.
class PowerfoxClient : public ::testing::Test {
  protected:
    // Make reports an error as text, and an empty string means the PKI was made; the assertion
    // stops the test before any request runs without certificates.
    void SetUp() override { ASSERT_EQ(pki.Make(), QString()); }
    void StartServer(const TCertFiles& cert) { ASSERT_EQ(server.Start(cert), QString()); }
    // The config points at the local server and trusts only the test CA; every other field keeps
    // its default, which the timeout test relies on (5000 ms total).
    TPowerfoxConfig Trusting() const {
        TPowerfoxConfig c;
        c.Host = server.Host();
        c.CaBundle = pki.CaFile();
        return c;
    }
    TTestPki pki;
    THttpsServer server;
};

// Basic credentials are sent up front: the user and password are joined with a colon, UTF-8
// encoded and base64'd, so one request is enough where a challenge would make two.
TEST_F(PowerfoxClient, TrustedServerAnswersAndBasicAuthGoesWithTheFirstRequest) {
    StartServer(pki.Trusted);
    server.SetAnswer(200, kAnswer);
    TPowerfoxHttpClient client(Trusting());
    QByteArray body;
    ASSERT_TRUE(client.Get(server.Url(), kUser, kPassword, body));
    EXPECT_EQ(body, kAnswer);
    EXPECT_EQ(client.LastHttpStatus(), 200);

    // Requests holds what the server received, in order; its size counts the round trips the
    // client made.
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u); // no round trip waiting for a 401 first
    EXPECT_EQ(requests[0].Path, QStringLiteral("/api/2.0/my/main/current"));
    const QByteArray expected = (kUser + u':' + kPassword).toUtf8().toBase64();
    EXPECT_EQ(requests[0].Header(QStringLiteral("Authorization")),
              QStringLiteral("Basic ") + QString::fromLatin1(expected));
}

// The first answer sets a cookie with attributes; the second request from the same client sends
// back only the name=value pair and still carries the Authorization header.
TEST_F(PowerfoxClient, CookieOfTheFirstAnswerGoesBackWithTheSecondRequest) {
    StartServer(pki.Trusted);
    server.SetAnswer(200, kAnswer, QStringLiteral("sid=f00d; Path=/; Secure; HttpOnly"));
    TPowerfoxHttpClient client(Trusting());
    QByteArray body;
    ASSERT_TRUE(client.Get(server.Url(), kUser, kPassword, body));
    server.SetAnswer(200, kAnswer);
    ASSERT_TRUE(client.Get(server.Url(), kUser, kPassword, body));

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[0].Header(QStringLiteral("Cookie")).isNull());
    EXPECT_EQ(requests[1].Header(QStringLiteral("Cookie")), QStringLiteral("sid=f00d"));
    EXPECT_FALSE(requests[1].Header(QStringLiteral("Authorization")).isNull());
}

// Two separate client objects: the second sends no cookie, so the cookie store lives and dies with
// one TPowerfoxHttpClient instance.
TEST_F(PowerfoxClient, CookiesLiveOnlyAsLongAsTheClient) {
    StartServer(pki.Trusted);
    server.SetAnswer(200, kAnswer, QStringLiteral("sid=f00d; Path=/"));
    QByteArray body;
    ASSERT_TRUE(TPowerfoxHttpClient(Trusting()).Get(server.Url(), kUser, kPassword, body));
    server.SetAnswer(200, kAnswer);
    ASSERT_TRUE(TPowerfoxHttpClient(Trusting()).Get(server.Url(), kUser, kPassword, body));
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[1].Header(QStringLiteral("Cookie")).isNull());
}

// Picks the certificate the server presents, or, for ClosedPort, no server at all.
enum class Peer { Trusted, WrongName, Untrusted, ClosedPort };
// One row per failure. Rows stopped by TLS expect 0 requests at the server, while rows stopped by
// an HTTP status expect 1.
struct TFailureCase {
    const char* name;
    Peer peer;
    int status;               // what the server answers when it gets the request
    int curlCode;             // expected libcurl result
    size_t reachServer;       // requests the server saw: none when TLS stopped the client
    THttpFailure::TKind kind; // what the window and the log name
};

// gtest calls this to print a parameter in failure output, so only the case name is shown.
void PrintTo(const TFailureCase& c, std::ostream* os) {
    *os << c.name;
}

class PowerfoxClientFailure : public PowerfoxClient,
                              public ::testing::WithParamInterface<TFailureCase> {};

// Every failure must return false and leave the caller's buffer exactly as it was; "untouched" is
// the sentinel that proves no partial body was written.
TEST_P(PowerfoxClientFailure, EndsInFailureAndLeavesTheBodyAlone) {
    const TFailureCase& c = GetParam();
    QString url;
    TPowerfoxConfig config;
    config.CaBundle = pki.CaFile();
    // Nothing listens here, so the server's request count is not checked for this case below.
    if (c.peer == Peer::ClosedPort) {
        config.Host = QStringLiteral("127.0.0.1:%1").arg(ClosedPort());
    } else {
        StartServer(c.peer == Peer::Trusted     ? pki.Trusted
                    : c.peer == Peer::WrongName ? pki.WrongName
                                                : pki.Untrusted);
        server.SetAnswer(c.status, kAnswer);
        config.Host = server.Host();
    }
    TPowerfoxHttpClient client(config);
    QByteArray body = "untouched";
    // config.Url() puts the host into the API path, the same URL that server.Url() gives in the
    // other tests.
    EXPECT_FALSE(client.Get(config.Url(), kUser, kPassword, body));
    EXPECT_EQ(body, QByteArray("untouched"));
    EXPECT_EQ(client.LastCurlCode(), c.curlCode);
    const THttpFailure failure = client.LastFailure();
    EXPECT_EQ(failure.Kind, c.kind);
    // HttpStatus is kept only when libcurl finished the exchange. For example, LoginRefused401 has
    // CURLE_OK and status 401, while UntrustedCertificate fails inside libcurl and so reports 0.
    EXPECT_EQ(failure.HttpStatus, c.curlCode == CURLE_OK ? c.status : 0);
    if (c.peer != Peer::ClosedPort) {
        EXPECT_EQ(server.Requests().size(), c.reachServer);
    }
}

// The name lambda turns each row's name into the test's name. Note that 302 is not followed and
// counts as a Status failure, while 401 and 403 both map to Login.
INSTANTIATE_TEST_SUITE_P(
    Cases, PowerfoxClientFailure,
    ::testing::Values(
        TFailureCase{"UntrustedCertificate", Peer::Untrusted, 200, CURLE_PEER_FAILED_VERIFICATION,
                     0, THttpFailure::TKind::Certificate},
        TFailureCase{"CertificateForAnotherName", Peer::WrongName, 200,
                     CURLE_PEER_FAILED_VERIFICATION, 0, THttpFailure::TKind::Certificate},
        TFailureCase{"LoginRefused401", Peer::Trusted, 401, CURLE_OK, 1,
                     THttpFailure::TKind::Login},
        TFailureCase{"Forbidden403", Peer::Trusted, 403, CURLE_OK, 1, THttpFailure::TKind::Login},
        TFailureCase{"ServerError500", Peer::Trusted, 500, CURLE_OK, 1,
                     THttpFailure::TKind::Status},
        TFailureCase{"RedirectNotFollowed302", Peer::Trusted, 302, CURLE_OK, 1,
                     THttpFailure::TKind::Status},
        TFailureCase{"ClosedPort", Peer::ClosedPort, 0, CURLE_COULDNT_CONNECT, 0,
                     THttpFailure::TKind::NoConnection}),
    [](const auto& p) { return std::string(p.param.name); });

// The server holds back its answer. The time bounds show the client's own 5 s total limit ended
// the call: at least 4500 ms allows for timer slack, and under 10000 ms rules out waiting for the
// server.
TEST_F(PowerfoxClient, AHangingServerEndsAtTheTotalTimeout) {
    StartServer(pki.Trusted);
    server.SetAnswer(200, kAnswer, {}, 30);
    const TPowerfoxConfig config = Trusting(); // default limits: 3 s connect, 5 s total
    ASSERT_EQ(config.TotalTimeoutMs, 5000);
    TPowerfoxHttpClient client(config);
    QByteArray body;
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(client.Get(server.Url(), kUser, kPassword, body));
    const qint64 ms = t.elapsed();
    EXPECT_EQ(client.LastCurlCode(), CURLE_OPERATION_TIMEDOUT);
    EXPECT_EQ(client.LastFailure().Kind, THttpFailure::TKind::Timeout);
    EXPECT_GE(ms, 4500);
    EXPECT_LT(ms, 10000);
}

// 300 bytes exceed the 256-byte limit. When a write callback refuses data, libcurl ends the
// transfer with CURLE_WRITE_ERROR, and the client reports that as TooLarge rather than a generic
// write failure.
TEST_F(PowerfoxClient, AnOversizedAnswerIsAFailure) {
    StartServer(pki.Trusted);
    server.SetAnswer(200, QByteArray(300, 'x'));
    TPowerfoxConfig config = Trusting();
    config.MaxBodyBytes = 256;
    TPowerfoxHttpClient client(config);
    QByteArray body;
    EXPECT_FALSE(client.Get(server.Url(), kUser, kPassword, body));
    EXPECT_EQ(client.LastCurlCode(), CURLE_WRITE_ERROR);
    EXPECT_EQ(client.LastFailure().Kind, THttpFailure::TKind::TooLarge);
}

// libcurl refuses the plain http scheme before connecting, so the server sees nothing. Detail
// carries libcurl's own message because Other has no fixed wording.
TEST_F(PowerfoxClient, OnlyHttpsIsSpoken) {
    StartServer(pki.Trusted);
    TPowerfoxHttpClient client(Trusting());
    QByteArray body;
    EXPECT_FALSE(client.Get(QStringLiteral("http://%1/api/2.0/my/main/current").arg(server.Host()),
                            kUser, kPassword, body));
    EXPECT_EQ(client.LastCurlCode(), CURLE_UNSUPPORTED_PROTOCOL);
    // Named in the library's own words.
    EXPECT_EQ(client.LastFailure().Kind, THttpFailure::TKind::Other);
    EXPECT_FALSE(client.LastFailure().Detail.isEmpty());
    EXPECT_TRUE(server.Requests().empty());
}

// Runs fn with the process's stdout and stderr going to a file; returns what was written.
template <typename F> QByteArray CaptureOutput(F fn) {
    QTemporaryFile file;
    if (!file.open()) return "no capture file";
    // Buffered stdio output written before the swap is flushed to the real terminal first, so it
    // does not end up in the capture.
    fflush(stdout);
    fflush(stderr);
    // The original descriptors are saved so that output can be restored after fn; without this,
    // the rest of the test run would keep writing into the temporary file.
    const int savedOut = dup(1), savedErr = dup(2);
    dup2(file.handle(), 1);
    dup2(file.handle(), 2);
    fn();
    // Whatever fn left in the stdio buffers is flushed while descriptors 1 and 2 still point at
    // the file.
    fflush(stdout);
    fflush(stderr);
    dup2(savedOut, 1);
    dup2(savedErr, 2);
    close(savedOut);
    close(savedErr);
    // The file was written through the shared descriptor, so reading starts again from the
    // beginning.
    file.seek(0);
    return file.readAll();
}

// Covers a success, a 401 refusal and a certificate failure. The output must contain neither the
// plain password nor the base64 of user:password, which is the form it takes in the Authorization
// header.
TEST_F(PowerfoxClient, ThePasswordAppearsInNoOutput) {
    StartServer(pki.Trusted);
    const QString secret = QStringLiteral("geheim-7f3a9c");
    bool results[3] = {};
    const QByteArray out = CaptureOutput([&] {
        TPowerfoxHttpClient client(Trusting());
        QByteArray body;
        server.SetAnswer(200, kAnswer);
        results[0] = client.Get(server.Url(), kUser, secret, body);
        server.SetAnswer(401, "{}");
        results[1] = client.Get(server.Url(), kUser, secret, body);
        TPowerfoxConfig untrusting = Trusting();
        untrusting.CaBundle = pki.Untrusted.Cert; // a CA that did not sign the server
        results[2] = TPowerfoxHttpClient(untrusting).Get(server.Url(), kUser, secret, body);
    });
    EXPECT_TRUE(results[0]);
    EXPECT_FALSE(results[1]);
    EXPECT_FALSE(results[2]);
    EXPECT_FALSE(out.contains(secret.toUtf8())) << out.constData();
    EXPECT_FALSE(out.contains((kUser + u':' + secret).toUtf8().toBase64()));
}

// With both variables unset the public backend is used. The host value is trimmed of blanks, and a
// blank value falls back to the default host.
TEST(PowerfoxConfig, DefaultsAndEnvironment) {
    qunsetenv("VENTARO_POWERFOX_HOST");
    qunsetenv("VENTARO_CA_BUNDLE");
    TPowerfoxConfig d = TPowerfoxConfig::FromEnvironment();
    EXPECT_EQ(d.Url(), QStringLiteral("https://backend.powerfox.energy/api/2.0/my/main/current"));
    EXPECT_TRUE(d.CaBundle.isEmpty());
    EXPECT_EQ(d.ConnectTimeoutMs, 3000);
    EXPECT_EQ(d.TotalTimeoutMs, 5000);

    qputenv("VENTARO_POWERFOX_HOST", " 127.0.0.1:8443 ");
    qputenv("VENTARO_CA_BUNDLE", "/tmp/test-ca.pem");
    TPowerfoxConfig e = TPowerfoxConfig::FromEnvironment();
    EXPECT_EQ(e.Url(), QStringLiteral("https://127.0.0.1:8443/api/2.0/my/main/current"));
    EXPECT_EQ(e.CaBundle, QStringLiteral("/tmp/test-ca.pem"));

    qputenv("VENTARO_POWERFOX_HOST", "   "); // blank keeps the default
    EXPECT_EQ(TPowerfoxConfig::FromEnvironment().Host, QStringLiteral("backend.powerfox.energy"));
    qunsetenv("VENTARO_POWERFOX_HOST");
    qunsetenv("VENTARO_CA_BUNDLE");
}
// The state publisher's login: its own variables where set; the rest from the reading's login
// only when the publishing broker is the reading's (same port, same host name apart from
// blanks and case; names are not resolved), else the defaults a login has.
TEST(MqttConfig, PublishLoginFallsBackOnlyOnTheReadingsBroker) {
    struct TCase {
        const char* readingHost;
        int readingPort;
        const char* publishHost;
        int publishPort;
        const char* publishUser;     // null: variable not set
        const char* publishPassword; // null: variable not set
        const char* user;
        const char* password;
    };
    const TCase cases[] = {
        {"192.168.1.10", 1883, "192.168.1.10", 1883, nullptr, nullptr, "meter", "s3cret"},
        {"MQTT.home ", 1883, " mqtt.HOME", 1883, nullptr, nullptr, "meter", "s3cret"},
        {"192.168.1.10", 1883, "192.168.1.11", 1883, nullptr, nullptr, "admin", ""},
        {"127.0.0.1", 1883, "localhost", 1883, nullptr, nullptr, "admin", ""},
        {"192.168.1.10", 1883, "192.168.1.10", 1884, nullptr, nullptr, "admin", ""},
        {"", 1883, "", 1883, nullptr, nullptr, "admin", ""},
        {"192.168.1.10", 1883, "ha.local", 1883, "ha", "ha-pw", "ha", "ha-pw"},
        {"192.168.1.10", 1883, "192.168.1.10", 1883, "ha", "ha-pw", "ha", "ha-pw"},
        {"192.168.1.10", 1883, "192.168.1.10", 1883, "ha", nullptr, "ha", "s3cret"},
        {"192.168.1.10", 1883, "ha.local", 1883, "ha", nullptr, "ha", ""},
        {"192.168.1.10", 1883, "ha.local", 1883, nullptr, "", "admin", ""},
        {"192.168.1.10", 1883, "ha.local", 1883, "", "", "", ""},
    };
    const TMqttLogin reading{"meter", "s3cret"};
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.readingHost << ":" << c.readingPort << " -> "
                                        << c.publishHost << ":" << c.publishPort);
        // Each variable is set or unset on every row, so no value leaks from one case into the
        // next.
        for (const auto& [name, value] : {std::pair{"VENTARO_PUBLISH_USER", c.publishUser},
                                          {"VENTARO_PUBLISH_PASSWORD", c.publishPassword}}) {
            if (value)
                qputenv(name, value);
            else
                qunsetenv(name);
        }
        const bool same = SameMqttBroker(QString::fromLatin1(c.publishHost), c.publishPort,
                                         QString::fromLatin1(c.readingHost), c.readingPort);
        // Whether two brokers are the same must not depend on the order of the arguments.
        EXPECT_EQ(same, SameMqttBroker(QString::fromLatin1(c.readingHost), c.readingPort,
                                       QString::fromLatin1(c.publishHost), c.publishPort));
        // For gets the reading's login and the broker match, and fills in only the fields the
        // publish variables left unset.
        const TMqttLogin l = TPublishLogin::FromEnvironment().For(reading, same);
        EXPECT_EQ(l.UserName, c.user);
        EXPECT_EQ(l.Password, c.password);
    }
    qunsetenv("VENTARO_PUBLISH_USER");
    qunsetenv("VENTARO_PUBLISH_PASSWORD");
}

// Where a login's fields come from, named by the variables and never by the values.
TEST(MqttConfig, LoginSourceNamesTheVariables) {
    struct TCase {
        const char* user;     // null: variable not set
        const char* password; // null: variable not set
        bool sameBroker;
        const char* source;
    };
    const TCase cases[] = {
        {"plug-user", "plug-pw", false, "VENTARO_OUTPUTS_USER and VENTARO_OUTPUTS_PASSWORD"},
        {"plug-user", "plug-pw", true, "VENTARO_OUTPUTS_USER and VENTARO_OUTPUTS_PASSWORD"},
        {nullptr, nullptr, true, "VENTARO_MQTT_USER and VENTARO_MQTT_PASSWORD"},
        {nullptr, nullptr, false, "the user admin and no password"},
        {"plug-user", nullptr, true, "VENTARO_OUTPUTS_USER and VENTARO_MQTT_PASSWORD"},
        {nullptr, "plug-pw", false, "the user admin and VENTARO_OUTPUTS_PASSWORD"},
    };
    // Source is built from the variable names it is given. A field the login does not hold is
    // named after VENTARO_MQTT_* on the same broker, or after the admin default and no password
    // otherwise.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.source);
        TPublishLogin login;
        if (c.user) login.UserName = c.user;
        if (c.password) login.Password = c.password;
        const QString source =
            login.Source("VENTARO_OUTPUTS_USER", "VENTARO_OUTPUTS_PASSWORD", c.sameBroker);
        EXPECT_EQ(source, QString::fromLatin1(c.source));
        // The fields hold values starting with "plug-", so finding that text in the source would
        // mean a value leaked into it.
        EXPECT_FALSE(source.contains(QStringLiteral("plug-")));
    }
}
} // namespace
