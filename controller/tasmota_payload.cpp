/*
 * Turns one Tasmota message into a reading in one of two ways. Without JSON, CutAfterKey takes the
 * raw text after the quoted key. With JSON, TFirstMember walks the whole payload once and checks
 * that it is a single valid document. On the way it remembers the first member named exactly like
 * the key, and the first name that matches only when case is ignored. FromJson then keeps the
 * value only when it is a number, turned into whole watts as text.
 */
#include "tasmota_payload.h"

#include <QLocale>
#include <cmath>
#include <limits>

namespace {
// A JSON reader that keeps only what the reading needs: whether the document is valid and
// the value of the first member with the key, in document order (QJsonObject sorts its keys
// and keeps one of several equal ones, so it cannot tell which came first).
class TFirstMember {
  public:
    // None: no member with the key yet. Other: the first such member holds a string, object,
    // array, true, false or null. Number: it holds a number, whose text Number() gives.
    enum class TFound { None, Number, Other };

    // The reader keeps a view of text and a reference to key, so both must outlive it; FromJson
    // uses it within one call.
    TFirstMember(QStringView text, const QString& key) : FText(text), FKey(key) {}

    // False when the text is not one JSON document.
    bool Read() {
        SkipBlanks();
        if (!Value()) return false;
        SkipBlanks();
        // Anything but blanks after the first value, such as two objects one after the other,
        // makes the text invalid.
        return FAt == FText.size();
    }
    TFound Found() const { return FFound; }
    QStringView Number() const { return FNumber; }
    const QString& CaseVariant() const { return FCaseVariant; }

  private:
    // Deep enough for any meter, shallow enough for the stack.
    static constexpr int kMaxDepth = 64;

    bool AtEnd() const { return FAt >= FText.size(); }
    QChar Peek() const { return AtEnd() ? QChar() : FText[FAt]; }
    void SkipBlanks() {
        while (!AtEnd() &&
               (Peek() == u' ' || Peek() == u'\t' || Peek() == u'\n' || Peek() == u'\r'))
            ++FAt;
    }
    bool Take(QChar c) {
        if (Peek() != c || AtEnd()) return false;
        ++FAt;
        return true;
    }
    bool Word(QStringView word) {
        // mid clips at the end of the text, so a cut-off word such as "tru" compares unequal and
        // fails.
        if (FText.mid(FAt, word.size()) != word) return false;
        FAt += word.size();
        return true;
    }
    static int HexDigit(QChar c) {
        if (c >= u'0' && c <= u'9') return c.unicode() - u'0';
        if (c >= u'a' && c <= u'f') return c.unicode() - u'a' + 10;
        if (c >= u'A' && c <= u'F') return c.unicode() - u'A' + 10;
        return -1;
    }

    bool String(QString* out) {
        if (!Take(u'"')) return false;
        while (!AtEnd()) {
            const QChar c = FText[FAt++];
            if (c == u'"') return true;
            if (c.unicode() < 0x20) return false;
            if (c != u'\\') {
                if (out) out->append(c);
                continue;
            }
            if (AtEnd()) return false;
            const QChar e = FText[FAt++];
            char16_t decoded = 0;
            switch (e.unicode()) {
            case u'"':
                decoded = u'"';
                break;
            case u'\\':
                decoded = u'\\';
                break;
            case u'/':
                decoded = u'/';
                break;
            case u'b':
                decoded = u'\b';
                break;
            case u'f':
                decoded = u'\f';
                break;
            case u'n':
                decoded = u'\n';
                break;
            case u'r':
                decoded = u'\r';
                break;
            case u't':
                decoded = u'\t';
                break;
            case u'u':
                for (int k = 0; k < 4; ++k) {
                    const int d = AtEnd() ? -1 : HexDigit(FText[FAt++]);
                    if (d < 0) return false;
                    // Four hex digits build one UTF-16 unit, so a name written with escapes
                    // compares like its plain spelling.
                    decoded = static_cast<char16_t>(decoded * 16 + d);
                }
                break;
            default:
                return false;
            }
            if (out) out->append(QChar(decoded));
        }
        return false;
    }

    // Only ASCII digits count: isDigit alone would also accept digits of other scripts.
    bool Digits() {
        const qsizetype from = FAt;
        while (!AtEnd() && Peek().isDigit() && Peek().unicode() < 0x80)
            ++FAt;
        return FAt > from;
    }

    // A leading 0 ends the integer part. In "01" the 1 is left over and the caller fails on it,
    // and "1." and "1e" fail here.
    bool NumberValue() {
        Take(u'-');
        if (!Take(u'0') && !(Peek() >= u'1' && Peek() <= u'9' && Digits())) return false;
        if (Take(u'.') && !Digits()) return false;
        if (Take(u'e') || Take(u'E')) {
            if (!Take(u'+')) Take(u'-');
            if (!Digits()) return false;
        }
        return true;
    }

