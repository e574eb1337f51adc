// A Shelly device on 127.0.0.1 for tests: a current one (RPC API, digest login as "admin")
// or a first-generation one (/relay/N, basic login). It runs on the test's event loop, so the
// client under test only gets answers while that loop runs.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QPair>
#include <QSet>
#include <QString>
#include <QTcpServer>
#include <vector>

class QTcpSocket;

struct TShellySimRequest {
    QByteArray Target;        // path and query
    QByteArray Authorization; // the header as sent, empty when none
    int Status = 0;           // what the simulator answered; 0 when silent
};

class TShellySim {
  public:
    enum TFraming { frLength, frChunked, frClose };

    explicit TShellySim(int generation = 2, int outputs = 1);
    ~TShellySim();
    TShellySim(const TShellySim&) = delete;
    TShellySim& operator=(const TShellySim&) = delete;

    // Listens on 127.0.0.1; port 0 takes a free one. False when the port is taken.
    bool Start(quint16 port = 0);
    quint16 Port() const { return FServer.serverPort(); }
    QString Host() const { return QStringLiteral("127.0.0.1:%1").arg(Port()); }

    bool Output(int id) const { return FOutputs.value(id); }
    void SetOutput(int id, bool on) { FOutputs[id] = on; } // "by hand"
    // Nonces issued so far no longer count (as after a device restart).
    void ExpireNonces() { FNonces.clear(); }

    int Generation;
    QString User = QStringLiteral("admin"); // first generation only
    QString Password;                       // empty: no login
    QByteArray DigestAlgorithm = "SHA-256"; // "MD5", or empty for no algorithm parameter
    bool Silent = false;                    // takes connections, never answers
    TFraming Framing = frLength;
    qsizetype Padding = 0; // spaces added to every JSON answer
    // Fixed answers by target (path and query): status and body.
    QMap<QByteArray, QPair<int, QByteArray>> Canned;
    std::vector<TShellySimRequest> Log;

  private:
    void Accept();
    void Read(QTcpSocket* socket);
    void Handle(QTcpSocket* socket, const QByteArray& target, const QByteArray& auth);
    bool DigestAccepted(const QByteArray& target, const QByteArray& auth);
    QPair<int, QByteArray> Serve(const QByteArray& target);
    void Answer(QTcpSocket* socket, int status, const QByteArray& body,
                const QByteArray& extraHeaders = {});

    QTcpServer FServer;
    QMap<int, bool> FOutputs;
    QHash<QByteArray, quint32> FNonces; // issued nonce -> highest nc seen
    QHash<QTcpSocket*, QByteArray> FPending;
    int FNonceCount = 0;
};

// A port on 127.0.0.1 that nobody listens on (it was free a moment ago).
quint16 ShellyClosedPort();
