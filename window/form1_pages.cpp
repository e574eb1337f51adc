// Settings tab and data-source tab: enabled states, dimmed captions, key filters and the
// login change marker. These handlers also run while the settings file is loaded.
#include "form1.h"

#include <initializer_list>

namespace {
void SetEnabled(std::initializer_list<QWidget*> widgets, bool enabled) {
    for (QWidget* w : widgets)
        w->setEnabled(enabled);
}

void SetFontColor(std::initializer_list<TLabel*> labels, const QColor& c) {
    for (TLabel* l : labels)
        l->SetFontColor(c);
}

// Digits and backspace pass; everything else is dropped before the edit sees it.
void DigitsAndBackspaceOnly(QChar& key) {
    if (key.unicode() != 8 && (key.unicode() < u'0' || key.unicode() > u'9')) key = QChar();
}
} // namespace

void TForm1::RBPowerfoxClick() {
    if (RBPowerfox->isChecked()) RBTasmota->setChecked(false);
    SetEnabled({EName, EPasswort, CBSec}, true);
    SetFontColor({LName, LPasswort, LSec1, LSec2}, clr::windowText());
    SetEnabled({EBroker, EPort, ETopic}, false);
    SetFontColor({LBroker, LPort, LTopic}, clr::silver);
}

void TForm1::RBTasmotaClick() {
    if (RBTasmota->isChecked()) RBPowerfox->setChecked(false);
    SetEnabled({EBroker, EPort, ETopic}, true);
    SetFontColor({LBroker, LPort, LTopic}, clr::windowText());
    SetEnabled({EName, EPasswort, CBSec}, false);
    SetFontColor({LName, LPasswort, LSec1, LSec2}, clr::silver);
}

void TForm1::Relais1Click() {
    const bool on = Relais1->isChecked();
    SetEnabled({COMPin1, Last1, Res1}, on);
    if (on) {
        if (Relais2->isChecked()) Relais1u2->setEnabled(true);
    } else {
        // Taking a relay out of use ends the combined operation; unchecking runs its handler.
        Relais1u2->setEnabled(false);
        Relais1u2->setChecked(false);
        RelayOutOfUse(kRelay1);
    }
}

void TForm1::Relais2Click() {
    const bool on = Relais2->isChecked();
    SetEnabled({COMPin2, Last2, Res2}, on);
    if (on) {
        if (Relais1->isChecked()) Relais1u2->setEnabled(true);
    } else {
        Relais1u2->setEnabled(false);
        Relais1u2->setChecked(false);
        RelayOutOfUse(kRelay2);
    }
}

void TForm1::Relais3Click() {
    SetEnabled({COMPin3, Nachlauf}, Relais3->isChecked());
    if (!Relais3->isChecked()) RelayOutOfUse(kRelay3);
}

void TForm1::Res1Change() {
    Relais1u2Click();
}

void TForm1::COMPin1Change() {
    // Clears the marking a failed start check gave the captions, whichever box changed.
    SetFontColor({LCOMPin1, LCOMPin2, LCOMPin3}, clr::gray);
    FollowLineChoices();
}

void TForm1::Last1Change() {
    Last1->SetColor(clr::window());
    Last2->SetColor(clr::window());
    Relais1u2Click();
}

void TForm1::Last1KeyPress(QChar& Key) {
    DigitsAndBackspaceOnly(Key);
}

void TForm1::EPortKeyPress(QChar& Key) {
    DigitsAndBackspaceOnly(Key);
}

void TForm1::ENameChange() {
    LoginMod = true;
}

void TForm1::EPasswortChange() {
    LoginMod = true;
}
