// The settings file through a real window: load at FormShow, save at the close.
#include "settings_support.h"

#include "ini_file.h"
#include "settings_keys.h"

#include <QRegularExpression>
#include <QStringEncoder>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {
bool Optional(const char* section) {
    for (const char* s : settings::kOptionalSections)
        if (QLatin1String(s) == QLatin1String(section)) return true;
    return false;
}

// "Section/Key" of every key of the table, in its order; the sections of options that are
// off only when asked for (a save writes them only when they are in use).
QStringList TableOrder(bool withOptional = false) {
    QStringList keys;
    for (const TSettingKey& k : settings::kKeys)
        if (withOptional || !Optional(k.section))
            keys << QStringLiteral("%1/%2").arg(k.section, k.key);
    return keys;
}
const QStringList kKeyOrder = TableOrder();

// "Section/Key" of every key line, in file order.
QStringList KeysInFile(const QString& path) {
    QStringList keys;
    QString section;
    for (const QString& line : QString::fromUtf8(ReadAll(path)).split(u'\n')) {
        if (line.startsWith(u'['))
            section = line.mid(1, line.indexOf(u']') - 1);
        else if (line.contains(u'='))
            keys << section + u'/' + line.left(line.indexOf(u'='));
    }
    return keys;
}

// A fixture whose settings file is written before the window is shown.
struct TLoaded {
    TFormFixture fx{false};
    explicit TLoaded(const QByteArray& ini) {
        if (!ini.isNull()) WriteRaw(fx.files->SettingsPath(), ini);
        fx.f().FormShow();
    }
    TForm1& f() { return fx.f(); }
};
} // namespace

TEST(SettingsFile, NoFileGivesTheDefaults) {
    TFormFixture fx(false);
    const QPoint before = fx.f().pos();
    fx.f().FormShow();
    TForm1& f = fx.f();
    EXPECT_EQ(f.CBSec->Text(), "30");
    EXPECT_EQ(f.CBCOMPort->Text(), "COM1");
    EXPECT_FALSE(f.CBReverse->isChecked());
    for (QCheckBox* c : {f.Relais1, f.Relais2, f.Relais3, f.Relais1u2})
        EXPECT_FALSE(c->isChecked()) << c->text().toStdString();
    for (TComboBox* c : {f.COMPin1, f.COMPin2, f.COMPin3}) {
        EXPECT_EQ(c->ItemIndex(), -1);
        EXPECT_FALSE(c->isEnabled());
    }
    EXPECT_EQ(f.Last1->Text(), "1000");
    EXPECT_EQ(f.Last2->Text(), "2000");
    EXPECT_EQ(f.Res1->Text(), "100");
    EXPECT_EQ(f.Res2->Text(), "100");
    EXPECT_EQ(f.Nachlauf->Text(), "0");
    EXPECT_TRUE(f.RBPowerfox->isChecked());
    EXPECT_FALSE(f.RBTasmota->isChecked());
    EXPECT_EQ(f.EBroker->Text(), "");
    EXPECT_EQ(f.ETopic->Text(), "");
    EXPECT_EQ(f.EPort->Text(), "1883");
    EXPECT_FALSE(f.EBroker->isEnabled());
    EXPECT_TRUE(f.EName->isEnabled());
    EXPECT_EQ(f.pos(), before);
    EXPECT_TRUE(fx.dialog->shown.empty());
    EXPECT_FALSE(QFile::exists(fx.files->SettingsPath()));
}

void SetChoices(TForm1& f) {
    f.move(123, 77);
    f.CBSec->SetItemIndex(5);
    f.CBCOMPort->SetItemIndex(2);
    f.CBReverse->setChecked(true);
    f.Relais1->setChecked(true);
    f.COMPin1->SetItemIndex(1);
    f.Last1->SetText("1500");
    f.Res1->SetItemIndex(3);
    f.Relais2->setChecked(true);
    f.COMPin2->SetItemIndex(0);
    f.Last2->SetText("12ab"); // a file may hold anything; it comes back as it was
    f.Res2->SetItemIndex(16);
    f.Relais1u2->setChecked(true);
    f.Relais3->setChecked(false);
    f.COMPin3->SetItemIndex(2); // kept while relay 3 is out of use
    f.Nachlauf->SetItemIndex(6);
    f.RBTasmota->setChecked(true);
    f.EBroker->SetText(QStringLiteral("broker.local"));
    f.EPort->SetText("8883");
    f.ETopic->SetText(QStringLiteral("tele/zähler/SENSOR"));
}

