/*
 * Serves the controller's web page over HTTP or HTTPS: the compiled-in page files, a session and
 * login API, remote commands, a state snapshot and the day history. Every accepted connection
 * first gets a guard that reads the request head before Qt HttpServer does, and the guard answers
 * oversized or unbounded requests itself. Route then checks the Host, the method, the session
 * cookie and, for POSTs, the session's token and Origin before it dispatches. Sessions sit in a
 * map keyed by a random cookie id, and failed logins are counted per remote address. The
 * controller's Settled signal drives Record, which adds one history point for each new real
 * reading.
 */
#include "web_server.h"

#include "controller.h"
#include "controller_log.h"
#include "reasons.h"
#include "relay_meter.h"
#include "remote_control.h"

#include <QCryptographicHash>
#include <QFile>
#include <QHostInfo>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QHttpServerResponse>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkInterface>
#include <QRandomGenerator>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>
#include <algorithm>
#include <array>

// Q_INIT_RESOURCE cannot be used inside a namespace, so the compiled-in page files are registered
// from this file-scope function, which the constructor calls before any route opens them.
static void InitWebResources() {
    Q_INIT_RESOURCE(web);
}

namespace {
using THeaders = QList<QPair<QByteArray, QByteArray>>;

// On every answer: nothing from another origin, no framing, no guessing of types.
const THeaders& SafetyHeaders() {
    // "Connection: close" matches the rule of one request per connection: each answer is followed
    // by a disconnect.
    static const THeaders h{
        {"Content-Security-Policy",
         "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
         "connect-src 'self'; form-action 'self'; base-uri 'none'; frame-ancestors 'none'"},
        {"X-Content-Type-Options", "nosniff"},
        {"X-Frame-Options", "DENY"},
        {"Referrer-Policy", "no-referrer"},
        {"Connection", "close"},
    };
    return h;
}

// A request refused before the library read it: its head only was looked at.
QByteArray RawRefusal(int status, const QByteArray& reason) {
    // The answer is built by hand because the library never sees a refused request. A 413 gives
    // "HTTP/1.1 413 Content Too Large", the safety headers, no-store and a body of the reason plus
    // a newline, with Content-Length counted over that body.
    const QByteArray body = reason + '\n';
    QByteArray a = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n";
    for (const auto& [name, value] : SafetyHeaders())
        a += name + ": " + value + "\r\n";
    a += "Cache-Control: no-store\r\nContent-Type: text/plain; charset=utf-8\r\n";
    a += "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    return a;
}

// Looks at each request's head before Qt HttpServer reads it, which in this version reads
// a whole body of any length before routing: a body over the bound or without a length is
// refused unread. One request per connection: more bytes than the head announced end it.
class TRequestGuard : public QObject {
  public:
    // As a child of its socket, the guard is destroyed with the connection.
    explicit TRequestGuard(QTcpSocket* socket) : QObject(socket), S(socket) {
        // Connected before the library's own reading, so this runs first on each arrival.
        connect(socket, &QTcpSocket::readyRead, this, &TRequestGuard::Arrived);
        // A connection that never finishes its request is not kept.
        QTimer::singleShot(30000, this, [this] { S->abort(); });
    }

  private:
    // Bytes are peeked, not read, so the library still receives every byte. The head is gathered
    // over several arrivals until its closing blank line shows up, and it is judged once. After a
    // refusal, incoming bytes are read and thrown away, and a peer that sends more than 64 KiB
    // after that is aborted.
    void Arrived() {
        if (FRefused) {
            FDrained += S->read(S->bytesAvailable()).size();
            if (FDrained > 64 * 1024) S->abort();
            return;
        }
        const QByteArray fresh = S->peek(S->bytesAvailable());
        FSeen += fresh.size();
        if (!FHeadDone) {
            FHead += fresh;
            const qsizetype end = FHead.indexOf("\r\n\r\n");
            if (end < 0) {
                // A head that is still unterminated beyond kMaxHead is refused; it never reaches
                // the parser.
                if (FHead.size() > TWebServer::kMaxHead)
                    Refuse(431, "Request Header Fields Too Large");
                return;
            }
            FHeadDone = true;
            // If the blank line starts at index 100, the head takes 104 bytes, terminator
            // included.
            if (!Judge(FHead.left(end), end + 4)) return;
            FHead.clear();
        }
        // Example: a head of 104 bytes with Content-Length 20 gives FAllowed 124, so a 125th byte,
        // such as a second request sent behind the first, brings a 400.
        if (FSeen > FAllowed) Refuse(400, "Bad Request");
    }

