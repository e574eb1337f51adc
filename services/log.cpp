#include "log.h"

#include <QDateTime>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const QString kCutMark = QStringLiteral("…");

// One character (a surrogate pair as one) as it may appear in a line.
QString Escaped(char32_t c, QStringView original) {
    if (c < 0x20 || c == 0x7f)
        return QStringLiteral("\\x%1").arg(static_cast<uint>(c), 2, 16, QLatin1Char('0'));
    if (c >= 0x80 && c <= 0x9f)
        return QStringLiteral("\\u%1").arg(static_cast<uint>(c), 4, 16, QLatin1Char('0'));
    return original.toString();
}

// The escaped text up to the character that would take its cost beyond limit; true when all
// of it fitted. Stops early, so a text of megabytes costs no more than its head.
bool EscapeWithin(const QString& text, qsizetype limit,
                  const std::function<qsizetype(const QString&)>& cost, QString& out) {
    qsizetype used = 0;
    for (qsizetype i = 0; i < text.size();) {
        const bool pair =
            text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
        const qsizetype n = pair ? 2 : 1;
        const char32_t c =
            pair ? QChar::surrogateToUcs4(text[i], text[i + 1]) : char32_t{text[i].unicode()};
        const QString unit = Escaped(c, QStringView(text).mid(i, n));
        const qsizetype more = cost(unit);
        if (used + more > limit) return false;
        out += unit;
        used += more;
        i += n;
    }
    return true;
}

QString Cut(const QString& text, qsizetype limit, qsizetype markCost,
            const std::function<qsizetype(const QString&)>& cost) {
    QString out;
    if (EscapeWithin(text, limit, cost, out)) return out;
    out.clear();
    EscapeWithin(text, limit - markCost, cost, out);
    return out + kCutMark;
}
} // namespace

QString OutsideText(const QString& text) {
    // The cut mark comes on top: the text keeps its first kOutsideTextLength characters.
    return Cut(text, kOutsideTextLength, 0, [](const QString& unit) { return unit.size(); });
}

QString BoundedLine(const QString& text, qsizetype maxBytes, bool quotesDoubled) {
    auto bytes = [quotesDoubled](const QString& unit) {
        qsizetype n = 0;
        // A surrogate pair counts 6 where UTF-8 takes 4: the bound errs on the safe side.
        for (const QChar c : unit) {
            if (c.unicode() < 0x80)
                n += quotesDoubled && c == u'"' ? 2 : 1;
            else
                n += c.unicode() < 0x800 ? 2 : 3;
        }
        return n;
    };
    return Cut(text, maxBytes, bytes(kCutMark), bytes);
}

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
    const QString text = BoundedLine(line.simplified());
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
