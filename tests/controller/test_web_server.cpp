// The web page's server through real HTTP on loopback: its login, sessions, checks of every
// request, the headers of every answer, and the commands the window's rules allow.
#include "controller_fixture.h"
#include "web_server.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// A parsed answer. The status stays 0 when nothing came back or the first line had no second word,
// which is what a plain request to the TLS port gives.
struct TReply {
    int status = 0;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // Header names are matched without regard to case. The first match wins, and an empty array is
    // returned when none matches.
    QByteArray Header(const QByteArray& name) const {
        for (const auto& [n, v] : headers)
            if (n.compare(name, Qt::CaseInsensitive) == 0) return v;
        return {};
    }
    // Gives an empty object when the body is not a JSON object, so a value lookup then yields an
    // undefined value instead of failing.
    QJsonObject Json() const { return QJsonDocument::fromJson(body).object(); }
};

// Sends the bytes as they are and reads the answer until the server closes the connection.
TReply SendRaw(quint16 port, const QByteArray& raw, bool tls = false) {
    // One owner for either socket: a QSslSocket is a QTcpSocket, so the rest of the function works
    // on both through s.
    std::unique_ptr<QTcpSocket> s;
    if (tls) {
        auto* ssl = new QSslSocket;
        // No peer check, because the test's certificate is one it makes itself just before.
        ssl->setPeerVerifyMode(QSslSocket::VerifyNone);
        s.reset(ssl);
    } else {
        s = std::make_unique<QTcpSocket>();
    }
    QByteArray got;
    QEventLoop loop;
    QObject::connect(s.get(), &QTcpSocket::readyRead, &loop, [&] { got += s->readAll(); });
    QObject::connect(s.get(), &QTcpSocket::disconnected, &loop, &QEventLoop::quit);
    // The loop normally ends when the server closes the connection. The 5 s timer bounds a server
    // that never closes.
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    if (tls) {
        auto* ssl = static_cast<QSslSocket*>(s.get());
        // Under TLS the request is written only once the handshake has finished.
        QObject::connect(ssl, &QSslSocket::encrypted, &loop, [ssl, &raw] { ssl->write(raw); });
        ssl->connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    } else {
        QObject::connect(s.get(), &QTcpSocket::connected, &loop, [&] { s->write(raw); });
        s->connectToHost(QHostAddress::LocalHost, port);
    }
    loop.exec();
    // Takes bytes that arrived after the last readyRead, such as those read while the loop was
    // ending.
    got += s->readAll();
    TReply r;
    const qsizetype end = got.indexOf("\r\n\r\n");
    const QList<QByteArray> lines = got.left(end).split('\n');
    // The status is the second word of the first line, e.g. "HTTP/1.1 421 Misdirected Request"
    // gives 421. With no answer the line is empty and the status 0.
    r.status = lines.value(0).split(' ').value(1).toInt();
    // Each header line still ends in '\r' after the split on '\n'; trimmed() removes it. Lines
    // without a colon after their first byte are skipped.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            r.headers.append({lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed()});
    }
    // Without a blank line ending the head there is no body.
    r.body = end < 0 ? QByteArray() : got.mid(end + 4);
    return r;
}

// Port 0 lets the system choose a free port. The probe closes when it leaves scope, so the server
// can take that port.
quint16 FreePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// The log outlives each TCoreFixture, so a test that starts the program again keeps counting in
// the same lines. Cookie and token hold the last session's, and port stays 0 until a server
// exists.
class Web : public ::testing::Test {
  protected:
    std::shared_ptr<TLinesLog> log = std::make_shared<TLinesLog>();
    std::unique_ptr<TCoreFixture> fx;
    quint16 port = 0;
    QByteArray cookie, token;

