// libFuzzer target for the credential decoder: the file's bytes are split into lines as the
// window's load does and each line is decoded. A text taken from the input is scrambled with
// a generator seeded from it and must decode back unchanged.
#include <QRandomGenerator>
#include <QStringList>
#include <cstdint>

#include "fuzz_check.h"
#include "scrambler.h"
#include "text_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QStringList lines =
        SplitLines(HasUtf8Bom(bytes) ? QString::fromUtf8(bytes.mid(3)) : DecodeWindows1252(bytes));
    for (const QString& line : lines) {
        QString strict;
        const QString loose = UnscrambleText(line);
        if (TryUnscrambleText(line, strict))
            Check(strict == loose);
        else
            Check(strict.isEmpty());
    }

    // Round trip of what the login fields can carry (codes up to 255).
    QString login;
    for (const QChar c : DecodeWindows1252(bytes.left(60)))
        if (c.unicode() <= scrambler::kMaxSafeCode) login += c;
    quint32 seed = 0;
    for (const char c : bytes.right(4))
        seed = seed * 256 + static_cast<unsigned char>(c);
    QRandomGenerator rnd(seed);
    bool messaged = false;
    const int length = size % 3 == 0 ? 1000 : 30;
    const QString line = ScrambleText(
        login, length, [&](const QString&) { messaged = true; }, &rnd);
    Check(messaged == (length > scrambler::kMaxFinalLength));
    Check(!line.contains(u'\r') && !line.contains(u'\n'));
    QString back;
    Check(TryUnscrambleText(line, back));
    Check(back == login);
    return 0;
}