    bool Judge(const QByteArray& head, qint64 headLength) {
        // Lines are trimmed below, which removes each '\r'; header names are compared in lower
        // case.
        const QList<QByteArray> lines = head.split('\n');
        const QByteArray method = lines.value(0).split(' ').value(0).toUpper();
        std::optional<qint64> length;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0) continue;
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            // Any Transfer-Encoding is refused, since a chunked body has no length known in
            // advance.
            if (name == "transfer-encoding") {
                Refuse(411, "Length Required");
                return false;
            }
            if (name == "content-length") {
                bool ok = false;
                const qint64 n = value.toLongLong(&ok);
                // The digit check refuses values that toLongLong would still take, such as "+5";
                // an overflowing value fails ok, and a repeated Content-Length must agree, so "5"
                // and then "7" gives a 400.
                const bool digits =
                    !value.isEmpty() && std::all_of(value.begin(), value.end(),
                                                    [](char c) { return c >= '0' && c <= '9'; });
                if (!ok || !digits || (length && *length != n)) {
                    Refuse(400, "Bad Request");
                    return false;
                }
                length = n;
            }
        }
        // Without a length, GET and other methods count as having no body, so any byte after their
        // head goes beyond FAllowed.
        if (!length && (method == "POST" || method == "PUT" || method == "PATCH")) {
            Refuse(411, "Length Required");
            return false;
        }
        if (length.value_or(0) > TWebServer::kMaxBody) {
            Refuse(413, "Content Too Large");
            return false;
        }
        // FAllowed is the exact byte count of the single request this connection may carry.
        FAllowed = headLength + length.value_or(0);
        return true;
    }

    void Refuse(int status, const QByteArray& reason) {
        FRefused = true;
        FHead.clear();
        // Taken away before the library's reading, which runs next and finds nothing.
        S->read(S->bytesAvailable());
        S->write(RawRefusal(status, reason));
        // disconnectFromHost lets the written refusal go out before the socket closes.
        S->disconnectFromHost();
    }

    QTcpSocket* S;
    QByteArray FHead;
    bool FHeadDone = false;
    bool FRefused = false;
    qint64 FSeen = 0;
    qint64 FAllowed = 0;
    qint64 FDrained = 0;
};

class TGuardedTcpServer : public QTcpServer {
  public:
    using QTcpServer::QTcpServer;

  protected:
    // On the plain TCP path the guard is attached before addPendingConnection hands the socket
    // over, so its readyRead connection comes before the library's.
    void incomingConnection(qintptr handle) override {
        auto* socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(handle)) {
            delete socket;
            return;
        }
        new TRequestGuard(socket);
        addPendingConnection(socket);
    }
};

// Compared in time that does not depend on where they differ, nor on the length.
bool SameSecret(const QByteArray& a, const QByteArray& b) {
    // Hashing both sides gives two 32-byte buffers whatever the input lengths, and the differences
    // are OR-ed together with no early exit.
    const QByteArray ha = QCryptographicHash::hash(a, QCryptographicHash::Sha256);
    const QByteArray hb = QCryptographicHash::hash(b, QCryptographicHash::Sha256);
    unsigned char diff = 0;
    for (qsizetype i = 0; i < ha.size(); ++i)
        diff |= static_cast<unsigned char>(ha[i] ^ hb[i]);
    return diff == 0;
}

// fillRange fills bytes/4 words of 32 bits; with 16 this gives 16 random bytes and 32 hex
// characters.
QByteArray RandomHex(int bytes) {
    QByteArray b(bytes, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(b.data()), bytes / 4);
    return b.toHex();
}

QByteArray Header(const QHttpServerRequest& r, const QByteArray& name) {
    // The first header of that name in any case wins; an empty result stands for a missing header.
    for (const auto& [n, v] : r.headers())
        if (n.compare(name, Qt::CaseInsensitive) == 0) return v;
    return {};
}

// "host", "host:port", "[v6]:port" to the host alone, lower case.
QString HostPart(const QByteArray& header) {
    // "Example.LAN:8080" gives "example.lan" and "[::1]:8080" gives "[::1]". An opening bracket
    // without its close gives an empty string, which no allowed host matches, and a value with
    // several colons but no brackets is kept whole.
    QString h = QString::fromLatin1(header).trimmed().toLower();
    if (h.startsWith(u'[')) {
        const qsizetype close = h.indexOf(u']');
        return close < 0 ? QString() : h.left(close + 1);
    }
    if (h.count(u':') == 1) h = h.left(h.indexOf(u':'));
    return h;
}

