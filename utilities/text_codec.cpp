/*
 * Reads and writes text files as Windows programs leave them. DecodeTextFile takes the encoding
 * from a leading byte-order mark; without one it tries the whole file as UTF-8 and, when that
 * fails, decodes each line on its own as UTF-8 or else Windows-1252. EncodeTextFile takes the
 * encoding value that DecodeTextFile reports, and SplitLines cuts decoded text into lines.
 */
#include "text_codec.h"

#include <QStringDecoder>
#include <QStringEncoder>
#include <QStringList>

namespace {
// Code points of the bytes 0x80..0x9F in Windows-1252; the rest equals Latin-1.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Bytes 0x80..0x9F come from the table and every other byte is its own code point, so each byte
// gives exactly one character.
void AppendWindows1252(QString& out, QByteArrayView bytes) {
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        out.append(QChar(b >= 0x80 && b <= 0x9F ? kCp1252High[b - 0x80] : char16_t(b)));
    }
}

// Appends the bytes as UTF-8; false (and nothing appended) when they are not valid UTF-8.
bool AppendIfUtf8(QString& out, QByteArrayView bytes) {
    // A fresh stateless decoder on every call, so one line's bytes never carry over into the next.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8(bytes);
    if (utf8.hasError()) return false;
    out += text;
    return true;
}
} // namespace

QString DecodeWindows1252(const QByteArray& bytes) {
    QString out;
    out.reserve(bytes.size());
    AppendWindows1252(out, bytes);
    return out;
}

bool HasUtf8Bom(const QByteArray& bytes) {
    return bytes.startsWith("\xEF\xBB\xBF");
}

QString DecodeTextFile(const QByteArray& bytes, TTextEncoding* encoding) {
    TTextEncoding found = TTextEncoding::Utf8;
    QString out;
    if (HasUtf8Bom(bytes)) {
        // The mark is dropped and found stays Utf8, the same value a file without a mark gets.
        out = QString::fromUtf8(bytes.mid(3));
    } else if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        // FF FE leads little-endian text, FE FF big-endian.
        found = bytes.at(0) == '\xFF' ? TTextEncoding::Utf16LE : TTextEncoding::Utf16BE;
        QStringDecoder utf16(found == TTextEncoding::Utf16LE ? QStringDecoder::Utf16LE
                                                             : QStringDecoder::Utf16BE,
                             QStringDecoder::Flag::Stateless);
        out = utf16(QByteArrayView(bytes).sliced(2));
    } else if (!AppendIfUtf8(out, bytes)) {
        // Line by line: LF is the same byte in both encodings and never part of a sequence.
        out.clear();
        out.reserve(bytes.size());
        const QByteArrayView all(bytes);
        qsizetype start = 0;
        while (start < all.size()) {
            qsizetype end = all.indexOf('\n', start);
            // The LF stays in the slice and is decoded with it: for "ab\ncd" the slices are "ab\n"
            // (0..3) and "cd" (3..5).
            end = end < 0 ? all.size() : end + 1;
            const QByteArrayView line = all.sliced(start, end - start);
            if (!AppendIfUtf8(out, line)) AppendWindows1252(out, line);
            start = end;
        }
    }
    if (encoding) *encoding = found;
    return out;
}

QByteArray EncodeTextFile(const QString& text, TTextEncoding encoding) {
    if (encoding == TTextEncoding::Utf8) return text.toUtf8();
    // UTF-16 output always begins with its byte-order mark, which DecodeTextFile needs to
    // recognise it again.
    QStringEncoder utf16(encoding == TTextEncoding::Utf16LE ? QStringEncoder::Utf16LE
                                                            : QStringEncoder::Utf16BE,
                         QStringEncoder::Flag::WriteBom);
    return utf16(text);
}

QStringList SplitLines(const QString& text) {
    QStringList lines;
    qsizetype start = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c != u'\r' && c != u'\n') continue;
        lines.append(text.mid(start, i - start));
        // CR LF counts as one end: "a\r\nb\n" gives "a" and "b", while "a\n\nb" keeps the empty
        // middle line.
        if (c == u'\r' && i + 1 < n && text.at(i + 1) == u'\n') ++i;
        start = i + 1;
    }
    if (start < n) lines.append(text.mid(start));
    return lines;
}
