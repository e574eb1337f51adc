/*
 * Drives one relay output of a Shelly device over plain HTTP/1.1 on a raw TCP socket, with one
 * request per connection. Send or Query starts an operation. A zero timer then calls Act, which
 * probes /shelly to learn the generation and asks either the RPC path of a current device or the
 * /relay path of a first-generation one. Each answer passes through Parse (head, then a chunked,
 * length-bound or close-bound body) and then Answered. Answered may re-request with a login, retry
 * after 429, re-probe after a 404, or end in Report or Fail. Only one operation runs at a time: a
 * Send made meanwhile waits in FNext until Continue starts it.
 */
#include "shelly_device.h"

#include <algorithm>

#include <QCryptographicHash>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkProxy>
#include <QPointer>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTimer>
#include <utility>

namespace {
// A head that has not ended in a blank line within this many bytes is refused rather than waited
// on.
constexpr qsizetype kShellyMaxHeadBytes = 16 * 1024;
// Chunk framing around the largest allowed body; more raw bytes than this is not an answer.
constexpr qsizetype kShellyMaxRawBodyBytes = 2 * TShellyDevice::kMaxBodyBytes + 1024;

// "name", "name:port", "[v6]", "[v6]:port" or a bare IPv6 address.
bool ShellySplitHost(const QString& text, QString& name, quint16& port) {
    QString portText;
    // A bracketed address: the name lies between the brackets and only ":port" may follow, so
    // "[fe80::1]:8080" gives fe80::1 and 8080.
    if (text.startsWith(u'[')) {
        const qsizetype close = text.indexOf(u']');
        if (close < 0) return false;
        name = text.mid(1, close - 1);
        const QString rest = text.mid(close + 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(u':')) return false;
            portText = rest.mid(1);
        }
    } else if (text.count(u':') == 1) {
        const qsizetype colon = text.indexOf(u':');
        name = text.left(colon);
        portText = text.mid(colon + 1);
    } else {
        name = text;
    }
    // Only what a host name or address holds: it goes into the request's Host line.
    if (name.isEmpty() || std::any_of(name.begin(), name.end(), [](QChar c) {
            // Letters and digits must be ASCII. Any other character, such as a space, slash, CR or
            // LF, makes the host invalid.
            return !(c.isLetterOrNumber() && c.unicode() < 128) && c != u'.' && c != u'-' &&
                   c != u'_' && c != u':' && c != u'%';
        }))
        return false;
    // portText stays null when no port was written, and then port 80 is used. A written port must
    // be a number from 1 to 65535.
    if (portText.isNull()) {
        port = 80;
        return true;
    }
    bool ok = false;
    const uint value = portText.toUInt(&ok);
    if (!ok || value == 0 || value > 65535) return false;
    port = static_cast<quint16>(value);
    return true;
}

// Returns the first header of that name, or a null array when there is none, so the Content-Length
// test can tell a missing header from an empty one. Names must be passed in lower case because
// Parse stores them lower-cased.
QByteArray ShellyHeader(const QList<QPair<QByteArray, QByteArray>>& headers,
                        const QByteArray& name) {
    for (const auto& [key, value] : headers)
        if (key == name) return value;
    return {};
}

enum class TShellyChunks { Incomplete, Done, Bad, TooLong };

