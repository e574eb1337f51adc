/*
 * Turns a text into one line of characters and back. ScrambleText draws a multiplier m, a tail
 * length n and a base b, and writes header digits (decoy, m, n, b). Each character code follows as
 * b + code*m in three-digit groups, then n random digits. Digit pairs are packed into characters
 * offset by kPairOffset. The line starts with a three-character filler count offset by
 * kHeaderOffset and ends with that many random filler characters to reach finalLength. Decode
 * reverses this: UnscrambleText skips bad groups, while TryUnscrambleText rejects the whole line.
 */
#include "scrambler.h"

#include <cmath>

using namespace scrambler;

namespace {
// The value is zero-padded to at least three digits: 7 becomes "007", and 1234 stays "1234".
QString Pad3(int v) {
    return QStringLiteral("%1").arg(v, 3, 10, QLatin1Char('0'));
}

// Decodes; returns false where the line does not follow the format.
bool Decode(const QString& line, QString& text, bool strict) {
    text.clear();
    if (line.size() < 3) return false;
    int filler = 0;
    for (int i = 0; i < 3; ++i) {
        const int d = line.at(i).unicode() - kHeaderOffset - '0';
        if (d < 0 || d > 9) return false;
        filler = filler * 10 + d;
    }
    // The filler count says how many trailing characters to drop; a count larger than the line
    // leaves bodyLen negative.
    const qsizetype bodyLen = line.size() - 3 - filler;
    if (bodyLen < 0) return false;
    // A body of nothing decodes to an empty text and counts as valid.
    if (bodyLen == 0) return true;

    QString digits;
    digits.reserve(bodyLen * 2);
    for (qsizetype i = 3; i < 3 + bodyLen; ++i) {
        // Each body character carries two digits: 42 becomes '4' then '2'.
        const int pair = line.at(i).unicode() - kPairOffset;
        if (pair < 0 || pair > 99) return false;
        digits += QLatin1Char(char('0' + pair / 10));
        digits += QLatin1Char(char('0' + pair % 10));
    }
    if (digits.size() < 6) return false;
    const int m = digits.at(1).digitValue();
    const int n = digits.at(2).digitValue();
    const int b = digits.mid(3, 3).toInt();
    // An m of 0 would divide by zero, and the n tail digits must fit after the six header digits.
    if (m == 0 || digits.size() < 6 + n) return false;
    const QString groups = digits.mid(6, digits.size() - 6 - n);
    // Strict decoding rejects a leftover of one or two digits; lenient decoding ignores them in
    // the loop below.
    if (strict && groups.size() % 3 != 0) return false;
    // Example: m=3, b=100 and group "295" give (295-100)/3 = 65, the code of 'A'.
    for (qsizetype i = 0; i + 3 <= groups.size(); i += 3) {
        // Rounded half to even, the format's rule: an edited group halfway between two codes
        // must give the same character in every reader of the file.
        const double code = std::nearbyint(double(groups.mid(i, 3).toInt() - b) / m);
        if (code < 0 || code > 0xFFFF) {
            if (strict) return false;
            continue;
        }
        text += QChar(char16_t(code));
    }
    return true;
}
} // namespace

QString ScrambleText(const QString& text, int finalLength, const TScrambleMessage& message,
                     QRandomGenerator* random) {
    QRandomGenerator& rnd = random ? *random : *QRandomGenerator::global();
    auto draw = [&rnd](int low, int high) { return int(rnd.bounded(low, high + 1)); };

    const int decoy = draw(0, 9);
    const int m = draw(1, kMultiplierMax);
    const int n = draw(1, kTailMax);
    const int b = draw(0, kBaseMax);
    QString digits = QString::number(decoy) + QString::number(m) + QString::number(n) + Pad3(b);
    for (const QChar c : text) {
        const int v = b + int(c.unicode()) * m;
        // A group above 999 cannot be read back; callers keep such characters out.
        digits += v < 1000 ? Pad3(v) : QString::number(v);
    }
    for (int i = 0; i < n; ++i)
        digits += QString::number(draw(0, 9));
    // The digits must pair up. When their count is odd, the last tail digit is dropped and n in
    // the header is lowered to match, so 3 becomes 2.
    if (digits.size() % 2 != 0) {
        digits.chop(1);
        digits[2] = QLatin1Char(char('0' + n - 1));
    }

    QString body;
    body.reserve(digits.size() / 2);
    for (qsizetype i = 0; i < digits.size(); i += 2)
        body += QChar(char16_t(digits.mid(i, 2).toInt() + kPairOffset));

    if (finalLength > kMaxFinalLength) {
        if (message) message(QStringLiteral("EndLaenge max. = 999"));
        finalLength = kMaxFinalLength;
    }
    // Filler pads the line to finalLength; a body that is already longer gets no filler, and the
    // line comes out longer.
    int filler = finalLength - 3 - int(body.size());
    if (filler < 0) filler = 0;

    QString line;
    line.reserve(3 + body.size() + filler);
    // Each of the three count digits is shifted by kHeaderOffset, which Decode subtracts again.
    for (const QChar d : Pad3(filler))
        line += QChar(char16_t(d.unicode() + kHeaderOffset));
    line += body;
    for (int i = 0; i < filler; ++i)
        line += QChar(char16_t(draw(kFillerLow, kFillerHigh)));
    return line;
}

QString UnscrambleText(const QString& line) {
    QString text;
    Decode(line, text, false);
    return text;
}

bool TryUnscrambleText(const QString& line, QString& text) {
    if (Decode(line, text, true)) return true;
    text.clear();
    return false;
}

QStringList UncarriableCharacters(const QString& text) {
    QStringList found;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A surrogate pair is reported as one entry. Each character is listed once, in first-seen
        // order.
        if (text.at(i).unicode() <= kMaxSafeCode) continue;
        const bool pair =
            text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
        const QString c = text.mid(i, pair ? 2 : 1);
        if (pair) ++i;
        if (!found.contains(c)) found << c;
    }
    return found;
}
