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
        return;
    }
    const QString dir = QDir::cleanPath(configHome + QStringLiteral("/ventaro"));
    // Private to the user, as the credential file is.
    if (!QFileInfo::exists(dir) && QDir().mkpath(dir))
        QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                       QFileDevice::ExeOwner);
    FBase = dir + u'/' + QFileInfo(beside).fileName();
}
