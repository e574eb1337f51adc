// The keys of the settings file in one table: load and save go through it in its order, and
// so do the tests. Adding a key is one line here.
#pragma once

#include "controller.h"

#include <span>
#include <variant>

enum class TSettingKind { Integer, Boolean, Text };

// Where a key's value lives: the window's position, an input the user sets (a choice's index,
// a check, a text: set through the controller so that its rule runs as at a change), or a
// plain field of the controller that no control shows, read at the load and written back at
// the save.
using TSettingPlace = std::variant<TWindowEdge, TInput, int TController::*, bool TController::*,
                                   QString TController::*>;

// A key's default: a number (Integer, Boolean), a text, or the value its place has at the
// moment of reading (the window's position).
struct TSettingDefault {
    constexpr TSettingDefault(int n) : number(n) {}
    constexpr TSettingDefault(const char* t) : text(t) {}
    static constexpr TSettingDefault Present() {
        TSettingDefault d(0);
        d.present = true;
        return d;
    }
    int number = 0;
    const char* text = "";
    bool present = false;
};

struct TSettingKey {
    const char* section;
    const char* key;
    TSettingKind kind;
    TSettingPlace place;
    TSettingDefault def;
};

// A key's value as the file holds it: number for Integer and Boolean (0 or 1), else text.
struct TSettingValue {
    int number = 0;
    QString text;
};

// The value the save writes for the key, taken from its place.
TSettingValue SettingValue(const TController& f, const TSettingKey& k);

class TIniFile;
// Reads each key in the order of keys and puts it in its place at once (handlers run).
void ApplySettings(TController& f, const TIniFile& ini, std::span<const TSettingKey> keys);
// Writes each key on its own line where the file has it, else at the end of its section; a
// key of an opt-in section only when the file has it or its value is not the default. The key
// whose text holds a line break stops it and is returned, else null.
const TSettingKey* StoreSettings(const TController& f, TIniFile& ini,
                                 std::span<const TSettingKey> keys);

