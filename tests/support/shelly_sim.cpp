/*
 * Simulates a relay device's HTTP interface on a local Qt TCP server in two generations: the older
 * one with /relay/N and Basic auth, and generation 2 or newer with /rpc/Switch.* and digest auth.
 * Each connection's bytes gather in FPending until a blank line ends the headers. Read then hands
 * the target and Authorization value to Handle, which picks an answer in a fixed order, logs it
 * and writes it through Answer, optionally after a delay. Members such as Busy, Silent, Canned,
 * DelayMs, Framing and Padding let tests shape this behaviour. FOutputs holds each output's on
 * state by id.
 */
#include "shelly_sim.h"

#include <QCryptographicHash>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>

namespace {
// The realm used in the digest challenge and in the HA1 hash, also reported as the device id by
// /shelly.
const QByteArray kSimRealm = "shellyplus1pm-5443b23e1a2c";

QByteArray SimJson(const QByteArray& members) {
    return '{' + members + '}';
}
} // namespace

// Output ids run from 0 to outputs-1, all off at first. Any other id is answered as not found.
TShellySim::TShellySim(int generation, int outputs) : Generation(generation) {
    for (int i = 0; i < outputs; ++i)
        FOutputs[i] = false;
    QObject::connect(&FServer, &QTcpServer::newConnection, &FServer, [this] { Accept(); });
}

TShellySim::~TShellySim() {
    // The connections go first: their handlers use the members destroyed before the server.
    for (QTcpSocket* s : FServer.findChildren<QTcpSocket*>()) {
        // disconnect() drops the lambdas first, so deleting the socket cannot run the disconnected
        // handler against FPending.
        s->disconnect();
        delete s;
    }
    FServer.close();
}

bool TShellySim::Start(quint16 port) {
    return FServer.listen(QHostAddress::LocalHost, port);
}

// Marks every nonce issued so far as stale, so the next correct digest login gets a 401 with
// stale=true.
void TShellySim::AgeNonces() {
    for (TNonce& n : FNonces)
        n.Stale = true;
}

// An empty list clears the faults for id. A non-empty one also turns that output off, and later
// on-commands keep it off while the faults remain.
void TShellySim::SetErrors(int id, const QStringList& errors) {
    if (errors.isEmpty()) {
        FErrors.remove(id);
        return;
    }
    FErrors[id] = errors;
    FOutputs[id] = false; // the device switches itself off
}

void TShellySim::Accept() {
    // Each accepted socket is a child of the server, which is how the destructor finds it. On
    // disconnect its partial request buffer is dropped.
    while (QTcpSocket* s = FServer.nextPendingConnection()) {
        QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] { Read(s); });
        QObject::connect(s, &QTcpSocket::disconnected, s, [this, s] {
            FPending.remove(s);
            s->deleteLater();
        });
    }
}

void TShellySim::Read(QTcpSocket* socket) {
    // Bytes accumulate per socket until the header block ends. Any body is ignored, and the buffer
    // is cleared after each request.
    QByteArray& in = FPending[socket];
    in += socket->readAll();
    const qsizetype end = in.indexOf("\r\n\r\n");
    if (end < 0) return;
    const QList<QByteArray> lines = in.left(end).split('\n');
    in.clear();
    const QList<QByteArray> request = lines[0].trimmed().split(' ');
    QByteArray auth;
    for (const QByteArray& line : lines)
        if (line.toLower().startsWith("authorization:")) auth = line.mid(14).trimmed();
    const QByteArray target = request.size() >= 2 ? request[1] : QByteArray();
    // Silent requests are logged with status 0 and get no answer, so the client is left waiting.
    if (Silent) {
        Log.push_back({target, auth, 0});
        return;
    }
    Handle(socket, target, auth);
}

