#include "file_location.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <unistd.h>

namespace {
bool DirectoryWritable(const QString& dir) {
    return ::access(QFile::encodeName(dir).constData(), W_OK | X_OK) == 0;
}
} // namespace

QString TFileLocation::BesideExecutable(const QString& executable) {
    const QFileInfo fi(executable);
    QString name = fi.fileName();
    // The extension is what follows the last dot; a leading dot alone starts no extension.
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot > 0) name.truncate(dot);
    return fi.absolutePath() + u'/' + name;
}

QString TFileLocation::ConfigHome() {
    const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg)) return xdg;
    return QDir::homePath() + QStringLiteral("/.config");
}

TFileLocation::TFileLocation()
    : TFileLocation(QCoreApplication::applicationFilePath(), ConfigHome(), DirectoryWritable) {}

TFileLocation::TFileLocation(const QString& executable, const QString& configHome,
                             const std::function<bool(const QString&)>& writable) {
    const QString beside = BesideExecutable(executable);
    if (writable(QFileInfo(beside).absolutePath())) {
        FBase = beside;
        FSettingsSource = SettingsPath();
        FCredentialSource = CredentialPath();
        return;
    }
    const QString dir = QDir::cleanPath(configHome + QStringLiteral("/ventaro"));
    // Private to the user, as the credential file is.
    if (!QFileInfo::exists(dir) && QDir().mkpath(dir))
        QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                       QFileDevice::ExeOwner);
    FBase = dir + u'/' + QFileInfo(beside).fileName();
    // A file beside the program (set up by hand or shipped with it) seeds the user's copy:
    // read until the first save has made that copy, which is read from then on.
    auto source = [&beside](const QString& saved, const QString& ext) {
        const QString there = beside + ext;
        const bool savedExists = QFileInfo(saved).exists() || QFileInfo(saved).isSymLink();
        return !savedExists && (QFileInfo(there).exists() || QFileInfo(there).isSymLink()) ? there
                                                                                           : saved;
    };
    FSettingsSource = source(SettingsPath(), QStringLiteral(".ini"));
    FCredentialSource = source(CredentialPath(), QStringLiteral(".dat"));
}
