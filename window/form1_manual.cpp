// Switching relays by hand on the overview, and the relay test on the settings tab.
#include "form1.h"

void TForm1::K1BtnClick() {
    if (AutoRun) return;
    if (StartCOMPort->text() == QStringLiteral("Start")) StartCOMPortClick();
    // A manual switch leaves the displayed net surplus alone.
    Correction = false;
    if (K1s->BrushColor() == clr::red) {
        R1Off();
    } else {
        R1On();
        // Relay 3 now follows relay 1 and must not be switched by hand.
        if (Relais3->isChecked()) K3Btn->setEnabled(false);
    }
    Correction = true;
}

void TForm1::K2BtnClick() {
    if (AutoRun) return;
    if (StartCOMPort->text() == QStringLiteral("Start")) StartCOMPortClick();
    Correction = false;
    if (K2s->BrushColor() == clr::red) {
        R2Off();
    } else {
        R2On();
        if (Relais3->isChecked()) K3Btn->setEnabled(false);
    }
    Correction = true;
}

void TForm1::K3BtnClick() {
    if (AutoRun) return;
    if (StartCOMPort->text() == QStringLiteral("Start")) StartCOMPortClick();
    if (K3s->BrushColor() == clr::red)
        R3Off();
    else
        R3On();
}

void TForm1::Test1BtnMouseDown() {
    Switch(COMPin1->ItemIndex(), 1);
}
void TForm1::Test1BtnMouseUp() {
    Switch(COMPin1->ItemIndex(), 0);
}
void TForm1::Test2BtnMouseDown() {
    Switch(COMPin2->ItemIndex(), 1);
}
void TForm1::Test2BtnMouseUp() {
    Switch(COMPin2->ItemIndex(), 0);
}
void TForm1::Test3BtnMouseDown() {
    Switch(COMPin3->ItemIndex(), 1);
}
void TForm1::Test3BtnMouseUp() {
    Switch(COMPin3->ItemIndex(), 0);
}