QString AddressText(const QHostAddress& a) {
    // The scope id is dropped and an IPv4-mapped IPv6 address is shown as plain IPv4, so the same
    // peer reads alike in logs, throttling and host lists; other IPv6 addresses get brackets, as
    // in a Host header.
    QHostAddress plain = a;
    plain.setScopeId({});
    if (plain.protocol() == QAbstractSocket::IPv6Protocol) {
        bool v4 = false;
        const QHostAddress mapped(plain.toIPv4Address(&v4));
        if (v4) return mapped.toString();
        return u'[' + plain.toString() + u']';
    }
    return plain.toString();
}

QJsonValue Optional(const std::optional<qint64>& v) {
    // JSON has only doubles for numbers; an absent value becomes null.
    return v ? QJsonValue(double(*v)) : QJsonValue();
}

const TTextTable& TableFor(const QHttpServerRequest& r) {
    return r.query().queryItemValue(QStringLiteral("lang")) == u"en" ? TTextTable::English()
                                                                     : TTextTable::German();
}
} // namespace

// A route's result before the safety and caching headers are added in handleRequest.
struct TWebServer::TAnswer {
    int status = 200;
    QByteArray body;
    QByteArray type = "application/json";
    THeaders headers;
    bool cache = false; // a file of the page; state and login answers are never kept

    static TAnswer Json(const QJsonObject& o, int status = 200) {
        return {
            status, QJsonDocument(o).toJson(QJsonDocument::Compact), "application/json", {}, false};
    }
    static TAnswer Error(int status, const char* message) {
        return Json({{QStringLiteral("ok"), false},
                     {QStringLiteral("message"), QString::fromLatin1(message)}},
                    status);
    }
};

TWebServer::TWebServer(TController& controller, const TReasons& reasons, TControllerLog& log,
                       std::function<const TRelayMeter&()> meter, TWebSettings settings)
    : F(controller), FReasons(reasons), FLog(log), FMeter(std::move(meter)),
      FSettings(std::move(settings)) {
    // Settled drives Record, so each settled controller cycle may add one history point.
    InitWebResources();
    connect(&F, &TController::Settled, this, &TWebServer::Record);
}

TWebServer::~TWebServer() = default;

// Each failure fills why with an English log line and box with a German dialog text; for an
// address or port that cannot be parsed, box stays empty. Only a loopback address may listen
// without a password.
bool TWebServer::Start(QString* why, QString* box) {
    const QHostAddress address(FSettings.listen.trimmed());
    const QString shown = FSettings.listen.trimmed();
    auto fail = [&](const QString& w, const QString& b) {
        *why = w;
        *box = b;
        return false;
    };
    const QString port = QString::number(FSettings.port);
    if (address.isNull())
        return fail(QStringLiteral("[Web] Listen=%1 is no address").arg(shown), {});
    if (FSettings.port < 1 || FSettings.port > 65535)
        return fail(QStringLiteral("[Web] Port=%1 is no port").arg(port), {});
    if (!address.isLoopback() && FSettings.password.empty())
        return fail(QStringLiteral("[Web] Listen=%1 reaches other machines but "
                                   "VENTARO_WEB_PASSWORD is not set")
                        .arg(shown),
                    TTextTable::German()[TText::BoxWebNoPassword].arg(shown));
    QTcpServer* server = nullptr;
    // Setting either the certificate or the key turns TLS on; both must then yield a PEM chain and
    // a key.
    const bool tls = !FSettings.certificate.isEmpty() || !FSettings.privateKey.isEmpty();
    if (tls) {
        const QList<QSslCertificate> chain = QSslCertificate::fromPath(FSettings.certificate);
        QFile keyFile(FSettings.privateKey);
        QSslKey key;
        if (keyFile.open(QIODevice::ReadOnly)) {
            const QByteArray pem = keyFile.readAll();
            // The key's algorithm is not known from the file, so RSA, EC and DSA are tried in turn
            // and the first that parses is kept.
            for (const QSsl::KeyAlgorithm a : {QSsl::Rsa, QSsl::Ec, QSsl::Dsa})
                if (key = QSslKey(pem, a); !key.isNull()) break;
        }
        if (chain.isEmpty() || key.isNull())
            return fail(QStringLiteral("[Web] Certificate=%1 and PrivateKey=%2: no PEM "
                                       "certificate and key could be read")
                            .arg(FSettings.certificate, FSettings.privateKey),
                        TTextTable::German()[TText::BoxWebNotListening].arg(
                            shown, port, QStringLiteral("Certificate/PrivateKey")));
        QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
        conf.setLocalCertificateChain(chain);
        conf.setPrivateKey(key);
        conf.setProtocol(QSsl::TlsV1_2OrLater);
        auto* ssl = new QSslServer(this);
        ssl->setSslConfiguration(conf);
        ssl->setHandshakeTimeout(10000);
        // On the TLS path the guard is attached when the handshake begins, before any decrypted
        // request byte can be read.
        connect(ssl, &QSslServer::startedEncryptionHandshake, this,
                [](QSslSocket* socket) { new TRequestGuard(socket); });
        server = ssl;
    } else {
        server = new TGuardedTcpServer(this);
    }
    if (!server->listen(address, quint16(FSettings.port))) {
        const QString error = server->errorString();
        // The server is deleted on failure, so a later Start builds a fresh one.
        delete server;
        return fail(
            QStringLiteral("[Web] %1 port %2 cannot be listened on: %3").arg(shown, port, error),
            TTextTable::German()[TText::BoxWebNotListening].arg(shown, port, error));
    }
    bind(server);
    // The bound port is kept so that HostAllowed can check a port given in the Host header.
    FPort = server->serverPort();
    FTls = tls;
    // The names a browser on this network may use for us; any other Host is another site's
    // (DNS rebinding) and is refused.
    FHosts = {QStringLiteral("localhost"), QStringLiteral("127.0.0.1"), QStringLiteral("[::1]")};
    const QString name = QHostInfo::localHostName().toLower();
    if (!name.isEmpty()) FHosts << name << name + QStringLiteral(".local");
    if (const QString domain = QHostInfo::localDomainName().toLower(); !domain.isEmpty())
        FHosts << name + u'.' + domain;
    // Every interface address is allowed, so a browser that uses the machine's IP on the network
    // is accepted; the listen address is added as well when it is a specific one.
    for (const QHostAddress& a : QNetworkInterface::allAddresses())
        FHosts << AddressText(a);
    if (!address.isEqual(QHostAddress::AnyIPv4) && !address.isEqual(QHostAddress::AnyIPv6) &&
        !address.isEqual(QHostAddress::Any))
        FHosts << AddressText(address);
    FLog.Note(QStringLiteral("Web page on %1://%2:%3%4")
                  .arg(tls ? QStringLiteral("https") : QStringLiteral("http"), shown)
                  .arg(FPort)
                  .arg(FSettings.password.empty()
                           ? QStringLiteral(", no password (this machine only)")
                           : QString()));
    return true;
}