    // Starts the program with these [Web] lines and this password.
    void Start(const QString& web, const std::string& password = "s3cret") {
        TFormServices s;
        s.webPassword = password;
        fx = std::make_unique<TCoreFixture>(false, log, s);
        QFile ini(fx->files->SettingsPath());
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write(("[Web]\n" + web + "\n").toUtf8());
        ini.close();
        fx->FormShow();
        UseRelays(fx->f());
        if (fx->host->Web()) port = fx->host->Web()->Port();
    }
    void StartOnFreePort(const std::string& password = "s3cret") {
        Start(QStringLiteral("Port=%1").arg(FreePort()), password);
        ASSERT_NE(fx->host->Web(), nullptr);
    }

    // Builds the request as text. A null host means our own address, and a cookie is added once
    // one is held. Only POST gets a Content-Length, so the GET and DELETE cases carry none.
    QByteArray Request(const QByteArray& method, const QByteArray& path,
                       const QByteArray& body = {}, QList<QByteArray> extra = {},
                       QByteArray host = {}) {
        // isNull, not isEmpty: the case passing "" sends an empty Host header instead of our own.
        if (host.isNull()) host = "127.0.0.1:" + QByteArray::number(port);
        QByteArray r = method + ' ' + path + " HTTP/1.1\r\nHost: " + host + "\r\n";
        if (!cookie.isEmpty()) r += "Cookie: ventaro_session=" + cookie + "\r\n";
        for (const QByteArray& h : extra)
            r += h + "\r\n";
        if (method == "POST") r += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
        return r + "\r\n" + body;
    }
    TReply Get(const QByteArray& path) { return SendRaw(port, Request("GET", path)); }
    // The body is compact JSON. withToken false leaves the token header out for the refusal cases.
    TReply Post(const QByteArray& path, const QJsonObject& o, bool withToken = true) {
        QList<QByteArray> extra{"Content-Type: application/json"};
        if (withToken) extra << "X-Ventaro-Token: " + token;
        return SendRaw(
            port, Request("POST", path, QJsonDocument(o).toJson(QJsonDocument::Compact), extra));
    }
    // A session from the page's first request; its cookie and token kept.
    void OpenSession() {
        const TReply r = Get("/api/session");
        ASSERT_EQ(r.status, 200);
        const QByteArray set = r.Header("Set-Cookie");
        cookie = set.mid(16, set.indexOf(';') - 16);
        token = r.Json().value(QStringLiteral("token")).toString().toLatin1();
    }
    // Cookie and token are replaced only on 200, so a refused login keeps the session's own for
    // the next try.
    TReply Login(const QString& password) {
        const TReply r = Post("/api/login", {{QStringLiteral("password"), password}});
        if (r.status == 200) {
            const QByteArray set = r.Header("Set-Cookie");
            cookie = set.mid(16, set.indexOf(';') - 16);
            token = r.Json().value(QStringLiteral("token")).toString().toLatin1();
        }
        return r;
    }
    int LogLines(const QString& part) const {
        return int(std::count_if(log->lines.begin(), log->lines.end(),
                                 [&](const QString& l) { return l.contains(part); }));
    }
};

