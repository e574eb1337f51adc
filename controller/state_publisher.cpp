#include "state_publisher.h"

#include "controller.h"
#include "controller_log.h"
#include "convert.h"
#include "host.h"
#include "ini_file.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

namespace {
QJsonValue Watt(const QString& caption) {
    bool ok = false;
    const qint64 w = caption.toLongLong(&ok);
    return ok ? QJsonValue(w) : QJsonValue(QJsonValue::Null);
}

QString OnOff(const TRelayIndicator* s) {
    return s->On() ? QStringLiteral("ON") : QStringLiteral("OFF");
}

// More than this waiting in the socket: the broker takes nothing, and a state sent now would
// only make the queue grow.
constexpr std::size_t kMaxUnsent = 64 * 1024;
} // namespace

TStatePublisher::TStatePublisher(TController& controller, const TReasons& reasons,
                                 TControllerLog& log, std::unique_ptr<TMQTTClient> client)
    : F(controller), FReasons(reasons), FLog(log), FClient(std::move(client)),
      FPrefix(controller.PublishTopic.trimmed().isEmpty() ? QStringLiteral("ventaro")
                                                          : controller.PublishTopic.trimmed()) {
    TMQTTClient& c = *FClient;
    c.SetKeepAlive(30);
    c.SetMaxRetries(8);
    c.SetRetryTime(60);
    c.SetClean(true);
    c.SetBroker(false);
    c.SetAutoSubscribe(false);
    c.SetLocalBounce(false);
    c.SetClientID(("ventaro-" + F.PublishId.left(12)).toStdString());
    const QString host = F.PublishBroker.trimmed().isEmpty() ? QStringLiteral("localhost")
                                                             : F.PublishBroker.trimmed();
    // The reading's login goes only to the reading's broker.
    const TMqttLogin login = F.Services()
                                 .publishLogin.value_or(TPublishLogin{})
                                 .For(F.Services().mqttLogin.value_or(TMqttLogin{}),
                                      SameMqttBroker(host, F.PublishPort, F.EBroker->Text(),
                                                     StrToIntDef(F.EPort->Text(), 1883)));
    c.SetUsername(login.UserName);
    c.SetPassword(login.Password);
    c.SetHost(host.toStdString());
    c.SetPort(F.PublishPort);
    // Whoever listens learns that we are gone, also when the program is killed.
    c.SetWill(StatusTopic(), "offline", qtAT_LEAST_ONCE, true);
    c.OnOnline = [this](TMQTTClient*) {
        FAttempting = false;
        FReported = false;
        FStalled = false;
        Online();
    };
    // A refused or unanswered connection closes without a word; the next attempt tells.
    c.OnMon = [this](TMQTTClient* sender, const std::string& text) {
        if (text.rfind("Connecting to ", 0) != 0 || text.ends_with("failed.")) return;
        if (FAttempting && !FReported) {
            FReported = true;
            FLog.Note(QStringLiteral("MQTT publishing: no connection to %1:%2 yet, retrying")
                          .arg(QString::fromStdString(sender->Host()))
                          .arg(sender->Port()));
        }
        FAttempting = true;
    };
    // A failure drops the connection; the client reconnects by itself.
    c.OnFailure = [](TMQTTClient*, std::int32_t, bool&) {};
    FTimer.setInterval(1000);
    connect(&FTimer, &QTimer::timeout, this, &TStatePublisher::Tick);
    FTimer.start();
    FSinceFull.start();
}

TStatePublisher::~TStatePublisher() {
    // The window's log may be gone already: nothing sent from here on may reach it.
    FClient->OnOnline = nullptr;
    FClient->OnOffline = nullptr;
    FClient->OnMon = nullptr;
    FClient->OnFailure = nullptr;
    FClient->OnEnableChange = nullptr;
    // A closed program says so; a graceful disconnect sends no will.
    if (FClient->Online()) FClient->Publish(StatusTopic(), "offline", qtAT_MOST_ONCE, true);
    FClient->Activate(false);
}

std::string TStatePublisher::StatusTopic() const {
    return (FPrefix + QStringLiteral("/status")).toStdString();
}

std::string TStatePublisher::StateTopic() const {
    return (FPrefix + QStringLiteral("/state")).toStdString();
}

