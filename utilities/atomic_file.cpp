#include "atomic_file.h"

#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
QString ErrnoText(int err) {
    return QString::fromLocal8Bit(std::strerror(err));
}

bool Fail(QString* error, const QString& path, const QString& what, int err) {
    if (error)
        *error =
            QStringLiteral("%1: %2 (%3)").arg(QDir::toNativeSeparators(path), what, ErrnoText(err));
    return false;
}

bool WriteAll(int fd, const QByteArray& data) {
    const char* p = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

// Closes the descriptor and removes the temporary file unless released.
struct TempGuard {
    int fd = -1;
    QByteArray path;
    bool keep = false;
    ~TempGuard() {
        if (fd >= 0) ::close(fd);
        if (!keep && !path.isEmpty()) ::unlink(path.constData());
    }
};
} // namespace

bool WriteFileAtomically(const QString& path, const QByteArray& data,
                         const TAtomicWriteOptions& options, QString* error) {
    const QFileInfo info(path);
    const QString dir = info.absolutePath();
    const QByteArray target = QFile::encodeName(info.absoluteFilePath());

    mode_t mode = options.mode;
    struct stat old {};
    if (!options.forceMode && ::stat(target.constData(), &old) == 0) mode = old.st_mode & 07777;

    TempGuard tmp;
    QByteArray pattern = QFile::encodeName(dir + QLatin1Char('/') + info.fileName()) + ".XXXXXX";
    tmp.fd = ::mkostemp(pattern.data(), O_CLOEXEC); // created 0600, so a secret is never exposed
    if (tmp.fd < 0)
        return Fail(error, path, QStringLiteral("cannot create a temporary file"), errno);
    tmp.path = pattern;

    if (::fchmod(tmp.fd, mode) != 0)
        return Fail(error, path, QStringLiteral("cannot set the permissions"), errno);
    if (!WriteAll(tmp.fd, data)) return Fail(error, path, QStringLiteral("cannot write"), errno);
    if (::fsync(tmp.fd) != 0) return Fail(error, path, QStringLiteral("cannot write"), errno);
    const int fd = tmp.fd;
    tmp.fd = -1;
    if (::close(fd) != 0) return Fail(error, path, QStringLiteral("cannot write"), errno);

    if (options.beforeRename && !options.beforeRename(QFile::decodeName(tmp.path)))
        return Fail(error, path, QStringLiteral("write abandoned"), ECANCELED);

    if (::rename(tmp.path.constData(), target.constData()) != 0)
        return Fail(error, path, QStringLiteral("cannot replace the file"), errno);
    tmp.keep = true;

    // The rename is only durable once the directory entry is on disk.
    const int dfd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}