bool TWebServer::HostAllowed(const QByteArray& host) const {
    if (host.isEmpty()) return false;
    QString h = QString::fromLatin1(host).trimmed().toLower();
    // A port given must be ours.
    const qsizetype close = h.lastIndexOf(u']');
    const qsizetype colon = h.lastIndexOf(u':');
    // A port is checked only when it stands after the bracket or after the one colon of a name.
    // With FPort 8080, "localhost:8081" and "localhost:x" are refused, while "localhost" and
    // "[::1]" pass this step.
    if (colon > close && (close >= 0 || h.count(u':') == 1)) {
        bool ok = false;
        if (h.mid(colon + 1).toUInt(&ok) != FPort || !ok) return false;
    }
    return FHosts.contains(HostPart(host));
}

QByteArray TWebServer::CookieHeader(const QByteArray& id, bool end) const {
    // HttpOnly keeps page scripts from reading the id, and SameSite=Strict keeps other sites'
    // requests from carrying it.
    QByteArray c = "ventaro_session=" + id + "; Path=/; HttpOnly; SameSite=Strict";
    c += end ? QByteArray("; Max-Age=0") : "; Max-Age=" + QByteArray::number(kSessionIdleMs / 1000);
    // Secure only under TLS, since a browser would not send a Secure cookie back over plain HTTP.
    if (FTls) c += "; Secure";
    return c;
}

TWebServer::TSession* TWebServer::SessionOf(const QHttpServerRequest& request, QByteArray* id) {
    const qint64 now = F.NowMs();
    // Idle sessions are purged on every lookup, so expiry needs no timer. A found session's usedAt
    // is refreshed, so the idle limit counts from its last use.
    for (auto it = FSessions.begin(); it != FSessions.end();)
        it = now - it->usedAt > kSessionIdleMs ? FSessions.erase(it) : std::next(it);
    for (const QByteArray& part : Header(request, "cookie").split(';')) {
        const QByteArray p = part.trimmed();
        if (!p.startsWith("ventaro_session=")) continue;
        // 16 is the length of "ventaro_session="; when several such cookies come, the first with a
        // known id wins.
        const QByteArray value = p.mid(16);
        auto it = FSessions.find(value);
        if (it == FSessions.end()) continue;
        it->usedAt = now;
        if (id) *id = value;
        return &*it;
    }
    return nullptr;
}