// Decodes the whole body from the start each time bytes arrive. "5\r\nhello\r\n0\r\n\r\n" gives
// "hello" and Done; without its final CRLF the same text gives Incomplete.
TShellyChunks ShellyDechunk(const QByteArray& raw, QByteArray& out) {
    out.clear();
    qsizetype pos = 0;
    for (;;) {
        const qsizetype eol = raw.indexOf("\r\n", pos);
        // A size line still open after 1024 bytes is Bad rather than waited on.
        if (eol < 0)
            return raw.size() - pos > 1024 ? TShellyChunks::Bad : TShellyChunks::Incomplete;
        QByteArray sizeText = raw.mid(pos, eol - pos);
        // Chunk extensions after ';' are ignored.
        if (const qsizetype semi = sizeText.indexOf(';'); semi >= 0) sizeText.truncate(semi);
        sizeText = sizeText.trimmed();
        bool ok = false;
        const qlonglong size = sizeText.toLongLong(&ok, 16);
        if (!ok || size < 0) return TShellyChunks::Bad;
        // Compared against the room left, so out.size() + size cannot overflow for a huge hex
        // size.
        if (size > TShellyDevice::kMaxBodyBytes - out.size()) return TShellyChunks::TooLong;
        pos = eol + 2;
        if (size == 0) { // trailers up to an empty line
            for (;;) {
                const qsizetype end = raw.indexOf("\r\n", pos);
                if (end < 0) return TShellyChunks::Incomplete;
                if (end == pos) return TShellyChunks::Done;
                pos = end + 2;
            }
        }
        const auto length = static_cast<qsizetype>(size);
        // Both the chunk's data and its closing CRLF must have arrived.
        if (raw.size() < pos + length + 2) return TShellyChunks::Incomplete;
        if (raw.mid(pos + length, 2) != "\r\n") return TShellyChunks::Bad;
        out.append(raw.mid(pos, length));
        pos += length + 2;
    }
}

// The parameters of one "Digest k=v, k=\"v\", ..." challenge, names in lower case. Stops at
// a bare token, where the next scheme of the same header would begin.
QList<QPair<QByteArray, QByteArray>> ShellyAuthParams(const QByteArray& text) {
    QList<QPair<QByteArray, QByteArray>> params;
    qsizetype pos = 0;
    const qsizetype n = text.size();
    // skip(true) also passes the commas between parameters; skip(false) passes only blanks around
    // '='.
    const auto skip = [&](bool commas) {
        while (pos < n && (text[pos] == ' ' || text[pos] == '\t' || (commas && text[pos] == ',')))
            ++pos;
    };
    for (;;) {
        skip(true);
        if (pos >= n) break;
        const qsizetype start = pos;
        // A name ends at '=', ',' or a space. In "Basic realm=x" the name "basic" has no '=' after
        // it, so the loop stops at the check below.
        while (pos < n && text[pos] != '=' && text[pos] != ',' && text[pos] != ' ')
            ++pos;
        const QByteArray name = text.mid(start, pos - start).toLower();
        skip(false);
        if (pos >= n || text[pos] != '=') break;
        ++pos;
        skip(false);
        QByteArray value;
        // Quotes are dropped and the character after each backslash is kept, so "a\"b" reads as
        // a"b. An unclosed quote takes the rest of the text.
        if (pos < n && text[pos] == '"') {
            ++pos;
            while (pos < n && text[pos] != '"') {
                if (text[pos] == '\\' && pos + 1 < n) ++pos;
                value.append(text[pos++]);
            }
            ++pos;
        } else {
            const qsizetype vstart = pos;
            while (pos < n && text[pos] != ',')
                ++pos;
            value = text.mid(vstart, pos - vstart).trimmed();
        }
        // Example: realm="shelly", nonce=ab12, algorithm=SHA-256 gives three pairs; unquoted
        // values are trimmed.
        params.append({name, value});
    }
    return params;
}

// Control characters in a challenge would end up in our request line by line: refused.
bool ShellyHasControl(const QByteArray& value) {
    return std::any_of(value.begin(), value.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7f;
    });
}

// The reverse of the quoted reading above: each quote and backslash gets a backslash before it.
QByteArray ShellyQuoted(const QByteArray& value) {
    QByteArray out = "\"";
    for (const char c : value) {
        if (c == '"' || c == '\\') out.append('\\');
        out.append(c);
    }
    return out + '"';
}
} // namespace

TShellyDevice::TShellyDevice(const QString& host, int switchId, const QString& user,
                             const QString& password, int timeLimitMs, QObject* parent)
    : TRelayDevice(parent), FHostText(host.trimmed()), FSwitchId(switchId), FUser(user),
      FPassword(password), FTimeLimitMs(timeLimitMs), FDeadline(new QTimer(this)),
      FRetry(new QTimer(this)) {
    // An invalid host is not rejected here; it makes every operation fail in Act.
    FHostValid = ShellySplitHost(FHostText, FHostName, FPort);
    FDeadline->setSingleShot(true);
    FDeadline->setTimerType(Qt::PreciseTimer);
    // The deadline ends the whole operation with NoAnswer wherever it stands, including during a
    // 429 wait.
    FDeadline->callOnTimeout(this, [this] {
        Fail(TFailure::NoAnswer, QStringLiteral("no answer within %1 ms").arg(FTimeLimitMs));
    });
    FRetry->setSingleShot(true);
    // The busy retry resends the same target without restarting the deadline. It does nothing once
    // the operation has ended.
    FRetry->callOnTimeout(this, [this] {
        if (FInFlight) Transmit(false);
    });
}

