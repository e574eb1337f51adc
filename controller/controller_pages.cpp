// Settings tab and data-source tab: enabled states, dimmed captions and the login change
// marker. These handlers also run while the settings file is loaded.
#include "controller.h"
#include "texts.h"

#include "convert.h"
#include "scrambler.h"

#include <initializer_list>

void TController::RBPowerfoxClick() {
    if (FSettings.Checked(TInput::Powerfox)) SetChecked(TInput::Tasmota, false);
    FDraw->SourceChosen(true);
}

void TController::RBTasmotaClick() {
    if (FSettings.Checked(TInput::Tasmota)) SetChecked(TInput::Powerfox, false);
    FDraw->SourceChosen(false);
}

void TController::Relais1Click() {
    const bool on = FSettings.InUse(kRelay1);
    FDraw->RelayFields(kRelay1, on, FRelays[kRelay1].onDevice);
    if (on) {
        if (FSettings.InUse(kRelay2)) FDraw->CombinedAllowed(true);
    } else {
        // Taking a relay out of use ends the combined operation; unchecking runs its handler.
        FDraw->CombinedAllowed(false);
        SetChecked(TInput::Combined, false);
        RelayOutOfUse(kRelay1);
    }
}

void TController::Relais2Click() {
    const bool on = FSettings.InUse(kRelay2);
    FDraw->RelayFields(kRelay2, on, FRelays[kRelay2].onDevice);
    if (on) {
        if (FSettings.InUse(kRelay1)) FDraw->CombinedAllowed(true);
    } else {
        FDraw->CombinedAllowed(false);
        SetChecked(TInput::Combined, false);
        RelayOutOfUse(kRelay2);
    }
}

void TController::Relais3Click() {
    FDraw->RelayFields(kRelay3, FSettings.InUse(kRelay3), FRelays[kRelay3].onDevice);
    if (!FSettings.InUse(kRelay3)) RelayOutOfUse(kRelay3);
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
    MarkUncarriable(TInput::Name);
}

void TController::EPasswortChange() {
    LoginMod = true;
    MarkUncarriable(TInput::Password);
}

void TController::MarkUncarriable(TInput field) {
    // Said while typing: at the close the login could only be refused, and it would be lost.
    FDraw->LoginUncarriable(field == TInput::Name ? 0 : 1,
                            UncarriableCharacters(FSettings.Text(field)));
}
