#include "log.h"

#include <QDateTime>
#include <sys/stat.h>
#include <unistd.h>

TStreamLog TStreamLog::StandardError() {
    return TStreamLog(stderr, IsJournalStream(STDERR_FILENO));
}

bool TStreamLog::IsJournalStream(int fd) {
    const QByteArray value = qgetenv("JOURNAL_STREAM");
    const QList<QByteArray> parts = value.split(':');
    if (parts.size() != 2) return false;
    bool okDev = false;
    bool okIno = false;
    const qulonglong dev = parts[0].toULongLong(&okDev);
    const qulonglong ino = parts[1].toULongLong(&okIno);
    struct stat st {};
    if (!okDev || !okIno || ::fstat(fd, &st) != 0) return false;
    return static_cast<qulonglong>(st.st_dev) == dev && static_cast<qulonglong>(st.st_ino) == ino;
}

QString TStreamLog::Format(TLogPriority priority, const QString& line) const {
    // One event, one line: texts of message boxes may hold line breaks.
    const QString text = line.simplified();
    if (FJournal) return QStringLiteral("<%1>").arg(static_cast<int>(priority)) + text;
    // With the offset, so lines from machines in other zones or around a clock change compare.
    const QDateTime now = QDateTime::currentDateTime();
    return now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODateWithMs) + u' ' + text;
}

void TStreamLog::Write(TLogPriority priority, const QString& line) {
    const QByteArray bytes = (Format(priority, line) + u'\n').toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), FStream);
    std::fflush(FStream);
}