TShellyDevice::~TShellyDevice() {
    // Ends a WaitForAnswer on this device, which then sees through its QPointer that the device is
    // gone.
    if (FWaitLoop) FWaitLoop->quit();
    if (FSocket) {
        // The socket is cut off before deletion so that its signals reach no half-destroyed
        // handler.
        FSocket->disconnect(this);
        delete FSocket;
    }
}

QString TShellyDevice::Describe() const {
    return QStringLiteral("Shelly %1 switch %2").arg(FHostText, QString::number(FSwitchId));
}

void TShellyDevice::Send(bool on) {
    // While an operation runs, only the newest wanted state is kept. Continue starts it after the
    // running operation has signalled.
    if (FInFlight) {
        FNext = std::optional<bool>(on);
        return;
    }
    FNext.reset(); // anything older is superseded
    Start(on);
}

void TShellyDevice::Query() {
    // A query while busy is dropped, because the running operation will report or fail anyway.
    if (FInFlight) return;
    Start(std::nullopt);
}

bool TShellyDevice::WaitForAnswer(int ms) {
    if (!Busy()) return true;
    if (ms <= 0) return false;
    // A nested event loop, quit by Continue, by the destructor, or after ms.
    QEventLoop loop;
    QPointer<TShellyDevice> self(this);
    // The loop of an enclosing wait is saved and put back, so waits may nest.
    QEventLoop* outer = std::exchange(FWaitLoop, &loop);
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    if (!self) return false; // destroyed meanwhile: no answer will come
    FWaitLoop = outer;
    // If the answer came during this inner wait, its quit reached only this loop, so the outer one
    // is ended here too.
    if (!Busy() && FWaitLoop) FWaitLoop->quit();
    return !Busy();
}

void TShellyDevice::Start(std::optional<bool> want) {
    FInFlight = true;
    FWant = want;
    // Per-operation state: one re-probe allowed, no 404 target, and no errors collected yet for
    // Report.
    FReprobed = false;
    FNotFound.clear();
    FSeenErrors.clear();
    FDeadline->start(FTimeLimitMs);
    // The first step runs from the event loop, so no signal comes from inside Send or Query.
    QTimer::singleShot(0, this, [this, serial = ++FSerial] {
        if (FInFlight && serial == FSerial) Act();
    });
}

// Example for switch 0: an unknown generation probes /shelly. A current device gets
// "/rpc/Switch.Set?id=0&on=true" for Send(true) or Switch.GetStatus for a query. A
// first-generation one gets "/relay/0?turn=on" or plain "/relay/0".
void TShellyDevice::Act() {
    if (!FHostValid)
        return Fail(TFailure::NoAnswer, QStringLiteral("no connection: invalid host name"));
    if (FGeneration == gnUnknown) return Request(stProbe, QByteArrayLiteral("/shelly"));
    const QByteArray id = QByteArray::number(FSwitchId);
    if (FGeneration == gnCurrent) {
        if (FWant)
            Request(stSet, "/rpc/Switch.Set?id=" + id + "&on=" + (*FWant ? "true" : "false"));
        else
            Request(stStatus, "/rpc/Switch.GetStatus?id=" + id);
        return;
    }
    QByteArray target = "/relay/" + id;
    if (FWant) target += *FWant ? "?turn=on" : "?turn=off";
    Request(stRelay, target);
}

void TShellyDevice::Request(TStep step, const QByteArray& target) {
    // A new step starts with no login rounds and no busy retries counted.
    FStep = step;
    FTarget = target;
    FLoginRounds = 0;
    FBusyRetries = 0;
    Transmit();
}

