// The program's real services, filled in where the caller left a member empty.
#pragma once

#include "services.h"

// Serial lines, the powerfox client and its address, the file location, the MQTT client
// factory and login (target ventaro_services, Qt Core).
void FillRealCoreServices(TFormServices& s);
// All of the above plus the message box and the browser (target ventaro_services_gui).
void FillRealServices(TFormServices& s);
