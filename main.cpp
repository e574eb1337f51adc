#include "application.h"
#include "command_line.h"
#include "form1.h"
#include "real_services.h"
#include "shutdown.h"
#include "start.h"
#include "unattended.h"

#include <cstdio>

int main(int argc, char** argv) {
    TCommandLine options;
    if (const int status = ParseCommandLine(argc, argv, options); status >= 0) return status;
    if (!options.configDir.isEmpty()) {
        const QString error = TFolderLocation::Prepare(options.configDir);
        if (!error.isEmpty()) {
            std::fprintf(stderr, "ventaro: %s\n", error.toLocal8Bit().constData());
            return 2;
        }
    }
    if (options.headless) ChooseHeadlessPlatform(argc, argv);

    TApplication app(argc, argv);
    TApplication::setApplicationName(QStringLiteral("Ventaro"));
    // The one place where the real services are built.
    TFormServices services;
    if (options.log) {
        auto log = std::make_shared<TStreamLog>(TStreamLog::StandardError());
        services.log = log;
        if (options.headless) {
            services.dialog = std::make_shared<TLoggedDialog>(log);
            app.ShowReportBox = [log](const QString& message) {
                log->Write(TLogPriority::Error, QStringLiteral("error: ") + message);
            };
        }
    }
    // Without $NOTIFY_SOCKET this sends nothing; with no option it is not made at all.
    if (options.start || options.log) services.serviceManager = std::make_shared<TSystemdNotify>();
    if (!options.configDir.isEmpty())
        services.files = std::make_shared<TFolderLocation>(options.configDir);
    FillRealServices(services);
    if (services.log)
        services.serial = std::make_shared<TLoggedSerialLines>(services.serial, services.log);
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
    // Headless too: on the offscreen platform nothing appears, and closing it on a signal
    // saves the settings the same way.
    Form1.show();
    if (options.start) StartWhenShown(Form1, options.headless);
    return TApplication::exec();
}