// One request per path through the server: a known page, an API call without login, an unknown
// path, a foreign Host, a body too long, none or chunked, a head too long, a method not allowed.
// Each answer must carry the same security headers.
TEST_F(Web, EveryAnswerCarriesTheSafetyHeadersAndStateIsNeverKept) {
    StartOnFreePort();
    struct Case {
        QByteArray raw;
        int status;
    };
    const QByteArray host = "Host: 127.0.0.1:" + QByteArray::number(port) + "\r\n";
    const Case cases[] = {
        {Request("GET", "/"), 200},
        {Request("GET", "/app.js"), 200},
        {Request("GET", "/api/state"), 401},
        {Request("GET", "/api/session"), 200},
        {Request("GET", "/nothing"), 404},
        {Request("GET", "/", {}, {}, "evil.example"), 421},
        {"POST /api/login HTTP/1.1\r\n" + host + "Content-Length: 100000\r\n\r\n", 413},
        {"POST /api/login HTTP/1.1\r\n" + host + "\r\n", 411},
        {"POST /api/login HTTP/1.1\r\n" + host +
             "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
         411},
        {"GET /" + QByteArray(TWebServer::kMaxHead + 10, 'a') + " HTTP/1.1\r\n", 431},
        {Request("DELETE", "/api/state"), 405},
    };
    for (const Case& c : cases) {
        const TReply r = SendRaw(port, c.raw);
        const std::string what = c.raw.left(40).toStdString();
        EXPECT_EQ(r.status, c.status) << what;
        EXPECT_TRUE(r.Header("Content-Security-Policy").contains("default-src 'none'")) << what;
        EXPECT_TRUE(r.Header("Content-Security-Policy").contains("frame-ancestors 'none'")) << what;
        EXPECT_EQ(r.Header("X-Content-Type-Options"), "nosniff") << what;
        // Answers from the API and answers that are not 200 must not be stored; the static page
        // and script may be.
        if (c.raw.contains("/api/") || c.status != 200) {
            EXPECT_EQ(r.Header("Cache-Control"), "no-store") << what;
        }
    }
    // The page itself comes from the program's resources.
    EXPECT_TRUE(Get("/").body.contains("<title>Ventaro</title>"));
    // None of these requests reaches a command, so nothing is logged as one.
    EXPECT_EQ(LogLines(QStringLiteral("Web command")), 0);
}

// The throttle counts failed logins only. A successful login clears the count, which is why five
// further failures are needed after it.
TEST_F(Web, LoginRightAndWrongWithItsCookieAndTheThrottle) {
    StartOnFreePort();
    OpenSession();
    EXPECT_EQ(Get("/api/state").status, 401) << "a session is no login";
    EXPECT_EQ(Login(QStringLiteral("wrong")).status, 401);
    const TReply ok = Login(QStringLiteral("s3cret"));
    ASSERT_EQ(ok.status, 200);
    const QByteArray set = ok.Header("Set-Cookie");
    for (const char* part : {"HttpOnly", "SameSite=Strict", "Path=/", "Max-Age=2592000"})
        EXPECT_TRUE(set.contains(part)) << set.toStdString();
    EXPECT_FALSE(set.contains("Secure")) << "plain HTTP";
    EXPECT_EQ(cookie.size(), 32) << "128 random bits";
    const TReply state = Get("/api/state");
    ASSERT_EQ(state.status, 200);
    EXPECT_EQ(state.Json().value(QStringLiteral("relays")).toArray().size(), 3);

    // Five failures in a minute (the login before cleared the earlier one): the next try is
    // answered 429 at once, even with the right password, and the log says so once.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Login(QStringLiteral("nope")).status, 401) << i;
    // Both tries get 429 even with the right password. Retry-After must stay within the minute,
    // and the log line is written once, not per try.
    for (int i = 0; i < 2; ++i) {
        const TReply r = Login(QStringLiteral("s3cret"));
        EXPECT_EQ(r.status, 429);
        EXPECT_GE(r.Header("Retry-After").toInt(), 1);
        EXPECT_LE(r.Header("Retry-After").toInt(), 60);
    }
    EXPECT_EQ(LogLines(QStringLiteral("further tries refused")), 1);
    // 61 s takes the failures out of the minute, and the right password works again.
    fx->AdvanceSeconds(61);
    EXPECT_EQ(Login(QStringLiteral("s3cret")).status, 200);
}

// The expiry runs from the last use. Used after 29 days and again after another 29, the session
// lives on; 30 days and one second unused ends it.
TEST_F(Web, ASessionEndsAfterThirtyDaysUnusedAndAtLogout) {
    StartOnFreePort();
    OpenSession();
    ASSERT_EQ(Login(QStringLiteral("s3cret")).status, 200);
    fx->AdvanceSeconds(29 * 24 * 3600);
    EXPECT_EQ(Get("/api/state").status, 200) << "used again: another 30 days";
    fx->AdvanceSeconds(29 * 24 * 3600);
    EXPECT_EQ(Get("/api/state").status, 200);
    fx->AdvanceSeconds(30 * 24 * 3600 + 1);
    EXPECT_EQ(Get("/api/state").status, 401);

    // A fresh session and login for the logout part. Logout answers with Max-Age=0, which makes
    // the browser drop the cookie, and the old cookie no longer reads the state.
    OpenSession();
    ASSERT_EQ(Login(QStringLiteral("s3cret")).status, 200);
    const TReply out = Post("/api/logout", {});
    EXPECT_EQ(out.status, 200);
    EXPECT_TRUE(out.Header("Set-Cookie").contains("Max-Age=0"));
    EXPECT_EQ(Get("/api/state").status, 401);
}