// newRequest: a request of its own (a step or a login round) gets the full time limit; a
// retry after 429 is the same request and stays within its limit.
void TShellyDevice::Transmit(bool newRequest) {
    // Every attempt opens a fresh connection, since each request asks the device to close it after
    // answering.
    DropSocket();
    FIn.clear();
    FSentLogin = false;
    FInterim = 0;
    if (newRequest) FDeadline->start(FTimeLimitMs);
    FSocket = new QTcpSocket(this);
    FSocket->setProxy(QNetworkProxy::NoProxy); // a device on the local network
    connect(FSocket, &QTcpSocket::connected, this, &TShellyDevice::Connected);
    connect(FSocket, &QTcpSocket::readyRead, this, &TShellyDevice::Arrived);
    connect(FSocket, &QTcpSocket::disconnected, this, &TShellyDevice::Closed);
    connect(FSocket, &QTcpSocket::errorOccurred, this, &TShellyDevice::SocketFailed);
    FSocket->connectToHost(FHostName, FPort);
}

QByteArray TShellyDevice::Authorization() {
    // Only in answer to the device's own challenge, and never basic where digest was asked.
    if (FPassword.isEmpty() || FStep == stProbe) return {};
    // Basic credentials go only to a device that asked for basic and never for digest. Once
    // FBasicAsked is set, they are then sent up front.
    if (FGeneration == gnFirst) {
        if (!FBasicAsked || FDigestAsked) return {};
        return "Basic " + (FUser + u':' + FPassword).toUtf8().toBase64();
    }
    if (FGeneration != gnCurrent || !FChallenge) return {};
    TChallenge& c = *FChallenge;
    // The nonce use count: the first use of a challenge sends nc 00000001, the next 00000002.
    ++c.Count;
    // Both "SHA-256" and "SHA-256-sess" use SHA-256; everything else ReadChallenge lets through is
    // MD5.
    const auto algorithm =
        c.Algorithm.startsWith("SHA-256") ? QCryptographicHash::Sha256 : QCryptographicHash::Md5;
    const auto h = [algorithm](const QByteArray& text) {
        return QCryptographicHash::hash(text, algorithm).toHex();
    };
    // 16 random bytes, sent as 32 hex characters.
    QByteArray cnonce(16, '\0');
    for (char& b : cnonce)
        b = static_cast<char>(QRandomGenerator::system()->bounded(256));
    cnonce = cnonce.toHex();
    const QByteArray nc = QByteArray::number(c.Count, 16).rightJustified(8, '0');
    const QByteArray user = "admin"; // current devices know this user only
    QByteArray ha1 = h(user + ':' + c.Realm + ':' + FPassword.toUtf8());
    // A -sess algorithm folds the nonce and this request's cnonce into the first hash.
    if (c.Session) ha1 = h(ha1 + ':' + c.Nonce + ':' + cnonce);
    // The hash covers the request target, so each target gets its own response.
    const QByteArray ha2 = h("GET:" + FTarget);
    const QByteArray response =
        c.Qop ? h(ha1 + ':' + c.Nonce + ':' + nc + ':' + cnonce + ":auth:" + ha2)
              : h(ha1 + ':' + c.Nonce + ':' + ha2);
    QByteArray out = "Digest username=" + ShellyQuoted(user) + ", realm=" + ShellyQuoted(c.Realm) +
                     ", nonce=" + ShellyQuoted(c.Nonce) + ", uri=" + ShellyQuoted(FTarget) +
                     ", algorithm=" + c.Algorithm + ", response=" + ShellyQuoted(response);
    if (c.Qop) out += ", qop=auth, nc=" + nc + ", cnonce=" + ShellyQuoted(cnonce);
    // opaque is echoed only when the challenge carried one, even if it was empty.
    if (!c.Opaque.isNull()) out += ", opaque=" + ShellyQuoted(c.Opaque);
    return out;
}

