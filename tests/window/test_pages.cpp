// The settings and data-source tabs driven with real key events on the offscreen platform.
#include "settings_support.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QTest>
#include <functional>
#include <vector>

namespace {
struct Pages : ::testing::Test {
    TFormFixture fx;
    TForm1& f = fx.f();
    void SetUp() override {
        f.show();
        f.SetActivePage(f.TabSheet2);
    }
    // A space key on a focused check box or radio button is the user's click.
    static void Click(QAbstractButton* b) { QTest::keyClick(b, Qt::Key_Space); }
    // Typed characters beyond ASCII, one key event each, as a keyboard layout delivers them.
    static void Type(QWidget* w, const QString& text) {
        for (const QChar c : text)
            QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
};
} // namespace

TEST_F(Pages, LoadFieldsTakeDigitsAndBackspaceOnly) {
    Click(f.Relais1);
    ASSERT_TRUE(f.Last1->isEnabled());
    f.Last1->clear();
    QTest::keyClicks(f.Last1, "12a3");
    EXPECT_EQ(f.Last1->Text(), "123");
    QTest::keyClicks(f.Last1, "-+ .,x");
    Type(f.Last1, QStringLiteral("ü€٣"));
    EXPECT_EQ(f.Last1->Text(), "123");
    Type(f.EName, QStringLiteral("ü€")); // the same events reach an unfiltered edit
    EXPECT_EQ(f.EName->Text(), QStringLiteral("ü€"));
    QTest::keyClick(f.Last1, Qt::Key_Backspace);
    EXPECT_EQ(f.Last1->Text(), "12");
    // The same filter serves relay 2's field.
    Click(f.Relais2);
    f.Last2->clear();
    QTest::keyClicks(f.Last2, "9z0");
    EXPECT_EQ(f.Last2->Text(), "90");
}

TEST_F(Pages, DisabledLoadFieldTakesNoKeys) {
    ASSERT_FALSE(f.Relais1->isChecked());
    QTest::keyClicks(f.Last1, "55");
    EXPECT_EQ(f.Last1->Text(), "1000");
}

TEST_F(Pages, BrokerPortTakesDigitsOnly) {
    f.SetActivePage(f.TabSheet3);
    Click(f.RBTasmota);
    ASSERT_TRUE(f.EPort->isEnabled());
    QTest::keyClicks(f.EPort, "a:");
    Type(f.EPort, QStringLiteral("€ÿ"));
    EXPECT_EQ(f.EPort->Text(), "1883");
    QTest::keyClick(f.EPort, Qt::Key_Backspace);
    QTest::keyClicks(f.EPort, "4x");
    EXPECT_EQ(f.EPort->Text(), "1884");
}

TEST_F(Pages, RelayFieldsFollowTheirCheckBoxes) {
    auto fieldsEnabled = [](std::initializer_list<QWidget*> ws) {
        bool all = true, any = false;
        for (QWidget* w : ws) {
            all = all && w->isEnabled();
            any = any || w->isEnabled();
        }
        return all ? 1 : any ? -1 : 0;
    };
    EXPECT_EQ(fieldsEnabled({f.COMPin1, f.Last1, f.Res1}), 0);
    Click(f.Relais1);
    EXPECT_EQ(fieldsEnabled({f.COMPin1, f.Last1, f.Res1}), 1);
    EXPECT_FALSE(f.Relais1u2->isEnabled());
    Click(f.Relais2);
    EXPECT_EQ(fieldsEnabled({f.COMPin2, f.Last2, f.Res2}), 1);
    EXPECT_TRUE(f.Relais1u2->isEnabled());
    Click(f.Relais1u2);
    EXPECT_TRUE(f.Relais1u2->isChecked());
    EXPECT_NE(f.Last1u2->Caption(), "---");
    // Taking relay 1 out of use ends the combined operation and its sums.
    Click(f.Relais1);
    EXPECT_EQ(fieldsEnabled({f.COMPin1, f.Last1, f.Res1}), 0);
    EXPECT_FALSE(f.Relais1u2->isEnabled());
    EXPECT_FALSE(f.Relais1u2->isChecked());
    EXPECT_EQ(f.Last1u2->Caption(), "---");
    EXPECT_EQ(f.Res1u2->Caption(), "---");
    // Relay 2 alone does not enable it either.
    Click(f.Relais2);
    Click(f.Relais2);
    EXPECT_FALSE(f.Relais1u2->isEnabled());
    // Relay 3: fields follow, the choices stay while disabled.
    Click(f.Relais3);
    EXPECT_EQ(fieldsEnabled({f.COMPin3, f.Nachlauf}), 1);
    f.COMPin3->SetItemIndex(1);
    f.Nachlauf->SetItemIndex(4);
    Click(f.Relais3);
    EXPECT_EQ(fieldsEnabled({f.COMPin3, f.Nachlauf}), 0);
    EXPECT_EQ(f.COMPin3->Text(), "DTR");
    EXPECT_EQ(f.Nachlauf->Text(), "20");
}

TEST_F(Pages, ReserveChangeUpdatesTheSums) {
    Click(f.Relais1);
    Click(f.Relais2);
    Click(f.Relais1u2);
    const int before = f.Res1u2->Caption().toInt();
    ASSERT_EQ(f.Res2->Text(), "100");
    QTest::keyClick(f.Res2, Qt::Key_Down); // the user's choice of the next item
    ASSERT_EQ(f.Res2->Text(), "150");
    EXPECT_EQ(f.Res1u2->Caption().toInt(), before + 50);
    f.Last1->clear();
    QTest::keyClicks(f.Last1, "700");
    EXPECT_EQ(f.Last1u2->Caption(), "2700");
}

TEST_F(Pages, SourceButtonsExcludeEachOther) {
    f.SetActivePage(f.TabSheet3);
    const QStringList designed = SettingsView(f);
    Click(f.RBTasmota);
    EXPECT_TRUE(f.RBTasmota->isChecked());
    EXPECT_FALSE(f.RBPowerfox->isChecked());
    for (QWidget* w : {static_cast<QWidget*>(f.EBroker), static_cast<QWidget*>(f.EPort),
                       static_cast<QWidget*>(f.ETopic)})
        EXPECT_TRUE(w->isEnabled());
    for (QWidget* w : {static_cast<QWidget*>(f.EName), static_cast<QWidget*>(f.EPasswort),
                       static_cast<QWidget*>(f.CBSec)})
        EXPECT_FALSE(w->isEnabled());
    for (TLabel* l : {f.LBroker, f.LPort, f.LTopic})
        EXPECT_EQ(l->FontColor(), clr::windowText());
    for (TLabel* l : {f.LName, f.LPasswort, f.LSec1, f.LSec2})
        EXPECT_EQ(l->FontColor(), clr::silver);
    EXPECT_EQ(f.Label3->FontColor(), clr::silver);
    Click(f.RBPowerfox);
    EXPECT_TRUE(f.RBPowerfox->isChecked());
    EXPECT_FALSE(f.RBTasmota->isChecked());
    EXPECT_EQ(f.LBroker->FontColor(), clr::silver);
    EXPECT_EQ(f.LName->FontColor(), clr::windowText());
    // Back to powerfox is the designed state except for the captions that were never set.
    QStringList now = SettingsView(f);
    EXPECT_EQ(now, designed);
}

// Typing into a load field and choosing an output line clear a failed start check's marks.
TEST_F(Pages, EditsClearTheStartCheckMarks) {
    Click(f.Relais1);
    Click(f.Relais2);
    f.Last2->SetColor(clr::paleRed);
    for (TLabel* l : {f.LCOMPin1, f.LCOMPin2, f.LCOMPin3})
        l->SetFontColor(clr::lightRed);
    QTest::keyClicks(f.Last1, "5");
    EXPECT_EQ(f.Last1->Color(), clr::window());
    EXPECT_EQ(f.Last2->Color(), clr::window());
    EXPECT_EQ(f.LCOMPin1->FontColor(), clr::lightRed); // only a choice of a line clears these
    QTest::keyClick(f.COMPin2, Qt::Key_Down);
    ASSERT_EQ(f.COMPin2->Text(), "RTS");
    for (TLabel* l : {f.LCOMPin1, f.LCOMPin2, f.LCOMPin3})
        EXPECT_EQ(l->FontColor(), clr::gray);
}

TEST_F(Pages, TypingALoginMarksItChanged) {
    f.SetActivePage(f.TabSheet3);
    EXPECT_FALSE(f.LoginMod);
    QTest::keyClicks(f.EName, "ab");
    QTest::keyClick(f.EName, Qt::Key_Backspace);
    QTest::keyClick(f.EName, Qt::Key_Backspace);
    EXPECT_EQ(f.EName->Text(), "");
    EXPECT_TRUE(f.LoginMod);
    // Edited back to empty still writes the file, with two 30-character lines.
    ASSERT_TRUE(f.close());
    const QByteArray dat = ReadAll(fx.files->CredentialPath());
    const QStringList lines = QString::fromUtf8(dat.mid(3)).split("\r\n");
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0].size(), 30);
    EXPECT_EQ(lines[1].size(), 30);
}

