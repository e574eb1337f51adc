// The whole-number conversion of the texts the user types: decimal digits, optionally after
// blanks and one "+" or "-", within 32 bits. Header only, so that the rules link Qt Core alone.
#pragma once

#include <QString>
#include <limits>

inline bool TryStrToInt(const QString& s, int& out) {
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