// Only loopback names are accepted, and with a port only our own. Lookalikes that merely begin
// with localhost, an empty Host and a wrong port all get 421.
TEST_F(Web, OnlyOurOwnNamesAreAcceptedAsHost) {
    StartOnFreePort();
    const QByteArray p = QByteArray::number(port);
    struct Case {
        QByteArray host;
        int status;
    };
    const Case cases[] = {
        {"127.0.0.1:" + p, 200},
        {"localhost:" + p, 200},
        {"localhost", 200},
        {"[::1]:" + p, 200},
        {"evil.example:" + p, 421},
        {"evil.example", 421},
        {"127.0.0.1:1", 421},
        {"", 421},
        {"localhost.evil.example", 421},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SendRaw(port, Request("GET", "/api/session", {}, {}, c.host)).status, c.status)
            << c.host.toStdString();
}

// Ordinary, percent-encoded and doubled traversal, a system path and the page's source folder.
// Each must get a 4xx answer, and none may show the passwd file's content.
TEST_F(Web, NoPathReachesAFileOutsideThePage) {
    StartOnFreePort();
    for (const QByteArray path : {"/../../../../etc/passwd", "/%2e%2e/%2e%2e/etc/passwd",
                                  "/usr/share/javascript/chart.js/chart.min.js", "/web/index.html",
                                  "//etc/passwd", "/app.js/../../etc/passwd"}) {
        const TReply r = Get(path);
        EXPECT_GE(r.status, 400) << path.toStdString();
        EXPECT_LT(r.status, 500) << path.toStdString();
        EXPECT_FALSE(r.body.contains("root:")) << path.toStdString();
    }
}

// Each POST lacks one part: the token, the right token, our own Origin, or the session cookie.
// Each gets 403. A GET with the same parameters is no command route at all (404). Afterwards relay
// 1 and its line are still off.
TEST_F(Web, APostWithoutTheTokenOrTheSessionChangesNothing) {
    StartOnFreePort();
    OpenSession();
    ASSERT_EQ(Login(QStringLiteral("s3cret")).status, 200);
    const QJsonObject on{{QStringLiteral("command"), QStringLiteral("switch")},
                         {QStringLiteral("relay"), 1},
                         {QStringLiteral("on"), true}};
    EXPECT_EQ(Post("/api/command", on, false).status, 403) << "no token";
    const QByteArray good = token;
    // A token of the right form that is not the session's.
    token = "0123456789abcdef0123456789abcdef";
    EXPECT_EQ(Post("/api/command", on).status, 403) << "another token";
    token = good;
    EXPECT_EQ(SendRaw(port, Request("POST", "/api/command", "{}",
                                    {"X-Ventaro-Token: " + token, "Origin: http://evil.example"}))
                  .status,
              403)
        << "another site's page";
    const QByteArray mine = cookie;
    cookie.clear();
    EXPECT_EQ(Post("/api/command", on).status, 403) << "no session";
    cookie = mine;
    EXPECT_EQ(SendRaw(port, Request("GET", "/api/command?command=switch&relay=1&on=1")).status, 404)
        << "a GET changes nothing";
    EXPECT_FALSE(RelayOn(fx->f().K1s));
    EXPECT_EQ(fx->serial->Level(TSerialLine::RTS), 0);
}