TEST_F(Pages, PasswordFieldIsMaskedAndLimited) {
    f.SetActivePage(f.TabSheet3);
    QTest::keyClicks(f.EPasswort, QString(30, u'k'));
    EXPECT_EQ(f.EPasswort->Text(), QString(25, u'k'));
    EXPECT_TRUE(f.LoginMod);
    EXPECT_EQ(f.EPasswort->echoMode(), QLineEdit::Password);
}

// A data source button that is already chosen stays chosen when clicked again, by mouse or
// by Space; the choice reaches the file as it is.
TEST_F(Pages, ChosenSourceStaysChosenWhenClickedAgain) {
    f.SetActivePage(f.TabSheet3);
    using Press = std::function<void(QAbstractButton*)>;
    const std::pair<const char*, Press> ways[] = {
        {"mouse", [](QAbstractButton* b) { QTest::mouseClick(b, Qt::LeftButton); }},
        {"space", [](QAbstractButton* b) { QTest::keyClick(b, Qt::Key_Space); }},
    };
    for (const auto& [how, press] : ways) {
        SCOPED_TRACE(how);
        press(f.RBTasmota); // unchecked: this chooses Tasmota, so the press does reach it
        ASSERT_TRUE(f.RBTasmota->isChecked());
        ASSERT_FALSE(f.RBPowerfox->isChecked());
        press(f.RBTasmota);
        EXPECT_TRUE(f.RBTasmota->isChecked());
        EXPECT_FALSE(f.RBPowerfox->isChecked());
        EXPECT_TRUE(f.EBroker->isEnabled());
        press(f.RBPowerfox);
        ASSERT_TRUE(f.RBPowerfox->isChecked());
        press(f.RBPowerfox);
        EXPECT_TRUE(f.RBPowerfox->isChecked());
        EXPECT_FALSE(f.RBTasmota->isChecked());
        EXPECT_TRUE(f.EName->isEnabled());
        EXPECT_FALSE(f.EBroker->isEnabled());
    }
    ASSERT_TRUE(f.close());
    const QByteArray ini = ReadAll(fx.files->SettingsPath());
    EXPECT_TRUE(ini.contains("Tasmota=0\nPowerfox=1\n")) << ini.toStdString();
}

