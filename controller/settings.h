// What the user sets on the settings pages and below the tabs, as plain values: what the
// settings file stores and the rules read. A face shows them and hands the user's changes
// back through the controller's setters, which run the input's rule as its control would.
#pragma once

#include <QString>
#include <QStringList>
#include <array>

enum class TInput {
    Simulation,
    Slider,
    Port,
    Reverse,
    Use1,
    Use2,
    Use3,
    Line1,
    Line2,
    Line3,
    Load1,
    Load2,
    Reserve1,
    Reserve2,
    Combined,
    RunOn,
    Powerfox,
    Tasmota,
    Name,
    Password,
    Interval,
    Broker,
    BrokerPort,
    Topic,
};
inline constexpr int kInputCount = int(TInput::Topic) + 1;

// How an input takes a change, after the control it stands for: a check box runs its rule
// on a change, a radio button only when it becomes checked, a choice only when the user
// made it, a text or a slider when the value differs.
enum class TInputKind { Check, Radio, Choice, Text, Slider };

struct TInputInfo {
    TInputKind kind;
    const QStringList* choices = nullptr; // a choice's items
    int maxLength = 32767;                // a text's
    int minimum = 0, maximum = 0;         // a slider's
};
const TInputInfo& InputInfo(TInput input);

// The relay's (0..2) inputs.
inline TInput UseOf(int relay) {
    return TInput(int(TInput::Use1) + relay);
}
inline TInput LineOf(int relay) {
    return TInput(int(TInput::Line1) + relay);
}
// Relays 0 and 1 only.
inline TInput LoadOf(int relay) {
    return TInput(int(TInput::Load1) + relay);
}
inline TInput ReserveOf(int relay) {
    return TInput(int(TInput::Reserve1) + relay);
}

class TSettings {
  public:
    TSettings();
    // A check's state, a choice's index (-1: none), a slider's value.
    int Number(TInput i) const { return FNumber[std::size_t(i)]; }
    bool Checked(TInput i) const { return Number(i) != 0; }
    int Index(TInput i) const { return Number(i); }
    // A text's value, or a choice's chosen item (empty when none is chosen).
    QString Text(TInput i) const;

    bool Simulation() const { return Checked(TInput::Simulation); }
    bool InUse(int relay) const { return Checked(UseOf(relay)); }
    int Line(int relay) const { return Index(LineOf(relay)); }
    QString Load(int relay) const { return Text(LoadOf(relay)); }

  private:
    friend class TController;
    std::array<int, kInputCount> FNumber{};
    std::array<QString, kInputCount> FText{};
};