// Commands follow the window's rules. While stopped a relay may be switched by hand. A load the
// start checks would refuse, a manual switch while running and a start the checks refuse are all
// refused with 409. ?lang=en makes the messages English.
TEST_F(Web, CommandsActAndAreRefusedAsTheWindowWould) {
    StartOnFreePort();
    OpenSession();
    ASSERT_EQ(Login(QStringLiteral("s3cret")).status, 200);
    TController& f = fx->f();
    auto command = [&](QJsonObject o) { return Post("/api/command?lang=en", o); };
    const QJsonObject switchOn{{QStringLiteral("command"), QStringLiteral("switch")},
                               {QStringLiteral("relay"), 1},
                               {QStringLiteral("on"), true}};

    // Stopped: relay 1 by hand.
    EXPECT_EQ(command(switchOn).status, 200);
    EXPECT_TRUE(RelayOn(f.K1s));
    EXPECT_EQ(fx->serial->Level(TSerialLine::RTS), 1);
    EXPECT_EQ(LogLines(QStringLiteral("Web command from 127.0.0.1: switch1 ON")), 1);

    // A load the start checks would refuse is not taken.
    const TReply load = command({{QStringLiteral("command"), QStringLiteral("load")},
                                 {QStringLiteral("relay"), 1},
                                 {QStringLiteral("value"), QStringLiteral("5000")}});
    EXPECT_EQ(load.status, 409);
    EXPECT_EQ(load.Json().value(QStringLiteral("message")).toString(),
              TTextTable::English()[TText::CheckLoadOrder]);
    // Load(0) is relay 1's, still at the value from before the refused command.
    EXPECT_EQ(f.Settings().Load(0), QStringLiteral("1000"));

    // Automatic operation starts; from then on no relay is switched by hand.
    EXPECT_EQ(command({{QStringLiteral("command"), QStringLiteral("start")}}).status, 200);
    EXPECT_TRUE(f.Running());
    const TReply refused = command({{QStringLiteral("command"), QStringLiteral("switch")},
                                    {QStringLiteral("relay"), 2},
                                    {QStringLiteral("on"), true}});
    EXPECT_EQ(refused.status, 409);
    EXPECT_EQ(refused.Json().value(QStringLiteral("message")).toString(),
              TTextTable::English()[TText::RefusedRunning]);
    EXPECT_FALSE(RelayOn(f.K2s));
    EXPECT_EQ(LogLines(QStringLiteral("refused: relay 2 is switched by hand only while stopped")),
              1);
    EXPECT_EQ(command({{QStringLiteral("command"), QStringLiteral("stop")}}).status, 200);
    EXPECT_FALSE(f.Running());

    // A start the checks refuse: their message on the page, in the page's language.
    f.SetChecked(TInput::Use1, false);
    f.SetChecked(TInput::Use2, false);
    const TReply start = command({{QStringLiteral("command"), QStringLiteral("start")}});
    EXPECT_EQ(start.status, 409);
    EXPECT_EQ(start.Json().value(QStringLiteral("message")).toString(),
              TTextTable::English()[TText::CheckNoRelay]);
    EXPECT_FALSE(f.Running());
    EXPECT_TRUE(fx->dialog->shown.empty()) << "no box for a command from afar";
    // The status line says it too, in each reader's language.
    EXPECT_EQ(Get("/api/state?lang=en").Json().value(QStringLiteral("status")).toString(),
              TTextTable::English()[TText::CheckNoRelay]);
    // Without lang the status is German, the same state in each reader's language.
    EXPECT_EQ(Get("/api/state").Json().value(QStringLiteral("status")).toString(),
              TTextTable::German()[TText::CheckNoRelay]);

    // Once the end has begun, every command is refused.
    f.BeginEnd();
    const TReply late = command({{QStringLiteral("command"), QStringLiteral("start")}});
    EXPECT_EQ(late.status, 409);
    EXPECT_EQ(late.Json().value(QStringLiteral("message")).toString(),
              TTextTable::English()[TText::RefusedEnding]);
}

