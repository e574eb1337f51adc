// Settings tab and data-source tab: enabled states, dimmed captions and the login change
// marker. These handlers also run while the settings file is loaded.
#include "controller.h"
#include "texts.h"

#include "convert.h"
#include "scrambler.h"

#include <initializer_list>

void TController::RBPowerfoxClick() {
    if (RBPowerfox->isChecked()) RBTasmota->setChecked(false);
    FDraw->SourceChosen(true);
}

void TController::RBTasmotaClick() {
    if (RBTasmota->isChecked()) RBPowerfox->setChecked(false);
    FDraw->SourceChosen(false);
}

void TController::Relais1Click() {
    const bool on = Relais1->isChecked();
    FDraw->RelayFields(kRelay1, on, FRelays[kRelay1].onDevice);
    if (on) {
        if (Relais2->isChecked()) FDraw->CombinedAllowed(true);
    } else {
        // Taking a relay out of use ends the combined operation; unchecking runs its handler.
        FDraw->CombinedAllowed(false);
        Relais1u2->setChecked(false);
        RelayOutOfUse(kRelay1);
    }
}

void TController::Relais2Click() {
    const bool on = Relais2->isChecked();
    FDraw->RelayFields(kRelay2, on, FRelays[kRelay2].onDevice);
    if (on) {
        if (Relais1->isChecked()) FDraw->CombinedAllowed(true);
    } else {
        FDraw->CombinedAllowed(false);
        Relais1u2->setChecked(false);
        RelayOutOfUse(kRelay2);
    }
}

void TController::Relais3Click() {
    FDraw->RelayFields(kRelay3, Relais3->isChecked(), FRelays[kRelay3].onDevice);
    if (!Relais3->isChecked()) RelayOutOfUse(kRelay3);
}

void TController::Res1Change() {
    Relais1u2Click();
}

void TController::COMPin1Change() {
    // Clears the marking a failed start check gave the captions, whichever box changed.
    FDraw->LinesUnmarked();
    FollowLineChoices();
}

void TController::Last1Change() {
    FDraw->LoadsUnmarked();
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
    FDraw->LoginUncarriable(edit == EName ? 0 : 1, UncarriableCharacters(edit->Text()));
}
