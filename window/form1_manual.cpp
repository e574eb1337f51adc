// Switching relays by hand on the overview, and the relay test on the settings tab.
#include "form1.h"

void TForm1::SwitchRelayByHand(int relay) {
    if (AutoRun) return;
    // The click toggles what the indicator showed: opening the port counts every relay off.
    const bool wasOn = FRelays[relay].indicator->BrushColor() == clr::red;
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
        SwitchRelay(relay, true);
        // Relay 3 now follows and must not be switched by hand.
        if (Relais3->isChecked()) K3Btn->setEnabled(false);
    }
}

void TForm1::K1BtnClick() {
    SwitchRelayByHand(kRelay1);
}

void TForm1::K2BtnClick() {
    SwitchRelayByHand(kRelay2);
}

void TForm1::K3BtnClick() {
    if (AutoRun) return;
    const bool wasOn = K3s->BrushColor() == clr::red;
    OpenPortIfClosed();
    if (wasOn)
        R3Off();
    else
        R3On();
}

void TForm1::TestRelayLine(int relay, bool down) {
    const TRelay& r = FRelays[relay];
    const bool asks = r.line->ItemIndex() == -1 && ActivePage() == TabSheet2;
    Switch(r.line->ItemIndex(), down ? 1 : 0);
    // The message box took the mouse release, and the press reaches the button only after
    // it: the button is drawn released once the press is through.
    if (asks && down) {
        QPushButton* button = r.test;
        QMetaObject::invokeMethod(
            button, [button] { button->setDown(false); }, Qt::QueuedConnection);
    }
}

void TForm1::Test1BtnMouseDown() {
    TestRelayLine(kRelay1, true);
}
void TForm1::Test1BtnMouseUp() {
    TestRelayLine(kRelay1, false);
}
void TForm1::Test2BtnMouseDown() {
    TestRelayLine(kRelay2, true);
}
void TForm1::Test2BtnMouseUp() {
    TestRelayLine(kRelay2, false);
}
void TForm1::Test3BtnMouseDown() {
    TestRelayLine(kRelay3, true);
}
void TForm1::Test3BtnMouseUp() {
    TestRelayLine(kRelay3, false);
}
