// Relays carried by Tasmota plugs and switches, reached over MQTT: one client for all of them.
// A device is known by its Tasmota topic; it is switched on cmnd/<topic>/POWER and answers on
// stat/<topic>/POWER and stat/<topic>/RESULT; its last will is tele/<topic>/LWT. A detail of
// Failed may quote what the device sent (bounded): the caller escapes it, as Describe().
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mqtt_config.h"
#include "relay_device.h"

class TMQTTClient;
class TTasmotaOutputs;

class TTasmotaDevice : public TRelayDevice {
    Q_OBJECT
  public:
    // Why a topic from the settings cannot name a device, as a phrase to follow the topic
    // ("is empty"); empty when it can.
    static QString TopicProblem(const QString& topic);

    void Send(bool on) override;
    void Query() override;
    bool WaitForAnswer(int ms) override;
    QString Describe() const override;

    const QString& Topic() const { return FTopic; }

  private:
    friend class TTasmotaOutputs;
    TTasmotaDevice(TTasmotaOutputs& outputs, const QString& topic);

    enum class TRequest { None, Query, Power };

    // Publishes what waits for the connection; called when the client is online.
    void Flush();
    void Message(const std::string& leaf, const std::string& payload);
    void PowerAnswer(const QString& value);
    void ConnectionLost();
    void Refused(const QString& detail);
    void Request(TRequest what, bool on);
    void Expired();
    void Answered(bool on);
    void Fail(TFailure why, const QString& detail);

    TTasmotaOutputs& FOutputs;
    const QString FTopic;
    const std::string FCommandTopic;
    TRequest FQueued = TRequest::None; // waits for the connection
    bool FQueuedOn = false;
    bool FPending = false; // a request is out and its answer has not come
    bool FAnswered = true; // Reported or Failed came since the last request
    QTimer FLimit;
};

class TTasmotaOutputs : public QObject {
    Q_OBJECT
  public:
    explicit TTasmotaOutputs(std::unique_ptr<TMQTTClient> client, QObject* parent = nullptr);
    ~TTasmotaOutputs() override;

    void Configure(const QString& host, int port, const TMqttLogin& login);
    void Start();
    // Requests still waiting fail with NoAnswer.
    void Stop();
    bool Online() const;

    // The device for a topic, made at the first call; nullptr for a topic with a TopicProblem.
    TRelayDevice* Device(const QString& topic);

    // How long a device may take to answer, or the connection to come up, before NoAnswer.
    // Applies from the next request on.
    void SetAnswerLimit(int ms) { FAnswerLimit = ms; }
    int AnswerLimit() const { return FAnswerLimit; }

    // A refused login is tried again after this long (the broker may have been restarting).
    void SetRefusedRetry(int ms) { FRefusedRetry.setInterval(ms); }

  private:
    friend class TTasmotaDevice;

    void ClientOnline();
    void ClientOffline();
    void EnableChanged();
    void Subscribe(const TTasmotaDevice& device);
    void Message(const std::string& topic, const std::string& payload);
    QString Broker() const;
    QString NoConnection(int ms) const;

    std::unique_ptr<TMQTTClient> FClient;
    std::vector<std::unique_ptr<TTasmotaDevice>> FDevices;
    // The subscribed topic to its device and the topic's last level.
    std::map<std::string, std::pair<TTasmotaDevice*, std::string>> FRoutes;
    int FAnswerLimit = 2000;
    bool FStarted = false;
    QString FRefusal; // why the broker refused the last connection; empty when it did not
    QString FLastConnAck;
    QTimer FRefusedRetry;
};
