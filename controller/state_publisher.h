// Publishes what the controller does to an MQTT broker of the user's choice, with the
// discovery configs Home Assistant reads. A client of its own: the reading's client keeps
// its rules and publishes nothing.
#pragma once

#include "mqtt_client.h"
#include "relay_meter.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class TController;
class TControllerLog;
class TReasons;

class TStatePublisher : public QObject {
    Q_OBJECT
  public:
    // Births closer together than this send the configs once: a flapping or looping Home
    // Assistant would otherwise have every config published again for each.
    static constexpr qint64 kBirthQuietMs = 5000;

    // meter gives the relays' energy and on-times up to now.
    TStatePublisher(TController& controller, const TReasons& reasons, TControllerLog& log,
                    std::unique_ptr<TMQTTClient> client, std::function<const TRelayMeter&()> meter);
    ~TStatePublisher() override;

    // The prefix of our topics: Topic= as written, else "ventaro/<first 8 digits of the Id>".
    static QString Prefix(const TController& f);
    // Why [Publish] cannot be used as set (one line for the log), empty when it can.
    static QString SettingsFault(const TController& f);

    // "<prefix>/status", "<prefix>/state"
    std::string StatusTopic() const;
    std::string StateTopic() const;
    // "<discovery prefix>/status": Home Assistant's birth and last will.
    std::string BirthTopic() const;
    // The state as published; without what grows by itself (the reading's age, energy,
    // on-times) for comparing.
    QByteArray StateJson(bool withCounters = true) const;
    // Topic and payload of each discovery config.
    std::vector<std::pair<std::string, QByteArray>> DiscoveryConfigs() const;
    // "<prefix>/<key>/set": where Home Assistant's commands come ([Publish] Control=1).
    std::string CommandTopic(const QString& key) const;
    // "<prefix>/relay<n>/availability": "online" while the relay may be switched by hand.
    std::string AvailabilityTopic(int relay) const;
    // "<prefix>/relay<n>/device": "online" while the device carrying the relay answers; only
    // for a relay on a device.
    std::string DeviceTopic(int relay) const;
    // "<prefix>/relay<n>/in_use": "online" while the relay is in use ([Publish] Control=1).
    std::string InUseTopic(int relay) const;
    // The config topics of the device with this id.
    std::vector<std::string> ConfigTopics(const QString& id) const;
    TMQTTClient& Client() { return *FClient; }
    // The state once the outputs went off at the end, before "offline"; nothing is taken or
    // sent after it.
    void PublishLastState();

  private:
    void Online();
    // The configs as wanted: published, or cleared (with those of an earlier id).
    void PublishDiscovery();
    void Message(const std::string& topic, const std::string& payload, bool retained);
    void Command(const QString& topic, const QString& key, const QString& payload);
    void SwitchByCommand(const QString& topic, int relay, bool on);
    bool RelayInUse(int relay) const;
    bool RelayAvailable(int relay) const;
    // The relays' availability, use and devices, sent when they changed (or always).
    void PublishAvailability(bool always);
    void PublishDevices(bool always);
    // The controller's state changed: published once it settled, at most once a second.
    void Changed();
    void PublishChanged();
    void PublishState();

    TController& F;
    const TReasons& FReasons;
    TControllerLog& FLog;
    std::unique_ptr<TMQTTClient> FClient;
    QString FPrefix;
    std::function<const TRelayMeter&()> FMeter;
    QTimer FInterval; // the whole state again, with what grows by itself
    QTimer FSoon;     // a change, once a second has passed since the last state
    QElapsedTimer FSinceLast;
    QByteArray FLastState;
    QString FAvailability;       // as last sent: one '1' or '0' per relay
    QString FInUse;              // relays in use when the configs were last sent
    QString FInUseSent;          // as last sent on the in-use topics
    QString FDevices;            // as last sent: per relay '1' answering, '0' out, '-' no device
    qint64 FBirthAnsweredAt = 0; // controller's clock at the last birth answered
    bool FBirthAnswered = false; // a birth was answered since the start
    bool FAttempting = false;    // a connection attempt has not come online yet
    bool FReported = false;
    bool FStalled = false; // the last state was skipped: the broker took nothing
    bool FLast = false;    // the last state went out: the program ends
};
