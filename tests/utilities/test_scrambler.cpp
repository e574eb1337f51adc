// ScrambleText / UnscrambleText: the line format of the credential file.
#include "scrambler.h"

#include <QStringDecoder>
#include <QStringList>
#include <gtest/gtest.h>

using namespace scrambler;

namespace {
QString RandomLatin1(QRandomGenerator& rnd, int maxLen) {
    QString s;
    const int len = int(rnd.bounded(maxLen + 1));
    for (int i = 0; i < len; ++i)
        s += QChar(char16_t(rnd.bounded(256)));
    return s;
}

// Every character may sit in one line of a UTF-8 file.
void ExpectCarriable(const QString& line) {
    for (const QChar c : line) {
        EXPECT_NE(c, u'\r');
        EXPECT_NE(c, u'\n');
        EXPECT_FALSE(c.isSurrogate());
        EXPECT_NE(c.category(), QChar::Other_Control) << int(c.unicode());
        EXPECT_TRUE(c.isPrint()) << int(c.unicode());
    }
    QStringDecoder utf8(QStringDecoder::Utf8);
    EXPECT_EQ(utf8(line.toUtf8()), line);
    EXPECT_FALSE(utf8.hasError());
}
} // namespace

// The line for "A" spelled out: decoy 5, m 2, n 1, b 010; group 010 + 65 * 2 = 140; tail 7.
// Digits 5210101407 (even, no parity step) -> pairs 52 10 10 14 07 -> body of 5 characters.
// Filler count 30 - 3 - 5 = 22 -> "022" -> 'A' 'C' 'C'.
TEST(Scrambler, HandBuiltLineDecodes) {
    QString line = QStringLiteral("ACC");
    for (int pair : {52, 10, 10, 14, 7})
        line += QChar(char16_t(pair + kPairOffset));
    line += QString(22, QChar(char16_t(kFillerLow + 3)));
    ASSERT_EQ(line.size(), 30);
    QString text;
    EXPECT_TRUE(TryUnscrambleText(line, text));
    EXPECT_EQ(text, "A");
    EXPECT_EQ(UnscrambleText(line), "A");
}

TEST(Scrambler, RoundTripOfTypicalLogins) {
    const QString logins[] = {
        QString(),
        QStringLiteral("a"),
        QStringLiteral("max@example.org"),
        QStringLiteral("ü"),
        QStringLiteral("ß"),
        QStringLiteral("Grüße aus Köln ÿ"),
        QStringLiteral("Pa55 w0rd!#$%&'()*+,-./:;<=>?"),
    };
    for (const QString& s : logins) {
        for (int i = 0; i < 50; ++i) {
            const QString line = ScrambleText(s, 30);
            QString back;
            ASSERT_TRUE(TryUnscrambleText(line, back)) << s.toStdString();
            EXPECT_EQ(back, s);
            EXPECT_EQ(UnscrambleText(line), s);
            ExpectCarriable(line);
        }
    }
}

// Every code up to 255 fits the three-digit groups whatever m and b are drawn, so random
// Latin-1 texts up to the password limit of 25 characters always come back.
TEST(Scrambler, RoundTripOfRandomLatin1Texts) {
    QRandomGenerator rnd(20240611);
    for (int i = 0; i < 5000; ++i) {
        const QString s = RandomLatin1(rnd, 25);
        const QString line = ScrambleText(s, 30, {}, &rnd);
        QString back;
        ASSERT_TRUE(TryUnscrambleText(line, back));
        ASSERT_EQ(back, s) << "case " << i;
        if (i < 200) ExpectCarriable(line);
    }
    static_assert(kBaseMax + kMaxSafeCode * kMultiplierMax <= 999);
}

