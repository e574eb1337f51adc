// libFuzzer target for the settings reader: the file's bytes are decoded (byte-order marks,
// per-line encoding), parsed and partly rewritten as the window's save does.
// Invariants checked besides the sanitizers: a value written is read back as written (less
// surrounding blanks), also after the text is written out and read again; a removed key is
// gone; decoding what we encode gives the same text.
#include <QString>
#include <cstdint>

#include "fuzz_check.h"
#include "ini_file.h"
#include "text_codec.h"

namespace {
const char* const kSections[] = {"Window", "Settings", "Ports"};
const char* const kKeys[] = {"Top", "Interval", "Port", "Last1", "Broker", "COM1"};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    TTextEncoding encoding = TTextEncoding::Utf8;
    const QString text = DecodeTextFile(bytes, &encoding);
    // Our own writes read back the same (a leading U+FEFF would be taken for a mark; a lone
    // surrogate, which a damaged UTF-16 file gives, has no encoding of its own).
    if (!text.startsWith(QChar(0xFEFF)) && text.isValidUtf16())
        for (TTextEncoding e :
             {TTextEncoding::Utf8, TTextEncoding::Utf16LE, TTextEncoding::Utf16BE}) {
            TTextEncoding back = TTextEncoding::Utf8;
            Check(DecodeTextFile(EncodeTextFile(text, e), &back) == text);
            Check(back == e);
        }

    TIniFile ini = TIniFile::FromBytes(bytes);
    for (const char* s : kSections)
        for (const char* k : kKeys) {
            int v = 0;
            const QString raw = ini.ReadString(s, k, QString());
            Check(ini.ReadInteger(s, k, 7) == (TIniFile::ParseInteger(raw, v) ? v : 7));
            Check(ini.ValueExists(s, k) || ini.ReadString(s, k, "def") == "def");
        }

    // The save: our keys removed and written anew, one with a value taken from the input.
    const QString value = text.left(40).simplified();
    ini.DeleteKeys("Settings", {"Interval", "Broker"});
    Check(!ini.ValueExists("Settings", "Interval"));
    ini.WriteInteger("Settings", "Interval", 3);
    const bool written = ini.WriteString("Settings", "Broker", value);
    Check(written == !(value.contains(u'\r') || value.contains(u'\n')));
    ini.WriteInteger("Window", "Top", -5);
    Check(ini.ReadInteger("Settings", "Interval", 0) == 3);
    Check(ini.ReadInteger("Window", "Top", 0) == -5);
    if (written) Check(ini.ReadString("Settings", "Broker", "?") == value.trimmed());

    const QString out = ini.Text();
    if (!out.startsWith(QChar(0xFEFF)) && out.isValidUtf16()) {
        const TIniFile again = TIniFile::FromBytes(EncodeTextFile(out, TTextEncoding::Utf8));
        Check(again.ReadInteger("Settings", "Interval", 0) == 3);
        Check(again.ReadInteger("Window", "Top", 0) == -5);
        if (written) Check(again.ReadString("Settings", "Broker", "?") == value.trimmed());
        for (const char* k : kKeys)
            Check(again.ReadString("Ports", k, "?") == ini.ReadString("Ports", k, "?"));
    }
    return 0;
}