QByteArray TWebServer::NewSession(bool loggedIn) {
    if (FSessions.size() >= kMaxSessions) {
        // The one unused longest goes, not logged in first.
        auto victim = FSessions.begin();
        for (auto it = FSessions.begin(); it != FSessions.end(); ++it)
            if (std::pair(it->loggedIn, it->usedAt) < std::pair(victim->loggedIn, victim->usedAt))
                victim = it;
        FSessions.erase(victim);
    }
    // The cookie carries the id, while the token reaches the page only in a JSON answer and must
    // come back in a header on every POST.
    const QByteArray id = RandomHex(16);
    FSessions.insert(id, {RandomHex(16), F.NowMs(), loggedIn});
    return id;
}

bool TWebServer::MayRead(const TSession* s) const {
    // With no password set, every session may read and command, but a session cookie is still
    // required.
    return s && (s->loggedIn || FSettings.password.empty());
}

// Returning true tells the library the request is handled. Only answers marked cache get max-age,
// and the connection is closed after every answer, which keeps the guard's rule of one request per
// connection.
bool TWebServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
    TAnswer a = Route(request);
    QHttpServerResponse r(a.type, std::move(a.body),
                          static_cast<QHttpServerResponder::StatusCode>(a.status));
    for (const auto& [name, value] : SafetyHeaders())
        r.addHeader(name, value);
    r.addHeader("Cache-Control", a.cache ? QByteArray("max-age=3600") : QByteArray("no-store"));
    for (const auto& [name, value] : a.headers)
        r.addHeader(name, value);
    r.write(makeResponder(request, socket));
    socket->disconnectFromHost();
    return true;
}

void TWebServer::missingHandler(const QHttpServerRequest&, QTcpSocket* socket) {
    // Closes the connection without an answer.
    socket->disconnectFromHost();
}

TWebServer::TAnswer TWebServer::Route(const QHttpServerRequest& request) {
    using M = QHttpServerRequest::Method;
    // The Host check comes before any file or session work.
    if (!HostAllowed(Header(request, "host"))) return TAnswer::Error(421, "unknown host");
    const QString path = request.url().path();
    const bool post = request.method() == M::Post;
    if (!post && request.method() != M::Get) return TAnswer::Error(405, "method not allowed");
    const QString from = AddressText(request.remoteAddress());
    // The page's own files, compiled in; the request's path names one, it reaches no file.
    static const std::array<std::array<const char*, 3>, 5> files{{
        {"/", ":/web/index.html", "text/html; charset=utf-8"},
        {"/index.html", ":/web/index.html", "text/html; charset=utf-8"},
        {"/app.js", ":/web/app.js", "text/javascript; charset=utf-8"},
        {"/style.css", ":/web/style.css", "text/css; charset=utf-8"},
        {"/icon.svg", ":/web/icon.svg", "image/svg+xml"},
    }};
    for (const auto& [name, resource, type] : files) {
        if (path != QLatin1String(name)) continue;
        if (post) return TAnswer::Error(405, "method not allowed");
        QFile f(QString::fromLatin1(resource));
        if (!f.open(QIODevice::ReadOnly)) return TAnswer::Error(404, "not found");
        return {200, f.readAll(), type, {}, false};
    }
    // The chart library is read from kChartFile on disk and is the only answer marked cacheable.
    if (path == u"/chart.js") {
        if (post) return TAnswer::Error(405, "method not allowed");
        QFile f(QString::fromLatin1(kChartFile));
        if (!f.open(QIODevice::ReadOnly)) return TAnswer::Error(404, "libjs-chart.js missing");
        return {200, f.readAll(), "text/javascript; charset=utf-8", {}, true};
    }
    if (!path.startsWith(u"/api/")) return TAnswer::Error(404, "not found");

    QByteArray id;
    // This lookup also purges idle sessions and refreshes the one found.
    TSession* session = SessionOf(request, &id);
    if (path == u"/api/session") {
        if (post) return TAnswer::Error(405, "method not allowed");
        TAnswer a;
        // A new visitor gets a session without logging in, so the page has a token to send with
        // its login POST.
        if (!session) {
            id = NewSession(false);
            session = &FSessions[id];
            a.headers.append({"Set-Cookie", CookieHeader(id, false)});
        }
        const QJsonObject o{{QStringLiteral("token"), QString::fromLatin1(session->token)},
                            {QStringLiteral("loggedIn"), MayRead(session)},
                            {QStringLiteral("password"), !FSettings.password.empty()}};
        a.body = QJsonDocument(o).toJson(QJsonDocument::Compact);
        return a;
    }
    if (post) {
        // A page of another site may send a form here, but it cannot read or send our token.
        if (!session) return TAnswer::Error(403, "no session");
        // A missing header is empty and does not match, since the token is never empty.
        if (!SameSecret(Header(request, "x-ventaro-token"), session->token))
            return TAnswer::Error(403, "token missing or wrong");
        if (const QByteArray origin = Header(request, "origin"); !origin.isEmpty()) {
            const QByteArray own = (FTls ? "https://" : "http://") + Header(request, "host");
            if (origin.toLower() != own.toLower()) return TAnswer::Error(403, "foreign origin");
        }
        if (path == u"/api/login") return Login(request, from);
        if (path == u"/api/logout") {
            // The session is removed from the server and the cookie is expired with Max-Age=0.
            FSessions.remove(id);
            TAnswer a = TAnswer::Json({{QStringLiteral("ok"), true}});
            a.headers.append({"Set-Cookie", CookieHeader("", true)});
            return a;
        }
        if (path == u"/api/command") {
            if (!MayRead(session)) return TAnswer::Error(401, "login first");
            QJsonParseError e;
            const QJsonDocument d = QJsonDocument::fromJson(request.body(), &e);
            if (e.error != QJsonParseError::NoError || !d.isObject())
                return TAnswer::Error(400, "not a JSON object");
            QJsonObject c = d.object();
            // The page's language is copied in so that Command words its refusals to match.
            c[QStringLiteral("lang")] = request.query().queryItemValue(QStringLiteral("lang"));
            return Command(c, from);
        }
        return TAnswer::Error(404, "not found");
    }
    if (!MayRead(session)) return TAnswer::Error(401, "login first");
    if (path == u"/api/state")
        return {200, StateJson(TableFor(request)), "application/json", {}, false};
    if (path == u"/api/history")
        return TAnswer::Json(FHistory.Json(QDateTime::currentMSecsSinceEpoch(), 720));
    return TAnswer::Error(404, "not found");
}

