#include "file_location.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {
bool DirectoryWritable(const QString& dir) {
    return ::access(QFile::encodeName(dir).constData(), W_OK | X_OK) == 0;
}
} // namespace

bool MakePrivateFolder(const QString& path) {
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    // Each missing part from the top down; mkdir's mode is only ever narrowed by the umask.
    qsizetype from = 1;
    while (from <= clean.size()) {
        qsizetype slash = clean.indexOf(u'/', from);
        if (slash < 0) slash = clean.size();
        const QByteArray part = QFile::encodeName(clean.left(slash));
        if (::mkdir(part.constData(), 0700) != 0 && errno != EEXIST) return false;
        from = slash + 1;
    }
    struct stat st {};
    return ::stat(QFile::encodeName(clean).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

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

TFileLocation::TFileLocation() : TFileLocation(QCoreApplication::applicationFilePath()) {}

TFileLocation::TFileLocation(const QString& executable)
    : TFileLocation(executable, ConfigHome(), DirectoryWritable) {}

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
    if (!QFileInfo::exists(dir)) MakePrivateFolder(dir);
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
