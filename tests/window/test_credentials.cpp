// The credential file through a real window: read at FormShow, written at the close when
// the login was changed or loaded.
#include "settings_support.h"

#include "scrambler.h"
#include "text_codec.h"

#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>
#include <functional>

namespace {
struct WithLogin {
    TFormFixture fx{false};
    explicit WithLogin(const QByteArray& dat = QByteArray()) {
        if (!dat.isNull()) WriteRaw(fx.files->CredentialPath(), dat);
        fx.f().FormShow();
    }
    TForm1& f() { return fx.f(); }
    QString Path() const { return fx.files->CredentialPath(); }
};

QByteArray FileOf(const QString& name, const QString& password) {
    return QByteArray("\xEF\xBB\xBF") +
           (ScrambleText(name, 30) + "\r\n" + ScrambleText(password, 30) + "\r\n").toUtf8();
}

// The two lines of a file we wrote, after checking its layout.
QStringList CheckedLines(const QByteArray& bytes) {
    EXPECT_TRUE(HasUtf8Bom(bytes));
    EXPECT_TRUE(bytes.endsWith("\r\n"));
    const QString text = QString::fromUtf8(bytes.mid(3));
    QStringList lines = text.split(QStringLiteral("\r\n"));
    EXPECT_EQ(lines.size(), 3); // two lines and the empty rest after the last CR LF
    lines.removeLast();
    for (const QString& l : lines) {
        EXPECT_FALSE(l.contains(u'\r'));
        EXPECT_FALSE(l.contains(u'\n'));
    }
    return lines;
}

// Characters 0..255: printable Latin-1 most of the time, now and then any code.
QString RandomLogin(QRandomGenerator& rnd, int maxLen) {
    QString s;
    const int len = int(rnd.bounded(maxLen + 1));
    for (int i = 0; i < len; ++i)
        s += QChar(char16_t(rnd.bounded(4) ? rnd.bounded(0x20, 0x100) : rnd.bounded(1, 0x100)));
    return s;
}
} // namespace

TEST(Credentials, UntouchedLoginWritesNoFile) {
    WithLogin w;
    EXPECT_FALSE(w.f().LoginMod);
    ASSERT_TRUE(w.f().close());
    EXPECT_FALSE(QFile::exists(w.Path()));
    EXPECT_TRUE(w.fx.dialog->shown.empty());
}

TEST(Credentials, RoundTripOfLogins) {
    const std::pair<QString, QString> logins[] = {
        {"", ""},
        {"max@example.org", "s3cret!"},
        {QStringLiteral("Jürgen"), QStringLiteral("Straße")},
        {QStringLiteral("ü"), QStringLiteral("ß")},
        {"a", QString(25, u'x')},
    };
    for (const auto& [name, password] : logins) {
        SCOPED_TRACE(name.toStdString());
        QByteArray bytes;
        {
            WithLogin a;
            // Typed and edited away again still counts as a change.
            a.f().EName->SetText("x");
            a.f().EName->SetText(name);
            a.f().EPasswort->SetText(password);
            ASSERT_TRUE(a.f().close());
            bytes = ReadAll(a.Path());
            EXPECT_EQ(ModeOf(a.Path()), 0600u);
        }
        const QStringList lines = CheckedLines(bytes);
        ASSERT_EQ(lines.size(), 2);
        // Up to five characters the body always fits the 30.
        EXPECT_TRUE(name.size() > 5 || lines[0].size() == 30);
        EXPECT_TRUE(password.size() > 5 || lines[1].size() == 30);
        WithLogin b(bytes);
        EXPECT_EQ(b.f().EName->Text(), name);
        EXPECT_EQ(b.f().EPasswort->Text(), password);
        EXPECT_TRUE(b.fx.dialog->shown.empty());
    }
}

TEST(Credentials, RandomLoginsRoundTrip) {
    // The file path only; the scrambler's own tests cover many more texts.
    QRandomGenerator rnd(4711);
    for (int i = 0; i < 12; ++i) {
        const QString name = RandomLogin(rnd, 40);
        const QString password = RandomLogin(rnd, 25);
        QByteArray bytes;
        {
            WithLogin a;
            a.f().EName->SetText(name);
            a.f().EPasswort->SetText(password);
            ASSERT_TRUE(a.f().close());
            bytes = ReadAll(a.Path());
        }
        WithLogin b(bytes);
        ASSERT_EQ(b.f().EName->Text(), name) << "case " << i;
        ASSERT_EQ(b.f().EPasswort->Text(), password) << "case " << i;
    }
}

