// The settings file through a real window: load at FormShow, save at the close.
#include "settings_support.h"

#include "ini_file.h"

#include <QRegularExpression>
#include <csignal>
#include <sys/resource.h>

namespace {
const QStringList kKeyOrder = {
    "Window/Top",        "Window/Left",        "Settings/Interval", "Settings/Port",
    "Settings/Reverse",  "Settings/Relais1",   "Settings/COMPin1",  "Settings/Last1",
    "Settings/Res1",     "Settings/Relais2",   "Settings/COMPin2",  "Settings/Last2",
    "Settings/Res2",     "Settings/Relais1u2", "Settings/Relais3",  "Settings/COMPin3",
    "Settings/TimeOut",  "Settings/Tasmota",   "Settings/Powerfox", "Settings/Broker",
    "Settings/MQTTPort", "Settings/Topic",
};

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
struct Loaded {
    FormFixture fx{false};
    explicit Loaded(const QByteArray& ini) {
        if (!ini.isNull()) WriteRaw(fx.files->SettingsPath(), ini);
        fx.f().FormShow();
    }
    TForm1& f() { return fx.f(); }
};
} // namespace

TEST(SettingsFile, NoFileGivesTheDefaults) {
    FormFixture fx(false);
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
        FormFixture a;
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
    Loaded b(saved);
    EXPECT_EQ(SettingsView(b.f()), view);
    EXPECT_EQ(b.f().pos(), QPoint(123, 77));
    EXPECT_TRUE(b.fx.dialog->shown.empty());
}

