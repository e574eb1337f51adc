// The texts the faces show and the log's status line, in one table per language: the rules
// hand values, a face words them through the table it was given.
#pragma once

#include "state.h"
#include "wording.h"

#include <QString>
#include <array>
#include <functional>
#include <utility>

class TTextTable {
  public:
    // The table the program speaks: German.
    static const TTextTable& German();
    // The web page's other language: what a face shows in English; the texts only the
    // window shows stay German.
    static const TTextTable& English();
    const QString& operator[](TText t) const { return F[std::size_t(t)]; }
    // Every text changed by f: another language, or a test's table.
    TTextTable Mapped(const std::function<QString(const QString&)>& f) const;

    QString Status(const TStatus& s) const;
    QString Device(int relay, TDeviceFault fault, int number) const;
    // "Einschalten in 40 s"; empty without a hold.
    QString Hold(THold hold, qint64 secondsLeft) const;
    // "Mindestlaufzeit: noch 40 min bis 20:00"; empty for none.
    QString Time(const TTimeRule& rule) const;
    // Why a relay switched, for its tooltip and Home Assistant.
    QString Why(const TReason& r) const;

  private:
    std::array<QString, std::size_t(TText::Count)> F;
};

// "40 s" below a minute, "3:20" below an hour, "1:00:00" above.
QString Remaining(qint64 seconds);