namespace {
struct Key {
    Key(Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier, const char* t = "")
        : key(k), mods(m), text(QString::fromLatin1(t)) {}
    Qt::Key key;
    Qt::KeyboardModifiers mods;
    QString text; // what the platform sends along, as X11 does
};

// The editing keys of every text field, in the digits-only fields.
struct EditCase {
    const char* name;
    std::vector<Key> keys;
    const char* result;
};

const EditCase kEditCases[] = {
    {"Delete (U+007F) after Home", {{Qt::Key_Home}, {Qt::Key_Delete, {}, "\x7f"}}, "234"},
    {"Delete without text", {{Qt::Key_Home}, {Qt::Key_Delete}}, "234"},
    {"Backspace at the end", {{Qt::Key_End}, {Qt::Key_Backspace, {}, "\b"}}, "123"},
    {"Left, then a digit", {{Qt::Key_End}, {Qt::Key_Left}, {Qt::Key_9, {}, "9"}}, "12394"},
    {"Right from Home, then Delete",
     {{Qt::Key_Home}, {Qt::Key_Right}, {Qt::Key_Delete, {}, "\x7f"}},
     "134"},
    {"Shift+Home selects, a digit replaces",
     {{Qt::Key_End}, {Qt::Key_Home, Qt::ShiftModifier}, {Qt::Key_5, {}, "5"}},
     "5"},
    {"Shift+Left selects, Delete removes",
     {{Qt::Key_End}, {Qt::Key_Left, Qt::ShiftModifier}, {Qt::Key_Delete, {}, "\x7f"}},
     "123"},
    {"Ctrl+A, Delete",
     {{Qt::Key_A, Qt::ControlModifier, "\x01"}, {Qt::Key_Delete, {}, "\x7f"}},
     ""},
    {"Undo with Ctrl+Z",
     {{Qt::Key_End}, {Qt::Key_7, {}, "7"}, {Qt::Key_Z, Qt::ControlModifier, "\x1a"}},
     "1234"},
    {"letters still dropped",
     {{Qt::Key_End}, {Qt::Key_X, {}, "x"}, {Qt::Key_Minus, {}, "-"}},
     "1234"},
};
} // namespace

