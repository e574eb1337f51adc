// Switching relays by hand on the overview, and the relay test on the settings tab.
#include "controller.h"

void TController::SwitchRelayByHand(int relay) {
    if (AutoRun) return;
    // The click toggles what the indicator showed: opening the port counts every relay off.
    const bool wasOn = FRelays[relay].indicator->On();
    OpenPortIfClosed();
    // A manual switch leaves the displayed net surplus alone; the correction comes back on
    // every way out, also when a load text does not convert.
    struct TQuiet {
        bool& correction;
        explicit TQuiet(bool& c) : correction(c) { correction = false; }
        ~TQuiet() { correction = true; }
        TQuiet(const TQuiet&) = delete;
        TQuiet& operator=(const TQuiet&) = delete;
    } quiet(Correction);
    if (wasOn) {
        SwitchRelay(relay, false);
    } else {
        WishChanged(FRelays[relay]);
        SwitchRelay(relay, true);
        // Relay 3 now follows and must not be switched by hand.
        if (FSettings.Checked(TInput::Use3) && FRelays[relay].indicator->On())
            SetManual(kRelay3, false);
    }
}

void TController::K1BtnClick() {
    SwitchRelayByHand(kRelay1);
}

void TController::K2BtnClick() {
    SwitchRelayByHand(kRelay2);
}

void TController::K3BtnClick() {
    if (AutoRun) return;
    const bool wasOn = K3s->On();
    OpenPortIfClosed();
    // A hand on relay 3 ends its run-on: a load switched on now must not be switched off by
    // a countdown nobody sees.
    if (TR3Off->Interval() != 0 || FRunOnShown) EndRunOn();
    if (wasOn) {
        R3Off();
    } else {
        WishChanged(FRelays[kRelay3]);
        R3On();
    }
}

bool TController::TestRelayLine(int relay, bool down) {
    TRelay& r = FRelays[relay];
    if (r.onDevice) {
        // Held, the device is on; what it says meanwhile is not corrected.
        r.testHeld = down;
        if (r.device) r.device->Send(down);
        return false;
    }
    const bool asks = FSettings.Line(r.index) == -1 && FView->SettingsPageShown();
    Switch(FSettings.Line(r.index), down ? 1 : 0);
    return asks;
}
