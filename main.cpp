#include "application.h"
#include "command_line.h"
#include "environment_file.h"
#include "form1.h"
#include "headless.h"
#include "instance_lock.h"
#include "real_services.h"
#include "shutdown.h"
#include "start.h"
#include "unattended.h"

#include <QFileInfo>
#include <cstdio>
#include <cstring>

namespace {
// What the run's options add to the real services.
TFormServices OptionServices(const TCommandLine& options, std::shared_ptr<TStreamLog>& log) {
    TFormServices services;
    if (options.log) {
        log = std::make_shared<TStreamLog>(TStreamLog::StandardError());
        services.log = log;
        if (options.headless) services.dialog = std::make_shared<TLoggedDialog>(log);
    }
    // Without $NOTIFY_SOCKET this sends nothing; with no option it is not made at all.
    if (options.start || options.log) services.serviceManager = std::make_shared<TSystemdNotify>();
    if (!options.configDir.isEmpty())
        services.files = std::make_shared<TFolderLocation>(options.configDir);
    return services;
}

void LogSerialLines(TFormServices& services) {
    if (services.log)
        services.serial = std::make_shared<TLoggedSerialLines>(services.serial, services.log);
}

// False when another program runs on the same settings folder: it says so (a box when one
// can be shown, the log) and this one ends before it touches the port or the settings. A lock
// that cannot be taken at all (an unwritable folder) is logged and does not stop the start.
bool FirstOnFolder(const TInstanceLock& lock, const TFormServices& services, bool withBox) {
    const auto& log = services.log;
    if (lock.State() == TInstanceLock::TState::Failed) {
        if (log)
            log->Write(TLogPriority::Warning,
                       QStringLiteral("cannot lock %1 (%2): a second program on these settings "
                                      "would not be noticed")
                           .arg(lock.Path(), QString::fromLocal8Bit(std::strerror(lock.Error()))));
        return true;
    }
    if (lock.State() == TInstanceLock::TState::Held) return true;
    if (log)
        log->Write(TLogPriority::Error,
                   QStringLiteral("ending with exit status 2: another Ventaro is running with "
                                  "the settings in %1")
                       .arg(QFileInfo(lock.Path()).absolutePath()));
    if (withBox)
        services.dialog->MessageDlgNearCursor(QStringLiteral("Ventaro läuft bereits."),
                                              QStringLiteral("Ventaro"), TMsgDlgType::mtInformation,
                                              mbOK);
    return false;
}

// No screen: a QCoreApplication with the controller and no widget at all.
int RunHeadless(int argc, char** argv, const TCommandLine& options) {
    THeadlessApplication app(argc, argv);
    THeadlessApplication::setApplicationName(QStringLiteral("Ventaro"));
    std::shared_ptr<TStreamLog> log;
    TFormServices services = OptionServices(options, log);
    app.ShowReportBox = [log](const QString& message) {
        if (log) log->Write(TLogPriority::Error, QStringLiteral("error: ") + message);
    };
    app.LogReport = app.ShowReportBox;
    FillRealCoreServices(services);
    const TInstanceLock lock(TInstanceLock::ForSettings(services.files->SettingsPath()));
    if (!FirstOnFolder(lock, services, false)) return 2;
    ReadEnvironmentFile(services);
    LogSerialLines(services);
    THeadlessFace face(std::move(services));
    face.FormShow();
    StartWhenShown(face.Core(), true);
    return THeadlessApplication::exec();
}
} // namespace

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
    if (options.headless) return RunHeadless(argc, argv, options);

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
