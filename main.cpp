#include "application.h"
#include "form1.h"
#include "real_services.h"
#include "shutdown.h"

int main(int argc, char** argv) {
    TApplication app(argc, argv);
    TApplication::setApplicationName(QStringLiteral("Ventaro"));
    // The one place where the real services are built.
    TFormServices services;
    FillRealServices(services);
    TForm1 Form1(std::move(services));
    // Before FormShow: a signal while a message box of the start is open still closes.
    TShutdown shutdown(&Form1);
    Form1.FormShow();
    // Test-only: opens the given tab (1 to 4) at start, so that scripts/screenshots.sh can
    // picture each tab without driving the mouse.
    const int tab = qEnvironmentVariableIntValue("VENTARO_SCREENSHOT_TAB");
    if (tab >= 1 && tab <= Form1.PageControl1->count()) {
        Form1.SetActivePage(Form1.PageControl1->widget(tab - 1));
        Form1.PageControl1Change();
    }
    Form1.show();
    return TApplication::exec();
}