void TShellyDevice::Connected() {
    // An IPv6 literal is bracketed and a port other than 80 is appended: fe80::1 on 8080 gives
    // "Host: [fe80::1]:8080".
    QByteArray hostHeader =
        FHostName.contains(u':') ? ('[' + FHostName.toUtf8() + ']') : FHostName.toUtf8();
    if (FPort != 80) hostHeader += ':' + QByteArray::number(FPort);
    QByteArray request = "GET " + FTarget + " HTTP/1.1\r\nHost: " + hostHeader +
                         "\r\nUser-Agent: Ventaro\r\nAccept: application/json\r\n"
                         "Connection: close\r\n";
    if (const QByteArray auth = Authorization(); !auth.isEmpty()) {
        request += "Authorization: " + auth + "\r\n";
        // Marks that this attempt carried credentials, so a 401 to it means a refusal, not a first
        // request for a login.
        FSentLogin = true;
    }
    request += "\r\n";
    FSocket->write(request);
}

void TShellyDevice::Arrived() {
    // The whole buffer is parsed again on each arrival.
    FIn += FSocket->readAll();
    Parse(false);
}

void TShellyDevice::Closed() {
    // With closed set, a body that runs until the close can finish, and a partial answer becomes
    // NoAnswer.
    FIn += FSocket->readAll();
    Parse(true);
}

void TShellyDevice::SocketFailed() {
    // A close by the device is a normal end, since answers may end that way.
    if (FSocket->error() == QAbstractSocket::RemoteHostClosedError) return Closed();
    Fail(TFailure::NoAnswer, QStringLiteral("no connection: ") + FSocket->errorString());
}

// Returns without effect while more bytes are needed. Otherwise it ends in Fail, or drops the
// socket and calls Answered.
void TShellyDevice::Parse(bool closed) {
    TAnswer answer;
    qsizetype headEnd = -1;
    for (;;) {
        headEnd = FIn.indexOf("\r\n\r\n");
        if (headEnd < 0) {
            if (FIn.size() > kShellyMaxHeadBytes)
                return Fail(TFailure::BadAnswer, QStringLiteral("answer header too long"));
            if (closed)
                return Fail(TFailure::NoAnswer,
                            FIn.isEmpty() ? QStringLiteral("connection closed without an answer")
                                          : QStringLiteral("connection closed within the answer"));
            return;
        }
        // Lines are split at LF and later trimmed, which removes each CR.
        const QList<QByteArray> lines = FIn.left(headEnd).split('\n');
        const QList<QByteArray> status = lines[0].trimmed().split(' ');
        bool ok = false;
        // The status line must read "HTTP/1.x" and a three-digit code: "HTTP/1.1 200 OK" gives
        // 200.
        answer.Status =
            status.size() >= 2 && status[0].startsWith("HTTP/1.") && status[1].size() == 3
                ? status[1].toInt(&ok)
                : 0;
        if (!ok) return Fail(TFailure::BadAnswer, QStringLiteral("not an HTTP answer"));
        answer.Headers.clear();
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon <= 0) continue;
            answer.Headers.append(
                {lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed()});
        }
        // An interim head is removed from FIn, and the loop reads the next one.
        if (answer.Status >= 200) break;
        // An interim answer (100 Continue): the real one follows, but not after a flood of them.
        if (++FInterim > kMaxInterimAnswers)
            return Fail(TFailure::BadAnswer, QStringLiteral("too many interim answers"));
        FIn.remove(0, headEnd + 4);
    }

    const QByteArray raw = FIn.mid(headEnd + 4);
    const QString tooLong =
        QStringLiteral("answer longer than %1 bytes").arg(TShellyDevice::kMaxBodyBytes);
    const QString cutShort = QStringLiteral("connection closed within the answer");
    // 204 and 304 carry no body, whatever their headers say.
    if (answer.Status == 204 || answer.Status == 304) {
        // no body
    } else if (ShellyHeader(answer.Headers, "transfer-encoding").toLower().contains("chunked")) {
        switch (ShellyDechunk(raw, answer.Body)) {
        case TShellyChunks::Done:
            break;
        case TShellyChunks::Bad:
            return Fail(TFailure::BadAnswer, QStringLiteral("broken chunked answer"));
        case TShellyChunks::TooLong:
            return Fail(TFailure::BadAnswer, tooLong);
        case TShellyChunks::Incomplete:
            // Raw bytes beyond the framing allowance count as too long before the decoder reaches
            // the limit.
            if (raw.size() > kShellyMaxRawBodyBytes) return Fail(TFailure::BadAnswer, tooLong);
            if (closed) return Fail(TFailure::NoAnswer, cutShort);
            return;
        }
    } else if (const QByteArray length = ShellyHeader(answer.Headers, "content-length");
               !length.isNull()) {
        bool ok = false;
        const qlonglong expected = length.toLongLong(&ok);
        if (!ok || expected < 0)
            return Fail(TFailure::BadAnswer, QStringLiteral("bad Content-Length"));
        if (expected > kMaxBodyBytes) return Fail(TFailure::BadAnswer, tooLong);
        if (raw.size() < expected) {
            if (closed) return Fail(TFailure::NoAnswer, cutShort);
            return;
        }
        // Bytes after the stated length are ignored.
        answer.Body = raw.left(static_cast<qsizetype>(expected));
    } else { // the body runs until the device closes the connection
        if (raw.size() > kMaxBodyBytes) return Fail(TFailure::BadAnswer, tooLong);
        if (!closed) return;
        answer.Body = raw;
    }
    // The socket goes before Answered, which may open the next connection or emit signals whose
    // handlers delete this device.
    DropSocket();
    Answered(answer);
}