void TShellySim::Handle(QTcpSocket* socket, const QByteArray& target, const QByteArray& auth) {
    QPair<int, QByteArray> answer;
    QByteArray extra;
    TDigest digest = dgOk;
    // Each request takes the first matching branch: a pending Busy count answers 429, then a
    // canned answer for this exact target, then /shelly, then the login check, then Serve.
    if (Busy > 0) {
        --Busy;
        answer = {429, "Too Many Requests"};
    } else if (Canned.contains(target)) {
        answer = Canned.value(target);
    } else if (target == "/shelly") { // never behind the login
        const QByteArray login = Password.isEmpty() ? "false" : "true";
        answer = {200, Generation >= 2
                           ? SimJson(R"("name":null,"id":")" + kSimRealm +
                                     R"(","mac":"5443B23E1A2C","model":"SNSW-001P16EU","gen":)" +
                                     QByteArray::number(Generation) +
                                     R"(,"fw_id":"20230912-082512/1.0.3","ver":"1.0.3",)"
                                     R"("app":"Plus1PM","auth_en":)" +
                                     login + R"(,"auth_domain":")" + kSimRealm + '"')
                           : SimJson(R"("type":"SHSW-1","mac":"A4CF12F4B1C2","auth":)" + login +
                                     R"(,"fw":"20230913-112003/v1.14.0-gcb84623","num_outputs":)" +
                                     QByteArray::number(FOutputs.size()))};
    } else if (!Password.isEmpty() && Generation >= 2 &&
               (digest = CheckDigest(target, auth)) != dgOk) {
        // A rejected or stale digest login gets a fresh random nonce with count 0. The challenge
        // adds stale=true only when the password was right but the nonce was spent. A non-empty
        // Challenge replaces the whole header value.
        const QByteArray nonce = QByteArray::number(QRandomGenerator::global()->generate64(), 16);
        FNonces.insert(nonce, {});
        extra = "WWW-Authenticate: " +
                (Challenge.isEmpty()
                     ? R"(Digest qop="auth", realm=")" + kSimRealm + R"(", nonce=")" + nonce + '"' +
                           (DigestAlgorithm.isEmpty() ? QByteArray()
                                                      : ", algorithm=" + DigestAlgorithm) +
                           (digest == dgStale ? ", stale=true" : "")
                     : Challenge) +
                "\r\n";
        answer = {401, {}};
    } else if (!Password.isEmpty() && Generation < 2 &&
               auth != "Basic " + (User + u':' + Password).toUtf8().toBase64()) {
        // The older generation uses Basic auth: the header must equal "Basic " plus the base64 of
        // User:Password exactly.
        extra = "WWW-Authenticate: Basic realm=\"shelly1-F4B1C2\"\r\n";
        answer = {401, "401 Unauthorized"};
    } else {
        answer = Serve(target);
    }
    // Every answered request is logged before it is sent, including delayed ones.
    Log.push_back({target, auth, answer.first});
    if (DelayMs <= 0) return Answer(socket, answer.first, answer.second, extra);
    // The QPointer turns null if the socket is deleted during the delay, and the late answer is
    // then skipped.
    QPointer<QTcpSocket> later(socket);
    QTimer::singleShot(DelayMs, socket, [this, later, answer, extra] {
        if (later) Answer(later, answer.first, answer.second, extra);
    });
}