TEST(SettingsFile, DefaultsSavedAsTheyAre) {
    FormFixture a;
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
    struct Case {
        const char* keys;
        bool tasmota, powerfox;
    };
    const Case cases[] = {
        {"Tasmota=1\nPowerfox=0\n", true, false},      {"Tasmota=1\n", false, true},
        {"Tasmota=1\nPowerfox=1\n", false, true},      {"Tasmota=0\nPowerfox=0\n", false, false},
        {"Tasmota=abc\nPowerfox=0x0\n", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        Loaded l(QByteArray("[Settings]\n") + c.keys);
        TForm1& f = l.f();
        EXPECT_EQ(f.RBTasmota->isChecked(), c.tasmota);
        EXPECT_EQ(f.RBPowerfox->isChecked(), c.powerfox);
        // Neither checked: no handler ran and the designed states stay (powerfox usable).
        const bool mqtt = c.tasmota;
        for (QWidget* w : {(QWidget*)f.EBroker, (QWidget*)f.EPort, (QWidget*)f.ETopic})
            EXPECT_EQ(w->isEnabled(), mqtt);
        for (QWidget* w : {(QWidget*)f.EName, (QWidget*)f.EPasswort, (QWidget*)f.CBSec})
            EXPECT_EQ(w->isEnabled(), !mqtt);
        EXPECT_EQ(f.LBroker->FontColor(), mqtt ? clr::windowText() : clr::silver);
        EXPECT_EQ(f.LName->FontColor(), mqtt ? clr::silver : clr::windowText());
        EXPECT_EQ(f.Label3->FontColor(), clr::silver);
    }
}

TEST(SettingsFile, ValueForms) {
    struct Case {
        const char* line;
        const char* interval; // text of CBSec after the load
    };
    const Case cases[] = {
        {"Interval=0x2", "45"},  {"Interval=abc", "30"}, {"Interval=", "30"},
        {"interval = 7", "120"}, {"Interval=8", ""},     {"Interval=-1", ""},
        {"Interval=0X0", "15"},
    };
    for (const Case& c : cases) {
        Loaded l(QByteArray("[SETTINGS]\r\n") + c.line + "\r\n");
        EXPECT_EQ(l.f().CBSec->Text(), QString::fromLatin1(c.interval)) << c.line;
    }
    Loaded l("[Settings]\nCOMPin1=-1\nCOMPin2=1\nPort=12\nRelais1=1\nRelais3=2\nTimeOut=0x6\n");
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
    Loaded both("[Settings]\nRelais1=1\nRelais2=1\n");
    EXPECT_TRUE(both.f().Relais1u2->isEnabled());
    for (const char* one : {"Relais1=1\n", "Relais2=1\nRelais1u2=1\n"}) {
        Loaded l(QByteArray("[Settings]\n") + one);
        EXPECT_FALSE(l.f().Relais1u2->isEnabled()) << one;
    }
}

TEST(SettingsFile, WindowPositionMovesTheWindow) {
    Loaded l("[Window]\nTop=0x40\nLeft=-20\n");
    EXPECT_EQ(l.f().pos(), QPoint(-20, 64));
}

// A settings file as a Windows program leaves it: byte-order mark absent, CR LF, umlauts
// in the 8-bit code page.
TEST(SettingsFile, WindowsFileLoads) {
    Loaded l("[Window]\r\nTop=10\r\nLeft=20\r\n[Settings]\r\nRBTasmota=1\r\nTasmota=1\r\n"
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
    Loaded l("; Ventaro\n[Ports]\nCOM3=/dev/serial/by-id/usb-relay\n\n"
             "[Settings]\nPort=2\nMyNote=hello\n\n[Window]\nLeft=5\n\n[Extra]\na=b\n");
    ASSERT_TRUE(l.f().close());
    const QString path = l.fx.files->SettingsPath();
    const TIniFile ini(path);
    EXPECT_EQ(ini.ReadString("Ports", "COM3", ""), "/dev/serial/by-id/usb-relay");
    EXPECT_EQ(ini.ReadString("Settings", "MyNote", ""), "hello");
    EXPECT_EQ(ini.ReadString("Extra", "a", ""), "b");
    EXPECT_EQ(ini.ReadInteger("Settings", "Port", -1), 2);
    // Our keys follow the unknown ones of their section, in the order of the table; the
    // sections keep their places ([Settings] before [Window] in this file).
    const QStringList keys = KeysInFile(path);
    EXPECT_EQ(keys, QStringList({"Ports/COM3", "Settings/MyNote"}) + kKeyOrder.mid(2) +
                        kKeyOrder.mid(0, 2) + QStringList({"Extra/a"}));
    EXPECT_TRUE(QString::fromUtf8(ReadAll(path)).startsWith("; Ventaro\n[Ports]\n"));
}

// A save that fails keeps the old file, is reported with the file's name, and the window
// still closes; the credential file is then left alone.
TEST(SettingsFile, FailedSaveKeepsOldFileAndStillCloses) {
    const QByteArray old = "[Settings]\nInterval=3\n";
    Loaded l(old);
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
    EXPECT_EQ(l.fx.dialog->shown[0].caption, "Ventaro");
    EXPECT_FALSE(QFile::exists(l.fx.files->CredentialPath()));
}

TEST(SettingsFile, UnwritableLocationIsReported) {
    struct Nowhere : TempFiles {
        QString SettingsPath() const override { return dir.filePath("missing/ventaro.ini"); }
    };
    auto files = std::make_shared<Nowhere>();
    auto dialog = std::make_shared<FakeDialog>();
    TFormServices s;
    s.serial = std::make_shared<FakeSerialLines>();
    s.http = std::make_shared<FakeHttp>();
    s.dialog = dialog;
    s.files = files;
    s.processEvents = [] {};
    s.openUrl = [](const QString&) {};
    FillRealServices(s);
    TForm1 f(s);
    f.FormShow();
    EXPECT_TRUE(f.close());
    ASSERT_EQ(dialog->shown.size(), 1u);
    EXPECT_TRUE(dialog->shown[0].text.contains("missing/ventaro.ini"));
}

TEST(SettingsFile, LineBreakInATextStopsTheSave) {
    const QByteArray old = "[Settings]\nTopic=old\n";
    Loaded l(old);
    l.f().ETopic->SetText(QStringLiteral("a\nb"));
    if (!l.f().ETopic->Text().contains(u'\n')) GTEST_SKIP() << "the edit drops line breaks itself";
    EXPECT_TRUE(l.f().close());
    EXPECT_EQ(ReadAll(l.fx.files->SettingsPath()), old);
    ASSERT_EQ(l.fx.dialog->shown.size(), 1u);
    EXPECT_TRUE(l.fx.dialog->shown[0].text.contains("Topic"));
}