TWebServer::TAnswer TWebServer::Login(const QHttpServerRequest& request, const QString& from) {
    const qint64 now = F.NowMs();
    QList<qint64>& tries = FFailures[from];
    // Only failures inside the window count; older ones are dropped first.
    while (!tries.isEmpty() && now - tries.first() >= kTryWindowMs)
        tries.removeFirst();
    // Once every failure has aged out, the next lockout is logged again; until then it is logged
    // once.
    if (tries.isEmpty()) FThrottleLogged.remove(from);
    if (tries.size() >= kLoginTries) {
        // Answered at once: nothing may wait on the event loop.
        const qint64 wait = (tries.first() + kTryWindowMs - now + 999) / 1000;
        if (!FThrottleLogged.contains(from)) {
            FThrottleLogged.insert(from);
            FLog.Note(QStringLiteral("Web page: %1 failed logins from %2 within a minute; "
                                     "further tries refused for %3 s")
                          .arg(kLoginTries)
                          .arg(from)
                          .arg(wait));
        }
        TAnswer a = TAnswer::Error(429, "too many tries");
        a.headers.append({"Retry-After", QByteArray::number(std::max<qint64>(1, wait))});
        return a;
    }
    // A body that is not JSON gives an empty object and so an empty password, which fails like a
    // wrong one.
    const QJsonObject o = QJsonDocument::fromJson(request.body()).object();
    const QByteArray given = o.value(QStringLiteral("password")).toString().toUtf8();
    // With no password configured, a login never succeeds and every attempt counts as a failure.
    if (FSettings.password.empty() ||
        !SameSecret(given, QByteArray::fromStdString(FSettings.password))) {
        tries.append(now);
        return TAnswer::Error(401, "wrong password");
    }
    tries.clear();
    // A new id at the login: one known before it (set by someone else) is worth nothing.
    QByteArray old;
    if (SessionOf(request, &old)) FSessions.remove(old);
    const QByteArray id = NewSession(true);
    TAnswer a =
        TAnswer::Json({{QStringLiteral("ok"), true},
                       {QStringLiteral("token"), QString::fromLatin1(FSessions[id].token)}});
    a.headers.append({"Set-Cookie", CookieHeader(id, false)});
    FLog.Note(QStringLiteral("Web page: login from %1").arg(from));
    return a;
}