// A loaded login counts as changed: the next close writes the file again, freshly scrambled.
TEST(Credentials, LoadedLoginIsWrittenAgainWithNewContent) {
    const QByteArray first = FileOf("user", "pw");
    WithLogin w(first);
    EXPECT_TRUE(w.f().LoginMod);
    ASSERT_TRUE(w.f().close());
    const QByteArray second = ReadAll(w.Path());
    EXPECT_NE(second, first);
    const QStringList lines = CheckedLines(second);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(UnscrambleText(lines[0]), "user");
    EXPECT_EQ(UnscrambleText(lines[1]), "pw");
}

TEST(Credentials, ModeBecomes0600) {
    WithLogin w(FileOf("user", "pw"));
    ASSERT_EQ(::chmod(QFile::encodeName(w.Path()).constData(), 0644), 0);
    ASSERT_TRUE(w.f().close());
    EXPECT_EQ(ModeOf(w.Path()), 0600u);
}

// A file an 8-bit Windows program wrote: no byte-order mark, Latin-1 bytes, LF or CR only.
TEST(Credentials, FileWithoutBomReadsInTheCodePage) {
    // "A": decoy 5, m 2, n 1, b 010, group 140, tail 7 -> pairs 52 10 10 14 07; filler 22.
    QByteArray line = "ACC";
    for (int pair : {52, 10, 10, 14, 7})
        line += char(pair + scrambler::kPairOffset);
    line += QByteArray(22, char(scrambler::kFillerLow + 1));
    for (const char* eol : {"\r\n", "\n", "\r"}) {
        WithLogin w(line + eol + line + eol);
        EXPECT_EQ(w.f().EName->Text(), "A") << eol;
        EXPECT_EQ(w.f().EPasswort->Text(), "A") << eol;
        EXPECT_TRUE(w.fx.dialog->shown.empty());
    }
}

// Missing or damaged lines are reported once; a field whose line is bad stays empty and the
// other line is still used. The password never appears in the report.
TEST(Credentials, DamagedFilesAreReported) {
    const QString good = ScrambleText("secret", 30);
    struct TCase {
        QByteArray file;
        QString name, password, fault;
    };
    const QByteArray bom("\xEF\xBB\xBF");
    const TCase cases[] = {
        {QByteArray(""), "", "", "Zeile 1 fehlt"}, // empty, but present
        {bom, "", "", "Zeile 1 fehlt"},
        {bom + good.toUtf8() + "\r\n", "secret", "", "Zeile 2 fehlt"},
        {bom + "AB\r\n" + good.toUtf8() + "\r\n", "", "secret", "Zeile 1 ist beschädigt"},
        {bom + good.toUtf8() + "\r\n\r\n", "secret", "", "Zeile 2 ist beschädigt"},
        {bom + "garbage line that is long enough\r\nxyz\r\n", "", "", "Zeile 2 ist beschädigt"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.fault.toStdString());
        WithLogin w(c.file);
        EXPECT_EQ(w.f().EName->Text(), c.name);
        EXPECT_EQ(w.f().EPasswort->Text(), c.password);
        ASSERT_EQ(w.fx.dialog->shown.size(), 1u);
        EXPECT_TRUE(w.fx.dialog->shown[0].text.contains(c.fault))
            << w.fx.dialog->shown[0].text.toStdString();
        EXPECT_TRUE(w.fx.dialog->shown[0].text.contains(w.Path()));
        EXPECT_FALSE(w.fx.dialog->shown[0].text.contains("secret"));
    }
}

// A character the three-digit groups cannot always carry is refused, not stored wrongly.
TEST(Credentials, UncarriableCharacterKeepsTheOldFile) {
    const QByteArray old = FileOf("user", "pw");
    WithLogin w(old);
    w.f().EPasswort->SetText(QStringLiteral("pw€"));
    ASSERT_TRUE(w.f().close());
    EXPECT_EQ(ReadAll(w.Path()), old);
    ASSERT_EQ(w.fx.dialog->shown.size(), 1u);
    const QString text = w.fx.dialog->shown[0].text;
    EXPECT_TRUE(text.contains("Passwort"));
    EXPECT_TRUE(text.contains(QStringLiteral("das Zeichen „€“ (U+20AC)")));
    EXPECT_TRUE(text.contains(w.Path()));
    EXPECT_FALSE(text.contains(QStringLiteral("pw€")));
}

