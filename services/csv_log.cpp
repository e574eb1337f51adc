#include "csv_log.h"

#include <QDateTime>
#include <QFile>
#include <QStringList>
#include <cerrno>
#include <cstring>
#include <utility>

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

bool TCsvLog::Open() {
    const QByteArray name = QFile::encodeName(FPath);
    FFile = std::fopen(name.constData(), "ab");
    if (!FFile) {
        FError = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    std::fseek(FFile, 0, SEEK_END);
    FSize = std::ftell(FFile);
    if (FSize <= 0) {
        const QByteArray header = (Header() + u'\n').toUtf8();
        if (std::fwrite(header.constData(), 1, static_cast<std::size_t>(header.size()), FFile) !=
                static_cast<std::size_t>(header.size()) ||
            std::fflush(FFile) != 0) {
            FError = QString::fromLocal8Bit(std::strerror(errno));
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

bool TCsvLog::Write(const TLogEvent& e) {
    const QDateTime now = QDateTime::currentDateTime();
    const QString fields[] = {now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODate),
                              e.event,
                              e.relay > 0 ? QString::number(e.relay) : QString(),
                              e.reading,
                              e.net,
                              e.gross,
                              e.threshold,
                              e.text.simplified()};
    QStringList quoted;
    for (const QString& f : fields)
        quoted << Field(f);
    const QString line = quoted.join(u',');
    const QByteArray bytes = (line + u'\n').toUtf8();

    if (FFile && FSize > 0 && FSize + bytes.size() > FRotateSize) {
        // One old file is kept; the next write starts a new one with its header.
        Close();
        const QString old = FPath + QStringLiteral(".1");
        QFile::remove(old);
        if (!QFile::rename(FPath, old)) {
            FError = QStringLiteral("cannot rename to %1").arg(old);
            return false;
        }
    }
    if (!FFile && !Open()) return false;
    if (std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), FFile) !=
            static_cast<std::size_t>(bytes.size()) ||
        std::fflush(FFile) != 0) {
        FError = QString::fromLocal8Bit(std::strerror(errno));
        // Opened anew at the next event, when the disk may have room again.
        Close();
        return false;
    }
    FSize += bytes.size();
    return true;
}
