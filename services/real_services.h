// The program's real services, filled in where the caller left a member empty.
#pragma once

#include "services.h"

// Serial lines, the powerfox client and its address, the file location, the MQTT client
// factory and login (target ventaro_services, Qt Core).
void FillRealCoreServices(TFormServices& s);
// All of the above plus the message box and the desktop opener (target ventaro_services_gui).
void FillRealServices(TFormServices& s);

// Opens url with the desktop's opener program (xdg-open, which picks the user's application
// for the type); failed runs when the opener cannot be started or soon reports that no
// application took the URL. A later exit (an opener that waits for its viewer) is no failure.
void OpenWithDesktop(const QString& url, std::function<void()> failed,
                     const QString& opener = QStringLiteral("xdg-open"));
