/*
 * Implements the headless services. The message box logs its text, with a priority taken from the
 * box's kind, and returns the result of its first default button. The folder check creates a
 * missing settings folder and then refuses it unless it is a directory owned by the effective
 * user, not writable by group or others, and writable and searchable. The serial wrapper forwards
 * every call to the real lines and logs opening and closing under the name of the last port
 * opened; a failed open is logged once until an open succeeds.
 */
#include "unattended.h"

#include "file_location.h"

#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

// OK wins over every other button, so mbOK | mbCancel gives mrOk.
int TLoggedDialog::DefaultResult(TMsgDlgButtons buttons) {
    if (buttons & mbOK) return mrOk;
    // The table's order decides the rest: for mbRetry | mbCancel, Cancel comes first and gives
    // mrCancel.
    constexpr std::pair<TMsgDlgBtn, TModalResult> kOrder[] = {
        {mbYes, mrYes},     {mbNo, mrNo},           {mbCancel, mrCancel},
        {mbAbort, mrAbort}, {mbRetry, mrRetry},     {mbIgnore, mrIgnore},
        {mbAll, mrAll},     {mbNoToAll, mrNoToAll}, {mbYesToAll, mrYesToAll},
        {mbHelp, mrHelp},   {mbClose, mrClose},
    };
    for (const auto& [button, result] : kOrder)
        if (buttons & button) return result;
    // Reached when no button in the table is set.
    return mrNone;
}

int TLoggedDialog::MessageDlgNearCursor(const QString& text, const QString&, TMsgDlgType kind,
                                        TMsgDlgButtons buttons) {
    // Kinds other than error and warning are logged as Notice.
    TLogPriority priority = TLogPriority::Notice;
    if (kind == TMsgDlgType::mtError)
        priority = TLogPriority::Error;
    else if (kind == TMsgDlgType::mtWarning)
        priority = TLogPriority::Warning;
    if (FLog) FLog->Write(priority, QStringLiteral("message: ") + text);
    return DefaultResult(buttons);
}

// FBase is the absolute folder joined with "ventaro"; the two paths only add .ini or .dat to it.
TFolderLocation::TFolderLocation(const QString& folder)
    : FBase(QDir(QFileInfo(folder).absoluteFilePath()).filePath(QStringLiteral("ventaro"))) {}

QString TFolderLocation::Prepare(const QString& folder) {
    if (folder.isEmpty()) return QStringLiteral("--config needs a folder");
    const QString path = QFileInfo(folder).absoluteFilePath();
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::stat(native.constData(), &st) != 0) {
        // Only a missing path is created; any other stat error, or a failed creation, ends here.
        if (errno != ENOENT || !MakePrivateFolder(path))
            return QStringLiteral("cannot create the settings folder %1").arg(path);
        // Stats again so the checks below look at what was actually created.
        if (::stat(native.constData(), &st) != 0)
            return QStringLiteral("cannot create the settings folder %1").arg(path);
    }
    if (!S_ISDIR(st.st_mode))
        return QStringLiteral("the settings folder %1 is not a folder").arg(path);
    // The credential file lives here: whoever else may write the folder could swap it.
    if (st.st_uid != ::geteuid())
        return QStringLiteral("the settings folder %1 belongs to another user").arg(path);
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return QStringLiteral("the settings folder %1 may be written by group or others (mode "
                              "%2); chmod go-w it")
            .arg(path)
            .arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
    if (::access(native.constData(), W_OK | X_OK) != 0)
        return QStringLiteral("the settings folder %1 cannot be written").arg(path);
    return {};
}

int TLoggedSerialLines::OpenPort(const QString& comName) {
    const int handle = FLines->OpenPort(comName);
    // A negative handle means the open failed.
    if (handle < 0) {
        // Once until it opens: a run tries again at every cycle.
        if (!FFailing)
            FLog->Write(TLogPriority::Error,
                        QStringLiteral("port %1 could not be opened").arg(comName));
        FFailing = true;
    } else {
        FFailing = false;
        FName = comName;
        FLog->Write(TLogPriority::Notice, QStringLiteral("port %1 opened").arg(comName));
    }
    return handle;
}

bool TLoggedSerialLines::SetLine(int handle, TSerialLine line, bool asserted) {
    return FLines->SetLine(handle, line, asserted);
}

void TLoggedSerialLines::ClosePort(int handle) {
    FLines->ClosePort(handle);
    // A negative handle logs nothing; FName is the port opened last.
    if (handle >= 0) FLog->Write(TLogPriority::Notice, QStringLiteral("port %1 closed").arg(FName));
}
