#include "instance_lock.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

TInstanceLock::TInstanceLock(const QString& path) : FPath(path) {
    FFd = ::open(QFile::encodeName(path).constData(),
                 O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK, 0600);
    if (FFd < 0) {
        FError = errno;
        return;
    }
    int rc;
    do
        rc = ::flock(FFd, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc == 0) {
        FState = TState::Held;
        return;
    }
    FError = errno;
    FState = FError == EWOULDBLOCK ? TState::Taken : TState::Failed;
    if (FState == TState::Taken) FError = 0;
    ::close(FFd);
    FFd = -1;
}

TInstanceLock::~TInstanceLock() {
    // The file stays: removing it would let a third program lock a new file while a second
    // one still waits on the old.
    if (FFd >= 0) ::close(FFd);
}

QString TInstanceLock::ForSettings(const QString& settingsPath) {
    QString base = settingsPath;
    if (base.endsWith(QStringLiteral(".ini"))) base.chop(4);
    return base + QStringLiteral(".lock");
}
