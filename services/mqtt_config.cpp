/*
 * Reads the logins for the reading's broker, the state publisher and the relay outputs, taking
 * each variable from the environment first and from the variables file second. Each
 * FromEnvironment starts from its struct's defaults, and Take overwrites a field only when its
 * variable is found. For and Source then decide, field by field, which login the publishing broker
 * gets. SetUpOwnClient fixes the options of the program's own publishing MQTT clients.
 */
#include "mqtt_config.h"

#include "mqtt_client.h"

#include <QtGlobal>

std::optional<std::string> SecretVariable(const char* name, const TVariables& file) {
    // qEnvironmentVariableIsSet is true even for an empty value, so an empty environment variable
    // overrides the file's value.
    if (qEnvironmentVariableIsSet(name)) return qEnvironmentVariable(name).toStdString(); // UTF-8
    if (const auto it = file.find(name); it != file.end()) return it->second;
    return std::nullopt;
}

namespace {
void Take(const char* name, const TVariables& file, std::string& value) {
    if (auto v = SecretVariable(name, file)) value = std::move(*v);
}

// A field stays nullopt when its variable is absent, which For reads as "fall back".
void Take(const char* name, const TVariables& file, std::optional<std::string>& value) {
    if (auto v = SecretVariable(name, file)) value = std::move(v);
}
} // namespace

TMqttLogin TMqttLogin::FromEnvironment(const TVariables& file) {
    TMqttLogin l;
    Take("VENTARO_MQTT_USER", file, l.UserName);
    Take("VENTARO_MQTT_PASSWORD", file, l.Password);
    return l;
}

TPublishLogin TPublishLogin::FromEnvironment(const TVariables& file) {
    TPublishLogin l;
    Take("VENTARO_PUBLISH_USER", file, l.UserName);
    Take("VENTARO_PUBLISH_PASSWORD", file, l.Password);
    return l;
}

TOutputLogins TOutputLogins::FromEnvironment(const TVariables& file) {
    TOutputLogins l;
    Take("VENTARO_OUTPUTS_USER", file, l.Broker.UserName);
    Take("VENTARO_OUTPUTS_PASSWORD", file, l.Broker.Password);
    Take("VENTARO_SHELLY_USER", file, l.ShellyUser);
    Take("VENTARO_SHELLY_PASSWORD", file, l.ShellyPassword);
    return l;
}

TMqttLogin TPublishLogin::For(const TMqttLogin& reading, bool sameBroker) const {
    // With neither field set and sameBroker false, the result is user "admin" with an empty
    // password; with sameBroker true it is the reading's login.
    const TMqttLogin fallback = sameBroker ? reading : TMqttLogin{};
    return {UserName.value_or(fallback.UserName), Password.value_or(fallback.Password)};
}

// Picks each field's source by the same test as For, so the log line names what For actually used.
QString TPublishLogin::Source(const char* user, const char* password, bool sameBroker) const {
    const QString u = UserName     ? QString::fromLatin1(user)
                      : sameBroker ? QStringLiteral("VENTARO_MQTT_USER")
                                   : QStringLiteral("the user admin");
    const QString p = Password     ? QString::fromLatin1(password)
                      : sameBroker ? QStringLiteral("VENTARO_MQTT_PASSWORD")
                                   : QStringLiteral("no password");
    return u + QStringLiteral(" and ") + p;
}

bool SameMqttBroker(const QString& hostA, int portA, const QString& hostB, int portB) {
    const QString a = hostA.trimmed().toCaseFolded();
    // Only a is checked for emptiness: a must equal b, so an empty b fails too.
    return portA == portB && !a.isEmpty() && a == hostB.trimmed().toCaseFolded();
}

void SetUpOwnClient(TMQTTClient& c) {
    c.SetKeepAlive(30);
    c.SetMaxRetries(8);
    c.SetRetryTime(60);
    c.SetClean(true);
    c.SetBroker(false);
    c.SetAutoSubscribe(false);
    c.SetLocalBounce(false);
}
