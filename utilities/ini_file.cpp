#include "ini_file.h"

#include "text_codec.h"

#include <QFile>
#include <QFileInfo>
#include <utility>

namespace {
// "[Name]" -> Name; empty optional when the line is no section header.
bool SectionName(const QString& line, QString& name) {
    const QString t = line.trimmed();
    if (!t.startsWith(u'[')) return false;
    const qsizetype close = t.indexOf(u']');
    if (close < 0) return false;
    name = t.mid(1, close - 1).trimmed();
    return true;
}

bool IsComment(const QString& line) {
    const QString t = line.trimmed();
    return t.startsWith(u';') || t.startsWith(u'#');
}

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
    QFile f(FFileName);
    if (!f.exists()) return;
    if (!f.open(QIODevice::ReadOnly)) {
        FReadError = f.errorString();
        return;
    }
    const QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError) FReadError = f.errorString();
    const qsizetype firstEnd = bytes.indexOf('\n');
    FCrLf = firstEnd > 0 && bytes.at(firstEnd - 1) == '\r';
    FLines = SplitLines(DecodeTextFile(bytes));
}

qsizetype TIniFile::FindSection(const QString& section) const {
    QString name;
    for (qsizetype i = 0; i < FLines.size(); ++i)
        if (SectionName(FLines[i], name) && SameName(name, section)) return i;
    return -1;
}

qsizetype TIniFile::SectionEnd(qsizetype header) const {
    QString name;
    qsizetype i = header + 1;
    while (i < FLines.size() && !SectionName(FLines[i], name))
        ++i;
    return i;
}

qsizetype TIniFile::FindKey(qsizetype header, const QString& key) const {
    const qsizetype end = SectionEnd(header);
    QString k, v;
    for (qsizetype i = header + 1; i < end; ++i)
        if (KeyValue(FLines[i], k, v) && SameName(k, key)) return i;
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
    KeyValue(FLines[i], k, v);
    return v;
}

bool TIniFile::ParseInteger(const QString& text, int& value) {
    bool ok = false;
    if (text.size() >= 3 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X')) {
        // Hexadecimal covers the full 32 bits, so 0xFFFFFFFF is -1.
        const QStringView digits = QStringView(text).mid(2);
        if (digits.startsWith(u'+') || digits.startsWith(u'-')) return false;
        const uint u = digits.toUInt(&ok, 16);
        if (ok) value = static_cast<int>(u);
        return ok;
    }
    const int v = text.toInt(&ok, 10);
    if (ok) value = v;
    return ok;
}

int TIniFile::ReadInteger(const QString& section, const QString& key, int def) const {
    int v = def;
    return ParseInteger(ReadString(section, key, QString()), v) ? v : def;
}

bool TIniFile::ReadBool(const QString& section, const QString& key, bool def) const {
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

bool TIniFile::WriteString(const QString& section, const QString& key, const QString& value) {
    if (value.contains(u'\r') || value.contains(u'\n')) return false;
    const QString line = key + u'=' + value;
    qsizetype h = FindSection(section);
    if (h < 0) {
        if (!FLines.isEmpty() && !FLines.last().trimmed().isEmpty()) FLines.append(QString());
        FLines.append(u'[' + section + u']');
        FLines.append(line);
        return true;
    }
    const qsizetype i = FindKey(h, key);
    if (i >= 0) {
        FLines[i] = line;
        return true;
    }
    // After the section's last non-blank line, so the blank line before the next stays.
    qsizetype at = SectionEnd(h);
    while (at > h + 1 && FLines[at - 1].trimmed().isEmpty())
        --at;
    FLines.insert(at, line);
    return true;
}

void TIniFile::WriteInteger(const QString& section, const QString& key, int value) {
    WriteString(section, key, QString::number(value));
}

void TIniFile::WriteBool(const QString& section, const QString& key, bool value) {
    WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void TIniFile::DeleteKey(const QString& section, const QString& key) {
    const qsizetype h = FindSection(section);
    if (h < 0) return;
    for (qsizetype i = FindKey(h, key); i >= 0; i = FindKey(h, key))
        FLines.removeAt(i);
}

QString TIniFile::Text() const {
    const QString eol = FCrLf ? QStringLiteral("\r\n") : QStringLiteral("\n");
    QString out;
    for (const QString& l : FLines)
        out += l + eol;
    return out;
}

bool TIniFile::UpdateFile(QString* error, const TAtomicWriteOptions& options) {
    return WriteFileAtomically(FFileName, Text().toUtf8(), options, error);
}