// Said while it is typed, when it can still be changed: the field turns pale red like a load
// the start checks refuse, and a tip below it names the characters. Nothing typed is dropped;
// taking the characters out clears mark and tip.
TEST(Credentials, AnUncarriableCharacterIsNamedWhileItIsTyped) {
    struct TCase {
        bool password;
        const char* typed;
        const char* named; // start of the tip; empty: nothing to say
    };
    const TCase cases[] = {
        {true, "pw€", "Das Zeichen „€“ (U+20AC) kann"},
        {false, "Œl€€x", "Die Zeichen „Œ“ (U+0152), „€“ (U+20AC) können"},
        {true, "Grüße ÿ½", ""}, // Latin-1 fits
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.typed);
        WithLogin w;
        TForm1& f = w.f();
        f.show();
        f.SetActivePage(f.TabSheet3);
        f.PageControl1Change();
        TEdit* edit = c.password ? f.EPasswort : f.EName;
        edit->setFocus();
        // One key event each, as a keyboard layout delivers characters beyond ASCII.
        for (const QChar ch : QString::fromUtf8(c.typed))
            QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(ch), Qt::NoModifier);
        EXPECT_EQ(edit->Text(), QString::fromUtf8(c.typed));
        if (!*c.named) {
            EXPECT_EQ(edit->Color(), clr::window());
            EXPECT_EQ(edit->toolTip(), QString());
            continue;
        }
        EXPECT_EQ(edit->Color(), clr::paleRed);
        EXPECT_TRUE(edit->toolTip().startsWith(QString::fromUtf8(c.named)))
            << edit->toolTip().toStdString();
        EXPECT_TRUE(QToolTip::isVisible());
        EXPECT_EQ(QToolTip::text(), edit->toolTip());

        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(edit, QStringLiteral("neu"));
        EXPECT_EQ(edit->Color(), clr::window());
        EXPECT_EQ(edit->toolTip(), QString());
        EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 2000)); // fades out
        ASSERT_TRUE(f.close());
        EXPECT_TRUE(w.fx.dialog->shown.empty()) << w.fx.dialog->Texts().join(u'|').toStdString();
    }
}

// A file that could not be read in full stays as it is at the close, although the good line
// was loaded (which marks the login as changed); a login the user typed replaces it.
TEST(Credentials, DamagedFileIsKeptUnlessANewLoginIsTyped) {
    const QByteArray bom("\xEF\xBB\xBF");
    const QByteArray good = ScrambleText("user", 30).toUtf8();
    struct TCase {
        const char* name;
        QByteArray file;
        std::function<void(TForm1&)> edit;
        bool kept;
    };
    const TCase cases[] = {
        {"line 2 damaged", bom + good + "\r\nxyz\r\n", {}, true},
        {"line 2 missing", bom + good + "\r\n", {}, true},
        {"line 1 damaged", bom + "AB\r\n" + good + "\r\n", {}, true},
        {"typed and typed back", bom + good + "\r\nxyz\r\n",
         [](TForm1& f) {
             f.EPasswort->SetText("x");
             f.EPasswort->SetText("");
         },
         true},
        {"new password typed", bom + good + "\r\nxyz\r\n",
         [](TForm1& f) { f.EPasswort->SetText("neu"); }, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        WithLogin w(c.file);
        ASSERT_EQ(w.fx.dialog->shown.size(), 1u); // the damage was reported at the start
        if (c.edit) c.edit(w.f());
        ASSERT_TRUE(w.f().close());
        EXPECT_EQ(w.fx.dialog->shown.size(), 1u);
        const QByteArray after = ReadAll(w.Path());
        if (c.kept) {
            EXPECT_EQ(after, c.file);
        } else {
            const QStringList lines = CheckedLines(after);
            ASSERT_EQ(lines.size(), 2);
            EXPECT_EQ(UnscrambleText(lines[0]), "user");
            EXPECT_EQ(UnscrambleText(lines[1]), "neu");
        }
    }
}

// A credential file that is a link stays one; its target gets the new content, private.
TEST(Credentials, LinkedFileStaysLinked) {
    QTemporaryDir elsewhere;
    const QString target = elsewhere.filePath("login.dat");
    WriteRaw(target, FileOf("user", "pw"));
    WithLogin w;
    ASSERT_TRUE(QFile::link(target, w.Path()));
    w.f().EPasswort->SetText("pw2");
    ASSERT_TRUE(w.f().close());
    EXPECT_TRUE(QFileInfo(w.Path()).isSymLink());
    const QStringList lines = CheckedLines(ReadAll(target));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(UnscrambleText(lines[1]), "pw2");
    EXPECT_EQ(ModeOf(target), 0600u);
}