TEST(SettingsFile, SaveThenLoadRestoresEverything) {
    QByteArray saved;
    QStringList view;
    {
        TFormFixture a;
        SetChoices(a.f());
        view = SettingsView(a.f());
        ASSERT_TRUE(a.f().close());
        EXPECT_TRUE(a.dialog->shown.empty());
        saved = ReadAll(a.files->SettingsPath());
        EXPECT_EQ(KeysInFile(a.files->SettingsPath()), kKeyOrder);
    }
    EXPECT_TRUE(saved.contains("Top=77\nLeft=123\n")) << saved.toStdString();
    EXPECT_TRUE(saved.contains("Last2=12ab\n"));
    EXPECT_TRUE(saved.contains("COMPin3=2\n"));
    TLoaded b(saved);
    EXPECT_EQ(SettingsView(b.f()), view);
    EXPECT_EQ(b.f().pos(), QPoint(123, 77));
    EXPECT_TRUE(b.fx.dialog->shown.empty());
}

TEST(SettingsFile, DefaultsSavedAsTheyAre) {
    TFormFixture a;
    ASSERT_TRUE(a.f().close());
    const QString text = QString::fromUtf8(ReadAll(a.files->SettingsPath()));
    EXPECT_EQ(text.mid(text.indexOf("[Settings]")), QStringLiteral("[Settings]\n"
                                                                   "Interval=1\n"
                                                                   "Port=0\n"
                                                                   "Reverse=0\n"
                                                                   "Relais1=0\n"
                                                                   "COMPin1=-1\n"
                                                                   "Last1=1000\n"
                                                                   "Res1=7\n"
                                                                   "Relais2=0\n"
                                                                   "COMPin2=-1\n"
                                                                   "Last2=2000\n"
                                                                   "Res2=7\n"
                                                                   "Relais1u2=0\n"
                                                                   "Relais3=0\n"
                                                                   "COMPin3=-1\n"
                                                                   "TimeOut=0\n"
                                                                   "Tasmota=0\n"
                                                                   "Powerfox=1\n"
                                                                   "Broker=\n"
                                                                   "MQTTPort=1883\n"
                                                                   "Topic=\n"));
}

// Which source wins for the stored pair of Tasmota and Powerfox.
TEST(SettingsFile, SourceCombinations) {
    struct TCase {
        const char* keys;
        bool tasmota, powerfox;
    };
    const TCase cases[] = {
        {"Tasmota=1\nPowerfox=0\n", true, false},      {"Tasmota=1\n", false, true},
        {"Tasmota=1\nPowerfox=1\n", false, true},      {"Tasmota=0\nPowerfox=0\n", false, false},
        {"Tasmota=abc\nPowerfox=0x0\n", false, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.keys);
        TLoaded l(QByteArray("[Settings]\n") + c.keys);
        TForm1& f = l.f();
        EXPECT_EQ(f.RBTasmota->isChecked(), c.tasmota);
        EXPECT_EQ(f.RBPowerfox->isChecked(), c.powerfox);
        // Neither checked: no handler ran and the designed states stay (powerfox usable).
        const bool mqtt = c.tasmota;
        for (QWidget* w : {static_cast<QWidget*>(f.EBroker), static_cast<QWidget*>(f.EPort),
                           static_cast<QWidget*>(f.ETopic)})
            EXPECT_EQ(w->isEnabled(), mqtt);
        for (QWidget* w : {static_cast<QWidget*>(f.EName), static_cast<QWidget*>(f.EPasswort),
                           static_cast<QWidget*>(f.CBSec)})
            EXPECT_EQ(w->isEnabled(), !mqtt);
        EXPECT_EQ(f.LBroker->FontColor(), mqtt ? clr::windowText() : clr::silver);
        EXPECT_EQ(f.LName->FontColor(), mqtt ? clr::silver : clr::windowText());
        EXPECT_EQ(f.Label3->FontColor(), clr::silver);
    }
}

