/*
 * Holds an INI file as a vector of lines, each with its raw text, a kind (section header, key line
 * or other) and a name. Reads look lines up by case-insensitive name, and writes replace or insert
 * whole lines, so every other line survives unchanged. Loading goes through ReadRegularFile and
 * DecodeTextFile, and records the encoding and whether the first line ended in CR LF. Lookups
 * start at the first matching header and stop at the next header, so a repeated section or key
 * after the first is never read or changed. Text joins the lines again, and UpdateFile encodes
 * that text and writes it atomically.
 */
#include "ini_file.h"

#include <QSet>
#include <algorithm>
#include <utility>

namespace {
// "[Name]" -> Name; false when the line is no section header.
bool SectionName(const QString& line, QString& name) {
    // Only the text up to the first ']' counts, so "[Main] ; note" gives Main; "[]" is a header
    // with an empty name.
    const QString t = line.trimmed();
    if (!t.startsWith(u'[')) return false;
    const qsizetype close = t.indexOf(u']');
    if (close < 0) return false;
    name = t.mid(1, close - 1).trimmed();
    return true;
}

// Leading blanks are ignored, so an indented ';' or '#' line is still a comment.
bool IsComment(const QString& line) {
    const QString t = line.trimmed();
    return t.startsWith(u';') || t.startsWith(u'#');
}

// Comments are tested first, so "; a=1" is no key. The split is at the first '=', so "a=b=c" gives
// key a and value "b=c"; "=x" has no key and is no key line.
bool KeyValue(const QString& line, QString& key, QString& value) {
    if (IsComment(line)) return false;
    const qsizetype eq = line.indexOf(u'=');
    if (eq < 0) return false;
    key = line.left(eq).trimmed();
    value = line.mid(eq + 1).trimmed();
    return !key.isEmpty();
}

bool SameName(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}
} // namespace

TIniFile::TIniFile(QString fileName) : FFileName(std::move(fileName)) {
    Load(FFileName);
}

TIniFile::TIniFile(QString fileName, const QString& readFrom) : FFileName(std::move(fileName)) {
    Load(readFrom);
}

TIniFile TIniFile::FromBytes(const QByteArray& bytes, QString fileName) {
    TIniFile ini;
    ini.FFileName = std::move(fileName);
    ini.Parse(bytes);
    return ini;
}

void TIniFile::Load(const QString& path) {
    QByteArray bytes;
    // FLines stays empty unless the read succeeds, so a missing or unreadable file behaves as an
    // empty one.
    if (ReadRegularFile(path, bytes, &FReadError) == TReadResult::Read) Parse(bytes);
}

TIniFile::TLine TIniFile::MakeLine(QString text) {
    // The header test comes first, so "[a=b]" is a section. The parsed value is dropped because a
    // Key line stores only its name.
    TLine l{std::move(text), TKind::Other, {}};
    QString value;
    if (SectionName(l.text, l.name))
        l.kind = TKind::Section;
    else if (KeyValue(l.text, l.name, value))
        l.kind = TKind::Key;
    else
        l.name.clear();
    return l;
}

void TIniFile::Parse(const QByteArray& bytes) {
    // FEncoding keeps the detected encoding so that UpdateFile writes the same one.
    const QString text = DecodeTextFile(bytes, &FEncoding);
    const qsizetype firstEnd = text.indexOf(u'\n');
    // Only the first line decides the line end: "a\r\nb\n" is written back with CR LF throughout.
    // A text without '\n', or one starting with '\n', gets LF.
    FCrLf = firstEnd > 0 && text.at(firstEnd - 1) == u'\r';
    const QStringList lines = SplitLines(text);
    FLines.clear();
    FLines.reserve(size_t(lines.size()));
    for (const QString& l : lines)
        FLines.push_back(MakeLine(l));
}

