// Text files written by Windows programs: an optional byte-order mark (UTF-8 or UTF-16),
// and the 8-bit Windows code page on lines that are not valid UTF-8.
#pragma once

#include <QByteArray>
#include <QString>

// Windows-1252; the five bytes it leaves undefined map to the same code, as Windows does.
QString DecodeWindows1252(const QByteArray& bytes);

bool HasUtf8Bom(const QByteArray& bytes);

// How a text file's bytes are laid out; the writer keeps what the reader found.
enum class TTextEncoding { Utf8, Utf16LE, Utf16BE };

// With a byte-order mark: UTF-8 or UTF-16 (invalid sequences replaced). Without: each line
// on its own, UTF-8 when it is valid UTF-8, else Windows-1252, so one stray byte does not
// change how the other lines read. encoding (optional) gets what was found.
QString DecodeTextFile(const QByteArray& bytes, TTextEncoding* encoding = nullptr);

// UTF-8 without byte-order mark, or UTF-16 with one.
QByteArray EncodeTextFile(const QString& text, TTextEncoding encoding);

// Splits at CR LF, LF or CR. A final line end does not open another line.
QStringList SplitLines(const QString& text);
