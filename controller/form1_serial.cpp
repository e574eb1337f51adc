/*
 * TForm1's port, line-switch, relay-3 timer and inversion handlers; all leave state unchanged.
 */
#include "form1.h"

// Not built yet.
void TForm1::StartCOMPortClick() {
}

void TForm1::Switch(std::int32_t Pin, std::int32_t OnOff) {
    (void)Pin;
    (void)OnOff;
}

void TForm1::TR3OffTimer() {
}

void TForm1::CBReverseClick() {
}
