// The keys of the settings file in one table: load and save go through it in its order, and
// so do the tests. Adding a key is one line here.
#pragma once

#include "form1.h"

#include <span>
#include <variant>

enum class TSettingKind { Integer, Boolean, Text };

// The window's position: top or left edge in desktop coordinates.
enum class TWindowEdge { Top, Left };

// Where a key's value lives: the window's position, a property of a control (item index of a
// combo box, checked state of a check box or radio button, text of an edit), or a plain field
// of the window that no control shows, read at the load and written back at the save.
using TSettingPlace = std::variant<TWindowEdge, TComboBox * TForm1::*, QCheckBox * TForm1::*,
                                   QRadioButton * TForm1::*, TEdit * TForm1::*, int TForm1::*,
                                   bool TForm1::*, QString TForm1::*>;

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
TSettingValue SettingValue(const TForm1& f, const TSettingKey& k);

class TIniFile;
// Reads each key in the order of keys and puts it in its place at once (handlers run).
void ApplySettings(TForm1& f, const TIniFile& ini, std::span<const TSettingKey> keys);
// Removes the keys from their sections and writes them anew in their order; the key whose
// text holds a line break stops it and is returned, else null.
const TSettingKey* StoreSettings(const TForm1& f, TIniFile& ini, std::span<const TSettingKey> keys);

namespace settings {
using enum TSettingKind;
// Sections of options that are off by default: a save writes them only when the file has
// them or one of their values is not its default, so a file without them stays as it was.
inline const char* const kOptionalSections[] = {"Protect", "Publish", "Log"};

inline const TSettingKey kKeys[] = {
    {"Window", "Top", Integer, TWindowEdge::Top, TSettingDefault::Present()},
    {"Window", "Left", Integer, TWindowEdge::Left, TSettingDefault::Present()},
    {"Settings", "Interval", Integer, &TForm1::CBSec, 1},
    {"Settings", "Port", Integer, &TForm1::CBCOMPort, 0},
    {"Settings", "Reverse", Boolean, &TForm1::CBReverse, false},
    {"Settings", "Relais1", Boolean, &TForm1::Relais1, false},
    {"Settings", "COMPin1", Integer, &TForm1::COMPin1, -1},
    {"Settings", "Last1", Text, &TForm1::Last1, "1000"},
    {"Settings", "Res1", Integer, &TForm1::Res1, 7},
    {"Settings", "Relais2", Boolean, &TForm1::Relais2, false},
    {"Settings", "COMPin2", Integer, &TForm1::COMPin2, -1},
    {"Settings", "Last2", Text, &TForm1::Last2, "2000"},
    {"Settings", "Res2", Integer, &TForm1::Res2, 7},
    {"Settings", "Relais1u2", Boolean, &TForm1::Relais1u2, false},
    {"Settings", "Relais3", Boolean, &TForm1::Relais3, false},
    {"Settings", "COMPin3", Integer, &TForm1::COMPin3, -1},
    {"Settings", "TimeOut", Integer, &TForm1::Nachlauf, 0},
    {"Settings", "Tasmota", Boolean, &TForm1::RBTasmota, false},
    {"Settings", "Powerfox", Boolean, &TForm1::RBPowerfox, true},
    {"Settings", "Broker", Text, &TForm1::EBroker, ""},
    {"Settings", "MQTTPort", Text, &TForm1::EPort, "1883"},
    {"Settings", "Topic", Text, &TForm1::ETopic, ""},
    {"Protect", "OnDelay1", Text, &TForm1::OnDelay1, ""},
    {"Protect", "MinOn1", Text, &TForm1::MinOn1, ""},
    {"Protect", "MinOff1", Text, &TForm1::MinOff1, ""},
    {"Protect", "OnDelay2", Text, &TForm1::OnDelay2, ""},
    {"Protect", "MinOn2", Text, &TForm1::MinOn2, ""},
    {"Protect", "MinOff2", Text, &TForm1::MinOff2, ""},
    {"Protect", "OnDelay3", Text, &TForm1::OnDelay3, ""},
    {"Protect", "MinOn3", Text, &TForm1::MinOn3, ""},
    {"Protect", "MinOff3", Text, &TForm1::MinOff3, ""},
    {"Protect", "MaxReadingAge", Text, &TForm1::MaxReadingAge, ""},
    {"Publish", "Enabled", Boolean, &TForm1::PublishEnabled, false},
    {"Publish", "Broker", Text, &TForm1::PublishBroker, ""},
    {"Publish", "Port", Integer, &TForm1::PublishPort, 1883},
    {"Publish", "Topic", Text, &TForm1::PublishTopic, "ventaro"},
    {"Publish", "Discovery", Boolean, &TForm1::PublishDiscovery, true},
    {"Publish", "Interval", Integer, &TForm1::PublishInterval, 60},
    {"Publish", "Id", Text, &TForm1::PublishId, ""},
    {"Log", "File", Boolean, &TForm1::LogFile, false},
};
} // namespace settings
