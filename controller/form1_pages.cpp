/*
 * TForm1's settings-page handlers for source, relays, reserve, line, load, port and login fields;
 * all are empty, and the key-press ones only mark the key unused.
 */
#include "form1.h"

// Not built yet.
void TForm1::RBPowerfoxClick() {
}

void TForm1::RBTasmotaClick() {
}

void TForm1::Relais1Click() {
}

void TForm1::Relais2Click() {
}

void TForm1::Relais3Click() {
}

void TForm1::Res1Change() {
}

void TForm1::COMPin1Change() {
}

void TForm1::Last1Change() {
}

void TForm1::Last1KeyPress(QChar& Key) {
    (void)Key;
}

void TForm1::EPortKeyPress(QChar& Key) {
    (void)Key;
}

void TForm1::ENameChange() {
}

void TForm1::EPasswortChange() {
}
