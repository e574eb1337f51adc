// Text files written by Windows programs: an optional UTF-8 byte-order mark, and the
// 8-bit Windows code page where the bytes are not valid UTF-8.
#pragma once

#include <QByteArray>
#include <QString>

// Windows-1252; the five bytes it leaves undefined map to the same code, as Windows does.
QString DecodeWindows1252(const QByteArray& bytes);

bool HasUtf8Bom(const QByteArray& bytes);

// BOM: UTF-8 (invalid sequences replaced). No BOM: UTF-8 when valid, else Windows-1252.
QString DecodeTextFile(const QByteArray& bytes);

// Splits at CR LF, LF or CR. A final line end does not open another line.
QStringList SplitLines(const QString& text);