TEST_F(Pages, EditingKeysWorkInTheDigitFields) {
    Click(f.Relais1);
    Click(f.Relais2);
    f.RBTasmota->setChecked(true);
    for (const auto& [field, e] :
         {std::pair{"Last1", f.Last1}, {"Last2", f.Last2}, {"EPort", f.EPort}}) {
        ASSERT_TRUE(e->isEnabled());
        for (const EditCase& c : kEditCases) {
            SCOPED_TRACE(std::string(field) + ": " + c.name);
            e->SetText("1234");
            e->setFocus();
            for (const Key& k : c.keys)
                QTest::sendKeyEvent(QTest::Click, e, k.key, k.text, k.mods);
            EXPECT_EQ(e->Text(), QString::fromLatin1(c.result));
        }
    }
}

// Dead keys and input methods hand over their result as committed text: the filter holds for
// it as for typed characters, and a plain edit still takes it.
TEST_F(Pages, ComposedTextIsFilteredToo) {
    Click(f.Relais1);
    f.RBTasmota->setChecked(true);
    struct TCase {
        QString preedit, commit;
        const char* digitsResult; // after "12"
    };
    const TCase cases[] = {
        {QStringLiteral("´"), QStringLiteral("é"), "12"}, // ´ then e
        {QString(), QStringLiteral("e\u0301"), "12"},     // e with a combining accent
        {QString(), QStringLiteral("3é4"), "1234"},
        {QString(), QStringLiteral("٣"), "12"}, // a digit of another script
        {QString(), QStringLiteral("56"), "1256"},
    };
    auto send = [](QWidget* w, const TCase& c) {
        if (!c.preedit.isEmpty()) {
            QInputMethodEvent compose(c.preedit, {});
            QApplication::sendEvent(w, &compose);
        }
        QInputMethodEvent commit;
        commit.setCommitString(c.commit);
        QApplication::sendEvent(w, &commit);
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.commit.toStdString());
        for (TEdit* e : {f.Last1, f.EPort}) {
            e->SetText("12");
            e->setCursorPosition(2);
            send(e, c);
            EXPECT_EQ(e->Text(), QString::fromLatin1(c.digitsResult));
        }
        f.EBroker->SetText("12");
        f.EBroker->setCursorPosition(2);
        send(f.EBroker, c);
        EXPECT_EQ(f.EBroker->Text(), "12" + c.commit);
    }
    // The same character as one key event (a layout that composes before Qt sees it).
    Type(f.Last1, QStringLiteral("é"));
    EXPECT_EQ(f.Last1->Text(), "1256");
}
