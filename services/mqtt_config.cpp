#include "mqtt_config.h"

#include <QtGlobal>

namespace {
void Take(const char* name, std::string& value) {
    if (qEnvironmentVariableIsSet(name)) value = qEnvironmentVariable(name).toStdString(); // UTF-8
}

void Take(const char* name, std::optional<std::string>& value) {
    if (qEnvironmentVariableIsSet(name)) value = qEnvironmentVariable(name).toStdString();
}
} // namespace

TMqttLogin TMqttLogin::FromEnvironment() {
    TMqttLogin l;
    Take("VENTARO_MQTT_USER", l.UserName);
    Take("VENTARO_MQTT_PASSWORD", l.Password);
    return l;
}

TPublishLogin TPublishLogin::FromEnvironment() {
    TPublishLogin l;
    Take("VENTARO_PUBLISH_USER", l.UserName);
    Take("VENTARO_PUBLISH_PASSWORD", l.Password);
    return l;
}

TMqttLogin TPublishLogin::For(const TMqttLogin& reading, bool sameBroker) const {
    const TMqttLogin fallback = sameBroker ? reading : TMqttLogin{};
    return {UserName.value_or(fallback.UserName), Password.value_or(fallback.Password)};
}

bool SameMqttBroker(const QString& hostA, int portA, const QString& hostB, int portB) {
    const QString a = hostA.trimmed().toCaseFolded();
    return portA == portB && !a.isEmpty() && a == hostB.trimmed().toCaseFolded();
}
