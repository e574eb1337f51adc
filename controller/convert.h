// Text to whole number, as the controller converts the numbers it keeps in controls.
#pragma once

#include <QString>
#include <QStringList>
#include <stdexcept>

// A text that is not a whole number. Handlers let it propagate; the application's
// general error report (TApplication::notify) shows it.
class EConvertError : public std::runtime_error {
  public:
    explicit EConvertError(const QString& text);
    QString Text() const { return FText; }
    QString Message() const;

  private:
    QString FText;
};

// Decimal digits, optionally preceded by blanks and one "+" or "-"; must fit 32 bits.
int StrToInt(const QString& s);
// As StrToInt, but gives def instead of failing.
int StrToIntDef(const QString& s, int def);
// A whole number from a control's text, for what only describes the state (log lines,
// tooltips): false for anything else, never a failure.
bool TryNumber(const QString& text, qint64& value);

// Characters named for a message, each quoted with its code, so that one that looks like
// another or shows as nothing is still recognised: „€“ (U+20AC), „Œ“ (U+0152).
QString NameCharacters(const QStringList& chars);
