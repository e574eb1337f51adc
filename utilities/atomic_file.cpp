#include "atomic_file.h"

#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr int kMaxLinks = 40; // as the kernel's own limit for one lookup

QString ErrnoText(int err) {
    return QString::fromLocal8Bit(std::strerror(err));
}

bool Fail(QString* error, const QString& path, const QString& what, int err) {
    // err 0: no system reason to add.
    if (error)
        *error = err ? QStringLiteral("%1: %2 (%3)")
                           .arg(QDir::toNativeSeparators(path), what, ErrnoText(err))
                     : QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), what);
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

QByteArray DirOf(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0) return ".";
    return slash == 0 ? QByteArray("/") : path.left(slash);
}

// The file a chain of symbolic links finally names; it need not exist.
bool FollowLinks(QByteArray path, QByteArray& target, int& err) {
    for (int hops = 0; hops <= kMaxLinks; ++hops) {
        struct stat st {};
        if (::lstat(path.constData(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            target = path;
            return true;
        }
        char buf[PATH_MAX];
        const ssize_t n = ::readlink(path.constData(), buf, sizeof buf);
        if (n < 0) {
            err = errno;
            return false;
        }
        QByteArray next(buf, n);
        path = next.startsWith('/') ? next : DirOf(path) + '/' + next;
    }
    err = ELOOP;
    return false;
}

QByteArray TempPrefix(const QByteArray& fileName) {
    return '.' + fileName + ".tmp-";
}

// Removes temporary files of earlier writes of the same file that nobody holds any more: a
// write keeps its temporary file locked until the rename, so a lock we can take means the
// writer is gone.
void RemoveLeftovers(const QByteArray& dir, const QByteArray& fileName) {
    const QByteArray prefix = TempPrefix(fileName);
    DIR* d = ::opendir(dir.constData());
    if (!d) return;
    while (const dirent* e = ::readdir(d)) {
        const QByteArray name(e->d_name);
        if (!name.startsWith(prefix) || name.size() != prefix.size() + 6) continue;
        bool tagOk = true;
        for (const char c : name.mid(prefix.size()))
            tagOk = tagOk &&
                    ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'));
        if (!tagOk) continue;
        const QByteArray path = dir + '/' + name;
        const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            ::unlink(path.constData());
        ::close(fd);
    }
    ::closedir(d);
}

// Closes the descriptor and removes the temporary file unless released.
struct TTempGuard {
    int fd = -1;
    QByteArray path;
    bool keep = false;
    ~TTempGuard() {
        if (!keep && !path.isEmpty()) ::unlink(path.constData());
        if (fd >= 0) ::close(fd);
    }
};
} // namespace

QString AtomicTempName(const QString& fileName, const QString& tag) {
    return QFile::decodeName(TempPrefix(QFile::encodeName(fileName))) + tag;
}

bool WriteFileAtomically(const QString& path, const QByteArray& data,
                         const TAtomicWriteOptions& options, QString* error) {
    QByteArray target;
    int err = 0;
    if (!FollowLinks(QFile::encodeName(QFileInfo(path).absoluteFilePath()), target, err))
        return Fail(error, path, QStringLiteral("Die Verknüpfung lässt sich nicht auflösen"), err);
    const qsizetype slash = target.lastIndexOf('/');
    const QByteArray dir = DirOf(target);
    const QByteArray fileName = target.mid(slash + 1);

    mode_t mode = options.mode;
    struct stat old {};
    if (::stat(target.constData(), &old) == 0) {
        if (!S_ISREG(old.st_mode))
            return Fail(error, path, QStringLiteral("Keine gewöhnliche Datei"), 0);
        // Replacing by rename needs only the directory; the file's own permission decides.
        if (::access(target.constData(), W_OK) != 0)
            return Fail(error, path, QStringLiteral("Die Datei darf nicht geschrieben werden"),
                        errno);
        if (!options.forceMode) mode = old.st_mode & 07777;
    }

    RemoveLeftovers(dir, fileName);

    TTempGuard tmp;
    QByteArray pattern = dir + '/' + TempPrefix(fileName) + "XXXXXX";
    tmp.fd = ::mkostemp(pattern.data(), O_CLOEXEC); // created 0600, so a secret is never exposed
    if (tmp.fd < 0)
        return Fail(error, path, QStringLiteral("Die temporäre Datei lässt sich nicht anlegen"),
                    errno);
    tmp.path = pattern;
    // Held until the rename, so that another save does not take the file for a leftover.
    ::flock(tmp.fd, LOCK_EX | LOCK_NB);

    const QString cannotWrite = QStringLiteral("Die Datei lässt sich nicht schreiben");
    if (::fchmod(tmp.fd, mode) != 0)
        return Fail(error, path, QStringLiteral("Die Rechte lassen sich nicht setzen"), errno);
    if (!WriteAll(tmp.fd, data)) return Fail(error, path, cannotWrite, errno);
    if (::fsync(tmp.fd) != 0) return Fail(error, path, cannotWrite, errno);

    if (options.beforeRename && !options.beforeRename(QFile::decodeName(tmp.path)))
        return Fail(error, path, QStringLiteral("Das Schreiben wurde abgebrochen"), ECANCELED);

    if (::rename(tmp.path.constData(), target.constData()) != 0)
        return Fail(error, path, QStringLiteral("Die Datei lässt sich nicht ersetzen"), errno);
    tmp.keep = true;

    // The rename is only durable once the directory entry is on disk.
    const int dfd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

TReadResult ReadRegularFile(const QString& path, QByteArray& data, QString* error) {
    data.clear();
    const QByteArray name = QFile::encodeName(path);
    auto failed = [&](const QString& what, int err) {
        Fail(error, path, what, err);
        return TReadResult::Failed;
    };
    const QString cannotRead = QStringLiteral("Die Datei lässt sich nicht lesen");
    struct stat st {};
    if (::stat(name.constData(), &st) != 0) {
        if (errno == ENOENT) return TReadResult::Missing;
        return failed(cannotRead, errno);
    }
    // A FIFO would block the open or the read until a writer came; a device may never end.
    const QString notRegular = QStringLiteral("Keine gewöhnliche Datei");
    if (!S_ISREG(st.st_mode)) return failed(notRegular, 0);
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? TReadResult::Missing : failed(cannotRead, errno);
    // Checked again on what was opened, in case the name changed meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return failed(notRegular, 0);
    }
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            const int e = errno;
            ::close(fd);
            data.clear();
            return failed(cannotRead, e);
        }
        data.append(buf, n);
    }
    ::close(fd);
    return TReadResult::Read;
}
