// A relay on a Shelly plug or switch, driven over plain HTTP on the local network. The HTTP
// client is our own, on QTcpSocket: everything runs on the event loop and nothing waits.
#pragma once

#include "relay_device.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <optional>

class QEventLoop;
class QTcpSocket;
class QTimer;

class TShellyDevice final : public TRelayDevice {
    Q_OBJECT
  public:
    static constexpr int kDefaultTimeLimitMs = 2000;
    static constexpr qsizetype kMaxBodyBytes = 64 * 1024; // a longer answer is a bad one

    // host: name or address with an optional ":port" (80 by default; IPv6 in brackets).
    // user is used by first-generation devices only; current ones always log in as "admin".
    // An empty password means no login. timeLimitMs covers one Send or Query as a whole.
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
    void Transmit();
    QByteArray Authorization();
    void Connected();
    void Arrived();
    void Closed();
    void SocketFailed();
    void Parse(bool closed);
    void Answered(const TAnswer& answer);
    void Unauthorized(const TAnswer& answer);
    bool TakeChallenge(const TAnswer& answer);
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

    TGeneration FGeneration = gnUnknown;
    std::optional<TChallenge> FChallenge;

    bool FInFlight = false;
    std::optional<bool> FWant; // the request in flight: a state to set, or none for a Query
    // What goes next: outer empty = nothing; inner empty = a Query.
    std::optional<std::optional<bool>> FNext;
    TStep FStep = stProbe;
    QByteArray FTarget;
    bool FAuthRetried = false;
    quint64 FSerial = 0; // counts Send and Query starts; a queued first step belongs to one

    QTcpSocket* FSocket = nullptr; // a child; a new one per request (Connection: close)
    QByteArray FIn;
    QTimer* FDeadline;
    QEventLoop* FWaitLoop = nullptr;
};
