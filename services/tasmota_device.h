// Relays carried by Tasmota plugs and switches, reached over MQTT: one client for all of them.
// A relay is known by its Tasmota topic, the plug's full topic and its switch number; with the
// default full topic it is switched on cmnd/<topic>/POWER (POWER2 for switch 1, ...) and
// answers on stat/<topic>/POWER, POWER1 or RESULT, as JSON or plain, with the plug's state
// texts; its last will is tele/<topic>/LWT. A detail of Failed may quote what the device sent
// (bounded): the caller escapes it, as Describe().
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mqtt_config.h"
#include "relay_device.h"

class TMQTTClient;
class TTasmotaOutputs;

// What names one relay on a Tasmota device, as the settings give it.
struct TTasmotaAddress {
    QString topic;
    // %prefix% becomes cmnd, stat or tele; %topic% the topic. A missing last slash is added.
    QString fullTopic = QStringLiteral("%prefix%/%topic%/");
    int index = 0; // 0: POWER (also read as POWER1), 1: POWER2, ...
    // The device's StateText1 and StateText2; empty: OFF and ON.
    QString offText, onText;
};

class TTasmotaDevice : public TRelayDevice {
    Q_OBJECT
  public:
    // Why a topic from the settings cannot name a device, as a phrase to follow the topic
    // ("is empty"); empty when it can.
    static QString TopicProblem(const QString& topic);
    // The same for a full topic.
    static QString FullTopicProblem(const QString& fullTopic);
    // The topic with the prefix (cmnd, stat, tele) put in, ending in a slash.
    static std::string Full(const TTasmotaAddress& address, const char* prefix);

    void Send(bool on) override;
    void Query() override;
    bool WaitForAnswer(int ms) override;
    QString Describe() const override;

    const QString& Topic() const { return FAddress.topic; }
    const TTasmotaAddress& Address() const { return FAddress; }

  private:
    friend class TTasmotaOutputs;
    TTasmotaDevice(TTasmotaOutputs& outputs, const TTasmotaAddress& address);

    enum class TRequest { None, Query, Power };

    // Publishes what waits for the connection; called when the client is online.
    void Flush();
    // leaf: the topic's last level (POWER, POWER2, RESULT, LWT).
    void Message(const std::string& leaf, const std::string& payload, bool retained);
    // json: the value came in a JSON answer (RESULT, or SetOption4's), else plain.
    void PowerAnswer(const QString& value, const std::string& where, bool json);
    // What is not this relay's state, heard while an answer is awaited.
    void OddAnswer(TFailure why, const QString& detail);
    void ConnectionLost();
    void Refused(const QString& detail);
    void Request(TRequest what, bool on);
    void Expired();
    void Answered(bool on, bool json);
    void Fail(TFailure why, const QString& detail);

    TTasmotaOutputs& FOutputs;
    const TTasmotaAddress FAddress;
    const std::string FCommand; // POWER, POWER2, ...
    const std::string FCommandTopic;
    // Tasmota tells one command or change at most once as JSON and once plain: the other form
    // of a state just reported is its echo, even after a new request (the answer to that
    // comes behind it). The forms heard since the report, and the state (-1: unreadable).
    QElapsedTimer FSinceReport;
    int FReportForms = 0;
    int FReportState = -1;
    // Something unreadable came while an answer is awaited: the failure when none follows.
    std::optional<std::pair<TFailure, QString>> FOdd;
    TRequest FQueued = TRequest::None; // waits for the connection
    bool FQueuedOn = false;
    bool FPending = false; // a request is out and its answer has not come
    // Requests out without their answer: Tasmota answers in order, so while a later switch is
    // out, a state other than the one it asks for answers an earlier request and is outdated.
    int FOut = 0;
    std::optional<bool> FTarget; // what the last request sent switches to; none for a query
    QElapsedTimer FSinceSent;
    bool FAnswered = true; // Reported or Failed came since the last request
    QTimer FLimit;
};

class TTasmotaOutputs : public QObject {
    Q_OBJECT
  public:
    explicit TTasmotaOutputs(std::unique_ptr<TMQTTClient> client, QObject* parent = nullptr);
    ~TTasmotaOutputs() override;

    // loginSource names where the login comes from (the variables), for a refusal's detail.
    void Configure(const QString& host, int port, const TMqttLogin& login,
                   const QString& loginSource = {});
    const QString& LoginSource() const { return FLoginSource; }
    void Start();
    // Requests still waiting fail with NoAnswer.
    void Stop();
    bool Online() const;

    // The device for an address, made at the first call; nullptr for an address with a
    // TopicProblem or FullTopicProblem. Several relays of one plug share its topics.
    TRelayDevice* Device(const TTasmotaAddress& address);
    TRelayDevice* Device(const QString& topic) {
        TTasmotaAddress address;
        address.topic = topic;
        return Device(address);
    }

    // How long a device may take to answer, or the connection to come up, before NoAnswer.
    // Applies from the next request on.
    void SetAnswerLimit(int ms) { FAnswerLimit = ms; }
    int AnswerLimit() const { return FAnswerLimit; }

    // A refused login is tried again after first ms (the broker may have been restarting),
    // each further refusal waits twice as long up to most ms; a connection starts anew.
    void SetRefusedRetry(int first, int most = 300000);
    // How long the client waited, or waits, after the last refusal.
    int RefusedRetry() const { return FRefusedRetry.interval(); }

  private:
    friend class TTasmotaDevice;

    void ClientOnline();
    void ClientOffline();
    void EnableChanged();
    void Subscribe(const std::vector<std::string>& topics);
    void Message(const std::string& topic, const std::string& payload, bool retained);
    QString Broker() const;
    QString NoConnection(int ms) const;

    std::unique_ptr<TMQTTClient> FClient;
    std::vector<std::unique_ptr<TTasmotaDevice>> FDevices;
    // The subscribed topic to its devices and the topic's last level.
    std::multimap<std::string, std::pair<TTasmotaDevice*, std::string>> FRoutes;
    int FAnswerLimit = 2000;
    bool FStarted = false;
    QString FRefusal; // why the broker refused the last connection; empty when it did not
    QString FLastConnAck;
    QString FLoginSource;
    QTimer FRefusedRetry;
    int FRetryFirst = 30000, FRetryMost = 300000, FRetryNext = 30000;
};
