/*
 * Publishes the controller's state over MQTT as one retained JSON document under a topic prefix.
 * It announces Home Assistant discovery configs built from a fixed entity table, and takes
 * commands back on "<prefix>/<key>/set" topics. TControllerHost::StartPublisher makes sure a
 * 32-hex-digit id exists and the topic settings are usable, then builds TStatePublisher and
 * activates its client. On each connection, Online sends status, availability and device topics,
 * subscribes to commands, and sends configs and state. Later controller changes go through
 * Changed, which limits states to one per second. PublishLastState sets FLast, which stops every
 * further state and refuses commands.
 */
#include "state_publisher.h"

#include "remote_control.h"

#include "controller.h"
#include "controller_log.h"
#include "convert.h"
#include "host.h"
#include "ini_file.h"
#include "texts.h"
#include "version_text.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSysInfo>
#include <QUuid>
#include <algorithm>
#include <cmath>

// Where users of this build find help; packagers may set it (shown by Home Assistant).
#ifndef VENTARO_SUPPORT_URL
#define VENTARO_SUPPORT_URL ""
#endif

namespace {
// An absent value becomes JSON null, so Home Assistant shows the entity as unknown rather than as
// 0 W.
QJsonValue Watt(const std::optional<qint64>& w) {
    return w ? QJsonValue(*w) : QJsonValue(QJsonValue::Null);
}

// Parses a whole number of watts from a settings text: "1500" gives 1500, while "", "1500.5" or
// "abc" fail toLongLong and give null.
QJsonValue Watt(const QString& caption) {
    bool ok = false;
    const qint64 w = caption.toLongLong(&ok);
    return ok ? QJsonValue(w) : QJsonValue(QJsonValue::Null);
}

// The texts match the payload_on and payload_off values that DiscoveryConfigs gives the relay
// binary sensors.
QString OnOff(const TRelayIndicator* s) {
    return s->On() ? QStringLiteral("ON") : QStringLiteral("OFF");
}

// One row of the entity table. The component and key form the discovery config topic, and the key
// is also the field that the state JSON carries.
struct TEntity {
    const char* component;
    const char* key;
    const char* name;     // UTF-8
    bool control = false; // only with [Publish] Control=1
    int relay = 0;        // and then only while this relay is in use
    // Only for a relay with a daily minimum, or with time rules.
    enum TNeed { Always, Minimum, TimeRules } need = Always;
};
// DiscoveryConfigs pairs entry i of this table with topic i from ConfigTopics, so both must walk
// this same array in the same order.
const TEntity kEntities[] = {
    {"sensor", "net", "Nettoüberschuss"},
    {"sensor", "gross", "Bruttoüberschuss"},
    {"sensor", "reading", "Netzleistung"},
    {"binary_sensor", "relay1", "Relais 1"},
    {"binary_sensor", "relay2", "Relais 2"},
    {"binary_sensor", "relay3", "Relais 3"},
    {"sensor", "status", "Status"},
    {"binary_sensor", "simulation", "Simulation"},
    {"switch", "auto", "Automatik", true},
    {"switch", "relay1_switch", "Relais 1 schalten", true, 1},
    {"switch", "relay2_switch", "Relais 2 schalten", true, 2},
    {"switch", "relay3_switch", "Relais 3 schalten", true, 3},
    {"number", "load1", "Last Relais 1", true},
    {"number", "load2", "Last Relais 2", true},
    {"select", "reserve1", "Reserve Relais 1", true},
    {"select", "reserve2", "Reserve Relais 2", true},
    {"select", "run_on", "Nachlauf Relais 3", true},
    {"sensor", "relay1_reason", "Grund Relais 1"},
    {"sensor", "relay2_reason", "Grund Relais 2"},
    {"sensor", "relay3_reason", "Grund Relais 3"},
    {"sensor", "relay1_energy", "Energie Relais 1"},
    {"sensor", "relay2_energy", "Energie Relais 2"},
    {"sensor", "relay1_on_today", "Laufzeit heute Relais 1"},
    {"sensor", "relay2_on_today", "Laufzeit heute Relais 2"},
    {"sensor", "relay3_on_today", "Laufzeit heute Relais 3"},
    {"sensor", "relay1_minimum_left", "Mindestlaufzeit fehlt Relais 1", false, 1, TEntity::Minimum},
    {"sensor", "relay2_minimum_left", "Mindestlaufzeit fehlt Relais 2", false, 2, TEntity::Minimum},
    {"switch", "relay1_time_rules", "Zeitregeln Relais 1", true, 1, TEntity::TimeRules},
    {"switch", "relay2_time_rules", "Zeitregeln Relais 2", true, 2, TEntity::TimeRules},
    {"switch", "relay3_time_rules", "Zeitregeln Relais 3", true, 3, TEntity::TimeRules},
};

// Rows marked Always pass at once. The others are tied to their relay's schedule: Minimum rows
// need dailyMinutes above 0, and TimeRules rows need Any(). Only the non-Always rows reach
// Schedule, and all of those have a relay from 1 to 3.
bool Needed(const TController& f, const TEntity& e) {
    if (e.need == TEntity::Always) return true;
    const TSchedule& s = f.Schedule(e.relay - 1);
    return e.need == TEntity::Minimum ? s.dailyMinutes > 0 : s.Any();
}

// The relay (1..3) whose device an entity shows, 0 for none: its binary sensor, energy and
// on-time.
int DeviceRelay(const TEntity& e) {
    // Only keys of the form "relayN..." count, with N read from the sixth character. "relay2"
    // gives 2, "relay1_energy" gives 1, and "relay3_on_today" gives 3. "relay1_reason",
    // "relay1_minimum_left" and every control entity give 0.
    const std::string_view key(e.key);
    if (e.control || key.size() < 6 || !key.starts_with("relay")) return 0;
    const std::string_view rest = key.substr(6);
    return rest.empty() || rest == "_energy" || rest == "_on_today" ? key[5] - '0' : 0;
}

// Home Assistant's availability list: all of the topics must say "online".
void AvailableWhenAll(QJsonObject& c, const std::vector<std::string>& topics) {
    // The single-topic fields set earlier by DiscoveryConfigs are dropped, so only the list below
    // decides availability.
    c.remove(QStringLiteral("availability_topic"));
    c.remove(QStringLiteral("payload_available"));
    c.remove(QStringLiteral("payload_not_available"));
    QJsonArray list;
    for (const std::string& t : topics) {
        QJsonObject a;
        a[QStringLiteral("topic")] = QString::fromStdString(t);
        list.append(a);
    }
    c[QStringLiteral("availability")] = list;
    c[QStringLiteral("availability_mode")] = QStringLiteral("all");
}

// Home Assistant keeps at most this many characters of a state.
constexpr qsizetype kMaxStateText = 255;

// Text of up to 255 characters passes unchanged. A 300-character text becomes its first 254
// characters plus "…", which is exactly 255.
QString StateText(const QString& text) {
    return text.size() <= kMaxStateText ? text : text.left(kMaxStateText - 1) + u'…';
}

// The largest load the field takes as a number.
constexpr qint64 kMaxLoad = 2147483647;

// The settings Home Assistant may change: a load in watts (edit) or a choice.
struct TSettingControl {
    // Serves both as the state JSON field and as the command topic level.
    const char* key;
    TInput input;
    // True for a load parsed as whole watts; false for a text that must be one of the input's
    // choices.
    bool edit;
    int relay; // the setting is taken only while this relay is in use
};
// Command sends relay 3's only setting, run_on, to SetRunOn. The loads go to SetLoad and the
// reserves to SetReserve, each by relay index.
const TSettingControl kSettingControls[] = {
    {"load1", TInput::Load1, true, 1},        {"load2", TInput::Load2, true, 2},
    {"reserve1", TInput::Reserve1, false, 1}, {"reserve2", TInput::Reserve2, false, 2},
    {"run_on", TInput::RunOn, false, 3},
};

// Room for the longest topic built under a prefix: "/relay1/availability" and the like under
// ours, "/binary_sensor/ventaro_<32 digits>/<key>/config" under the discovery prefix.
constexpr qsizetype kOwnSuffix = 64;
// TopicFault adds these sizes to the prefix's UTF-8 length and checks the sum against MQTT's
// 65535-byte limit on topic strings.
constexpr qsizetype kDiscoverySuffix = 128;

// Why a topic prefix cannot carry our topics; empty when it can.
QString TopicFault(const QString& prefix, qsizetype suffix) {
    // The checks run in order and the first fault found is returned.
    if (prefix.isEmpty()) return QStringLiteral("is empty");
    if (prefix.contains(u'+') || prefix.contains(u'#'))
        return QStringLiteral("holds a wildcard (+ or #)");
    if (prefix.contains(QChar(0))) return QStringLiteral("holds a NUL character");
    if (prefix.startsWith(u'$')) return QStringLiteral("starts with $ (reserved for the broker)");
    // split keeps empty parts, so "a//b", "/a" and a trailing "a/" all count as having an empty
    // level.
    if (prefix.split(u'/').contains(QString())) return QStringLiteral("has an empty level");
    if (prefix.toUtf8().size() + suffix > 65535)
        return QStringLiteral("makes topics longer than 65535 bytes");
    return {};
}

// Accepts exactly 32 hex digits in either case, with no braces or dashes.
bool IsId(const QString& id) {
    static const QRegularExpression re(QStringLiteral("^[0-9A-Fa-f]{32}$"));
    return re.match(id).hasMatch();
}

// More than this waiting in the socket: the broker takes nothing, and a state sent now would
// only make the queue grow.
constexpr std::size_t kMaxUnsent = 64 * 1024;
} // namespace

