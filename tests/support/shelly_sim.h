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
#include <QStringList>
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
    // Nonces issued so far are too old: a login with one is answered 401 with stale=true.
    void AgeNonces();
    // Stops listening (a refused connection) and keeps everything else; Start again after.
    void Stop() { FServer.close(); }
    // The device's own protection ("overpower", "overtemp", ...): while any stands the
    // output is off and stays off. An empty list ends it.
    void SetErrors(int id, const QStringList& errors);

    int Generation;
    QString User = QStringLiteral("admin"); // first generation only
    QString Password;                       // empty: no login
    QByteArray DigestAlgorithm = "SHA-256"; // "MD5", or empty for no algorithm parameter
    bool Silent = false;                    // takes connections, never answers
    TFraming Framing = frLength;
    qsizetype Padding = 0; // spaces added to every JSON answer
    int Busy = 0;          // this many requests to come are answered 429 Too Many Requests
    int NonceMaxUses = 0;  // a nonce is stale after this many logins; 0: never
    int StaleLogins = 0;   // this many right logins to come are answered 401 stale=true
    int DelayMs = 0;       // every answer comes this long after its request
    // When set, the WWW-Authenticate value of every digest 401 instead of the usual one.
    QByteArray Challenge;
    // Fixed answers by target (path and query): status and body.
    QMap<QByteArray, QPair<int, QByteArray>> Canned;
    std::vector<TShellySimRequest> Log;

  private:
    void Accept();
    void Read(QTcpSocket* socket);
    void Handle(QTcpSocket* socket, const QByteArray& target, const QByteArray& auth);
    enum TDigest { dgBad, dgStale, dgOk };
    struct TNonce {
        quint32 Count = 0; // highest nc seen
        int Uses = 0;
        bool Stale = false;
    };
    TDigest CheckDigest(const QByteArray& target, const QByteArray& auth);
    QPair<int, QByteArray> Serve(const QByteArray& target);
    void Answer(QTcpSocket* socket, int status, const QByteArray& body,
                const QByteArray& extraHeaders = {});

    QTcpServer FServer;
    QMap<int, bool> FOutputs;
    QMap<int, QStringList> FErrors;
    QHash<QByteArray, TNonce> FNonces;
    QHash<QTcpSocket*, QByteArray> FPending;
    int FNonceCount = 0;
};

// A port on 127.0.0.1 that nobody listens on (it was free a moment ago).
quint16 ShellyClosedPort();
