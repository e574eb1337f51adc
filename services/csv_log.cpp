#include "csv_log.h"

#include "log.h"

#include <QDateTime>
#include <QFile>
#include <QStringList>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {
// The cells the program fills itself hold a few words or a number.
constexpr qsizetype kShortCellBytes = 48;

QString SystemError(int error) {
    return OutsideText(QString::fromLocal8Bit(std::strerror(error)));
}

bool IsNumber(const QString& value, qint64* number = nullptr) {
    bool ok = false;
    const qint64 n = value.toLongLong(&ok);
    if (ok && number) *number = n;
    return ok;
}

// What a spreadsheet would take as the start of a formula. The bare "-" of "no value" is none.
bool StartsFormula(const QString& value) {
    if (value.isEmpty() || IsNumber(value)) return false;
    const QChar c = value[0];
    return c == u'=' || c == u'+' || c == u'@' || c == u'\t' || c == u'\r' ||
           (c == u'-' && value.size() > 1);
}
} // namespace

TCsvLog::TCsvLog(QString path, qint64 rotateSize)
    : FPath(std::move(path)), FRotateSize(rotateSize) {}

TCsvLog::~TCsvLog() {
    Close();
}

QString TCsvLog::Header() {
    return QStringLiteral("time,event,relay,reading,net,gross,threshold,text");
}

QString TCsvLog::Field(const QString& value) {
    if (!value.contains(u',') && !value.contains(u'"') && !value.contains(u'\n') &&
        !value.contains(u'\r'))
        return value;
    QString quoted = value;
    quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

QString TCsvLog::Cell(const QString& value, qsizetype maxBytes) {
    const QString defused = StartsFormula(value) ? u'\'' + value : value;
    // Two bytes stay for the quotes around it.
    return Field(BoundedLine(defused, maxBytes - 2, true));
}

bool TCsvLog::Open(bool afresh) {
    const QByteArray name = QFile::encodeName(FPath);
    // A FIFO or device at the name would block the open or swallow the log: only a regular
    // file is written. The check before the open gives the reason; the one after it holds
    // also when the name changed in between.
    struct stat st {};
    if (::lstat(name.constData(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode) &&
        !S_ISDIR(st.st_mode)) {
        FError = QStringLiteral("not a regular file");
        return false;
    }
    // Never through a link at its name, never inherited by a child, readable by the owner
    // only, and never waiting for a reader.
    const int fd = ::open(name.constData(),
                          O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK |
                              (afresh ? O_TRUNC : 0),
                          0600);
    if (fd < 0) {
        FError = SystemError(errno);
        return false;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        FError = S_ISREG(st.st_mode) ? SystemError(errno) : QStringLiteral("not a regular file");
        ::close(fd);
        return false;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags != -1) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    FFile = ::fdopen(fd, "ab");
    if (!FFile) {
        FError = SystemError(errno);
        ::close(fd);
        return false;
    }
    FSize = static_cast<qint64>(st.st_size);
    if (FSize <= 0) {
        const QByteArray header = (Header() + u'\n').toUtf8();
        if (std::fwrite(header.constData(), 1, static_cast<std::size_t>(header.size()), FFile) !=
                static_cast<std::size_t>(header.size()) ||
            std::fflush(FFile) != 0) {
            FError = SystemError(errno);
            Close();
            return false;
        }
        FSize = header.size();
    }
    return true;
}

void TCsvLog::Close() {
    if (FFile) std::fclose(FFile);
    FFile = nullptr;
}

bool TCsvLog::Rotate() {
    // One old file is kept; a new one starts with its header.
    Close();
    const QString old = FPath + QStringLiteral(".1");
    if (::rename(QFile::encodeName(FPath).constData(), QFile::encodeName(old).constData()) == 0) {
        FRotateFailing = false;
        return Open();
    }
    // The old file cannot be replaced (a folder in its place): this file starts afresh rather
    // than grow without limit.
    const QString why = SystemError(errno);
    if (!FRotateFailing)
        FNote = QStringLiteral("log file %1 could not be moved to %2: %3; the file starts afresh")
                    .arg(OutsideText(FPath), OutsideText(old), why);
    FRotateFailing = true;
    return Open(true);
}

bool TCsvLog::Write(const TLogEvent& e) {
    const QDateTime now = QDateTime::currentDateTime();
    // The reading only as a number; its raw text is in the line.
    qint64 reading = 0;
    const QString readingCell =
        IsNumber(e.reading.trimmed(), &reading) ? QString::number(reading) : QString();
    const QString shortFields[] = {now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODate),
                                   e.event,
                                   e.relay > 0 ? QString::number(e.relay) : QString(),
                                   readingCell,
                                   e.net,
                                   e.gross,
                                   e.threshold};
    QStringList cells;
    for (const QString& f : shortFields)
        cells << Cell(f, kShortCellBytes);
    cells << Cell(e.text.simplified(), kLogLineBytes);
    const QByteArray bytes = (cells.join(u',') + u'\n').toUtf8();

    if (!FFile && !Open()) return false;
    const qint64 header = Header().size() + 1;
    if (FSize > header && FSize + bytes.size() > FRotateSize && !Rotate()) return false;
    if (std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), FFile) !=
            static_cast<std::size_t>(bytes.size()) ||
        std::fflush(FFile) != 0) {
        FError = SystemError(errno);
        // Opened anew at the next event, when the disk may have room again.
        Close();
        return false;
    }
    FSize += bytes.size();
    return true;
}
