/*
 * TForm1's handlers for the three relay buttons and the test buttons' press and release; all
 * bodies are empty.
 */
#include "form1.h"

// Not built yet.
void TForm1::K1BtnClick() {
}

void TForm1::K2BtnClick() {
}

void TForm1::K3BtnClick() {
}

void TForm1::Test1BtnMouseDown() {
}

void TForm1::Test1BtnMouseUp() {
}

void TForm1::Test2BtnMouseDown() {
}

void TForm1::Test2BtnMouseUp() {
}

void TForm1::Test3BtnMouseDown() {
}

void TForm1::Test3BtnMouseUp() {
}