TWebServer::TAnswer TWebServer::Command(const QJsonObject& c, const QString& from) {
    using R = TController::TCommandResult;
    const TTextTable& t = c.value(QStringLiteral("lang")).toString() == u"en"
                              ? TTextTable::English()
                              : TTextTable::German();
    const QString what = c.value(QStringLiteral("command")).toString();
    // A missing or non-number relay gives 0, which fails relayOk and the relay checks of load and
    // reserve.
    const int relay = c.value(QStringLiteral("relay")).toInt();
    const QString value = c.value(QStringLiteral("value")).toVariant().toString();
    const bool on = c.value(QStringLiteral("on")).toBool();
    // Every command is logged with its sender and a short summary before it acts, with the value
    // cut to 20 characters.
    const QString who = QStringLiteral("Web command from %1").arg(from);
    QString said = what;
    if (relay) said += QString::number(relay);
    if (what == u"switch") said += on ? QStringLiteral(" ON") : QStringLiteral(" OFF");
    if (!value.isEmpty()) said += u' ' + value.left(20);
    FLog.Note(who + QStringLiteral(": ") + said);
    R done;
    QList<TWording> wordings;
    const bool relayOk = relay >= 1 && relay <= 3;
    // Ending is checked first, so no command acts while the program ends.
    if (F.Ending()) {
        done = {R::Ending, {}, {}};
    } else if (what == u"start") {
        // While running, start calls nothing; otherwise StartFromAfar may fill wordings with the
        // reasons a start was refused.
        done = F.Running() ? R{} : StartFromAfar(F, FLog, who, &wordings);
    } else if (what == u"stop") {
        done = F.Stop();
    } else if (what == u"switch" && relayOk) {
        done = F.SwitchByHand(relay - 1, on);
    } else if (what == u"load" && (relay == 1 || relay == 2)) {
        // A whole number of watts, as the window's field takes it.
        bool ok = false;
        // "0042" is passed on as "42"; "1.5", "-3" and "100000" are refused with 409.
        const int w = value.toInt(&ok);
        if (!ok || w < 0 || w > 99999) {
            FLog.Note(who + QStringLiteral(" ignored: not a load of 0 to 99999 W"));
            return TAnswer::Json({{QStringLiteral("ok"), false},
                                  {QStringLiteral("message"), t[TText::RefusedNotALoad]}},
                                 409);
        }
        done = F.SetLoad(relay - 1, QString::number(w));
    } else if (what == u"reserve" && (relay == 1 || relay == 2)) {
        done = F.SetReserve(relay - 1, value);
    } else if (what == u"runon") {
        done = F.SetRunOn(value);
    } else {
        return TAnswer::Error(400, "unknown command");
    }
    if (done) return TAnswer::Json({{QStringLiteral("ok"), true}});
    QString message;
    switch (done.refusal) {
    case R::ChecksFailed:
        // The wordings from a refused start are joined one per line, and the result's own wording
        // is used only when there are none.
        message = wordings.isEmpty() ? done.wording.In(t) : QString();
        for (const TWording& w : wordings)
            message += (message.isEmpty() ? QString() : QStringLiteral("\n")) + w.In(t);
        break;
    case R::LoadFault:
        message = done.wording.In(t);
        FLog.Note(who + QStringLiteral(" refused: ") + done.detail);
        break;
    case R::Ending:
        message = t[TText::RefusedEnding];
        FLog.Note(who + QStringLiteral(" refused: the program is ending"));
        break;
    case R::NotAChoice:
        message = t[TText::RefusedNotAChoice];
        FLog.Note(who + QStringLiteral(" ignored: not one of the choices"));
        break;
    // A refusal that matches none of these five leaves the message empty but is still logged.
    default: {
        static const std::array<std::pair<R::TRefusal, TText>, 5> texts{{
            {R::NotInUse, TText::RefusedNotInUse},
            {R::Running, TText::RefusedRunning},
            {R::Simulating, TText::RefusedSimulating},
            {R::FollowsRelay, TText::RefusedFollows},
            {R::RunOnCounting, TText::RefusedRunOn},
        }};
        for (const auto& [refusal, text] : texts)
            if (refusal == done.refusal) message = t[text];
        FLog.Note(who +
                  QStringLiteral(" refused: relay %1 %2").arg(relay).arg(done.SwitchRefusal()));
    }
    }
    return TAnswer::Json({{QStringLiteral("ok"), false}, {QStringLiteral("message"), message}},
                         409);
}