// Parses the key=value pairs after "Digest ", quoted or bare. The nonce must be one this sim
// issued, and nc, read as hex, must exceed the highest count accepted for it. Username, realm,
// uri, qop and any algorithm given must match. The response is then recomputed as
// H(HA1:nonce:nc:cnonce:auth:HA2).
TShellySim::TDigest TShellySim::CheckDigest(const QByteArray& target, const QByteArray& auth) {
    if (!auth.startsWith("Digest ")) return dgBad;
    QHash<QByteArray, QByteArray> p;
    static const QRegularExpression param(QStringLiteral(R"re((\w+)=(?:"([^"]*)"|([^,\s]*)))re"));
    for (auto it = param.globalMatch(QString::fromLatin1(auth.mid(7))); it.hasNext();) {
        const auto m = it.next();
        p.insert(m.captured(1).toLatin1(),
                 (m.capturedLength(2) > 0 ? m.captured(2) : m.captured(3)).toLatin1());
    }
    const QByteArray algorithm = DigestAlgorithm.isEmpty() ? "MD5" : DigestAlgorithm;
    // Any algorithm other than SHA-256 is hashed with MD5.
    const auto kind = algorithm == "SHA-256" ? QCryptographicHash::Sha256 : QCryptographicHash::Md5;
    const auto h = [kind](const QByteArray& text) {
        return QCryptographicHash::hash(text, kind).toHex();
    };
    const QByteArray nonce = p.value("nonce");
    bool ok = false;
    const quint32 nc = p.value("nc").toUInt(&ok, 16);
    // For example, once nc=00000002 was accepted for a nonce, nc=00000001 or 00000002 with that
    // nonce is refused.
    if (!ok || !FNonces.contains(nonce) || nc <= FNonces.value(nonce).Count) return dgBad; // replay
    if (p.value("username") != "admin" || p.value("realm") != kSimRealm ||
        p.value("uri") != target || p.value("qop") != "auth" ||
        (p.contains("algorithm") && p.value("algorithm") != algorithm))
        return dgBad;
    const QByteArray ha1 = h("admin:" + kSimRealm + ':' + Password.toUtf8());
    const QByteArray ha2 = h("GET:" + target);
    const QByteArray expected =
        h(ha1 + ':' + nonce + ':' + p.value("nc") + ':' + p.value("cnonce") + ":auth:" + ha2);
    if (p.value("response") != expected) return dgBad;
    TNonce& n = FNonces[nonce];
    // The right password with a nonce past its time: the device asks for a fresh one.
    if (n.Stale || (NonceMaxUses > 0 && n.Uses >= NonceMaxUses)) return dgStale;
    // StaleLogins forces that many otherwise good logins to be answered stale, and each such nonce
    // stays stale afterwards.
    if (StaleLogins > 0) {
        --StaleLogins;
        n.Stale = true;
        return dgStale;
    }
    // Only a fully accepted login advances the nonce's count and its use tally.
    n.Count = nc;
    ++n.Uses;
    return dgOk;
}

// Generation 2 or newer handles only Switch.Set and Switch.GetStatus with an id query item. Older
// generations handle /relay/<id> with an optional turn=on, off or toggle. Outputs with errors set
// never turn on.
QPair<int, QByteArray> TShellySim::Serve(const QByteArray& target) {
    const qsizetype question = target.indexOf('?');
    const QByteArray path = question < 0 ? target : target.left(question);
    const QUrlQuery query(question < 0 ? QString() : QString::fromLatin1(target.mid(question + 1)));
    const auto boolText = [](bool b) { return b ? QByteArray("true") : QByteArray("false"); };
    if (Generation >= 2) {
        if (path != "/rpc/Switch.Set" && path != "/rpc/Switch.GetStatus")
            return {404, "No handler for " + path};
        bool ok = false;
        // A missing or non-numeric id fails toInt and appears as id 0 in the error text.
        const int id = query.queryItemValue(QStringLiteral("id")).toInt(&ok);
        if (!ok || !FOutputs.contains(id))
            return {500, SimJson(R"("code":-105,"message":"Argument 'id', value )" +
                                 QByteArray::number(id) + R"( not found!")")};
        if (path == "/rpc/Switch.GetStatus") {
            QByteArray errors;
            if (FErrors.contains(id))
                errors = R"(,"errors":[")" + FErrors[id].join(u"\",\"").toUtf8() + "\"]";
            return {200, SimJson(R"("id":)" + QByteArray::number(id) +
                                 R"(,"source":"HTTP_in","output":)" + boolText(FOutputs[id]) +
                                 R"(,"apower":0.0,"voltage":231.4,"current":0.000)" + errors)};
        }
        const QString on = query.queryItemValue(QStringLiteral("on"));
        if (on != QStringLiteral("true") && on != QStringLiteral("false"))
            return {500, SimJson(R"("code":-103,"message":"Invalid argument 'on'!")")};
        const bool was = FOutputs[id];
        // A faulted output reports its previous state in was_on but stays off.
        FOutputs[id] = on == QStringLiteral("true") && !FErrors.contains(id);
        return {200, SimJson(R"("was_on":)" + boolText(was))};
    }
    if (!path.startsWith("/relay/")) return {404, "Not Found"};
    bool ok = false;
    // mid(7) skips "/relay/". For example, /relay/1?turn=toggle flips output 1 unless it has
    // errors set.
    const int id = path.mid(7).toInt(&ok);
    if (!ok || !FOutputs.contains(id)) return {404, "Not Found"};
    const QString turn = query.queryItemValue(QStringLiteral("turn"));
    const bool tripped = FErrors.contains(id);
    if (turn == QStringLiteral("on"))
        FOutputs[id] = !tripped;
    else if (turn == QStringLiteral("off"))
        FOutputs[id] = false;
    else if (turn == QStringLiteral("toggle"))
        FOutputs[id] = !FOutputs[id] && !tripped;
    else if (!turn.isEmpty())
        return {400, "Bad turn!"};
    const QStringList errors = FErrors.value(id);
    return {200, SimJson(R"("ison":)" + boolText(FOutputs[id]) +
                         R"(,"has_timer":false,"timer_started":0,"timer_duration":0,)"
                         R"("timer_remaining":0,"overpower":)" +
                         boolText(errors.contains(QStringLiteral("overpower"))) +
                         (errors.contains(QStringLiteral("overtemp")) ? R"(,"overtemperature":true)"
                                                                      : "") +
                         R"(,"source":"http")")};
}

void TShellySim::Answer(QTcpSocket* socket, int status, const QByteArray& body,
                        const QByteArray& extraHeaders) {
    // Padding spaces lengthen the body, for example to spread it over several 40-byte chunks.
    const QByteArray padded = body + QByteArray(Padding, ' ');
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + (status == 200 ? " OK" : " Error") +
                     "\r\nServer: ShellySim\r\nContent-Type: application/json\r\n" + extraHeaders +
                     "Connection: close\r\n";
    // frLength sends a Content-Length header. frChunked splits the body into 40-byte chunks with
    // hex sizes and an extension on the first. frClose sends no length, so the body ends when the
    // connection closes.
    switch (Framing) {
    case frLength:
        out += "Content-Length: " + QByteArray::number(padded.size()) + "\r\n\r\n" + padded;
        break;
    case frChunked: // several chunks, one with an extension
        out += "Transfer-Encoding: chunked\r\n\r\n";
        for (qsizetype at = 0; at < padded.size(); at += 40) {
            const QByteArray part = padded.mid(at, 40);
            // For example, a 90-byte body gives the size lines "28;sim=1", "28" and "a".
            out += QByteArray::number(part.size(), 16) + (at == 0 ? ";sim=1" : "") + "\r\n" + part +
                   "\r\n";
        }
        out += "0\r\n\r\n";
        break;
    case frClose:
        out += "\r\n" + padded;
        break;
    }
    socket->write(out);
    socket->disconnectFromHost(); // after the written bytes are out
}

// Works like ClosedPort, but returns 0 when no port could be reserved.
quint16 ShellyClosedPort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0)) return 0;
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}
