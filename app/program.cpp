/*
 * Startup steps that both the window's program and the headless program run around their face.
 * PrepareConfigFolder checks the --config folder before anything is read from it. OptionServices
 * then builds the services the options ask for and hands back the stream log through its reference
 * argument so the caller can keep it. LogSerialLines wraps the serial lines once the real ones are
 * set. FirstOnFolder decides from an instance lock whether this program may go on, and reports a
 * refusal through the log and, when wanted, a message box.
 */
#include "program.h"

#include "instance_lock.h"
#include "log.h"
#include "unattended.h"

#include <QFileInfo>
#include <cstdio>
#include <cstring>

bool PrepareConfigFolder(const TCommandLine& options) {
    // Without --config there is nothing to prepare and the usual location applies.
    if (options.configDir.isEmpty()) return true;
    const QString error = TFolderLocation::Prepare(options.configDir);
    if (error.isEmpty()) return true;
    std::fprintf(stderr, "ventaro: %s\n", error.toLocal8Bit().constData());
    return false;
}

TFormServices OptionServices(const TCommandLine& options, std::shared_ptr<TStreamLog>& log) {
    TFormServices services;
    // The stream log exists only when log is set, which --headless always does. The log-backed
    // dialog is made only headless, so a window keeps its real message boxes.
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
    // The wrapper takes the services' current serial lines, so this must run after those are set;
    // without a log nothing is wrapped.
    if (services.log)
        services.serial = std::make_shared<TLoggedSerialLines>(services.serial, services.log);
}

bool FirstOnFolder(const TInstanceLock& lock, const TFormServices& services, bool withBox) {
    const auto& log = services.log;
    // A lock that could not be taken at all is logged and then lets the start go on.
    if (lock.State() == TInstanceLock::TState::Failed) {
        if (log)
            log->Write(TLogPriority::Warning,
                       QStringLiteral("cannot lock %1 (%2): a second program on these settings "
                                      "would not be noticed")
                           .arg(lock.Path(), QString::fromLocal8Bit(std::strerror(lock.Error()))));
        return true;
    }
    // Held means this program owns the lock; any other state means another program holds it.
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