void TShellyDevice::Answered(const TAnswer& answer) {
    const QString target = QString::fromLatin1(FTarget);
    if (answer.Status == 401) return Unauthorized(answer);
    if (answer.Status == 429) return Throttled();
    if (answer.Status < 200 || answer.Status > 299) return Refused(answer);
    const QJsonDocument doc = QJsonDocument::fromJson(answer.Body);
    if (!doc.isObject())
        return Fail(TFailure::BadAnswer, QStringLiteral("no JSON object from %1").arg(target));
    const QJsonObject json = doc.object();
    switch (FStep) {
    case stProbe: {
        const QJsonValue gen = json.value(QLatin1String("gen"));
        // A "gen" of 2 or more means current; a missing or lower one means first generation.
        const TGeneration found = gen.isDouble() && gen.toDouble() >= 2 ? gnCurrent : gnFirst;
        // After a re-probe, the same generation means the 404 was about the step itself.
        if (!FNotFound.isEmpty() && found == FGeneration) {
            // The device is what we took it for: the 404 was about the switch number.
            if (FGeneration == gnFirst) return Fail(TFailure::NoSwitch, NoSwitchText());
            return Fail(TFailure::BadAnswer,
                        QStringLiteral("HTTP 404 from %1").arg(QString::fromLatin1(FNotFound)));
        }
        // Only the digest challenge is dropped; FBasicAsked and FDigestAsked stay.
        if (found != FGeneration) FChallenge.reset(); // another device: its own login
        FGeneration = found;
        return Act();
    }
    case stSet:
        // The errors are noted from the set's answer. The state reported comes from the status
        // request that follows, which keeps the errors gathered so far because Start is not called
        // again.
        NoteErrors(json);
        return Request(stStatus, "/rpc/Switch.GetStatus?id=" + QByteArray::number(FSwitchId));
    case stStatus:
    case stRelay: {
        // Current devices name the state "output", first-generation ones "ison".
        const QLatin1String field(FStep == stStatus ? "output" : "ison");
        const QJsonValue value = json.value(field);
        if (!value.isBool())
            return Fail(TFailure::BadAnswer,
                        QStringLiteral("no \"%1\" in the answer from %2").arg(field, target));
        NoteErrors(json);
        return Report(value.toBool());
    }
    }
}

QString TShellyDevice::NoSwitchText() const {
    return QStringLiteral("the device has no switch %1").arg(FSwitchId);
}

void TShellyDevice::Refused(const TAnswer& answer) {
    const QString target = QString::fromLatin1(FTarget);
    // A body that is no JSON object gives an empty object, whose code reads as 0.
    const QJsonObject json = QJsonDocument::fromJson(answer.Body).object();
    // An RPC error "Argument 'id', value N not found!": the switch number is wrong.
    if (FGeneration == gnCurrent && FStep != stProbe &&
        json.value(QLatin1String("code")).toInt() == -105)
        return Fail(TFailure::NoSwitch, NoSwitchText());
    // A 404 on a step is a missing switch, or a device of the other generation at this
    // address: asking /shelly (once) tells which.
    if (answer.Status == 404 && FStep != stProbe && !FReprobed) {
        FReprobed = true;
        FNotFound = FTarget;
        return Request(stProbe, QByteArrayLiteral("/shelly"));
    }
    Fail(TFailure::BadAnswer,
         QStringLiteral("HTTP %1 from %2").arg(QString::number(answer.Status), target));
}

