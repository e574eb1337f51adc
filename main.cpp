#include "application.h"
#include "command_line.h"
#include "environment_file.h"
#include "form1.h"
#include "headless_exec.h"
#include "instance_lock.h"
#include "log.h"
#include "program.h"
#include "real_services.h"
#include "shutdown.h"
#include "start.h"

int main(int argc, char** argv) {
    // The headless program takes this process over before an application object exists.
    if (AsksForHeadless(argc, argv)) return ExecHeadless(argv);
    TCommandLine options;
    if (const int status = ParseCommandLine(argc, argv, options); status >= 0) return status;
    if (!PrepareConfigFolder(options)) return 2;

    TApplication app(argc, argv);
    TApplication::setApplicationName(QStringLiteral("Ventaro"));
    // The one place where the real services are built.
    std::shared_ptr<TStreamLog> log;
    TFormServices services = OptionServices(options, log);
    FillRealServices(services);
    const TInstanceLock lock(TInstanceLock::ForSettings(services.files->SettingsPath()));
    if (!FirstOnFolder(lock, services, true)) return 2;
    ReadEnvironmentFile(services);
    LogSerialLines(services);
    if (log)
        app.LogReport = [log](const QString& message) {
            log->Write(TLogPriority::Error, QStringLiteral("error, not shown while another "
                                                           "report is open: ") +
                                                message);
        };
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
    if (options.start) StartWhenShown(Form1.Core(), false);
    return TApplication::exec();
}