QByteArray TWebServer::StateJson(const TTextTable& t) {
    // The snapshot is taken once, so every field of the answer comes from the same moment.
    const TControllerState s = F.State();
    const TRelayMeter& meter = FMeter();
    QJsonObject o;
    o[QStringLiteral("mode")] = s.mode == TMode::Running      ? QStringLiteral("running")
                                : s.mode == TMode::Simulating ? QStringLiteral("simulating")
                                                              : QStringLiteral("stopped");
    o[QStringLiteral("status")] = t.Status(s.status);
    // Start is offered neither while the program ends nor while it simulates.
    o[QStringLiteral("canStart")] = !F.Ending() && s.mode != TMode::Simulating;
    QJsonObject reading{{QStringLiteral("watts"), Optional(s.readingWatts)},
                        {QStringLiteral("text"), s.reading},
                        {QStringLiteral("valid"), s.readingValid},
                        {QStringLiteral("simulated"), F.SimulatedShown()}};
    // Age is in whole seconds and never negative, even when the reading's time lies ahead of the
    // clock.
    if (s.readingAt.isValid())
        reading[QStringLiteral("age")] =
            double(std::max<qint64>(0, s.readingAt.secsTo(QDateTime::currentDateTime())));
    o[QStringLiteral("reading")] = reading;
    o[QStringLiteral("net")] = Optional(s.net);
    o[QStringLiteral("gross")] = Optional(s.gross);
    o[QStringLiteral("countdown")] =
        s.countdown ? QJsonValue(*s.countdown) : QJsonValue(QJsonValue::Null);
    const TSettings& set = F.Settings();
    QJsonArray relays;
    for (int i = 0; i < 3; ++i) {
        const TRelayValues& v = s.relays[std::size_t(i)];
        QJsonObject r;
        r[QStringLiteral("relay")] = i + 1;
        r[QStringLiteral("inUse")] = v.inUse;
        r[QStringLiteral("on")] = v.on;
        r[QStringLiteral("tip")] = FReasons.RelayTip(i, t);
        // The device object appears only for a fault or when the device has reported; otherwise it
        // is left out.
        if (v.fault != TDeviceFault::None)
            r[QStringLiteral("device")] =
                QJsonObject{{QStringLiteral("reachable"), false},
                            {QStringLiteral("text"), t.Device(i + 1, v.fault, F.OutputSwitch(i))}};
        else if (v.deviceSays)
            r[QStringLiteral("device")] = QJsonObject{{QStringLiteral("reachable"), true}};
        r[QStringLiteral("canSwitch")] = v.inUse && !F.Ending() && F.ManualAllowed(i);
        r[QStringLiteral("onToday")] = double(meter.OnSecondsToday(i));
        // Relays 1 and 2 carry energy, load and reserve, and relay 3 carries its run-on setting
        // and what remains of it.
        if (i < 2) {
            r[QStringLiteral("energy")] = meter.EnergyKWh(i);
            r[QStringLiteral("load")] = set.Load(i);
            r[QStringLiteral("reserve")] = set.Text(ReserveOf(i));
        } else {
            r[QStringLiteral("runOn")] = set.Text(TInput::RunOn);
            r[QStringLiteral("runOnLeft")] =
                s.runOnLeft ? QJsonValue(*s.runOnLeft) : QJsonValue(QJsonValue::Null);
        }
        // Below a relay: its time rules, and today's progress of its daily minimum.
        QJsonArray extra;
        const TRelayTime& time = v.time;
        if (time.ruled) {
            if (!time.hours.isEmpty()) extra.append(t[TText::TimePlanHours].arg(time.hours));
            if (!time.days.isEmpty()) extra.append(t[TText::TimePlanDays].arg(time.days));
            // Progress is capped at the requirement: 75 minutes done of 60 required shows 60 of
            // 60.
            if (time.requiredMinutes > 0)
                extra.append(t[TText::TimeProgress]
                                 .arg(std::min<qint64>(time.doneMinutes, time.requiredMinutes))
                                 .arg(time.requiredMinutes)
                                 .arg(time.deadline.toString(u"HH:mm")));
            if (time.suspended) extra.append(t[TText::TimeSuspended]);
        }
        r[QStringLiteral("extra")] = extra;
        relays.append(r);
    }
    o[QStringLiteral("relays")] = relays;
    // Reserve1's choices are sent once for both relays' reserve fields.
    o[QStringLiteral("reserves")] =
        QJsonArray::fromStringList(*InputInfo(TInput::Reserve1).choices);
    o[QStringLiteral("runOns")] = QJsonArray::fromStringList(*InputInfo(TInput::RunOn).choices);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

void TWebServer::Record() {
    // Simulated readings never enter the history.
    if (F.SimulatedShown()) return;
    const TControllerState s = F.State();
    // A reading's time is recorded once, even if Settled fires again before a new reading arrives.
    if (!s.readingWatts || !s.readingAt.isValid() || s.readingAt == FLastRecorded) return;
    FLastRecorded = s.readingAt;
    quint8 on = 0;
    for (int i = 0; i < 3; ++i)
        if (s.relays[std::size_t(i)].on) on |= quint8(1 << i);
    FHistory.Add(
        {s.readingAt.toMSecsSinceEpoch(), qint32(*s.readingWatts), qint32(s.net.value_or(0)), on});
}
