// A local HTTPS peer for the powerfox tests: a throw-away PKI made with the openssl command
// line, and tests/support/https_server.py on 127.0.0.1 on a free port.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <memory>
#include <vector>

#include "qstring_print.h"
#include "services.h"

struct TCertFiles {
    QString Cert;
    QString Key;
};

// A CA the tests trust and three server certificates. Make() returns an empty text on
// success, otherwise what went wrong.
class TTestPki {
  public:
    QString Make();
    QString CaFile() const { return FDir.filePath(QStringLiteral("ca.pem")); }
    TCertFiles Trusted;   // signed by the CA, for IP 127.0.0.1
    TCertFiles WrongName; // signed by the CA, for the name other.invalid only
    TCertFiles Untrusted; // for IP 127.0.0.1, signed by a CA nobody trusts

  private:
    QString Run(const QStringList& args);
    QString Leaf(const QString& name, const QString& san, const QString& ca, TCertFiles& out);
    QTemporaryDir FDir;
};

struct TRecordedRequest {
    QString Path;
    QList<QPair<QString, QString>> Headers;
    // Value of the first header of that name (case-insensitive); null when absent.
    QString Header(const QString& name) const;
};

class THttpsServer {
  public:
    ~THttpsServer();
    // Empty text on success, otherwise what went wrong.
    // port 0 takes a free one; another port lets a restarted server come back at the same
    // address.
    QString Start(const TCertFiles& cert, quint16 port = 0);
    quint16 Port() const { return FPort; }
    QString Host() const { return QStringLiteral("127.0.0.1:%1").arg(FPort); }
    QString Url() const;
    // What the next requests get; hangSeconds > 0 holds them without an answer.
    void SetAnswer(int status, const QByteArray& body, const QString& setCookie = {},
                   double hangSeconds = 0);
    std::vector<TRecordedRequest> Requests() const;

  private:
    QTemporaryDir FDir;
    std::unique_ptr<QProcess> FProc;
    quint16 FPort = 0;
};

// A port on 127.0.0.1 that nobody listens on (it was free a moment ago).
quint16 ClosedPort();

// The program's own powerfox client and its address, pointed at this server and trusting the
// test CA.
void UseServer(TFormServices& s, const THttpsServer& server, const TTestPki& pki);
