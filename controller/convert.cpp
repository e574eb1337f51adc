#include "convert.h"

#include "log.h"

#include <limits>

EConvertError::EConvertError(const QString& text)
    : std::runtime_error("not a whole number"), FText(text) {}

QString EConvertError::Message() const {
    // The text may be a reading from outside: escaped and cut, in the box as in the log.
    return QStringLiteral("'%1' ist kein gültiger Ganzzahlwert.").arg(OutsideText(FText));
}

namespace {
bool TryStrToInt(const QString& s, int& out) {
    qsizetype i = 0;
    const qsizetype n = s.size();
    while (i < n && s[i] == QLatin1Char(' '))
        ++i;
    bool negative = false;
    if (i < n && (s[i] == QLatin1Char('+') || s[i] == QLatin1Char('-'))) {
        negative = s[i] == QLatin1Char('-');
        ++i;
    }
    if (i == n) return false;
    long long value = 0;
    for (; i < n; ++i) {
        const QChar c = s[i];
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
        value = value * 10 + (c.unicode() - '0');
        // Beyond 32 bits is an error, never a wrap-around.
        if (value > static_cast<long long>(std::numeric_limits<int>::max()) + 1) return false;
    }
    if (negative) value = -value;
    if (value > std::numeric_limits<int>::max() || value < std::numeric_limits<int>::min())
        return false;
    out = static_cast<int>(value);
    return true;
}
} // namespace

int StrToInt(const QString& s) {
    int v = 0;
    if (!TryStrToInt(s, v)) throw EConvertError(s);
    return v;
}

int StrToIntDef(const QString& s, int def) {
    int v = 0;
    return TryStrToInt(s, v) ? v : def;
}

bool TryNumber(const QString& text, qint64& value) {
    bool ok = false;
    value = text.trimmed().toLongLong(&ok);
    return ok;
}

QString NameCharacters(const QStringList& chars) {
    QStringList named;
    for (const QString& c : chars) {
        const uint code = c.toUcs4().value(0);
        named << QStringLiteral("„%1“ (U+%2)")
                     .arg(c)
                     .arg(QString::number(code, 16).toUpper(), 4, QLatin1Char('0'));
    }
    return named.join(QStringLiteral(", "));
}
