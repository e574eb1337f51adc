// The program's real services, filled in where the caller left a member empty.
#pragma once

#include "services.h"

void FillRealServices(TFormServices& s);