// An empty password with only loopback listening, so the session alone reads the state. Relay 1
// gets hours, days and a daily minimum; relay 2 gets none.
TEST_F(Web, ARelaysTimeRulesAndTodaysMinimumShowBelowIt) {
    Start(QStringLiteral("Port=%1\n[Schedule]\nHours1=08:00-12:00\nDays1=Mo-Fr\n"
                         "DailyMinutes1=30\nDeadline1=19:30")
              .arg(FreePort()),
          "");
    ASSERT_NE(fx->host->Web(), nullptr);
    OpenSession();
    // The "extra" lines of one relay, by index (0 is relay 1), from the given path.
    auto extra = [this](const QByteArray& path, int relay) {
        QStringList lines;
        const QJsonArray relays = Get(path).Json().value(QStringLiteral("relays")).toArray();
        for (const QJsonValue& v :
             relays[relay].toObject().value(QStringLiteral("extra")).toArray())
            lines << v.toString();
        return lines;
    };
    EXPECT_EQ(
        extra("/api/state", 0),
        (QStringList{QStringLiteral("Zeitfenster: 08:00-12:00"), QStringLiteral("Tage: Mo-Fr"),
                     QStringLiteral("Mindestlaufzeit heute: 0 von 30 min bis 19:30")}));
    EXPECT_EQ(extra("/api/state?lang=en", 0),
              (QStringList{QStringLiteral("Hours: 08:00-12:00"), QStringLiteral("Days: Mo-Fr"),
                           QStringLiteral("Minimum run today: 0 of 30 min until 19:30")}));
    EXPECT_TRUE(extra("/api/state", 1).isEmpty()) << "a relay without time rules";
}

// Without a password the server listens on loopback only, and a session without login may read the
// state and switch relays.
TEST_F(Web, WithoutAPasswordOnlyLoopbackServesAndControlNeedsNoLogin) {
    StartOnFreePort("");
    OpenSession();
    EXPECT_EQ(Get("/api/state").status, 200);
    EXPECT_EQ(Post("/api/command", {{QStringLiteral("command"), QStringLiteral("switch")},
                                    {QStringLiteral("relay"), 2},
                                    {QStringLiteral("on"), true}})
                  .status,
              200);
    EXPECT_TRUE(RelayOn(fx->f().K2s));
}

TEST_F(Web, APageThatCannotBeOfferedIsSaidOnceAndTheProgramRunsOn) {
    QTcpServer taken;
    // taken keeps listening for the whole test, so the third case's port stays occupied.
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
    struct Case {
        QString web;
        std::string password;
        const char* logged;
    };
    const Case cases[] = {
        {QStringLiteral("Port=%1\nListen=0.0.0.0").arg(FreePort()), "",
         "Web page off: [Web] Listen=0.0.0.0 reaches other machines but VENTARO_WEB_PASSWORD is "
         "not set"},
        {QStringLiteral("Port=%1\nListen=::").arg(FreePort()), "",
         "VENTARO_WEB_PASSWORD is not set"},
        {QStringLiteral("Port=%1").arg(taken.serverPort()), "s3cret", "cannot be listened on"},
    };
    for (const Case& c : cases) {
        // The log is shared across starts and cleared per case, so each case counts only its own
        // lines. Each start makes a new fixture, hence a fresh dialog list.
        log->lines.clear();
        Start(c.web, c.password);
        EXPECT_EQ(fx->host->Web(), nullptr);
        EXPECT_EQ(LogLines(QString::fromLatin1(c.logged)), 1)
            << log->lines.join(u'\n').toStdString();
        // Exactly one line containing "Web ", and exactly one box, whatever the reason.
        EXPECT_EQ(LogLines(QStringLiteral("Web ")), 1) << "one line";
        ASSERT_EQ(fx->dialog->shown.size(), 1u) << "one box";
        EXPECT_TRUE(
            fx->dialog->shown[0].text.startsWith(QStringLiteral("Die Webseite bleibt aus")));
        // The program runs on: its controls answer.
        fx->f().K1BtnClick();
        EXPECT_TRUE(RelayOn(fx->f().K1s));
    }
}

