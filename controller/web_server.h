// The controller's own web page ([Web] Port=): Qt HttpServer parses the requests and writes
// the answers; this adds what a page on a home network needs around it: the login and its
// sessions, the Host and token checks, bounded requests, and the page's state and commands.
#pragma once

#include "texts.h"
#include "web_history.h"

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <string>

class QTcpServer;
class TController;
class TControllerLog;
class TReasons;
class TRelayMeter;

struct TWebSettings {
    int port = 0;
    QString listen = QStringLiteral("127.0.0.1");
    QString certificate, privateKey; // PEM files; both set: TLS
    std::string password;            // empty: none (then loopback only)
};

class TWebServer : public QAbstractHttpServer {
    Q_OBJECT
  public:
    static constexpr qint64 kMaxBody = 4096;
    static constexpr qint64 kMaxHead = 8192;
    static constexpr qint64 kSessionIdleMs = 30LL * 24 * 3600 * 1000;
    static constexpr int kLoginTries = 5; // failures a minute before 429
    static constexpr qint64 kTryWindowMs = 60 * 1000;
    static constexpr int kMaxSessions = 64;
    // The fixed path of Debian's libjs-chart.js; the only file a request reaches.
    static constexpr const char* kChartFile = "/usr/share/javascript/chart.js/chart.min.js";

    // meter gives today's on-times and energy; clock the monotonic milliseconds sessions and
    // login tries count in (the controller's, which tests set).
    TWebServer(TController& controller, const TReasons& reasons, TControllerLog& log,
               std::function<const TRelayMeter&()> meter, TWebSettings settings);
    ~TWebServer() override;

    // Listens as set. On failure: false, why for the log (English) and for a box (German;
    // empty for a value that is no address or port: like [Publish]'s faults, the log says it).
    bool Start(QString* why, QString* box);
    quint16 Port() const { return FPort; }
    bool Tls() const { return FTls; }
    TDayHistory& History() { return FHistory; }

    // The state as the page reads it, worded with t.
    QByteArray StateJson(const TTextTable& t);

  protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

  private:
    struct TSession {
        QByteArray token; // the page's token for its POSTs
        qint64 usedAt = 0;
        bool loggedIn = false;
    };
    struct TAnswer;
    bool HostAllowed(const QByteArray& host) const;
    TSession* SessionOf(const QHttpServerRequest& request, QByteArray* id);
    QByteArray NewSession(bool loggedIn);
    bool MayRead(const TSession* s) const;
    TAnswer Route(const QHttpServerRequest& request);
    TAnswer Login(const QHttpServerRequest& request, const QString& from);
    TAnswer Command(const QJsonObject& command, const QString& from);
    void Record();
    QByteArray CookieHeader(const QByteArray& id, bool end) const;

    TController& F;
    const TReasons& FReasons;
    TControllerLog& FLog;
    std::function<const TRelayMeter&()> FMeter;
    TWebSettings FSettings;
    quint16 FPort = 0;
    bool FTls = false;
    QSet<QString> FHosts; // Host header values accepted (lower case, no port)
    QHash<QByteArray, TSession> FSessions;
    QHash<QString, QList<qint64>> FFailures; // per address: failed logins in the last minute
    QSet<QString> FThrottleLogged;
    TDayHistory FHistory;
    QDateTime FLastRecorded;
};
