// The MQTT login of the Tasmota reading. It has no field on the settings pages and no key
// in the settings file; it comes from the environment or ventaro.env and is never shown or
// logged.
#pragma once

#include <QString>
#include <map>
#include <optional>
#include <string>

// Variables read from a file (name to UTF-8 value); the environment comes first.
using TVariables = std::map<std::string, std::string>;

// The variable from the environment when it is set there (even to an empty text), else from
// the file's values, else none.
std::optional<std::string> SecretVariable(const char* name, const TVariables& file = {});

struct TMqttLogin {
    std::string UserName = "admin"; // UTF-8
    std::string Password;           // UTF-8; empty by default

    // VENTARO_MQTT_USER and VENTARO_MQTT_PASSWORD from the environment or the file; a
    // variable that is set, even to an empty text, replaces the default.
    static TMqttLogin FromEnvironment(const TVariables& file = {});
};

// The state publisher's own login: each field is set only when its variable is. MQTT sends a
// login in clear text, so the reading's login reaches the publishing broker only when that is
// the reading's broker.
struct TPublishLogin {
    std::optional<std::string> UserName; // UTF-8
    std::optional<std::string> Password; // UTF-8

    TPublishLogin() = default;
    // A complete login of its own.
    TPublishLogin(const TMqttLogin& login) // NOLINT(google-explicit-constructor)
        : UserName(login.UserName), Password(login.Password) {}

    // VENTARO_PUBLISH_USER and VENTARO_PUBLISH_PASSWORD from the environment or the file.
    static TPublishLogin FromEnvironment(const TVariables& file = {});
    // What goes to the publishing broker: the fields set here; the others from the reading's
    // login when both brokers are the same, else the defaults of a login.
    TMqttLogin For(const TMqttLogin& reading, bool sameBroker) const;
    // Where For takes each field from, by the variables, never the values, for log lines:
    // "VENTARO_OUTPUTS_USER and VENTARO_MQTT_PASSWORD". user and password name this login's
    // own variables.
    QString Source(const char* user, const char* password, bool sameBroker) const;
};

// The logins of relays on devices. The Tasmota devices' broker takes VENTARO_OUTPUTS_USER and
// _PASSWORD (the reading's login only when it is the reading's broker); Shelly devices share
// one login: current devices always log in as admin, first-generation ones as
// VENTARO_SHELLY_USER (default admin), both with VENTARO_SHELLY_PASSWORD (empty: no login).
struct TOutputLogins {
    TPublishLogin Broker;
    std::string ShellyUser = "admin"; // UTF-8
    std::string ShellyPassword;       // UTF-8

    static TOutputLogins FromEnvironment(const TVariables& file = {});
};

class TMQTTClient;
// A client of our own that publishes: clean session, keep-alive 30 s, reconnecting by itself,
// subscribing only to what it asks for.
void SetUpOwnClient(TMQTTClient& c);

// Whether two brokers as the settings name them are one: the same port and the same host
// name apart from surrounding blanks and case. Names are not resolved, so "localhost" and
// "127.0.0.1" count as two brokers, and an empty name matches nothing.
bool SameMqttBroker(const QString& hostA, int portA, const QString& hostB, int portB);