// Inodes of the sockets this process has open.
QSet<QString> OwnSocketInodes() {
    QSet<QString> inodes;
    for (const QString& fd : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::System)) {
        const QString target = QFile::symLinkTarget(QStringLiteral("/proc/self/fd/") + fd);
        const qsizetype at = target.indexOf(QStringLiteral("socket:["));
        if (at >= 0) inodes << target.mid(at + 8).chopped(1);
    }
    return inodes;
}

// A listening socket is counted only if its inode belongs to this process, so other programs'
// listeners on the machine do not count. A table that cannot be opened, e.g. tcp6 without IPv6, is
// skipped.
int OwnListeningSockets() {
    const QSet<QString> own = OwnSocketInodes();
    int n = 0;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile f(QString::fromLatin1(table));
        if (!f.open(QIODevice::ReadOnly)) continue;
        for (const QByteArray& line : f.readAll().split('\n')) {
            const QList<QByteArray> cols = line.simplified().split(' ');
            // st 0A: LISTEN; column 10: the inode
            if (cols.size() > 9 && cols[3] == "0A" && own.contains(QString::fromLatin1(cols[9])))
                ++n;
        }
    }
    return n;
}

// After the check for none, the old fixture is released and a server started, so the count of 1
// shows the counting works at all.
TEST_F(Web, WithoutTheSectionNothingListensAndNothingIsLogged) {
    Start(QStringLiteral(""));
    EXPECT_EQ(fx->host->Web(), nullptr);
    EXPECT_EQ(OwnListeningSockets(), 0);
    EXPECT_EQ(LogLines(QStringLiteral("Web")), 0);
    fx.reset();
    log->lines.clear();
    StartOnFreePort();
    EXPECT_EQ(OwnListeningSockets(), 1) << "the count sees a listening socket";
}