TEST(SettingsFile, ValueForms) {
    struct TCase {
        const char* line;
        const char* interval; // text of CBSec after the load
    };
    const TCase cases[] = {
        {"Interval=0x2", "45"},  {"Interval=abc", "30"}, {"Interval=", "30"},
        {"interval = 7", "120"}, {"Interval=8", ""},     {"Interval=-1", ""},
        {"Interval=0X0", "15"},
    };
    for (const TCase& c : cases) {
        TLoaded l(QByteArray("[SETTINGS]\r\n") + c.line + "\r\n");
        EXPECT_EQ(l.f().CBSec->Text(), QString::fromLatin1(c.interval)) << c.line;
    }
    TLoaded l("[Settings]\nCOMPin1=-1\nCOMPin2=1\nPort=12\nRelais1=1\nRelais3=2\nTimeOut=0x6\n");
    TForm1& f = l.f();
    EXPECT_EQ(f.COMPin1->ItemIndex(), -1);
    EXPECT_EQ(f.COMPin1->Text(), "");
    EXPECT_TRUE(f.COMPin1->isEnabled());
    EXPECT_EQ(f.COMPin2->Text(), "DTR");
    EXPECT_EQ(f.CBCOMPort->Text(), "");
    EXPECT_TRUE(f.Relais3->isChecked());
    EXPECT_TRUE(f.Nachlauf->isEnabled());
    EXPECT_EQ(f.Nachlauf->Text(), "60");
}

TEST(SettingsFile, CombinedRelaysNeedBoth) {
    TLoaded both("[Settings]\nRelais1=1\nRelais2=1\n");
    EXPECT_TRUE(both.f().Relais1u2->isEnabled());
    for (const char* one : {"Relais1=1\n", "Relais2=1\nRelais1u2=1\n"}) {
        TLoaded l(QByteArray("[Settings]\n") + one);
        EXPECT_FALSE(l.f().Relais1u2->isEnabled()) << one;
    }
}

TEST(SettingsFile, WindowPositionMovesTheWindow) {
    TLoaded l("[Window]\nTop=0x40\nLeft=-20\n");
    EXPECT_EQ(l.f().pos(), QPoint(-20, 64));
}

// A settings file as a Windows program leaves it: byte-order mark absent, CR LF, umlauts
// in the 8-bit code page.
TEST(SettingsFile, WindowsFileLoads) {
    TLoaded l("[Window]\r\nTop=10\r\nLeft=20\r\n[Settings]\r\nRBTasmota=1\r\nTasmota=1\r\n"
              "Powerfox=0\r\nBroker=Z\xE4hler-M\xFCnchen\r\nTopic=tele/Stra\xDF"
              "e/\x80\r\n"
              "MQTTPort=1883\r\n");
    EXPECT_EQ(l.f().EBroker->Text(), QStringLiteral("Zähler-München"));
    EXPECT_EQ(l.f().ETopic->Text(), QStringLiteral("tele/Straße/€"));
    EXPECT_TRUE(l.f().RBTasmota->isChecked());
    ASSERT_TRUE(l.f().close());
    // Our rewrite is UTF-8 and keeps the CR LF line ends and the unknown key.
    const QByteArray out = ReadAll(l.fx.files->SettingsPath());
    EXPECT_TRUE(out.contains(QStringLiteral("Broker=Zähler-München\r\n").toUtf8()));
    EXPECT_TRUE(out.contains("RBTasmota=1\r\n"));
}

TEST(SettingsFile, SaveKeepsUnknownKeysAndSections) {
    TLoaded l("; Ventaro\n[Ports]\nCOM3=/dev/serial/by-id/usb-relay\n\n"
              "[Settings]\nPort=2\nMyNote=hello\n\n[Window]\nLeft=5\n\n[Extra]\na=b\n");
    ASSERT_TRUE(l.f().close());
    const QString path = l.fx.files->SettingsPath();
    const TIniFile ini(path);
    EXPECT_EQ(ini.ReadString("Ports", "COM3", ""), "/dev/serial/by-id/usb-relay");
    EXPECT_EQ(ini.ReadString("Settings", "MyNote", ""), "hello");
    EXPECT_EQ(ini.ReadString("Extra", "a", ""), "b");
    EXPECT_EQ(ini.ReadInteger("Settings", "Port", -1), 2);
    // Keys keep their lines in file order, ours the file lacked follow at the end of their
    // section in the order of the table; the sections keep their places ([Settings] before
    // [Window] in this file), and an opt-in section the file did not have stays away.
    QStringList missingSettings = kKeyOrder.filter("Settings/");
    missingSettings.removeAll("Settings/Port");
    const QStringList keys = KeysInFile(path);
    EXPECT_EQ(keys, QStringList({"Ports/COM3", "Settings/Port", "Settings/MyNote"}) +
                        missingSettings + QStringList({"Window/Left", "Window/Top", "Extra/a"}));
    EXPECT_TRUE(QString::fromUtf8(ReadAll(path)).startsWith("; Ventaro\n[Ports]\n"));
}

