#include "mqtt_config.h"

#include <QString>
#include <QtGlobal>

namespace {
void Take(const char* name, std::string& value) {
    if (qEnvironmentVariableIsSet(name)) value = qEnvironmentVariable(name).toStdString(); // UTF-8
}
} // namespace

TMqttLogin TMqttLogin::FromEnvironment() {
    TMqttLogin l;
    Take("VENTARO_MQTT_USER", l.UserName);
    Take("VENTARO_MQTT_PASSWORD", l.Password);
    return l;
}

TMqttLogin TMqttLogin::PublishFromEnvironment() {
    TMqttLogin l = FromEnvironment();
    Take("VENTARO_PUBLISH_USER", l.UserName);
    Take("VENTARO_PUBLISH_PASSWORD", l.Password);
    return l;
}