TEST_F(Web, WithTheSwitchingLogOnTheDaysRelayBandsComeBackAfterARestart) {
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Builds one log row. The time has the local offset written out, e.g. "+02:00". Relay 0 leaves
    // the relay column empty, and the five commas leave the reading, net, gross and threshold
    // columns empty.
    auto row = [&](qint64 minutesAgo, const char* event, int relay, const char* text) {
        const QDateTime at = QDateTime::fromMSecsSinceEpoch(now - minutesAgo * 60'000);
        return (at.toOffsetFromUtc(at.offsetFromUtc()).toString(Qt::ISODate) + u',' +
                QLatin1StringView(event) + u',' + (relay ? QString::number(relay) : QString()) +
                QStringLiteral(",,,,,") + QLatin1StringView(text) + u'\n')
            .toUtf8();
    };
    const QByteArray header = "time,event,relay,reading,net,gross,threshold,text\n";
    // The old file: relay 3 a day and more ago, relay 1 across the chart's left edge.
    const QByteArray old = header + row(30 * 60, "relay on", 3, "relay 3 on") +
                           row(29 * 60, "relay off", 3, "relay 3 off") +
                           row(25 * 60, "relay on", 1, "relay 1 on") +
                           row(23 * 60, "relay off", 1, "relay 1 off");
    // Relay 2 on when the program ended without a word; relay 1 on and off after it started
    // again.
    const QByteArray current =
        header + row(180, "relay on", 2, "relay 2 on") + row(150, "status", 0, "status: x") +
        row(120, "start", 0, "program started") + row(60, "relay on", 1, "relay 1 on") +
        row(30, "relay off", 1, "\"relay 1 off, reason: surplus\"");
    // The files are beside the settings before the program starts.
    auto start = [&](bool logOn) {
        // The fixture is made first for its settings path. Both files and the settings are written
        // before FormShow starts the program.
        fx = std::make_unique<TCoreFixture>(false, log, TFormServices{});
        const QDir dir = QFileInfo(fx->files->SettingsPath()).dir();
        for (const auto& [name, bytes] :
             {std::pair{"ventaro.log.1", old}, {"ventaro.log", current}}) {
            QFile f(dir.filePath(QLatin1StringView(name)));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
        }
        QFile ini(fx->files->SettingsPath());
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write(QStringLiteral("[Web]\nPort=%1\n[Log]\nFile=%2\n")
                      .arg(FreePort())
                      .arg(logOn ? 1 : 0)
                      .toUtf8());
        ini.close();
        fx->FormShow();
        port = fx->host->Web()->Port();
        OpenSession(); // no password: the session may read from loopback
    };
    // With the log off the history ignores the files: three empty bands.
    start(false);
    EXPECT_EQ(Get("/api/history").Json().value(QStringLiteral("bands")).toArray(),
              (QJsonArray{QJsonArray{}, QJsonArray{}, QJsonArray{}}))
        << "without the log file the chart starts empty";

    start(true);
    const QJsonArray got = Get("/api/history").Json().value(QStringLiteral("bands")).toArray();
    ASSERT_EQ(got.size(), 3);
    // A band is [from, to] in seconds. Each end may be at most 2 s from now minus the given
    // minutes; e.g. fromAgo 60 means now/1000 − 3600.
    auto near = [&](const QJsonValue& band, qint64 fromAgo, qint64 toAgo) {
        const QJsonArray b = band.toArray();
        return b.size() == 2 && std::abs(b[0].toInteger() - (now / 1000 - fromAgo * 60)) <= 2 &&
               std::abs(b[1].toInteger() - (now / 1000 - toAgo * 60)) <= 2;
    };
    const QJsonArray r1 = got[0].toArray(), r2 = got[1].toArray(), r3 = got[2].toArray();
    ASSERT_EQ(r1.size(), 2) << QJsonDocument(got).toJson().toStdString();
    // Relay 1's band from 25 to 23 hours ago is cut to start 24 hours ago.
    EXPECT_TRUE(near(r1[0], 24 * 60, 23 * 60)) << "cut at the chart's left edge";
    EXPECT_TRUE(near(r1[1], 60, 30));
    ASSERT_EQ(r2.size(), 1) << QJsonDocument(got).toJson().toStdString();
    // Relay 2's band ends at the status row 150 minutes ago, the last row before the start at 120.
    EXPECT_TRUE(near(r2[0], 180, 150)) << "ends with the last row before the program started";
    EXPECT_TRUE(r3.isEmpty()) << "older than a day";
}

// openssl makes a self-signed P-256 certificate for localhost, valid for one day, with an
// unencrypted key in a temporary folder.
TEST_F(Web, WithACertificateOnlyTlsIsSpokenAndTheCookieIsSecure) {
    QTemporaryDir dir;
    const QString cert = dir.filePath(QStringLiteral("cert.pem"));
    const QString key = dir.filePath(QStringLiteral("key.pem"));
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                   QStringLiteral("ec_paramgen_curve:P-256"), QStringLiteral("-nodes"),
                   QStringLiteral("-days"), QStringLiteral("1"), QStringLiteral("-subj"),
                   QStringLiteral("/CN=localhost"), QStringLiteral("-keyout"), key,
                   QStringLiteral("-out"), cert});
    ASSERT_TRUE(openssl.waitForFinished(30000));
    ASSERT_EQ(openssl.exitCode(), 0) << openssl.readAllStandardError().toStdString();
    Start(QStringLiteral("Port=%1\nCertificate=%2\nPrivateKey=%3").arg(FreePort()).arg(cert, key));
    ASSERT_NE(fx->host->Web(), nullptr);
    EXPECT_TRUE(fx->host->Web()->Tls());
    const TReply r = SendRaw(port, Request("GET", "/api/session"), true);
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.Header("Set-Cookie").contains("; Secure"));
    // A plain request to the TLS port gets no readable answer, so the status stays 0.
    EXPECT_EQ(SendRaw(port, Request("GET", "/api/session")).status, 0) << "no plain HTTP";
    const QByteArray big =
        "POST /api/login HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
        "\r\nContent-Length: 99999\r\n\r\n";
    EXPECT_EQ(SendRaw(port, big, true).status, 413) << "bounded under TLS too";
}

} // namespace
