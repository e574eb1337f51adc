// A small INI reader and writer that keeps a file's layout: sections and keys it does not
// know, comments and their order survive a rewrite. Section and key names are compared
// without regard to case; the first occurrence wins, as with the Windows profile API.
// Changes stay in memory until UpdateFile, which replaces the file atomically.
// Every operation is linear in the file's size, also with thousands of repeated keys.
#pragma once

#include "atomic_file.h"
#include "text_codec.h"

#include <QString>
#include <QStringList>
#include <vector>

class TIniFile {
  public:
    // Reads the file when it exists; a missing file is an empty one.
    explicit TIniFile(QString fileName);
    // Reads from readFrom and writes to fileName (a file that seeds another).
    TIniFile(QString fileName, const QString& readFrom);
    // The file's content given as bytes, as if read from fileName.
    static TIniFile FromBytes(const QByteArray& bytes, QString fileName = QString());

    const QString& FileName() const { return FFileName; }
    // Set when the file exists but could not be read (it names the file).
    const QString& ReadError() const { return FReadError; }

    bool SectionExists(const QString& section) const;
    bool ValueExists(const QString& section, const QString& key) const;

    // The whole value without surrounding blanks; the default when the key is missing.
    QString ReadString(const QString& section, const QString& key, const QString& def) const;
    // Decimal, or hexadecimal after "0x"/"0X"; the default when missing, empty or not a number.
    int ReadInteger(const QString& section, const QString& key, int def) const;
    // An integer as above, true when not 0.
    bool ReadBool(const QString& section, const QString& key, bool def) const;

    // Replaces the key's first line in place; a new key goes after the section's last line,
    // before a comment block that a blank line parts from it (that block introduces what
    // follows). Returns false when the value cannot be kept on one line (it holds a line break).
    bool WriteString(const QString& section, const QString& key, const QString& value);
    void WriteInteger(const QString& section, const QString& key, int value);
    void WriteBool(const QString& section, const QString& key, bool value);
    // Removes every line of the key in the section; the next write appends it at the end.
    void DeleteKey(const QString& section, const QString& key);
    // The same for several keys in one pass.
    void DeleteKeys(const QString& section, const QStringList& keys);
    // Keeps the first line of each key in the section and removes its repeats, in one pass.
    void DeleteRepeats(const QString& section, const QStringList& keys);

    // Writes the file as it was read: UTF-8 without byte-order mark (also for a file read
    // as Windows-1252), or UTF-16 with its byte-order mark; line ends as the file had them
    // (CR LF or LF), LF for a new file.
    bool UpdateFile(QString* error = nullptr, const TAtomicWriteOptions& options = {});

    // The text UpdateFile would write.
    QString Text() const;

    // False when the text is no integer of the accepted forms.
    static bool ParseInteger(const QString& text, int& value);

  private:
    enum class TKind { Other, Section, Key };
    struct TLine {
        QString text;
        TKind kind = TKind::Other;
        QString name; // section or key name
    };
    TIniFile() = default;
    void Load(const QString& path);
    void Parse(const QByteArray& bytes);
    static TLine MakeLine(QString text);
    // Index of the section's header line, or -1.
    qsizetype FindSection(const QString& section) const;
    // Index of the key's line inside the section starting at header, or -1.
    qsizetype FindKey(qsizetype header, const QString& key) const;
    // Index after the last line belonging to the section starting at header.
    qsizetype SectionEnd(qsizetype header) const;
    // Where a new key of the section starting at header goes.
    qsizetype AppendPosition(qsizetype header) const;

    QString FFileName;
    QString FReadError;
    std::vector<TLine> FLines;
    bool FCrLf = false;
    TTextEncoding FEncoding = TTextEncoding::Utf8;
};