// The first matching header wins; a later section of the same name is never found.
qsizetype TIniFile::FindSection(const QString& section) const {
    for (size_t i = 0; i < FLines.size(); ++i)
        if (FLines[i].kind == TKind::Section && SameName(FLines[i].name, section))
            return qsizetype(i);
    return -1;
}

// For the last section this is FLines.size().
qsizetype TIniFile::SectionEnd(qsizetype header) const {
    size_t i = size_t(header) + 1;
    while (i < FLines.size() && FLines[i].kind != TKind::Section)
        ++i;
    return qsizetype(i);
}

// The search stops at the next header, so it cannot reach keys of a later section.
qsizetype TIniFile::FindKey(qsizetype header, const QString& key) const {
    for (size_t i = size_t(header) + 1; i < FLines.size(); ++i) {
        if (FLines[i].kind == TKind::Section) break;
        if (FLines[i].kind == TKind::Key && SameName(FLines[i].name, key)) return qsizetype(i);
    }
    return -1;
}

bool TIniFile::SectionExists(const QString& section) const {
    return FindSection(section) >= 0;
}

bool TIniFile::ValueExists(const QString& section, const QString& key) const {
    const qsizetype h = FindSection(section);
    return h >= 0 && FindKey(h, key) >= 0;
}

QString TIniFile::ReadString(const QString& section, const QString& key, const QString& def) const {
    const qsizetype h = FindSection(section);
    if (h < 0) return def;
    const qsizetype i = FindKey(h, key);
    if (i < 0) return def;
    QString k, v;
    // The value is parsed again from the stored text, since a Key line keeps only its name.
    KeyValue(FLines[size_t(i)].text, k, v);
    return v;
}

bool TIniFile::ParseInteger(const QString& text, int& value) {
    bool ok = false;
    // At least one character must follow the prefix; "0x" alone goes to the decimal parse and
    // fails.
    if (text.size() >= 3 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X')) {
        // Hexadecimal covers the full 32 bits, so 0xFFFFFFFF is -1.
        const QStringView digits = QStringView(text).mid(2);
        // A sign after the prefix is refused, so "0x-1" is not a number.
        if (digits.startsWith(u'+') || digits.startsWith(u'-')) return false;
        const uint u = digits.toUInt(&ok, 16);
        if (ok) value = static_cast<int>(u);
        return ok;
    }
    // Decimal keeps to int range: "4294967295" fails, and the caller gets its default.
    const int v = text.toInt(&ok, 10);
    if (ok) value = v;
    return ok;
}

int TIniFile::ReadInteger(const QString& section, const QString& key, int def) const {
    int v = def;
    // A missing key yields an empty string, which fails to parse, so def is returned.
    return ParseInteger(ReadString(section, key, QString()), v) ? v : def;
}