QByteArray TStatePublisher::StateJson(bool withAge) const {
    QJsonObject o;
    o[QStringLiteral("net")] = Watt(F.NWatt->Caption());
    o[QStringLiteral("gross")] = Watt(F.BWatt->Caption());
    o[QStringLiteral("relay1")] = OnOff(F.K1s);
    o[QStringLiteral("relay1_load")] = F.K1Last;
    o[QStringLiteral("relay2")] = OnOff(F.K2s);
    o[QStringLiteral("relay2_load")] = F.K2Last;
    o[QStringLiteral("relay3")] = OnOff(F.K3s);
    o[QStringLiteral("relay3_run_on_left")] =
        F.R3OffCount->isHidden() ? 0 : F.R3OffCount->Caption().toInt();
    o[QStringLiteral("status")] = F.LStatus->Caption();
    const bool shown =
        F.NWatt->Caption() != QStringLiteral("-") && !FReasons.ShownReading().isEmpty();
    o[QStringLiteral("reading")] =
        shown ? Watt(FReasons.ShownReading()) : QJsonValue(QJsonValue::Null);
    if (withAge)
        o[QStringLiteral("reading_age")] =
            shown && FReasons.ShownReadingTime().isValid()
                ? QJsonValue(qMax<qint64>(
                      0, FReasons.ShownReadingTime().secsTo(QDateTime::currentDateTime())))
                : QJsonValue(QJsonValue::Null);
    o[QStringLiteral("auto")] = F.AutoRun && !F.CBSim->isChecked();
    o[QStringLiteral("simulation")] = F.CBSim->isChecked();
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

std::vector<std::pair<std::string, QByteArray>> TStatePublisher::DiscoveryConfigs() const {
    const QString node = QStringLiteral("ventaro_") + F.PublishId;
    QJsonObject device;
    device[QStringLiteral("identifiers")] = QJsonArray{node};
    device[QStringLiteral("name")] = QStringLiteral("Ventaro");
    device[QStringLiteral("manufacturer")] = QStringLiteral("Ventaro");
    device[QStringLiteral("model")] = QStringLiteral("Überschuss-Steuerung");

    struct TEntity {
        const char* component;
        const char* key;
        QString name;
    };
    const TEntity entities[] = {
        {"sensor", "net", QStringLiteral("Nettoüberschuss")},
        {"sensor", "gross", QStringLiteral("Bruttoüberschuss")},
        {"binary_sensor", "relay1", QStringLiteral("Relais 1")},
        {"binary_sensor", "relay2", QStringLiteral("Relais 2")},
        {"binary_sensor", "relay3", QStringLiteral("Relais 3")},
        {"sensor", "status", QStringLiteral("Status")},
    };
    std::vector<std::pair<std::string, QByteArray>> configs;
    for (const TEntity& e : entities) {
        const QString key = QString::fromLatin1(e.key);
        QJsonObject c;
        c[QStringLiteral("name")] = e.name;
        c[QStringLiteral("unique_id")] = node + u'_' + key;
        c[QStringLiteral("object_id")] = QStringLiteral("ventaro_") + key;
        c[QStringLiteral("state_topic")] = QString::fromStdString(StateTopic());
        c[QStringLiteral("value_template")] = QStringLiteral("{{ value_json.%1 }}").arg(key);
        c[QStringLiteral("availability_topic")] = QString::fromStdString(StatusTopic());
        c[QStringLiteral("payload_available")] = QStringLiteral("online");
        c[QStringLiteral("payload_not_available")] = QStringLiteral("offline");
        c[QStringLiteral("device")] = device;
        if (key == u"net" || key == u"gross") {
            c[QStringLiteral("device_class")] = QStringLiteral("power");
            c[QStringLiteral("unit_of_measurement")] = QStringLiteral("W");
            c[QStringLiteral("state_class")] = QStringLiteral("measurement");
        } else if (key.startsWith(u"relay")) {
            c[QStringLiteral("device_class")] = QStringLiteral("power");
            c[QStringLiteral("payload_on")] = QStringLiteral("ON");
            c[QStringLiteral("payload_off")] = QStringLiteral("OFF");
        }
        const QString topic = QStringLiteral("homeassistant/%1/%2/%3/config")
                                  .arg(QString::fromLatin1(e.component), node, key);
        configs.emplace_back(topic.toStdString(), QJsonDocument(c).toJson(QJsonDocument::Compact));
    }
    return configs;
}

void TStatePublisher::Online() {
    FClient->Publish(StatusTopic(), "online", qtAT_MOST_ONCE, true);
    if (F.PublishDiscovery)
        for (const auto& [topic, payload] : DiscoveryConfigs())
            FClient->Publish(topic, payload.toStdString(), qtAT_MOST_ONCE, true);
    PublishState();
}

void TStatePublisher::PublishState() {
    const std::size_t unsent = FClient->Link().Unsent();
    if (unsent > kMaxUnsent) {
        if (!FStalled)
            FLog.Note(QStringLiteral("MQTT publishing: %1:%2 takes no data (%3 bytes waiting), "
                                     "states are skipped until it does")
                          .arg(QString::fromStdString(FClient->Host()))
                          .arg(FClient->Port())
                          .arg(unsent));
        FStalled = true;
        return;
    }
    FStalled = false;
    FLastState = StateJson(false);
    FSinceFull.restart();
    // At most once: a state that cannot be sent now is dropped, the next tick sends anew.
    FClient->Publish(StateTopic(), StateJson().toStdString(), qtAT_MOST_ONCE, true);
}

void TStatePublisher::Tick() {
    if (!FClient->Online()) return;
    const qint64 interval = qMax(1, F.PublishInterval) * qint64{1000};
    if (StateJson(false) != FLastState || FSinceFull.elapsed() >= interval) PublishState();
}

void TControllerHost::StartPublisher() {
    TController& c = *FController;
    const TFormServices& services = c.Services();
    if (!c.PublishEnabled || FPublisher || !services.mqttClientFactory) return;
    if (c.PublishId.isEmpty()) {
        // Made once and written at once, so Home Assistant keeps its entities across starts.
        c.PublishId = QUuid::createUuid().toString(QUuid::Id128);
        TIniFile ini(services.files->SettingsPath(), services.files->SettingsSource());
        ini.WriteString(QStringLiteral("Publish"), QStringLiteral("Id"), c.PublishId);
        QString error;
        if (!ini.UpdateFile(&error))
            FLog->Note(QStringLiteral("installation id not saved: ") + error);
    }
    FPublisher =
        std::make_unique<TStatePublisher>(c, *FReasons, *FLog, services.mqttClientFactory());
    FLog->WatchMqtt(&FPublisher->Client(), QStringLiteral("MQTT publishing"));
    FPublisher->Client().Activate(true);
}