// Only configures the client; StartPublisher activates it after construction, so every callback
// below is set before the first connection.
TStatePublisher::TStatePublisher(TController& controller, const TReasons& reasons,
                                 TControllerLog& log, std::unique_ptr<TMQTTClient> client,
                                 std::function<const TRelayMeter&()> meter)
    : F(controller), FReasons(reasons), FLog(log), FClient(std::move(client)),
      FPrefix(Prefix(controller)), FMeter(std::move(meter)) {
    TMQTTClient& c = *FClient;
    SetUpOwnClient(c);
    // The client id is "ventaro-" plus the first 12 characters of the id.
    c.SetClientID(("ventaro-" + F.PublishId.left(12)).toStdString());
    const QString host = F.PublishBroker.trimmed().isEmpty() ? QStringLiteral("localhost")
                                                             : F.PublishBroker.trimmed();
    // The reading's login goes only to the reading's broker.
    const TMqttLogin login =
        F.Services()
            .publishLogin.value_or(TPublishLogin{})
            .For(F.Services().mqttLogin.value_or(TMqttLogin{}),
                 SameMqttBroker(host, F.PublishPort, F.Settings().Text(TInput::Broker),
                                StrToIntDef(F.Settings().Text(TInput::BrokerPort), 1883)));
    c.SetUsername(login.UserName);
    c.SetPassword(login.Password);
    c.SetHost(host.toStdString());
    c.SetPort(F.PublishPort);
    // Whoever listens learns that we are gone, also when the program is killed.
    c.SetWill(StatusTopic(), "offline", qtAT_LEAST_ONCE, true);
    c.OnMsg = [this](TMQTTClient*, const std::string& topic, const std::string& payload,
                     TMQTTQOSType, bool retained) { Message(topic, payload, retained); };
    // Clearing the flags lets the next lost connection be reported once and the next stall be
    // logged again.
    c.OnOnline = [this](TMQTTClient*) {
        FAttempting = false;
        FReported = false;
        FStalled = false;
        Online();
    };
    // A refused or unanswered connection closes without a word; the next attempt tells.
    c.OnMon = [this](TMQTTClient* sender, const std::string& text) {
        // Only "Connecting to ..." monitor lines that do not end in "failed." count as attempts.
        // The first sets FAttempting; the next one with no OnOnline in between logs once, and
        // FReported keeps later retries quiet.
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
    // The interval is in seconds, with at least 1: a PublishInterval of 0 or less gives 1000 ms.
    FInterval.setInterval(qMax(1, F.PublishInterval) * 1000);
    connect(&FInterval, &QTimer::timeout, this, [this] {
        // Ticks while offline send nothing; Online sends a fresh state once the connection is
        // back.
        if (FClient->Online()) PublishState();
    });
    FInterval.start();
    FSoon.setSingleShot(true);
    // FSoon is the single-shot delay that Changed arms, so that bursts of changes end in one
    // state.
    connect(&FSoon, &QTimer::timeout, this, &TStatePublisher::PublishChanged);
    connect(&F, &TController::StateChanged, this, &TStatePublisher::Changed);
    connect(&F, &TController::Settled, this, &TStatePublisher::Changed);
    connect(&F, &TController::OutputChanged, this, [this] {
        // Reports only the device topics whose character changed; after PublishLastState nothing
        // goes out.
        if (!FLast && FClient->Online()) PublishDevices(false);
    });
    // Changed measures its one-second spacing from here until the first state restarts this timer.
    FSinceLast.start();
}

TStatePublisher::~TStatePublisher() {
    // The window's log may be gone already: nothing sent from here on may reach it.
    FClient->OnOnline = nullptr;
    FClient->OnOffline = nullptr;
    FClient->OnMon = nullptr;
    FClient->OnFailure = nullptr;
    FClient->OnEnableChange = nullptr;
    FClient->OnMsg = nullptr;
    // A closed program says so; a graceful disconnect sends no will.
    if (FClient->Online()) FClient->Publish(StatusTopic(), "offline", qtAT_MOST_ONCE, true);
    FClient->Activate(false);
}

// An empty topic setting gives "ventaro/" plus the first 8 characters of the id.
QString TStatePublisher::Prefix(const TController& f) {
    const QString topic = f.PublishTopic.trimmed();
    return topic.isEmpty() ? QStringLiteral("ventaro/") + f.PublishId.left(8) : topic;
}

// Returns a whole log message naming the ini key, or an empty string when both prefixes pass. The
// discovery prefix is checked first. The own prefix must not equal it or lie beneath it: with
// discovery "homeassistant", the topic "homeassistant/ventaro" is refused, while "homeassistant2"
// passes because of the slash.
QString TStatePublisher::SettingsFault(const TController& f) {
    const QString discovery = f.PublishDiscoveryPrefix.trimmed();
    QString fault = TopicFault(discovery, kDiscoverySuffix);
    if (!fault.isEmpty())
        return QStringLiteral("[Publish] DiscoveryPrefix \"%1\" %2").arg(discovery, fault);
    const QString prefix = Prefix(f);
    fault = TopicFault(prefix, kOwnSuffix);
    if (fault.isEmpty() && (prefix == discovery || prefix.startsWith(discovery + u'/')))
        fault = QStringLiteral("lies under the discovery prefix \"%1\"").arg(discovery);
    if (!fault.isEmpty()) return QStringLiteral("[Publish] Topic \"%1\" %2").arg(prefix, fault);
    return {};
}

std::string TStatePublisher::BirthTopic() const {
    return (F.PublishDiscoveryPrefix.trimmed() + QStringLiteral("/status")).toStdString();
}

// For example, key "load1" gives "<prefix>/load1/set". Message cuts the key back out of such a
// topic.
std::string TStatePublisher::CommandTopic(const QString& key) const {
    return (FPrefix + u'/' + key + QStringLiteral("/set")).toStdString();
}

std::string TStatePublisher::AvailabilityTopic(int relay) const {
    return (FPrefix + QStringLiteral("/relay%1/availability").arg(relay)).toStdString();
}

std::string TStatePublisher::DeviceTopic(int relay) const {
    return (FPrefix + QStringLiteral("/relay%1/device").arg(relay)).toStdString();
}

std::string TStatePublisher::InUseTopic(int relay) const {
    return (FPrefix + QStringLiteral("/relay%1/in_use").arg(relay)).toStdString();
}

// The range check keeps the settings index within 0..2 for any relay number.
bool TStatePublisher::RelayInUse(int relay) const {
    return relay >= 1 && relay <= 3 && F.Settings().InUse(relay - 1);
}

// Hand switching is offered only with [Publish] Control on, the relay in use, and ManualAllowed
// true for it.
bool TStatePublisher::RelayAvailable(int relay) const {
    return F.PublishControl && RelayInUse(relay) && F.ManualAllowed(relay - 1);
}

std::string TStatePublisher::StatusTopic() const {
    return (FPrefix + QStringLiteral("/status")).toStdString();
}

std::string TStatePublisher::StateTopic() const {
    return (FPrefix + QStringLiteral("/state")).toStdString();
}

// Counters (energy, today's on-time and reading age) change with the clock. PublishChanged
// compares the JSON without them, so a passing second alone never counts as a change; the default
// call, used for sending, includes them.
QByteArray TStatePublisher::StateJson(bool withCounters) const {
    QJsonObject o;
    // The slider's surplus is no real power: statistics must not record it.
    const bool sim = F.SimulatedShown();
    o[QStringLiteral("net")] = sim ? QJsonValue(QJsonValue::Null) : Watt(F.CorrectedNet());
    o[QStringLiteral("gross")] = sim ? QJsonValue(QJsonValue::Null) : Watt(F.Gross());
    o[QStringLiteral("relay1")] = OnOff(F.K1s);
    o[QStringLiteral("relay1_load")] = F.K1Last;
    o[QStringLiteral("relay2")] = OnOff(F.K2s);
    o[QStringLiteral("relay2_load")] = F.K2Last;
    o[QStringLiteral("relay3")] = OnOff(F.K3s);
    // The run-on time left is 0 unless the run-on is counting.
    o[QStringLiteral("relay3_run_on_left")] = F.RunOnCounting() ? F.RunOnLeft() : 0;
    o[QStringLiteral("status")] = TTextTable::German().Status(F.Status());
    // The reading goes out only with no simulation, a corrected net present and a reading text;
    // otherwise it is null.
    const bool shown = !sim && F.CorrectedNet() && !FReasons.ShownReading().isEmpty();
    o[QStringLiteral("reading")] =
        shown ? Watt(FReasons.ShownReading()) : QJsonValue(QJsonValue::Null);
    for (int relay = 1; relay <= 3; ++relay)
        o[QStringLiteral("relay%1_reason").arg(relay)] = StateText(FReasons.RelayTip(relay - 1));
    if (withCounters) {
        const TRelayMeter& meter = FMeter();
        for (int relay = 1; relay <= 3; ++relay) {
            if (relay < 3)
                o[QStringLiteral("relay%1_energy").arg(relay)] =
                    std::round(meter.EnergyKWh(relay - 1) * 1000) / 1000;
            o[QStringLiteral("relay%1_on_today").arg(relay)] = meter.OnSecondsToday(relay - 1);
        }
        // The age in seconds since the reading, clamped to 0 if the reading's time lies in the
        // future.
        o[QStringLiteral("reading_age")] =
            shown && FReasons.ShownReadingTime().isValid()
                ? QJsonValue(qMax<qint64>(
                      0, FReasons.ShownReadingTime().secsTo(QDateTime::currentDateTime())))
                : QJsonValue(QJsonValue::Null);
    }
    // The last state says what holds once the program is gone.
    o[QStringLiteral("auto")] = !FLast && F.AutoRun && !F.Settings().Checked(TInput::Simulation);
    o[QStringLiteral("simulation")] = F.Settings().Checked(TInput::Simulation);
    // The Always rows are filled above. Schedule-bound rows are added only while Needed, and
    // control rows only with Control on. Minimum rows carry the missing minutes; time-rule
    // switches read OFF while suspended.
    for (const TEntity& e : kEntities) {
        if (e.need == TEntity::Always || !Needed(F, e) || (e.control && !F.PublishControl))
            continue;
        const TRelayTime t = F.TimeNow(e.relay - 1);
        if (e.need == TEntity::Minimum)
            o[QString::fromLatin1(e.key)] = t.missingMinutes;
        else
            o[QString::fromLatin1(e.key)] =
                t.suspended ? QStringLiteral("OFF") : QStringLiteral("ON");
    }
    // Loads go out as numbers (null when the text is no whole number) and choices as their text.
    if (F.PublishControl)
        for (const TSettingControl& s : kSettingControls)
            o[QString::fromLatin1(s.key)] =
                s.edit ? Watt(F.Settings().Text(s.input)) : QJsonValue(F.Settings().Text(s.input));
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// Builds one topic per table row whether or not the row applies, so a clear with these topics
// removes every config ever made for that id.
std::vector<std::string> TStatePublisher::ConfigTopics(const QString& id) const {
    std::vector<std::string> topics;
    for (const TEntity& e : kEntities)
        topics.push_back(QStringLiteral("%1/%2/ventaro_%3/%4/config")
                             .arg(F.PublishDiscoveryPrefix.trimmed(),
                                  QString::fromLatin1(e.component), id, QString::fromLatin1(e.key))
                             .toStdString());
    return topics;
}

namespace {
// Where the web page answers, when it is on: its address, or the machine's name when it
// listens on every address; empty without a page.
QString PageUrl(const TController& f) {
    if (f.WebPort <= 0 || f.WebPort > 65535) return {};
    QString host = f.WebListen.trimmed();
    if (host.isEmpty()) host = QStringLiteral("127.0.0.1");
    const QHostAddress address(host);
    if (address == QHostAddress::AnyIPv4 || address == QHostAddress::AnyIPv6)
        host = QSysInfo::machineHostName();
    else if (address.protocol() == QAbstractSocket::IPv6Protocol)
        host = u'[' + host + u']';
    // https is used whenever a certificate is configured.
    const bool tls = !f.WebCertificate.trimmed().isEmpty();
    return QStringLiteral("%1://%2:%3/")
        .arg(tls ? QStringLiteral("https") : QStringLiteral("http"), host)
        .arg(f.WebPort);
}
} // namespace

// Returns a (topic, payload) pair only for entities that apply now. PublishDiscovery clears the
// topics of the rest. The index i keeps each config on its own topic.
std::vector<std::pair<std::string, QByteArray>> TStatePublisher::DiscoveryConfigs() const {
    const QString node = QStringLiteral("ventaro_") + F.PublishId;
    const QString version = GetVersionText();
    QJsonObject device;
    device[QStringLiteral("identifiers")] = QJsonArray{node};
    device[QStringLiteral("name")] = QStringLiteral("Ventaro");
    device[QStringLiteral("manufacturer")] = QStringLiteral("Ventaro");
    device[QStringLiteral("model")] = QStringLiteral("Überschuss-Steuerung");
    device[QStringLiteral("sw_version")] = version;
    if (const QString url = PageUrl(F); !url.isEmpty())
        device[QStringLiteral("configuration_url")] = url;
    QJsonObject origin;
    origin[QStringLiteral("name")] = QStringLiteral("Ventaro");
    origin[QStringLiteral("sw_version")] = version;
    if (const QString url = QStringLiteral(VENTARO_SUPPORT_URL); !url.isEmpty())
        origin[QStringLiteral("support_url")] = url;

    const std::vector<std::string> topics = ConfigTopics(F.PublishId);
    std::vector<std::pair<std::string, QByteArray>> configs;
    for (std::size_t i = 0; i < std::size(kEntities); ++i) {
        const TEntity& e = kEntities[i];
        // Control rows drop out with Control off, and so do rows tied to a relay that is not in
        // use.
        if (e.control && (!F.PublishControl || (e.relay && !RelayInUse(e.relay)))) continue;
        if (!Needed(F, e)) continue;
        const QString key = QString::fromLatin1(e.key);
        QJsonObject c;
        c[QStringLiteral("name")] = QString::fromUtf8(e.name);
        c[QStringLiteral("unique_id")] = node + u'_' + key;
        // Home Assistant's entity id; it no longer reads object_id.
        c[QStringLiteral("default_entity_id")] =
            QString::fromLatin1(e.component) + QStringLiteral(".ventaro_") + key;
        c[QStringLiteral("state_topic")] = QString::fromStdString(StateTopic());
        // By default each entity reads the JSON field named like its key; some branches below
        // replace this.
        c[QStringLiteral("value_template")] = QStringLiteral("{{ value_json.%1 }}").arg(key);
        c[QStringLiteral("availability_topic")] = QString::fromStdString(StatusTopic());
        c[QStringLiteral("payload_available")] = QStringLiteral("online");
        c[QStringLiteral("payload_not_available")] = QStringLiteral("offline");
        c[QStringLiteral("device")] = device;
        c[QStringLiteral("o")] = origin;
        // The first matching branch wins, so "relay1_energy", "relay1_reason" and the like are
        // handled before the generic relay binary-sensor branch further down.
        if (key.endsWith(u"_minimum_left")) {
            c[QStringLiteral("device_class")] = QStringLiteral("duration");
            c[QStringLiteral("unit_of_measurement")] = QStringLiteral("min");
            c[QStringLiteral("state_class")] = QStringLiteral("measurement");
        } else if (key.endsWith(u"_time_rules")) {
            // On: the time rules are in force; off: suspended until midnight.
            c[QStringLiteral("command_topic")] = QString::fromStdString(CommandTopic(key));
            c[QStringLiteral("payload_on")] = QStringLiteral("ON");
            c[QStringLiteral("payload_off")] = QStringLiteral("OFF");
            c[QStringLiteral("entity_category")] = QStringLiteral("config");
        } else if (key.endsWith(u"_energy")) {
            c[QStringLiteral("device_class")] = QStringLiteral("energy");
            c[QStringLiteral("unit_of_measurement")] = QStringLiteral("kWh");
            // Tens of watt-hours; the state carries watt-hours.
            c[QStringLiteral("suggested_display_precision")] = 2;
            // Starts at 0 with the program: Home Assistant counts that as a new cycle.
            c[QStringLiteral("state_class")] = QStringLiteral("total_increasing");
        } else if (key.endsWith(u"_on_today")) {
            c[QStringLiteral("device_class")] = QStringLiteral("duration");
            c[QStringLiteral("unit_of_measurement")] = QStringLiteral("s");
            c[QStringLiteral("state_class")] = QStringLiteral("total_increasing");
        } else if (key.endsWith(u"_reason")) {
            // The indicator's tooltip as text.
        } else if (key == u"net" || key == u"gross" || key == u"reading") {
            c[QStringLiteral("device_class")] = QStringLiteral("power");
            c[QStringLiteral("unit_of_measurement")] = QStringLiteral("W");
            c[QStringLiteral("state_class")] = QStringLiteral("measurement");
            c[QStringLiteral("suggested_display_precision")] = 0;
            if (key == u"reading") {
                // Signed: drawn from the grid above 0. No number (no reading, a simulation):
                // unknown.
                c[QStringLiteral("value_template")] = QStringLiteral(
                    "{{ value_json.reading if value_json.reading is number else None }}");
                c[QStringLiteral("json_attributes_topic")] = QString::fromStdString(StateTopic());
                c[QStringLiteral("json_attributes_template")] = QStringLiteral(
                    "{{ {'reading_age': value_json.reading_age, 'relay3_run_on_left': "
                    "value_json.relay3_run_on_left} | tojson }}");
            }
        } else if (!e.control && key.startsWith(u"relay")) {
            c[QStringLiteral("device_class")] = QStringLiteral("power");
            c[QStringLiteral("payload_on")] = QStringLiteral("ON");
            c[QStringLiteral("payload_off")] = QStringLiteral("OFF");
        } else if (key == u"simulation") {
            c[QStringLiteral("value_template")] =
                QStringLiteral("{{ 'ON' if value_json.simulation else 'OFF' }}");
            c[QStringLiteral("payload_on")] = QStringLiteral("ON");
            c[QStringLiteral("payload_off")] = QStringLiteral("OFF");
            c[QStringLiteral("entity_category")] = QStringLiteral("diagnostic");
        } else if (key == u"status") {
            c[QStringLiteral("entity_category")] = QStringLiteral("diagnostic");
        } else if (e.component == std::string_view("number")) {
            // The range 0..kMaxLoad matches the check that Command applies to incoming loads.
            c[QStringLiteral("command_topic")] = QString::fromStdString(CommandTopic(key));
            c[QStringLiteral("min")] = 0;
            c[QStringLiteral("max")] = kMaxLoad;
            c[QStringLiteral("step")] = 1;
            c[QStringLiteral("mode")] = QStringLiteral("box");
            c[QStringLiteral("unit_of_measurement")] = QStringLiteral("W");
            c[QStringLiteral("entity_category")] = QStringLiteral("config");
        } else if (e.component == std::string_view("select")) {
            c[QStringLiteral("command_topic")] = QString::fromStdString(CommandTopic(key));
            // The options come from the input's own choice list; whether a payload is one of them
            // is decided by SetReserve or SetRunOn.
            for (const TSettingControl& s : kSettingControls)
                if (key == QLatin1String(s.key))
                    c[QStringLiteral("options")] =
                        QJsonArray::fromStringList(*InputInfo(s.input).choices);
            c[QStringLiteral("entity_category")] = QStringLiteral("config");
        } else if (key == u"auto") {
            c[QStringLiteral("value_template")] =
                QStringLiteral("{{ 'ON' if value_json.auto else 'OFF' }}");
            c[QStringLiteral("command_topic")] = QString::fromStdString(CommandTopic(key));
            c[QStringLiteral("payload_on")] = QStringLiteral("ON");
            c[QStringLiteral("payload_off")] = QStringLiteral("OFF");
        } else if (e.relay) {
            const QString relay = QStringLiteral("relay%1").arg(e.relay);
            c[QStringLiteral("value_template")] = QStringLiteral("{{ value_json.%1 }}").arg(relay);
            c[QStringLiteral("command_topic")] = QString::fromStdString(CommandTopic(relay));
            c[QStringLiteral("payload_on")] = QStringLiteral("ON");
            c[QStringLiteral("payload_off")] = QStringLiteral("OFF");
            // Switchable by hand only while stopped, as the window's buttons.
            AvailableWhenAll(c, {StatusTopic(), AvailabilityTopic(e.relay)});
        }
        // A setting is taken only while its relay is in use.
        for (const TSettingControl& s : kSettingControls)
            if (key == QLatin1String(s.key))
                AvailableWhenAll(c, {StatusTopic(), InUseTopic(s.relay)});
        // A relay whose device does not answer shows nothing true about it.
        if (const int relay = DeviceRelay(e); relay && F.OnDevice(relay - 1))
            AvailableWhenAll(c, {StatusTopic(), DeviceTopic(relay)});
        configs.emplace_back(topics[i], QJsonDocument(c).toJson(QJsonDocument::Compact));
    }
    return configs;
}

// "online" goes out first, so entities whose availability includes the status topic become
// available. Subscriptions come before configs and the state.
void TStatePublisher::Online() {
    FClient->Publish(StatusTopic(), "online", qtAT_MOST_ONCE, true);
    // Home Assistant says "online" here when it starts: the configs go out again then.
    if (F.PublishDiscovery) FClient->Subscribe(BirthTopic(), qtAT_MOST_ONCE);
    PublishDevices(true);
    if (F.PublishControl) {
        PublishAvailability(true);
        // These are the command keys used in the configs: the setting keys and the plain relay
        // keys.
        for (const char* key : {"auto", "relay1", "relay2", "relay3", "load1", "load2", "reserve1",
                                "reserve2", "run_on"})
            FClient->Subscribe(CommandTopic(QString::fromLatin1(key)), qtAT_MOST_ONCE);
        // Time-rule commands are subscribed only for relays whose schedule has rules at connection
        // time.
        for (const TEntity& e : kEntities)
            if (e.need == TEntity::TimeRules && Needed(F, e))
                FClient->Subscribe(CommandTopic(QString::fromLatin1(e.key)), qtAT_MOST_ONCE);
    }
    PublishDiscovery();
    PublishState();
}

// Builds one character per relay and sends only characters that changed, unless always is set.
// Going from "110" to "100" sends only relay 2's "offline". The first call finds an empty stored
// string of another size and sends all three.
void TStatePublisher::PublishAvailability(bool always) {
    if (!F.PublishControl) return;
    QString now;
    for (int relay = 1; relay <= 3; ++relay)
        now += RelayAvailable(relay) ? u'1' : u'0';
    QString inUse;
    for (int relay = 1; relay <= 3; ++relay)
        inUse += RelayInUse(relay) ? u'1' : u'0';
    for (int relay = 1; relay <= 3; ++relay) {
        const auto i = relay - 1;
        if (always || FAvailability.size() != now.size() || FAvailability[i] != now[i])
            FClient->Publish(AvailabilityTopic(relay), now[i] == u'1' ? "online" : "offline",
                             qtAT_MOST_ONCE, true);
        if (always || FInUseSent.size() != inUse.size() || FInUseSent[i] != inUse[i])
            FClient->Publish(InUseTopic(relay), inUse[i] == u'1' ? "online" : "offline",
                             qtAT_MOST_ONCE, true);
    }
    FAvailability = now;
    FInUseSent = inUse;
}

void TStatePublisher::PublishDevices(bool always) {
    QString now;
    for (int relay = 1; relay <= 3; ++relay)
        now += !F.OnDevice(relay - 1) ? u'-' : F.DeviceUnusable(relay - 1) ? u'0' : u'1';
    for (int relay = 1; relay <= 3; ++relay) {
        const auto i = relay - 1;
        // Relays without a device are skipped even with always, so no device topic is ever sent
        // for them.
        if (now[i] == u'-' || (!always && FDevices.size() == now.size() && FDevices[i] == now[i]))
            continue;
        FClient->Publish(DeviceTopic(relay), now[i] == u'1' ? "online" : "offline", qtAT_MOST_ONCE,
                         true);
    }
    FDevices = now;
}

// Removes the configs of an earlier id, records which relays are in use for Changed, then sends or
// clears this id's configs. Last, it stores the published id in the settings file; a failed write
// is only logged.
void TStatePublisher::PublishDiscovery() {
    // An empty retained message removes a config and with it the entity.
    auto clear = [this](const QString& id) {
        for (const std::string& topic : ConfigTopics(id))
            FClient->Publish(topic, std::string(), qtAT_MOST_ONCE, true);
    };
    if (!F.PublishedId.isEmpty() && F.PublishedId != F.PublishId) clear(F.PublishedId);
    // Changed compares the current in-use string with this snapshot to see when the entity set
    // must be rebuilt.
    FInUse.clear();
    for (int relay = 1; relay <= 3; ++relay)
        FInUse += RelayInUse(relay) ? u'1' : u'0';
    if (F.PublishDiscovery) {
        const auto configs = DiscoveryConfigs();
        // Switches of relays not in use (or of a control switched off) are removed.
        for (const std::string& topic : ConfigTopics(F.PublishId))
            if (std::none_of(configs.begin(), configs.end(),
                             [&](const auto& c) { return c.first == topic; }))
                FClient->Publish(topic, std::string(), qtAT_MOST_ONCE, true);
        for (const auto& [topic, payload] : configs)
            FClient->Publish(topic, payload.toStdString(), qtAT_MOST_ONCE, true);
    } else {
        clear(F.PublishId);
    }
    // With discovery off the stored id becomes empty, so a later start finds nothing to clear.
    const QString published = F.PublishDiscovery ? F.PublishId : QString();
    if (F.PublishedId == published) return;
    F.PublishedId = published;
    TIniFile ini(F.Services().files->SettingsPath(), F.Services().files->SettingsSource());
    ini.WriteString(QStringLiteral("Publish"), QStringLiteral("PublishedId"), published);
    QString error;
    if (!ini.UpdateFile(&error))
        FLog.Note(QStringLiteral("MQTT publishing: published id not saved: ") + error);
}

// Handles two kinds of message: Home Assistant's birth, answered with configs and state, and
// commands under the own prefix.
void TStatePublisher::Message(const std::string& topic, const std::string& payload, bool retained) {
    if (topic == BirthTopic()) {
        if (payload != "online" || !F.PublishDiscovery || FLast) return;
        // Further births within the quiet time find the configs just sent.
        const qint64 now = F.NowMs();
        // The first birth is always answered; later ones are answered only once kBirthQuietMs have
        // passed since the last answer.
        if (FBirthAnswered && now - FBirthAnsweredAt < kBirthQuietMs) return;
        FBirthAnswered = true;
        FBirthAnsweredAt = now;
        FLog.Note(QStringLiteral("MQTT publishing: Home Assistant is online, configs sent again"));
        PublishDiscovery();
        PublishState();
        return;
    }
    const QString t = QString::fromStdString(topic);
    const QString head = FPrefix + u'/';
    // Commands count only with Control on, and only on topics under the own prefix that end in
    // "/set".
    if (!F.PublishControl || !t.startsWith(head) || !t.endsWith(QStringLiteral("/set"))) return;
    // Our own clearing of a retained command comes back empty.
    if (payload.empty()) return;
    // Retained commands are never carried out; the empty retained message sent here removes them
    // from the broker.
    if (retained) {
        // Kept by the broker from some time before: acting on it now would switch a load
        // nobody asked for. Cleared, so that it does not come again.
        FLog.Note(QStringLiteral("MQTT command on %1 ignored: retained; cleared").arg(t));
        FClient->Publish(topic, std::string(), qtAT_MOST_ONCE, true);
        return;
    }
    // The key is the topic without the head and the four characters of "/set":
    // "<prefix>/load1/set" gives "load1". Availability and state follow at once, so the result is
    // shown.
    Command(t, t.mid(head.size(), t.size() - head.size() - 4), QString::fromUtf8(payload));
    PublishAvailability(false);
    PublishState();
}

// Works in order: the ending refusal, then the setting keys, then ON/OFF keys. An unknown key with
// ON or OFF does nothing further; any other payload is logged as not ON or OFF.
void TStatePublisher::Command(const QString& topic, const QString& key, const QString& payload) {
    FLog.Note(QStringLiteral("MQTT command on %1: %2").arg(topic, payload.left(100)));
    if (FLast || F.Ending()) {
        // Also inside a box or the wait for the devices: nothing switches on once the end began.
        FLog.Note(QStringLiteral("MQTT command on %1 refused: the program is ending").arg(topic));
        return;
    }
    for (const TSettingControl& s : kSettingControls) {
        if (key != QLatin1String(s.key)) continue;
        TController::TCommandResult done;
        if (s.edit) {
            // Home Assistant may send a whole number as "1500.0".
            bool ok = false;
            const double w = payload.toDouble(&ok);
            // The load check runs only while the relay is in use; otherwise SetLoad gets the value
            // and refuses it as NotInUse. "1500.0" is taken as 1500, while "1500.5", "-1" and
            // anything above kMaxLoad are rejected.
            if (RelayInUse(s.relay) &&
                (!ok || w < 0 || w > double(kMaxLoad) || w != double(qint64(w)))) {
                FLog.Note(QStringLiteral("MQTT command on %1 ignored: not a load of 0 to %2 W")
                              .arg(topic)
                              .arg(kMaxLoad));
                return;
            }
            done = F.SetLoad(s.relay - 1, QString::number(qint64(w)));
        } else if (s.relay == 3) {
            done = F.SetRunOn(payload);
        } else {
            done = F.SetReserve(s.relay - 1, payload);
        }
        using R = TController::TCommandResult;
        // Only refusals are logged here; an accepted setting is logged only by the command line
        // above.
        if (done.refusal == R::NotInUse)
            FLog.Note(QStringLiteral("MQTT command on %1 refused: the field is disabled at the "
                                     "window (relay not in use)")
                          .arg(topic));
        else if (done.refusal == R::LoadFault)
            FLog.Note(QStringLiteral("MQTT command on %1 refused: %2").arg(topic, done.detail));
        else if (done.refusal == R::NotAChoice)
            FLog.Note(
                QStringLiteral("MQTT command on %1 ignored: not one of the choices").arg(topic));
        return;
    }
    const bool on = payload == u"ON";
    if (!on && payload != u"OFF") {
        FLog.Note(QStringLiteral("MQTT command on %1 ignored: not ON or OFF").arg(topic));
        return;
    }
    if (key == u"auto") {
        // ON while already running does nothing, and OFF always calls Stop.
        if (on && !F.Running())
            StartFromAfar(F, FLog, QStringLiteral("MQTT command"));
        else if (!on)
            F.Stop();
        return;
    }
    for (int relay = 1; relay <= 3; ++relay) {
        // Each key matches at most one of these checks across all three relays.
        if (key == QStringLiteral("relay%1").arg(relay)) SwitchByCommand(topic, relay, on);
        if (key == QStringLiteral("relay%1_time_rules").arg(relay) &&
            !F.SuspendTimeRules(relay - 1, !on))
            FLog.Note(QStringLiteral("MQTT command on %1 refused: relay %2 has no time rules or "
                                     "is not in use")
                          .arg(topic)
                          .arg(relay));
    }
}

void TStatePublisher::SwitchByCommand(const QString& topic, int relay, bool on) {
    using R = TController::TCommandResult;
    // Without Control the result is a NotInUse refusal; a result that tests true means the relay
    // was switched.
    const R done = F.PublishControl ? F.SwitchByHand(relay - 1, on) : R{R::NotInUse, {}, {}};
    if (done) return;
    const QString why = done.SwitchRefusal();
    FLog.Note(
        QStringLiteral("MQTT command on %1 refused: relay %2 %3").arg(topic).arg(relay).arg(why));
}

// Stops both timers and sets FLast before sending, so no later tick, change or command sends
// another state. The retained state then shows auto as off. When offline, only the flags are set.
void TStatePublisher::PublishLastState() {
    FInterval.stop();
    FSoon.stop();
    FLast = true;
    if (!FClient->Online()) return;
    FClient->Publish(StateTopic(), StateJson().toStdString(), qtAT_MOST_ONCE, true);
}

// Skips the state while more than kMaxUnsent bytes wait in the socket, logging only once per
// stall. FLastState keeps the JSON without counters for PublishChanged, while the full JSON goes
// out.
void TStatePublisher::PublishState() {
    if (FLast) return;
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
    FSinceLast.restart();
    // Restarting the timer puts the next periodic tick a full interval after this state.
    FInterval.start(); // the interval counts from the last state sent
    // At most once: a state that cannot be sent now is dropped, the next tick sends anew.
    FClient->Publish(StateTopic(), StateJson().toStdString(), qtAT_MOST_ONCE, true);
}

// Updates availability at once, and rebuilds discovery when the set of relays in use has changed.
// The state waits on FSoon, at most one per second: 300 ms after the last state it waits 700 ms,
// and 2 s after it waits 0. A pending FSoon is left as it is.
void TStatePublisher::Changed() {
    // A cycle's intermediate states ("Daten werden abgeholt...") are not published; its end
    // is.
    if (FLast || F.InCycle() || !FClient->Online()) return;
    PublishAvailability(false);
    if (F.PublishDiscovery && F.PublishControl) {
        QString inUse;
        for (int relay = 1; relay <= 3; ++relay)
            inUse += RelayInUse(relay) ? u'1' : u'0';
        if (inUse != FInUse) PublishDiscovery();
    }
    if (!FSoon.isActive()) FSoon.start(int(qMax<qint64>(0, 1000 - FSinceLast.elapsed())));
}

// Sends only when the JSON without counters differs from the last state sent.
void TStatePublisher::PublishChanged() {
    if (FLast || F.InCycle() || !FClient->Online()) return;
    if (StateJson(false) != FLastState) PublishState();
}

// Does nothing when publishing is off, a publisher already exists, or no client factory is set.
// The order is: id, settings check, construction, log watch, then activation, so everything is in
// place before the first connection.
void TControllerHost::StartPublisher() {
    TController& c = *FController;
    const TFormServices& services = c.Services();
    if (!c.PublishEnabled || FPublisher || !services.mqttClientFactory) return;
    if (!IsId(c.PublishId)) {
        if (!c.PublishId.isEmpty())
            FLog->Note(QStringLiteral("MQTT publishing: [Publish] Id \"%1\" is not 32 hex "
                                      "digits, a new one is made")
                           .arg(c.PublishId));
        // Made once and written at once, so Home Assistant keeps its entities across starts.
        const QString id = QUuid::createUuid().toString(QUuid::Id128);
        TIniFile ini(services.files->SettingsPath(), services.files->SettingsSource());
        ini.WriteString(QStringLiteral("Publish"), QStringLiteral("Id"), id);
        QString error;
        if (!ini.UpdateFile(&error)) {
            // Publishing under an id that is lost at the end would make a new device at
            // every start.
            FLog->Note(QStringLiteral("MQTT publishing off: the new installation id could not "
                                      "be saved: ") +
                       error);
            return;
        }
        c.PublishId = id;
    }
    // The publisher is not built when a topic prefix cannot carry its topics; the fault is logged.
    if (const QString fault = TStatePublisher::SettingsFault(c); !fault.isEmpty()) {
        FLog->Note(QStringLiteral("MQTT publishing off: ") + fault);
        return;
    }
    FPublisher =
        std::make_unique<TStatePublisher>(c, *FReasons, *FLog, services.mqttClientFactory(),
                                          [this]() -> const TRelayMeter& { return Meter(); });
    FLog->WatchMqtt(&FPublisher->Client(), QStringLiteral("MQTT publishing"));
    FPublisher->Client().Activate(true);
}
