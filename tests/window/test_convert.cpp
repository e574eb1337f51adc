/*
 * Checks StrToInt and StrToIntDef over the 32-bit range: leading blanks and one sign pass, while
 * empty text, trailing blanks, decimals, hex and out-of-range values throw EConvertError (its
 * message quotes the text) and make StrToIntDef return its default.
 */
#include "convert.h"

#include <gtest/gtest.h>

TEST(StrToInt, AcceptsBlanksSignAndDigits) {
    // The lowest int is written as -2147483647 - 1 because the literal 2147483648 does not fit an
    // int.
    const struct {
        const char* text;
        int value;
    } cases[] = {{"0", 0},
                 {"-850", -850},
                 {"+12", 12},
                 {"  42", 42},
                 {"2147483647", 2147483647},
                 {"-2147483648", -2147483647 - 1}};
    for (const auto& c : cases)
        EXPECT_EQ(StrToInt(QString::fromLatin1(c.text)), c.value) << c.text;
}

TEST(StrToInt, RejectsWhatIsNotAWholeNumber) {
    for (const char* text : {"", " ", "-", "512.5", "12a", "42 ", "0x10", "2147483648",
                             "-2147483649", "99999999999999999999"}) {
        EXPECT_THROW(StrToInt(QString::fromLatin1(text)), EConvertError) << text;
        EXPECT_EQ(StrToIntDef(QString::fromLatin1(text), 7), 7) << text;
    }
}

TEST(StrToInt, ReportNamesTheText) {
    try {
        StrToInt(QStringLiteral("abc"));
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("'abc'")));
    }
}
