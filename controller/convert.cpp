/*
 * Turns text into whole numbers in three ways: a strict 32-bit conversion that throws
 * EConvertError with the text, one that gives a default, and a lenient 64-bit one. It also names
 * characters with their code points for messages.
 */
#include "convert.h"
#include "texts.h"

#include "log.h"
#include "whole_number.h"

EConvertError::EConvertError(const QString& text)
    : std::runtime_error("not a whole number"), FText(text) {}

QString EConvertError::Message() const {
    // The text may be a reading from outside: escaped and cut, in the box as in the log.
    return TTextTable::German()[TText::NotAWholeNumber].arg(OutsideText(FText));
}

int StrToInt(const QString& s) {
    int v = 0;
    if (!TryStrToInt(s, v)) throw EConvertError(s);
    return v;
}

int StrToIntDef(const QString& s, int def) {
    int v = 0;
    return TryStrToInt(s, v) ? v : def;
}

bool TryNumber(const QString& text, qint64& value) {
    bool ok = false;
    // toLongLong also accepts values beyond 32 bits, and on failure ok stays false.
    value = text.trimmed().toLongLong(&ok);
    return ok;
}

QString NameCharacters(const QStringList& chars) {
    QStringList named;
    for (const QString& c : chars) {
        // The first code point; an empty entry gives 0.
        const uint code = c.toUcs4().value(0);
        named << QStringLiteral("„%1“ (U+%2)")
                     .arg(c)
                     .arg(QString::number(code, 16).toUpper(), 4, QLatin1Char('0'));
    }
    return named.join(QStringLiteral(", "));
}
