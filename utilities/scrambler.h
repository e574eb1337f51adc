// The scrambled line form of the credential file: a filler count, a body that encodes the
// text as digit pairs, and random filler. It hides the login from a casual look; it is no
// encryption, so the file is also kept readable by its owner only.
#pragma once

#include <QRandomGenerator>
#include <QString>
#include <QStringList>
#include <functional>

namespace scrambler {
// Fixed values of the format; a line can be read back only with the values that wrote it.
// Every scrambled character is a printable letter-like character (no control character,
// no surrogate, never CR or LF), so a line stays one line of a UTF-8 file.
inline constexpr int kHeaderOffset = 17; // filler-count digits '0'..'9' become 'A'..'J'
inline constexpr int kPairOffset = 192;  // pairs 00..99 become U+00C0..U+0123
inline constexpr int kFillerLow = 192;   // filler drawn from the same range as the body
inline constexpr int kFillerHigh = 291;
inline constexpr int kMultiplierMax = 3; // m in 1..3
inline constexpr int kBaseMax = 234;     // b in 0..234, so b + 255 * m <= 999
inline constexpr int kTailMax = 9;       // n in 1..9 before the parity step
inline constexpr int kMaxFinalLength = 999;
// Every code up to this one fits the three-digit groups whatever is drawn.
inline constexpr int kMaxSafeCode = 255;
} // namespace scrambler

// Shows the "EndLaenge max. = 999" message; the caller decides how (none when empty).
using TScrambleMessage = std::function<void(const QString&)>;

// Scrambles text into a line of finalLength characters (longer when the body does not fit).
// A finalLength above 999 is reported and then treated as 999.
QString ScrambleText(const QString& text, int finalLength, const TScrambleMessage& message = {},
                     QRandomGenerator* random = nullptr);

// The text of a line made by ScrambleText. A line it cannot have made gives a wrong text
// or an empty one.
QString UnscrambleText(const QString& line);

// As UnscrambleText, but false for a line that ScrambleText cannot have made (too short,
// characters outside the ranges, digit counts that do not add up).
bool TryUnscrambleText(const QString& line, QString& text);

// The characters of text that ScrambleText cannot carry for every draw (codes above
// kMaxSafeCode), each once in the order they first appear; empty when all fit. A character
// outside the 16-bit range comes as its surrogate pair.
QStringList UncarriableCharacters(const QString& text);
