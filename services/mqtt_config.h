// The MQTT login of the Tasmota reading. It has no field on the settings pages and no key
// in the settings file; it comes from the environment and is never shown or logged.
#pragma once

#include <string>

struct TMqttLogin {
    std::string UserName = "admin"; // UTF-8
    std::string Password;           // UTF-8; empty by default

    // VENTARO_MQTT_USER and VENTARO_MQTT_PASSWORD; a variable that is set, even to an empty
    // text, replaces the default.
    static TMqttLogin FromEnvironment();
    // VENTARO_PUBLISH_USER and VENTARO_PUBLISH_PASSWORD, each falling back to the login above.
    static TMqttLogin PublishFromEnvironment();
};