// A save that fails keeps the old file, is reported with the file's name, and the window
// still closes; the credential file is then left alone.
TEST(SettingsFile, FailedSaveKeepsOldFileAndStillCloses) {
    const QByteArray old = "[Settings]\nInterval=3\n";
    TLoaded l(old);
    l.f().EName->SetText("user"); // the credential file would be written at this close
    l.f().Last1->SetText(QString(200, u'7'));
    struct rlimit lim {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &lim), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = lim;
    small.rlim_cur = 100;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool closed = l.f().close();
    ::setrlimit(RLIMIT_FSIZE, &lim);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_TRUE(closed);
    EXPECT_FALSE(l.f().isVisible());
    EXPECT_EQ(ReadAll(l.fx.files->SettingsPath()), old);
    ASSERT_EQ(l.fx.dialog->shown.size(), 1u);
    EXPECT_TRUE(l.fx.dialog->shown[0].text.contains(l.fx.files->SettingsPath()));
    // German throughout; the system's own reason only in parentheses at the end.
    EXPECT_TRUE(l.fx.dialog->shown[0].text.contains(
        QRegularExpression(QStringLiteral(": Die Datei lässt sich nicht schreiben \\([^)]+\\)$"))))
        << l.fx.dialog->shown[0].text.toStdString();
    EXPECT_EQ(l.fx.dialog->shown[0].caption, "Ventaro");
    EXPECT_FALSE(QFile::exists(l.fx.files->CredentialPath()));
}

TEST(SettingsFile, UnwritableLocationIsReported) {
    struct Nowhere : TTempFiles {
        QString SettingsPath() const override { return dir.filePath("missing/ventaro.ini"); }
    };
    TFormFixture fx(true, nullptr, std::make_shared<Nowhere>());
    EXPECT_TRUE(fx.f().close());
    ASSERT_EQ(fx.dialog->shown.size(), 1u);
    EXPECT_TRUE(fx.dialog->shown[0].text.contains("missing/ventaro.ini"));
}

TEST(SettingsFile, LineBreakInATextStopsTheSave) {
    const QByteArray old = "[Settings]\nTopic=old\n";
    TLoaded l(old);
    l.f().ETopic->SetText(QStringLiteral("a\nb"));
    if (!l.f().ETopic->Text().contains(u'\n')) GTEST_SKIP() << "the edit drops line breaks itself";
    EXPECT_TRUE(l.f().close());
    EXPECT_EQ(ReadAll(l.fx.files->SettingsPath()), old);
    ASSERT_EQ(l.fx.dialog->shown.size(), 1u);
    EXPECT_TRUE(l.fx.dialog->shown[0].text.contains("Topic"));
}

// Every key of the table at a value other than its default: each reaches its place at the
// load, and the save writes the file back as it was (the table's order, one section each).
TEST(SettingsFile, EveryKeyOfTheTableRoundTrips) {
    QByteArray file;
    QString section;
    for (const TSettingKey& k : settings::kKeys) {
        if (section != k.section) {
            section = k.section;
            file += (file.isEmpty() ? "[" : "\n[") + section.toUtf8() + "]\n";
        }
        QByteArray value;
        switch (k.kind) {
        case TSettingKind::Integer:
            value = k.def.present ? "40" : QByteArray::number(k.def.number == 2 ? 1 : 2);
            break;
        case TSettingKind::Boolean:
            value = k.def.number ? "0" : "1";
            break;
        case TSettingKind::Text:
            value = QByteArray("4711") + k.key;
            break;
        }
        // An installation id that is not 32 hex digits is replaced at the start.
        if (QByteArrayView(k.key) == "Id") value = "4711abcd4711abcd4711abcd4711abcd";
        file += QByteArray(k.key) + '=' + value + '\n';
    }
    TLoaded l(file);
    const TIniFile ini = TIniFile::FromBytes(file);
    for (const TSettingKey& k : settings::kKeys) {
        SCOPED_TRACE(k.key);
        const TSettingValue v = SettingValue(l.f().Core(), k);
        if (k.kind == TSettingKind::Text)
            EXPECT_EQ(v.text, ini.ReadString(k.section, k.key, "?"));
        else
            EXPECT_EQ(v.number, ini.ReadInteger(k.section, k.key, -99));
    }
    ASSERT_TRUE(l.f().close());
    EXPECT_EQ(ReadAll(l.fx.files->SettingsPath()), file);
    EXPECT_TRUE(l.fx.dialog->shown.empty());
}

