#include "application.h"

#include "message_dialog.h"
#include "widgets.h"

TApplication::TApplication(int& argc, char** argv) : TReportingApplication(argc, argv) {
    // Message boxes speak in the window's font too.
    LoadWindowFonts();
    setFont(WindowFont(11));
    ShowReportBox = [](const QString& message) {
        MessageDlgNearCursor(message, QStringLiteral("Ventaro"), TMsgDlgType::mtError, mbOK);
    };
}
