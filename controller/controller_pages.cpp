// Settings tab and data-source tab: enabled states, dimmed captions and the login change
// marker. These handlers also run while the settings file is loaded.
#include "controller.h"
#include "texts.h"

#include "convert.h"
#include "scrambler.h"

#include <initializer_list>

namespace {
void SetEnabled(std::initializer_list<TControlState*> controls, bool enabled) {
    for (TControlState* c : controls)
        c->setEnabled(enabled);
}

void SetFontColor(std::initializer_list<TLabelState*> labels, TColor c) {
    for (TLabelState* l : labels)
        l->SetFontColor(c);
}
} // namespace

void TController::RBPowerfoxClick() {
    if (RBPowerfox->isChecked()) RBTasmota->setChecked(false);
    SetEnabled({EName, EPasswort, CBSec}, true);
    SetFontColor({LName, LPasswort, LSec1, LSec2}, colour::windowText);
    SetEnabled({EBroker, EPort, ETopic}, false);
    SetFontColor({LBroker, LPort, LTopic}, colour::silver);
}

void TController::RBTasmotaClick() {
    if (RBTasmota->isChecked()) RBPowerfox->setChecked(false);
    SetEnabled({EBroker, EPort, ETopic}, true);
    SetFontColor({LBroker, LPort, LTopic}, colour::windowText);
    SetEnabled({EName, EPasswort, CBSec}, false);
    SetFontColor({LName, LPasswort, LSec1, LSec2}, colour::silver);
}

void TController::Relais1Click() {
    const bool on = Relais1->isChecked();
    SetEnabled({COMPin1, Last1, Res1}, on);
    if (FRelays[kRelay1].onDevice) COMPin1->setEnabled(false);
    if (on) {
        if (Relais2->isChecked()) Relais1u2->setEnabled(true);
    } else {
        // Taking a relay out of use ends the combined operation; unchecking runs its handler.
        Relais1u2->setEnabled(false);
        Relais1u2->setChecked(false);
        RelayOutOfUse(kRelay1);
    }
}

void TController::Relais2Click() {
    const bool on = Relais2->isChecked();
    SetEnabled({COMPin2, Last2, Res2}, on);
    if (FRelays[kRelay2].onDevice) COMPin2->setEnabled(false);
    if (on) {
        if (Relais1->isChecked()) Relais1u2->setEnabled(true);
    } else {
        Relais1u2->setEnabled(false);
        Relais1u2->setChecked(false);
        RelayOutOfUse(kRelay2);
    }
}

void TController::Relais3Click() {
    SetEnabled({COMPin3, Nachlauf}, Relais3->isChecked());
    if (FRelays[kRelay3].onDevice) COMPin3->setEnabled(false);
    if (!Relais3->isChecked()) RelayOutOfUse(kRelay3);
}

void TController::Res1Change() {
    Relais1u2Click();
}

void TController::COMPin1Change() {
    // Clears the marking a failed start check gave the captions, whichever box changed.
    SetFontColor({LCOMPin1, LCOMPin2, LCOMPin3}, colour::gray);
    FollowLineChoices();
}

void TController::Last1Change() {
    Last1->SetColor(colour::window);
    Last2->SetColor(colour::window);
    Relais1u2Click();
}

void TController::ENameChange() {
    LoginMod = true;
    MarkUncarriable(EName);
}

void TController::EPasswortChange() {
    LoginMod = true;
    MarkUncarriable(EPasswort);
}

void TController::MarkUncarriable(TEditState* edit) {
    // Said while typing: at the close the login could only be refused, and it would be lost.
    const QStringList chars = UncarriableCharacters(edit->Text());
    const bool marked = edit->Color() == colour::paleRed;
    if (chars.isEmpty()) {
        if (marked) edit->SetColor(colour::window);
        edit->SetHint({});
        return;
    }
    if (!marked) edit->SetColor(colour::paleRed);
    edit->SetHint((chars.size() == 1 ? TTextTable::German()[TText::HintCharOne]
                                     : TTextTable::German()[TText::HintCharMany])
                      .arg(NameCharacters(chars)));
}
