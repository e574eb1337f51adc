/*
 * TForm1's pause, lookup-timer, simulation, slider and MQTT handlers; all of them do nothing.
 */
#include "form1.h"

// Not built yet.
void TForm1::PauseBtnClick() {
}

void TForm1::LookUpTimer() {
}

void TForm1::CBSimClick() {
}

void TForm1::TrackBar1Change() {
}

void TForm1::StartMqttClient() {}