namespace settings {
using enum TSettingKind;
// Sections of options that are off by default: a save writes a key of theirs only when the
// file has it or its value is not its default, so a file without them stays as it was.
inline const char* const kOptionalSections[] = {"Protect", "Publish",  "Log", "Tasmota",
                                                "Outputs", "Schedule", "Web"};

inline const TSettingKey kKeys[] = {
    {"Window", "Top", Integer, TWindowEdge::Top, TSettingDefault::Present()},
    {"Window", "Left", Integer, TWindowEdge::Left, TSettingDefault::Present()},
    {"Settings", "Interval", Integer, TInput::Interval, 1},
    {"Settings", "Port", Integer, TInput::Port, 0},
    {"Settings", "Reverse", Boolean, TInput::Reverse, false},
    {"Settings", "Relais1", Boolean, TInput::Use1, false},
    {"Settings", "COMPin1", Integer, TInput::Line1, -1},
    {"Settings", "Last1", Text, TInput::Load1, "1000"},
    {"Settings", "Res1", Integer, TInput::Reserve1, 7},
    {"Settings", "Relais2", Boolean, TInput::Use2, false},
    {"Settings", "COMPin2", Integer, TInput::Line2, -1},
    {"Settings", "Last2", Text, TInput::Load2, "2000"},
    {"Settings", "Res2", Integer, TInput::Reserve2, 7},
    {"Settings", "Relais1u2", Boolean, TInput::Combined, false},
    {"Settings", "Relais3", Boolean, TInput::Use3, false},
    {"Settings", "COMPin3", Integer, TInput::Line3, -1},
    {"Settings", "TimeOut", Integer, TInput::RunOn, 0},
    {"Settings", "Tasmota", Boolean, TInput::Tasmota, false},
    {"Settings", "Powerfox", Boolean, TInput::Powerfox, true},
    {"Settings", "Broker", Text, TInput::Broker, ""},
    {"Settings", "MQTTPort", Text, TInput::BrokerPort, "1883"},
    {"Settings", "Topic", Text, TInput::Topic, ""},
    {"Protect", "OnDelay1", Text, &TController::OnDelay1, ""},
    {"Protect", "MinOn1", Text, &TController::MinOn1, ""},
    {"Protect", "MinOff1", Text, &TController::MinOff1, ""},
    {"Protect", "OnDelay2", Text, &TController::OnDelay2, ""},
    {"Protect", "MinOn2", Text, &TController::MinOn2, ""},
    {"Protect", "MinOff2", Text, &TController::MinOff2, ""},
    {"Protect", "OnDelay3", Text, &TController::OnDelay3, ""},
    {"Protect", "MinOn3", Text, &TController::MinOn3, ""},
    {"Protect", "MinOff3", Text, &TController::MinOff3, ""},
    {"Protect", "MaxReadingAge", Text, &TController::MaxReadingAge, ""},
    {"Schedule", "Hours1", Text, &TController::Hours1, ""},
    {"Schedule", "Days1", Text, &TController::Days1, ""},
    {"Schedule", "DailyMinutes1", Text, &TController::DailyMinutes1, ""},
    {"Schedule", "Deadline1", Text, &TController::Deadline1, ""},
    {"Schedule", "Hours2", Text, &TController::Hours2, ""},
    {"Schedule", "Days2", Text, &TController::Days2, ""},
    {"Schedule", "DailyMinutes2", Text, &TController::DailyMinutes2, ""},
    {"Schedule", "Deadline2", Text, &TController::Deadline2, ""},
    {"Schedule", "Hours3", Text, &TController::Hours3, ""},
    {"Schedule", "Days3", Text, &TController::Days3, ""},
    {"Publish", "Enabled", Boolean, &TController::PublishEnabled, false},
    {"Publish", "Broker", Text, &TController::PublishBroker, ""},
    {"Publish", "Port", Integer, &TController::PublishPort, 1883},
    {"Publish", "Topic", Text, &TController::PublishTopic, ""},
    {"Publish", "Discovery", Boolean, &TController::PublishDiscovery, true},
    {"Publish", "Interval", Integer, &TController::PublishInterval, 60},
    {"Publish", "Id", Text, &TController::PublishId, ""},
    {"Publish", "DiscoveryPrefix", Text, &TController::PublishDiscoveryPrefix, "homeassistant"},
    {"Publish", "PublishedId", Text, &TController::PublishedId, ""},
    {"Publish", "Control", Boolean, &TController::PublishControl, false},
    {"Log", "File", Boolean, &TController::LogFile, false},
    {"Tasmota", "Key", Text, &TController::TasmotaKey, "power_curr"},
    {"Tasmota", "Json", Boolean, &TController::TasmotaJson, false},
    {"Outputs", "Relay1", Text, &TController::OutputRelay1, "line"},
    {"Outputs", "Relay1Topic", Text, &TController::OutputTopic1, ""},
    {"Outputs", "Relay1Host", Text, &TController::OutputHost1, ""},
    {"Outputs", "Relay1Switch", Integer, &TController::OutputSwitch1, 0},
    {"Outputs", "Relay1FullTopic", Text, &TController::OutputFullTopic1, "%prefix%/%topic%/"},
    {"Outputs", "Relay1Off", Text, &TController::OutputOff1, ""},
    {"Outputs", "Relay1On", Text, &TController::OutputOn1, ""},
    {"Outputs", "Relay2", Text, &TController::OutputRelay2, "line"},
    {"Outputs", "Relay2Topic", Text, &TController::OutputTopic2, ""},
    {"Outputs", "Relay2Host", Text, &TController::OutputHost2, ""},
    {"Outputs", "Relay2Switch", Integer, &TController::OutputSwitch2, 0},
    {"Outputs", "Relay2FullTopic", Text, &TController::OutputFullTopic2, "%prefix%/%topic%/"},
    {"Outputs", "Relay2Off", Text, &TController::OutputOff2, ""},
    {"Outputs", "Relay2On", Text, &TController::OutputOn2, ""},
    {"Outputs", "Relay3", Text, &TController::OutputRelay3, "line"},
    {"Outputs", "Relay3Topic", Text, &TController::OutputTopic3, ""},
    {"Outputs", "Relay3Host", Text, &TController::OutputHost3, ""},
    {"Outputs", "Relay3Switch", Integer, &TController::OutputSwitch3, 0},
    {"Outputs", "Relay3FullTopic", Text, &TController::OutputFullTopic3, "%prefix%/%topic%/"},
    {"Outputs", "Relay3Off", Text, &TController::OutputOff3, ""},
    {"Outputs", "Relay3On", Text, &TController::OutputOn3, ""},
    {"Outputs", "Broker", Text, &TController::OutputBroker, ""},
    {"Outputs", "Port", Text, &TController::OutputPort, ""},
    {"Web", "Port", Integer, &TController::WebPort, 0},
    {"Web", "Listen", Text, &TController::WebListen, "127.0.0.1"},
    {"Web", "Certificate", Text, &TController::WebCertificate, ""},
    {"Web", "PrivateKey", Text, &TController::WebPrivateKey, ""},
};
} // namespace settings