void TShellyDevice::Throttled() {
    const QString busy =
        QStringLiteral("the device stays busy (HTTP 429) for %1").arg(QString::fromLatin1(FTarget));
    // Gives up when the retries are used up or the deadline would fire before the retry.
    if (FBusyRetries >= kMaxBusyRetries || FDeadline->remainingTime() <= kBusyWaitMs)
        return Fail(TFailure::NoAnswer, busy);
    ++FBusyRetries;
    // The connection is closed now; FRetry resends the same target later.
    DropSocket();
    FRetry->start(kBusyWaitMs);
}

void TShellyDevice::Unauthorized(const TAnswer& answer) {
    if (FPassword.isEmpty())
        return Fail(TFailure::Login,
                    QStringLiteral("the device wants a login, but no password is set"));
    const QString refused = QStringLiteral("login refused");
    // The probe never carries credentials, so a 401 to /shelly cannot be answered with a login.
    if (FStep == stProbe) return Fail(TFailure::Login, refused);
    TChallenge challenge;
    bool stale = false;
    const TChallengeKind kind = ReadChallenge(answer, challenge, stale);
    // Once a digest challenge has been seen, basic is refused for this device in every later
    // operation too.
    if (kind != TChallengeKind::None) FDigestAsked = true;
    if (kind == TChallengeKind::Unsafe)
        return Fail(TFailure::Login,
                    QStringLiteral("the device's login challenge holds control characters"));
    const bool basic = std::any_of(answer.Headers.begin(), answer.Headers.end(), [](const auto& h) {
        return h.first == "www-authenticate" && h.second.toLower().startsWith("basic");
    });
    if (FGeneration == gnCurrent && kind == TChallengeKind::Digest) {
        // A first login, or a nonce kept from before that the device no longer takes: once
        // more with the new challenge. After that only a nonce called stale is worth another
        // round; otherwise the password is wrong.
        if ((FLoginRounds > 0 && !stale) || ++FLoginRounds > 2)
            return Fail(TFailure::Login, refused);
        FChallenge = challenge;
        return Transmit();
    }
    // A first 401 without credentials sets FBasicAsked and resends with them.
    if (FGeneration == gnFirst && basic) {
        if (FDigestAsked)
            return Fail(TFailure::Login,
                        QStringLiteral("the device asks for a basic login where a digest one "
                                       "was asked before: not sent"));
        if (FSentLogin) return Fail(TFailure::Login, refused);
        FBasicAsked = true;
        return Transmit();
    }
    // Any other challenge: a refusal if credentials were sent, otherwise an unsupported scheme.
    if (FSentLogin) return Fail(TFailure::Login, refused);
    Fail(TFailure::Login,
         FGeneration == gnFirst
             ? QStringLiteral("the device asks for a login other than HTTP basic")
             : QStringLiteral("the device asks for a login other than HTTP digest with SHA-256 "
                              "or MD5"));
}