// What the login fields name while typing: each character above 255 once, in order, a
// character beyond 16 bits whole; Latin-1 and control characters fit.
TEST(Scrambler, UncarriableCharactersAreThoseAbove255) {
    const struct {
        QString text;
        QStringList found;
    } cases[] = {
        {QString(), {}},
        {QStringLiteral("Grüße ÿ½\t"), {}},
        {QStringLiteral("pw€"), {QStringLiteral("€")}},
        {QStringLiteral("€aŒ€Ā"), {QStringLiteral("€"), QStringLiteral("Œ"), QStringLiteral("Ā")}},
        {QStringLiteral("a😀b😀"), {QStringLiteral("😀")}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UncarriableCharacters(c.text), c.found) << c.text.toStdString();
    // The boundary is the one the format guarantees.
    EXPECT_TRUE(UncarriableCharacters(QString(QChar(char16_t(kMaxSafeCode)))).isEmpty());
    EXPECT_EQ(UncarriableCharacters(QString(QChar(char16_t(kMaxSafeCode + 1)))).size(), 1);
}

TEST(Scrambler, SameTextGivesDifferentLines) {
    EXPECT_NE(ScrambleText("geheim", 30), ScrambleText("geheim", 30));
    EXPECT_NE(ScrambleText(QString(), 30), ScrambleText(QString(), 30));
}

TEST(Scrambler, Lengths) {
    // Up to 5 characters the body is at most (6 + 15 + 9) / 2 = 15 < 27: exactly 30.
    for (const QString& s : {QString(), QStringLiteral("x"), QStringLiteral("admin")})
        for (int i = 0; i < 100; ++i)
            EXPECT_EQ(ScrambleText(s, 30).size(), 30) << s.toStdString();
    // 25 characters need a body of at least (6 + 75) / 2 = 40: longer, filler count "000".
    const QString line = ScrambleText(QString(25, u'z'), 30);
    EXPECT_GT(line.size(), 30);
    const QString zero = QString(3, QChar(char16_t('0' + kHeaderOffset)));
    EXPECT_EQ(line.left(3), zero);
    EXPECT_EQ(UnscrambleText(line), QString(25, u'z'));
}

TEST(Scrambler, FinalLengthAbove999IsReported) {
    QStringList shown;
    const QString line = ScrambleText("abc", 1000, [&](const QString& t) { shown << t; });
    EXPECT_EQ(shown, QStringList({"EndLaenge max. = 999"}));
    EXPECT_EQ(line.size(), 999);
    EXPECT_EQ(UnscrambleText(line), "abc");
    shown.clear();
    EXPECT_EQ(ScrambleText("abc", 999, [&](const QString& t) { shown << t; }).size(), 999);
    EXPECT_TRUE(shown.isEmpty());
}

TEST(Scrambler, DamagedLinesAreRecognised) {
    const QString good = ScrambleText("admin", 30);
    const QString bad[] = {
        QString(),
        QStringLiteral("AA"),
        QStringLiteral("ZZZ") + good.mid(3),                // filler count not digits
        QStringLiteral("JJJ") + good.mid(3),                // filler count larger than the line
        good.left(3) + QStringLiteral("abc") + good.mid(6), // body outside the pair range
        good.left(4),                                       // body cut short
    };
    for (const QString& line : bad) {
        QString text = QStringLiteral("unchanged");
        EXPECT_FALSE(TryUnscrambleText(line, text)) << line.toStdString();
        EXPECT_TRUE(text.isEmpty());
    }
    // An all-filler line is a valid empty text.
    QString text;
    EXPECT_TRUE(TryUnscrambleText(QStringLiteral("ABA") + QString(10, u'x'), text));
    EXPECT_TRUE(text.isEmpty());
}

// Lines of any content never crash the decoder.
TEST(Scrambler, ArbitraryLinesDoNotCrash) {
    QRandomGenerator rnd(7);
    for (int i = 0; i < 20000; ++i) {
        QString line;
        const int len = int(rnd.bounded(40));
        for (int k = 0; k < len; ++k)
            line += QChar(
                char16_t(rnd.bounded(2) ? rnd.bounded(0x20, 0x140) : rnd.bounded(0x41, 0x4B)));
        QString a;
        const bool ok = TryUnscrambleText(line, a);
        const QString b = UnscrambleText(line);
        EXPECT_TRUE(!ok || a == b);
    }
}
