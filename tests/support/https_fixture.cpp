/*
 * Builds a short-lived certificate authority with the openssl command line and runs a Python HTTPS
 * server script as a child process for the powerfox tests. TTestPki::Make has to finish before
 * THttpsServer::Start is given one of its certificate pairs. The running server reads its answer
 * from answer.json, which SetAnswer replaces, and appends each request as one JSON line to
 * requests.log, which Requests parses. Every helper reports failure as a non-empty text instead of
 * throwing, so a test can print what went wrong. UseServer points the program's own powerfox
 * client at the server's host and the test CA.
 */
#include "https_fixture.h"

#include "powerfox_client.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QTcpServer>

namespace {
// Upper bound in milliseconds for each openssl run and for the wait on the server's port line.
constexpr int kProcessMs = 20000;
// Arguments shared by every key request: a new unencrypted EC key on the P-256 curve.
const QStringList kEcKey{QStringLiteral("-newkey"), QStringLiteral("ec"),
                         QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"),
                         QStringLiteral("-nodes")};
} // namespace

// Runs openssl in the PKI directory, so relative file names in args land there. An empty result
// means success; otherwise it returns the command line with the process's merged stdout and
// stderr.
QString TTestPki::Run(const QStringList& args) {
    QProcess p;
    p.setWorkingDirectory(FDir.path());
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("openssl"), args);
    // A timeout, a crash and a non-zero exit code all count as failure.
    if (!p.waitForFinished(kProcessMs) || p.exitStatus() != QProcess::NormalExit ||
        p.exitCode() != 0)
        return QStringLiteral("openssl %1: %2")
            .arg(args.join(u' '), QString::fromUtf8(p.readAll()));
    return {};
}

// Writes an extension file with the subject alternative name san, creates a key and signing
// request for CN=name, and signs it with the files ca.pem and ca.key. out gets the paths even when
// a step failed, so callers must check the returned text first.
QString TTestPki::Leaf(const QString& name, const QString& san, const QString& ca,
                       TCertFiles& out) {
    const QString ext = name + QStringLiteral(".ext");
    QFile f(FDir.filePath(ext));
    if (!f.open(QIODevice::WriteOnly)) return QStringLiteral("cannot write ") + ext;
    f.write(QStringLiteral("subjectAltName=%1\nbasicConstraints=CA:FALSE\n"
                           "extendedKeyUsage=serverAuth\n")
                .arg(san)
                .toUtf8());
    f.close();
    QString err = Run(QStringList{QStringLiteral("req"), QStringLiteral("-new")} + kEcKey +
                      QStringList{QStringLiteral("-keyout"), name + QStringLiteral(".key"),
                                  QStringLiteral("-out"), name + QStringLiteral(".csr"),
                                  QStringLiteral("-subj"), QStringLiteral("/CN=") + name});
    // Signing runs only when the request succeeded; -CAcreateserial creates the serial file on
    // first use.
    if (err.isEmpty())
        err = Run({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                   name + QStringLiteral(".csr"), QStringLiteral("-CA"),
                   ca + QStringLiteral(".pem"), QStringLiteral("-CAkey"),
                   ca + QStringLiteral(".key"), QStringLiteral("-CAcreateserial"),
                   QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-extfile"), ext,
                   QStringLiteral("-out"), name + QStringLiteral(".pem")});
    out.Cert = FDir.filePath(name + QStringLiteral(".pem"));
    out.Key = FDir.filePath(name + QStringLiteral(".key"));
    return err;
}

