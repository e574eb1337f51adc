#include "form1.h"

// Not built yet.
void TForm1::DoCheckClick() {
}
