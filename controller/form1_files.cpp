/*
 * TForm1's load and save handlers for settings and credentials; each returns at once.
 */
#include "form1.h"

// Not built yet.
void TForm1::LoadSettings() {
}

void TForm1::SaveSettings() {
}

void TForm1::LoadCredentials() {
}

void TForm1::SaveCredentials() {
}
