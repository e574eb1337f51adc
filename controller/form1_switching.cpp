/*
 * TForm1's surplus, switch and combined-relay handlers and the on and off calls for relays 1 to 3;
 * all bodies are empty.
 */
#include "form1.h"

// Not built yet.
void TForm1::DoNWattClick() {
}

void TForm1::DoBWattClick() {
}

void TForm1::DoSwitchClick() {
}

void TForm1::Relais1u2Click() {
}

void TForm1::R1On() {
}

void TForm1::R1Off() {
}

void TForm1::R2On() {
}

void TForm1::R2Off() {
}

void TForm1::R3On() {
}

void TForm1::R3Off() {
}