// Keeps the first usable digest challenge, replaced only by a SHA-256 one when the kept one is not
// SHA-256.
TShellyDevice::TChallengeKind TShellyDevice::ReadChallenge(const TAnswer& answer, TChallenge& out,
                                                           bool& stale) const {
    std::optional<TChallenge> best;
    bool bestStale = false;
    for (const auto& [name, value] : answer.Headers) {
        // mid(7) drops the "Digest " prefix.
        if (name != "www-authenticate" || !value.toLower().startsWith("digest ")) continue;
        TChallenge c;
        QByteArray qop;
        bool hasQop = false;
        bool isStale = false;
        for (const auto& [key, v] : ShellyAuthParams(value.mid(7))) {
            // A control character in any parameter refuses the whole answer, even when another
            // header would be usable.
            if (ShellyHasControl(v)) return TChallengeKind::Unsafe;
            if (key == "realm")
                c.Realm = v;
            else if (key == "nonce")
                c.Nonce = v;
            else if (key == "opaque")
                c.Opaque = v;
            else if (key == "algorithm")
                c.Algorithm = v.toUpper();
            else if (key == "stale")
                isStale = v.toLower() == "true";
            else if (key == "qop") {
                hasQop = true;
                qop = v;
            }
        }
        // A challenge without an algorithm is MD5.
        if (c.Algorithm.isEmpty()) c.Algorithm = "MD5";
        if (c.Algorithm.endsWith("-SESS")) {
            c.Session = true;
            // "sha-256-sess" reads as "SHA-256-SESS" and becomes "SHA-256-sess" with Session set,
            // so its base is "SHA-256".
            c.Algorithm.replace("-SESS", "-sess");
        }
        const QByteArray base = c.Session ? c.Algorithm.left(c.Algorithm.size() - 5) : c.Algorithm;
        if (base != "SHA-256" && base != "MD5") continue;
        if (c.Nonce.isEmpty()) continue;
        // A qop list must offer "auth". A challenge without qop is accepted and answered without
        // it.
        if (hasQop) {
            for (const QByteArray& option : qop.split(','))
                if (option.trimmed().toLower() == "auth") c.Qop = true;
            if (!c.Qop) continue; // auth-int only
        }
        if (!best || (base == "SHA-256" && !best->Algorithm.startsWith("SHA-256"))) {
            best = c;
            bestStale = isStale;
        }
    }
    if (!best) return TChallengeKind::None;
    out = *best;
    stale = bestStale;
    return TChallengeKind::Digest;
}

// The device's protection ("errors" of a current device; "overpower" and "overtemperature"
// of a first-generation one), named the way current devices name it.
void TShellyDevice::NoteErrors(const QJsonObject& json) {
    // Keeps at most eight distinct names, each cut to 64 characters.
    const auto add = [this](const QString& error) {
        if (!FSeenErrors.contains(error) && FSeenErrors.size() < 8) FSeenErrors.append(error);
    };
    for (const QJsonValue& e : json.value(QLatin1String("errors")).toArray())
        if (e.isString()) add(e.toString().left(64));
    if (json.value(QLatin1String("overpower")).toBool()) add(QStringLiteral("overpower"));
    // The first-generation flag "overtemperature" is reported as "overtemp".
    if (json.value(QLatin1String("overtemperature")).toBool()) add(QStringLiteral("overtemp"));
}

void TShellyDevice::Report(bool on) {
    // Finish comes first, so signal handlers see the device idle and may Send at once.
    Finish();
    QPointer<TShellyDevice> self(this);
    // Compared as ordered lists, so the same errors in a new order count as a change.
    if (FSeenErrors != FErrors) { // told once when it comes and once when it ends
        FErrors = FSeenErrors;
        emit DeviceErrors(FErrors);
        // A handler may have deleted the device; the QPointer stops the rest.
        if (!self) return;
    }
    emit Reported(on);
    if (self) Continue();
}

void TShellyDevice::Fail(TFailure why, const QString& detail) {
    // Generation and challenge stay: a swapped device shows by a 404, a new nonce by a 401.
    // The detail may live in what Finish drops.
    const QString said = detail;
    Finish();
    QPointer<TShellyDevice> self(this);
    emit Failed(why, said);
    // Continue runs only while the device still exists.
    if (self) Continue();
}

// FNext is left in place for Continue.
void TShellyDevice::Finish() {
    DropSocket();
    FDeadline->stop();
    FRetry->stop();
    FInFlight = false;
}

// A queued Send starts only after the ended operation's signals. Start emits nothing itself, so no
// signal comes from here.
void TShellyDevice::Continue() {
    if (!FInFlight && FNext) {
        const std::optional<bool> next = *FNext;
        FNext.reset();
        Start(next);
    }
    // Wakes a WaitForAnswer once nothing is left to do.
    if (!Busy() && FWaitLoop) FWaitLoop->quit();
}

void TShellyDevice::DropSocket() {
    if (!FSocket) return;
    // Possibly inside one of its own signals: cut it off now, delete it from the event loop.
    FSocket->disconnect(this);
    // abort discards unsent and unread bytes and closes at once.
    FSocket->abort();
    FSocket->deleteLater();
    FSocket = nullptr;
}