QString TTestPki::Make() {
    if (!FDir.isValid()) return QStringLiteral("no temporary directory");
    // Two self-signed roots: "ca" is the one the tests trust through CaFile, and "rogue" signs the
    // untrusted leaf.
    for (const QString& ca : {QStringLiteral("ca"), QStringLiteral("rogue")}) {
        const QString err = Run(
            QStringList{QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-new")} +
            kEcKey +
            QStringList{QStringLiteral("-keyout"), ca + QStringLiteral(".key"),
                        QStringLiteral("-out"), ca + QStringLiteral(".pem"),
                        QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                        QStringLiteral("/CN=Ventaro test ") + ca});
        if (!err.isEmpty()) return err;
    }
    // Each leaf is made only while no earlier step has failed, so the first error is the one
    // returned.
    QString err = Leaf(QStringLiteral("trusted"), QStringLiteral("IP:127.0.0.1"),
                       QStringLiteral("ca"), Trusted);
    if (err.isEmpty())
        err = Leaf(QStringLiteral("wrongname"), QStringLiteral("DNS:other.invalid"),
                   QStringLiteral("ca"), WrongName);
    if (err.isEmpty())
        err = Leaf(QStringLiteral("untrusted"), QStringLiteral("IP:127.0.0.1"),
                   QStringLiteral("rogue"), Untrusted);
    return err;
}

QString TRecordedRequest::Header(const QString& name) const {
    for (const auto& [k, v] : Headers)
        if (k.compare(name, Qt::CaseInsensitive) == 0) return v;
    return {};
}

// Waits up to five seconds for the exit, then kills the process and waits again, so the child does
// not outlive the fixture.
THttpsServer::~THttpsServer() {
    if (!FProc) return;
    FProc->closeWriteChannel(); // the server ends when its input closes
    if (!FProc->waitForFinished(5000)) {
        FProc->kill();
        FProc->waitForFinished(5000);
    }
}

QString THttpsServer::Url() const {
    return QStringLiteral("https://%1/api/2.0/my/main/current").arg(Host());
}

// A default 200 answer is written before the process starts, so the server has a file to read from
// its first request on.
QString THttpsServer::Start(const TCertFiles& cert, quint16 port) {
    if (!FDir.isValid()) return QStringLiteral("no temporary directory");
    const QString script = QStringLiteral(VENTARO_HTTPS_SERVER);
    if (!QFile::exists(script)) return QStringLiteral("missing ") + script;
    SetAnswer(200, "{}");
    FProc = std::make_unique<QProcess>();
    FProc->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    FProc->start(QStringLiteral("python3"),
                 {script, QStringLiteral("--cert"), cert.Cert, QStringLiteral("--key"), cert.Key,
                  QStringLiteral("--answer"), FDir.filePath(QStringLiteral("answer.json")),
                  QStringLiteral("--log"), FDir.filePath(QStringLiteral("requests.log")),
                  QStringLiteral("--lifetime"), QStringLiteral("120"), QStringLiteral("--port"),
                  QString::number(port)});
    // The script prints its listening port as its first stdout line. This loop polls every 200 ms
    // until that line arrives, the deadline passes or the process dies.
    QDeadlineTimer deadline(kProcessMs);
    while (!FProc->canReadLine()) {
        if (deadline.hasExpired() || FProc->state() == QProcess::NotRunning)
            return QStringLiteral("the HTTPS server did not start");
        FProc->waitForReadyRead(200);
    }
    bool ok = false;
    // A missing, non-numeric or zero port is reported as failure.
    FPort = static_cast<quint16>(FProc->readLine().trimmed().toUInt(&ok));
    return ok && FPort != 0 ? QString() : QStringLiteral("no port from the HTTPS server");
}

// The answer reaches the server as a JSON file holding status, body, cookie and hang time. If the
// file cannot be opened, the previous answer stays in force.
void THttpsServer::SetAnswer(int status, const QByteArray& body, const QString& setCookie,
                             double hangSeconds) {
    QJsonObject o{{QStringLiteral("status"), status},
                  {QStringLiteral("body"), QString::fromUtf8(body)},
                  {QStringLiteral("set_cookie"), setCookie},
                  {QStringLiteral("hang"), hangSeconds}};
    // Replaced whole, so the server never reads half a file.
    QSaveFile f(FDir.filePath(QStringLiteral("answer.json")));
    if (f.open(QIODevice::WriteOnly)) {
        f.write(QJsonDocument(o).toJson(QJsonDocument::Compact));
        f.commit();
    }
}

// Each line of requests.log is one JSON object with a path and a headers array of name/value
// pairs. A missing log gives an empty list, and a malformed line yields a request with an empty
// path and no headers.
std::vector<TRecordedRequest> THttpsServer::Requests() const {
    std::vector<TRecordedRequest> out;
    QFile f(FDir.filePath(QStringLiteral("requests.log")));
    if (!f.open(QIODevice::ReadOnly)) return out;
    while (!f.atEnd()) {
        const QJsonObject o = QJsonDocument::fromJson(f.readLine()).object();
        TRecordedRequest r;
        r.Path = o.value(QStringLiteral("path")).toString();
        for (const auto& h : o.value(QStringLiteral("headers")).toArray()) {
            const QJsonArray kv = h.toArray();
            r.Headers.append({kv.at(0).toString(), kv.at(1).toString()});
        }
        out.push_back(r);
    }
    return out;
}

// Listens on port 0 so the system picks a free port, then closes it again. If listening fails,
// port 1 is returned instead.
quint16 ClosedPort() {
    QTcpServer s;
    if (!s.listen(QHostAddress::LocalHost, 0)) return 1; // nothing listens on port 1 here either
    const quint16 port = s.serverPort();
    s.close();
    return port;
}

// Replaces the services' http client and powerfox URL. The CA bundle is the test CA's file, so the
// client accepts certificates signed by that CA.
void UseServer(TFormServices& s, const THttpsServer& server, const TTestPki& pki) {
    TPowerfoxConfig config;
    config.Host = server.Host();
    config.CaBundle = pki.CaFile();
    s.http = std::make_shared<TPowerfoxHttpClient>(config);
    s.powerfoxUrl = config.Url();
}