// The kind of each key fits its place, so that load and save agree on the value's form.
TEST(SettingsFile, TableKindsFitTheirPlaces) {
    for (const TSettingKey& k : settings::kKeys) {
        SCOPED_TRACE(k.key);
        const TInput* input = std::get_if<TInput>(&k.place);
        const TInputKind kind = input ? InputInfo(*input).kind : TInputKind::Slider;
        const bool edit =
            kind == TInputKind::Text || std::holds_alternative<QString TController::*>(k.place);
        const bool button = kind == TInputKind::Check || kind == TInputKind::Radio ||
                            std::holds_alternative<bool TController::*>(k.place);
        EXPECT_EQ(k.kind == TSettingKind::Text, edit);
        EXPECT_EQ(k.kind == TSettingKind::Boolean, button);
        EXPECT_EQ(k.def.present, std::holds_alternative<TWindowEdge>(k.place));
    }
}

// One line that is not UTF-8 (here a Windows umlaut in a comment) leaves the UTF-8 of the
// other lines as it is: nothing is encoded twice at the close.
TEST(SettingsFile, OneStrayByteDoesNotChangeTheOtherLines) {
    TLoaded l("; Z\xE4hler im Keller\n[Settings]\nBroker=g\xC3\xBCod\nTopic=Stra\xDF"
              "e\n");
    EXPECT_EQ(l.f().EBroker->Text(), QStringLiteral("güod"));
    EXPECT_EQ(l.f().ETopic->Text(), QStringLiteral("Straße"));
    ASSERT_TRUE(l.f().close());
    const QString out = QString::fromUtf8(ReadAll(l.fx.files->SettingsPath()));
    EXPECT_TRUE(out.startsWith(QStringLiteral("; Zähler im Keller\n"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("Broker=güod\n")));
    EXPECT_TRUE(out.contains(QStringLiteral("Topic=Straße\n")));
}

TEST(SettingsFile, Utf16FileLoads) {
    QStringEncoder enc(QStringConverter::Utf16LE, QStringEncoder::Flag::WriteBom);
    const QByteArray bytes = enc(QStringLiteral("[Settings]\r\nInterval=3\r\nBroker=Zähler\r\n"));
    TLoaded l(bytes);
    EXPECT_EQ(l.f().CBSec->Text(), "60");
    EXPECT_EQ(l.f().EBroker->Text(), QStringLiteral("Zähler"));
    EXPECT_TRUE(l.fx.dialog->shown.empty());
    ASSERT_TRUE(l.f().close());
    const QByteArray out = ReadAll(l.fx.files->SettingsPath());
    ASSERT_TRUE(out.startsWith("\xFF\xFE"));
    // The file's keys keep their lines, the others follow; line ends stay CR LF.
    const QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(out.constData() + 2),
                                            (out.size() - 2) / 2);
    EXPECT_TRUE(text.startsWith(QStringLiteral("[Settings]\r\nInterval=3\r\nBroker=Zähler\r\n")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\r\nMQTTPort=1883\r\n"))) << text.toStdString();
}

// A FIFO at either file name is reported and treated as unreadable: the start goes on, and
// the close leaves it in place.
TEST(SettingsFile, FifoAtEitherNameIsReported) {
    struct TCase {
        const char* name;
        bool settings;
    };
    for (const TCase& c : {TCase{"settings", true}, {"credentials", false}}) {
        SCOPED_TRACE(c.name);
        TFormFixture fx(false);
        const QString fifo = c.settings ? fx.files->SettingsPath() : fx.files->CredentialPath();
        ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        fx.f().FormShow();
        ASSERT_EQ(fx.dialog->shown.size(), 1u);
        EXPECT_TRUE(fx.dialog->shown[0].text.contains(fifo));
        EXPECT_TRUE(fx.dialog->shown[0].text.contains(QStringLiteral("Keine gewöhnliche Datei")));
        EXPECT_EQ(fx.f().CBSec->Text(), "30");
        fx.f().EName->SetText("user"); // a login to save at the close
        ASSERT_TRUE(fx.f().close());
        EXPECT_EQ(fx.dialog->shown.size(), 2u); // the failed save of that file
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(fifo).constData(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
    }
}

// A settings file that is a link to a file elsewhere (a dotfiles folder) keeps its link.
TEST(SettingsFile, LinkedFileStaysLinked) {
    TFormFixture fx(false);
    QTemporaryDir elsewhere;
    const QString target = elsewhere.filePath("my-ventaro.ini");
    WriteRaw(target, "[Settings]\nInterval=4\n");
    ASSERT_TRUE(QFile::link(target, fx.files->SettingsPath()));
    fx.f().FormShow();
    EXPECT_EQ(fx.f().CBSec->Text(), "75");
    fx.f().CBSec->SetItemIndex(5);
    ASSERT_TRUE(fx.f().close());
    EXPECT_TRUE(QFileInfo(fx.files->SettingsPath()).isSymLink());
    EXPECT_TRUE(ReadAll(target).contains("Interval=5\n"));
}

// A file that seeds another (beside the program, when only the user's folder can be
// written) is read, and the save goes to the other place with everything it held.
TEST(SettingsFile, SeedFileIsReadAndTheSaveGoesToTheUsersCopy) {
    struct Seeded : TTempFiles {
        QString SettingsSource() const override { return dir.filePath("beside.ini"); }
    };
    auto files = std::make_shared<Seeded>();
    const QByteArray seed = "[Ports]\nCOM2=ttyACM0\n[Settings]\nInterval=6\n";
    WriteRaw(files->SettingsSource(), seed);
    TFormFixture fx(true, nullptr, files);
    EXPECT_EQ(fx.f().CBSec->Text(), "105");
    ASSERT_TRUE(fx.f().close());
    EXPECT_TRUE(fx.dialog->shown.empty());
    EXPECT_EQ(ReadAll(files->SettingsSource()), seed);
    const TIniFile saved(files->SettingsPath());
    EXPECT_EQ(saved.ReadString("Ports", "COM2", ""), "ttyACM0");
    EXPECT_EQ(saved.ReadInteger("Settings", "Interval", -1), 6);
}

// 200,000 repeated keys load with the first of each and close to one line per key.
TEST(SettingsFile, ManyRepeatedKeys) {
    QByteArray file = "[Window]\n";
    for (int i = 0; i < 200000; ++i)
        file += "Top=" + QByteArray::number(10 + i % 7) + '\n';
    file += "[Settings]\nInterval=2\n";
    TLoaded l(file);
    EXPECT_EQ(l.f().y(), 10);
    EXPECT_EQ(l.f().CBSec->Text(), "45");
    ASSERT_TRUE(l.f().close());
    EXPECT_EQ(KeysInFile(l.fx.files->SettingsPath()), kKeyOrder);
    EXPECT_TRUE(ReadAll(l.fx.files->SettingsPath()).startsWith("[Window]\nTop=10\n"));
}

// Keys that belong to no control (as opt-in sections add them) keep their value in a plain
// field of the window: read at the load and written back as read, beside unknown keys.
TEST(SettingsFile, KeysOfPlainFieldsGoThroughTheSameTable) {
    using enum TSettingKind;
    const TSettingKey keys[] = {
        {"Plain", "Topic", Text, &TController::Daten, "none"},
        {"Plain", "Every", Integer, &TController::Zaehler, 60},
        {"Plain", "On", Boolean, &TController::Correction, false},
    };
    TFormFixture fx(false);
    TForm1& f = fx.f();
    struct TCase {
        QByteArray file;
        QString topic;
        int every;
        bool on;
        QByteArray saved;
    };
    const TCase cases[] = {
        {"", "none", 60, false, "[Plain]\nTopic=none\nEvery=60\nOn=0\n"},
        {"[Plain]\nOn=1\nEvery=0x10\nTopic= a/b \nMine=x\n", "a/b", 16, true,
         "[Plain]\nOn=1\nEvery=16\nTopic=a/b\nMine=x\n"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        TIniFile ini = TIniFile::FromBytes(c.file);
        ApplySettings(f.Core(), ini, keys);
        EXPECT_EQ(f.Daten, c.topic);
        EXPECT_EQ(f.Zaehler, c.every);
        EXPECT_EQ(f.Correction, c.on);
        EXPECT_EQ(StoreSettings(f.Core(), ini, keys), nullptr);
        EXPECT_EQ(ini.Text().toUtf8(), c.saved);
    }
}

namespace {
namespace {
// Each comment line of the text with the key of the next key line below it ("" when none).
QList<std::pair<QString, QString>> CommentsAndTheirKeys(const QString& text) {
    QList<std::pair<QString, QString>> out;
    QStringList pending;
    for (const QString& line : text.split(u'\n')) {
        const QString t = line.trimmed();
        if (t.startsWith(u';') || t.startsWith(u'#')) {
            pending << t;
        } else if (t.startsWith(u'[')) {
            for (const QString& c : pending)
                out.append({c, t});
            pending.clear();
        } else if (t.contains(u'=')) {
            for (const QString& c : pending)
                out.append({c, t.left(t.indexOf(u'='))});
            pending.clear();
        }
    }
    for (const QString& c : pending)
        out.append({c, QString()});
    return out;
}
} // namespace

// A file annotated as the user guide shows it: each comment stays above the key it explains,
// in ordinary and opt-in sections, also when the program changed values and a second save
// follows.
TEST(SettingsFile, CommentsStayAboveTheirKeys) {
    const QByteArray file = "; Ventaro, set up by hand\n"
                            "[Settings]\n"
                            "; the adapter\n"
                            "Port=0\n"
                            "\n"
                            "; relay 1: heat pump\n"
                            "Relais1=1\n"
                            "; its load in W\n"
                            "Last1=1500\n"
                            "; the broker of the reader\n"
                            "Broker=192.168.1.10\n"
                            "\n"
                            "; section of the window\n"
                            "[Window]\n"
                            "# where it opens\n"
                            "Left=40\n"
                            "\n"
                            "[Protect]\n"
                            "; relay 1 stays on at least 5 minutes\n"
                            "MinOn1=300\n"
                            "; a reading older than 60 s counts as failed\n"
                            "MaxReadingAge=60\n"
                            "\n"
                            "[Publish]\n"
                            "; to Home Assistant\n"
                            "Enabled=0\n"
                            "; the broker of Home Assistant\n"
                            "Broker=ha.local\n"
                            "\n"
                            "; readers that send Power_curr\n"
                            "[Tasmota]\n"
                            "; the key as the reader sends it\n"
                            "Key=Power_curr\n";
    QByteArray saved;
    QStringList inFile;
    {
        TLoaded l(file);
        l.f().Last1->SetText("1800");
        l.f().PublishId = "0123456789abcdef0123456789abcdef";
        ASSERT_TRUE(l.f().close());
        saved = ReadAll(l.fx.files->SettingsPath());
        inFile = KeysInFile(l.fx.files->SettingsPath());
    }
    const QString text = QString::fromUtf8(saved);
    EXPECT_EQ(CommentsAndTheirKeys(text), CommentsAndTheirKeys(QString::fromUtf8(file)))
        << text.toStdString();
    EXPECT_TRUE(text.contains("; its load in W\nLast1=1800\n")) << text.toStdString();
    // The keys of the file keep their order; the new ones end their sections.
    EXPECT_EQ(inFile.mid(0, 4), QStringList({"Settings/Port", "Settings/Relais1", "Settings/Last1",
                                             "Settings/Broker"}));
    EXPECT_EQ(inFile.filter("Protect/"), QStringList({"Protect/MinOn1", "Protect/MaxReadingAge"}));
    EXPECT_EQ(inFile.filter("Publish/"),
              QStringList({"Publish/Enabled", "Publish/Broker", "Publish/Id"}));
    EXPECT_EQ(inFile.filter("Window/"), QStringList({"Window/Left", "Window/Top"}));
    // The blank line between two sections stays where it was.
    EXPECT_TRUE(text.contains("Id=0123456789abcdef0123456789abcdef\n\n; readers that send"))
        << text.toStdString();
    // Read back and saved again: nothing moves.
    TLoaded again(saved);
    ASSERT_TRUE(again.f().close());
    EXPECT_EQ(ReadAll(again.fx.files->SettingsPath()), saved);
}

// An opt-in section gets back the keys it held and those the program set, never the rest of
// the table at its defaults.
TEST(SettingsFile, OptionalSectionsAreWrittenOnlyWhenInUse) {
    struct TCase {
        const char* file;
        void (*set)(TForm1&);
        QStringList written; // keys of opt-in sections, in file order
    };
    const auto nothing = [](TForm1&) {};
    const TCase cases[] = {
        {"[Settings]\nPort=2\n", nothing, {}}, // without them: as before
        {"[Settings]\nPort=2\n[Publish]\nEnabled=0\n", nothing, {"Publish/Enabled"}},
        {"[Settings]\nPort=2\n[Log]\nFile=1\n", nothing, {"Log/File"}},
        {"[Tasmota]\nKey=Power_curr\n[Settings]\nPort=2\n", nothing, {"Tasmota/Key"}},
        // Values the program set: written, the table's other keys are not.
        {"[Publish]\nEnabled=0\n",
         [](TForm1& f) {
             f.PublishId = "0123456789abcdef0123456789abcdef";
             f.Core().PublishedId = f.PublishId;
         },
         {"Publish/Enabled", "Publish/Id", "Publish/PublishedId"}},
        {"[Settings]\nPort=2\n",
         [](TForm1& f) { f.Core().OutputRelay3 = "shelly"; },
         {"Outputs/Relay3"}},
        // A key at its default that the file held stays.
        {"[Outputs]\nRelay1=line\nBroker=\n", nothing, {"Outputs/Relay1", "Outputs/Broker"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.file);
        TLoaded l(c.file);
        c.set(l.f());
        ASSERT_TRUE(l.f().close());
        QStringList written;
        for (const QString& key : KeysInFile(l.fx.files->SettingsPath()))
            if (Optional(key.section(u'/', 0, 0).toLatin1().constData())) written << key;
        EXPECT_EQ(written, c.written);
        EXPECT_TRUE(l.fx.dialog->shown.empty());
    }
}

TEST(SettingsFile, PublishAndLogSettingsLoad) {
    TLoaded l("[Publish]\nEnabled=0\nBroker=ha.local\nPort=1884\nTopic=house/ventaro\n"
              "Discovery=0\nInterval=15\nId=abc123\n[Log]\nFile=1\n");
    TForm1& f = l.f();
    EXPECT_FALSE(f.PublishEnabled);
    EXPECT_EQ(f.PublishBroker, "ha.local");
    EXPECT_EQ(f.PublishPort, 1884);
    EXPECT_EQ(f.PublishTopic, "house/ventaro");
    EXPECT_FALSE(f.PublishDiscovery);
    EXPECT_EQ(f.PublishInterval, 15);
    EXPECT_EQ(f.PublishId, "abc123");
    EXPECT_TRUE(f.LogFile);
}
} // namespace

// A relay on a device: its line box shows "WLAN" and stays disabled, ticking the relay on and
// off again leaves it so, its test button works without the port, and its line is saved as it
// was.
TEST(SettingsFile, RelayOnADeviceShowsWlanAndKeepsItsLine) {
    TLoaded l("[Settings]\nRelais2=1\nCOMPin2=1\n[Outputs]\nRelay2=shelly\n"
              "Relay2Host=127.0.0.1:1\n");
    TForm1& f = l.f();
    f.show();
    EXPECT_EQ(f.COMPin2->placeholderText(), "WLAN");
    EXPECT_EQ(f.COMPin2->currentIndex(), -1);
    EXPECT_FALSE(f.COMPin2->isEnabled());
    f.Relais2->click();
    f.Relais2->click();
    EXPECT_TRUE(f.Relais2->isChecked());
    EXPECT_FALSE(f.COMPin2->isEnabled());
    EXPECT_TRUE(f.Test2Btn->isEnabled());
    EXPECT_TRUE(f.COMPin1->placeholderText().isEmpty());
    ASSERT_TRUE(f.close());
    EXPECT_TRUE(ReadAll(l.fx.files->SettingsPath()).contains("COMPin2=1\n"));
}