bool TIniFile::ReadBool(const QString& section, const QString& key, bool def) const {
    // "yes" or "true" are no integers and give def; "2" or "-1" give true.
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

bool TIniFile::WriteString(const QString& section, const QString& key, const QString& value) {
    // A line break would split the value over lines, and the next parse would keep only the first.
    // Such values are refused, and nothing changes.
    if (value.contains(u'\r') || value.contains(u'\n')) return false;
    // The line is rebuilt as "key=value" without spaces, with the key spelled as given. Writing
    // "key" over "Key" therefore changes the case in the file.
    TLine line{key + u'=' + value, TKind::Key, key};
    const qsizetype h = FindSection(section);
    if (h < 0) {
        // A new section goes at the end, with one blank line before it unless the file is empty or
        // already ends blank.
        if (!FLines.empty() && !FLines.back().text.trimmed().isEmpty())
            FLines.push_back(MakeLine(QString()));
        FLines.push_back(MakeLine(u'[' + section + u']'));
        FLines.push_back(std::move(line));
        return true;
    }
    const qsizetype i = FindKey(h, key);
    if (i >= 0) {
        // Only the first occurrence is overwritten; later repeats stay in the file, unseen by
        // reads.
        FLines[size_t(i)] = std::move(line);
        return true;
    }
    FLines.insert(FLines.begin() + AppendPosition(h), std::move(line));
    return true;
}

qsizetype TIniFile::AppendPosition(qsizetype header) const {
    const auto blank = [this](qsizetype i) { return FLines[size_t(i)].text.trimmed().isEmpty(); };
    const auto comment = [this](qsizetype i) { return IsComment(FLines[size_t(i)].text); };
    // After the section's last non-blank line, so the blank line before the next stays.
    qsizetype at = SectionEnd(header);
    // Example: [A] at 0, a=1 at 1, blank at 2, ";about B" at 3, blank at 4, [B] at 5. SectionEnd
    // gives 5 and the blank at 4 moves at to 4. The comment at 3 moves start to 3. The blank at 2
    // then sets at to 2, so the key goes right after a=1.
    while (at > header + 1 && blank(at - 1))
        --at;
    // A trailing comment block set apart by a blank line speaks of what comes after it (the
    // next section, say), so the new key goes above it.
    qsizetype start = at;
    while (start > header + 1 && comment(start - 1))
        --start;
    // Without a blank line above them, the trailing comments belong to this section, and the key
    // goes below them.
    if (start < at && start > header + 1 && blank(start - 1)) {
        at = start - 1;
        while (at > header + 1 && blank(at - 1))
            --at;
    }
    return at;
}

void TIniFile::WriteInteger(const QString& section, const QString& key, int value) {
    WriteString(section, key, QString::number(value));
}

void TIniFile::WriteBool(const QString& section, const QString& key, bool value) {
    WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void TIniFile::DeleteKey(const QString& section, const QString& key) {
    DeleteKeys(section, {key});
}

void TIniFile::DeleteKeys(const QString& section, const QStringList& keys) {
    const qsizetype h = FindSection(section);
    if (h < 0) return;
    QSet<QString> folded;
    for (const QString& k : keys)
        folded.insert(k.toCaseFolded());
    // remove_if only moves lines inside this section, and erase closes the gap at its end, so
    // later sections shift but keep their order. Case folding matches names regardless of case.
    const auto first = FLines.begin() + h + 1;
    const auto last = FLines.begin() + SectionEnd(h);
    FLines.erase(std::remove_if(first, last,
                                [&](const TLine& l) {
                                    return l.kind == TKind::Key &&
                                           folded.contains(l.name.toCaseFolded());
                                }),
                 last);
}

void TIniFile::DeleteRepeats(const QString& section, const QStringList& keys) {
    const qsizetype h = FindSection(section);
    if (h < 0) return;
    QSet<QString> folded;
    for (const QString& k : keys)
        folded.insert(k.toCaseFolded());
    // remove_if applies the predicate in order, so the first line of each listed key is seen first
    // and kept. For example, "a=1, A=2, a=3" keeps "a=1".
    QSet<QString> seen;
    const auto first = FLines.begin() + h + 1;
    const auto last = FLines.begin() + SectionEnd(h);
    FLines.erase(std::remove_if(first, last,
                                [&](const TLine& l) {
                                    if (l.kind != TKind::Key) return false;
                                    const QString name = l.name.toCaseFolded();
                                    if (!folded.contains(name)) return false;
                                    if (seen.contains(name)) return true;
                                    seen.insert(name);
                                    return false;
                                }),
                 last);
}

QString TIniFile::Text() const {
    // Every line, the last one too, ends with eol, so a file read without a final newline gets
    // one.
    const QString eol = FCrLf ? QStringLiteral("\r\n") : QStringLiteral("\n");
    QString out;
    for (const TLine& l : FLines)
        out += l.text + eol;
    return out;
}

bool TIniFile::UpdateFile(QString* error, const TAtomicWriteOptions& options) {
    // The line end from Text and the encoding from Parse decide the bytes; error goes straight to
    // the atomic write.
    return WriteFileAtomically(FFileName, EncodeTextFile(Text(), FEncoding), options, error);
}