    // Names are compared only while nothing is found. Because the walk follows document order, the
    // first exact match wins even when it is nested deeper than a later one.
    bool Members() {
        SkipBlanks();
        if (Take(u'}')) return true;
        for (;;) {
            SkipBlanks();
            QString name;
            if (!String(FFound == TFound::None ? &name : nullptr)) return false;
            SkipBlanks();
            if (!Take(u':')) return false;
            SkipBlanks();
            const bool wanted = FFound == TFound::None && name == FKey;
            // Only the first name equal to the key apart from case is kept, and only before any
            // exact match.
            if (FFound == TFound::None && !wanted && FCaseVariant.isEmpty() &&
                name.compare(FKey, Qt::CaseInsensitive) == 0)
                FCaseVariant = name;
            const qsizetype from = FAt;
            // The find is set before the value is read. Members of the same name inside that value
            // therefore no longer count, and Other stays unless the value is numeric.
            if (wanted) FFound = TFound::Other;
            if (!Value()) return false;
            // Value has already accepted the text, and only a number starts with '-' or a digit.
            // The view keeps the number as written, e.g. "-12.5e1".
            if (wanted && (FText[from] == u'-' || FText[from].isDigit())) {
                FFound = TFound::Number;
                FNumber = FText.mid(from, FAt - from);
            }
            SkipBlanks();
            if (Take(u'}')) return true;
            if (!Take(u',')) return false;
        }
    }

    bool Elements() {
        SkipBlanks();
        if (Take(u']')) return true;
        for (;;) {
            SkipBlanks();
            if (!Value()) return false;
            SkipBlanks();
            if (Take(u']')) return true;
            if (!Take(u',')) return false;
        }
    }

    bool Value() {
        if (AtEnd()) return false;
        const QChar c = Peek();
        if (c == u'{' || c == u'[') {
            // Nesting beyond kMaxDepth objects or arrays makes the whole text invalid instead of
            // recursing further; FDepth is restored on the way out.
            if (++FDepth > kMaxDepth) return false;
            ++FAt;
            const bool ok = c == u'{' ? Members() : Elements();
            --FDepth;
            return ok;
        }
        if (c == u'"') return String(nullptr);
        if (c == u't') return Word(u"true");
        if (c == u'f') return Word(u"false");
        if (c == u'n') return Word(u"null");
        // Any other first character is left to the number grammar, which rejects it.
        return NumberValue();
    }

    QStringView FText;
    const QString& FKey;
    qsizetype FAt = 0;
    int FDepth = 0;
    TFound FFound = TFound::None;
    QStringView FNumber;
    QString FCaseVariant;
};

// An invalid document, or a key whose value is not a number, gives a reading with found and
// keyMissing both false.
TTasmotaReading FromJson(const QString& payload, const QString& key) {
    TTasmotaReading r;
    TFirstMember doc(payload, key);
    if (!doc.Read()) return r;
    if (doc.Found() == TFirstMember::TFound::None) {
        r.keyMissing = true;
        r.caseVariant = doc.CaseVariant();
        return r;
    }
    if (doc.Found() != TFirstMember::TFound::Number) return r;
    bool ok = false;
    // The C locale reads '.' as the decimal point whatever the system locale is.
    const double value = QLocale::c().toDouble(doc.Number(), &ok);
    // std::round rounds half away from zero; beyond int32 no meter reads, and the
    // conversion to an integer would be undefined.
    const double watts = std::round(value);
    // 1234.5 gives "1235". -0.4 rounds to -0 and prints "0". 3e9 and -2147483648 are out of range
    // and give no reading.
    if (!ok || !std::isfinite(watts) || std::fabs(watts) > std::numeric_limits<qint32>::max())
        return r;
    r.found = true;
    r.text = QString::number(static_cast<qint64>(watts));
    return r;
}
} // namespace

// In {"Power":123}, the quoted key (7 characters) stands at 1, so from = 9 and the text is 123. A
// space after the colon, or further members before the '}', stay in the text.
QString CutAfterKey(const QString& text, const QString& quotedKey, QChar stop) {
    const qsizetype at = text.indexOf(quotedKey); // -1 when missing
    const qsizetype from = at + 1 + quotedKey.size();
    const QString rest = text.mid(from);
    const qsizetype end = rest.indexOf(stop);
    return end < 0 ? QString() : rest.left(end);
}

TTasmotaReading ReadTasmotaPayload(const QString& payload, const QString& key, bool json) {
    if (json) return FromJson(payload, key);
    TTasmotaReading r;
    const QString quoted = u'"' + key + u'"';
    // Without the key there is no reading: the cut of a foreign message would not be a
    // number, and the evaluation would report a conversion error at every cycle.
    r.found = payload.contains(quoted);
    r.keyMissing = !r.found;
    if (r.found) {
        // found means only that the quoted key occurs; with no '}' after it, the text is empty
        // while found stays true.
        r.text = CutAfterKey(payload, quoted, u'}');
    } else if (const qsizetype at = payload.indexOf(quoted, 0, Qt::CaseInsensitive); at >= 0) {
        // The variant is the key's length of characters after the opening quote: the message's own
        // spelling of the key.
        r.caseVariant = payload.mid(at + 1, key.size());
    }
    return r;
}
