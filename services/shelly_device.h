// A relay on a Shelly plug or switch, driven over plain HTTP on the local network. The HTTP
// client is our own, on QTcpSocket: everything runs on the event loop and nothing waits.
#pragma once

#include "relay_device.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <optional>

class QEventLoop;
class QJsonObject;
class QTcpSocket;
class QTimer;

class TShellyDevice final : public TRelayDevice {
    Q_OBJECT
  public:
    static constexpr int kDefaultTimeLimitMs = 2000;
    static constexpr qsizetype kMaxBodyBytes = 64 * 1024; // a longer answer is a bad one
    // A device that answers 429 is busy: the same request goes again after a short wait.
    static constexpr int kBusyWaitMs = 400;
    static constexpr int kMaxBusyRetries = 3;
    static constexpr int kMaxInterimAnswers = 4; // "100 Continue" and the like before the answer

    // host: name or address with an optional ":port" (80 by default; IPv6 in brackets).
    // user is used by first-generation devices only; current ones always log in as "admin".
    // An empty password means no login. timeLimitMs covers each HTTP request of a Send or
    // Query on its own (the generation probe, a login round, the switching, the status).
    explicit TShellyDevice(const QString& host, int switchId = 0,
                           const QString& user = QStringLiteral("admin"),
                           const QString& password = {}, int timeLimitMs = kDefaultTimeLimitMs,
                           QObject* parent = nullptr);
    ~TShellyDevice() override;

    // While a request is in flight, a Send only replaces what goes next (the latest wanted
    // state wins) and a Query is dropped: the answer on its way tells the state anyway.
    void Send(bool on) override;
    void Query() override;
    bool WaitForAnswer(int ms) override;
    QString Describe() const override;

    // True while a request is in flight or one waits to be sent.
    bool Busy() const { return FInFlight || FNext.has_value(); }

  private:
    enum TStep { stProbe, stSet, stStatus, stRelay };
    enum TGeneration { gnUnknown = 0, gnFirst = 1, gnCurrent = 2 };
    enum class TChallengeKind { None, Unsafe, Digest };
    struct TChallenge {
        QByteArray Realm, Nonce, Opaque, Algorithm;
        bool Qop = false; // qop=auth offered (otherwise the old form without nc and cnonce)
        bool Session = false;
        quint32 Count = 0; // nc of the last request sent with this nonce
    };
    struct TAnswer {
        int Status = 0;
        QList<QPair<QByteArray, QByteArray>> Headers; // names in lower case
        QByteArray Body;
    };

    void Start(std::optional<bool> want);
    void Act();
    void Request(TStep step, const QByteArray& target);
    void Transmit(bool newRequest = true);
    QByteArray Authorization();
    void Connected();
    void Arrived();
    void Closed();
    void SocketFailed();
    void Parse(bool closed);
    void Answered(const TAnswer& answer);
    void Unauthorized(const TAnswer& answer);
    void Refused(const TAnswer& answer);
    void Throttled();
    TChallengeKind ReadChallenge(const TAnswer& answer, TChallenge& out, bool& stale) const;
    void NoteErrors(const QJsonObject& json);
    QString NoSwitchText() const;
    void Report(bool on);
    void Fail(TFailure why, const QString& detail);
    void Finish();
    void Continue();
    void DropSocket();

    QString FHostText;
    QString FHostName;
    quint16 FPort = 80;
    bool FHostValid = false;
    int FSwitchId;
    QString FUser;
    QString FPassword;
    int FTimeLimitMs;

    // What the device is and how it wants the login: kept across failures, so a time-out
    // costs neither a new probe nor a new nonce.
    TGeneration FGeneration = gnUnknown;
    std::optional<TChallenge> FChallenge;
    bool FDigestAsked = false; // once asked for digest, a basic login is never sent here
    bool FBasicAsked = false;  // a first-generation device asked for a basic login
    QStringList FErrors;       // the device's protection as last told to the listeners

    bool FInFlight = false;
    std::optional<bool> FWant; // the request in flight: a state to set, or none for a Query
    // What goes next: outer empty = nothing; inner empty = a Query.
    std::optional<std::optional<bool>> FNext;
    TStep FStep = stProbe;
    QByteArray FTarget;
    bool FSentLogin = false; // the HTTP request on its way carries an Authorization header
    int FLoginRounds = 0;    // 401 answers within the current HTTP request
    int FBusyRetries = 0;    // 429 answers within the current HTTP request
    bool FReprobed = false;  // a 404 already made this Send or Query ask for the generation
    QByteArray FNotFound;    // the target that was answered with 404
    QStringList FSeenErrors; // protection named by the answers of this Send or Query
    quint64 FSerial = 0;     // counts Send and Query starts; a queued first step belongs to one

    QTcpSocket* FSocket = nullptr; // a child; a new one per request (Connection: close)
    QByteArray FIn;
    int FInterim = 0; // interim answers taken from FIn for the current HTTP request
    QTimer* FDeadline;
    QTimer* FRetry;
    QEventLoop* FWaitLoop = nullptr;
};
