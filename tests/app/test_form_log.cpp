// What the window reports to the log and the service manager, recorded in process; the log
// line format; the headless message box; the --config folder; the command line.
#include "command_line.h"
#include "fakes.h"
#include "qstring_print.h"
#include "unattended.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <cstddef>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Keeps each logged line in order, without its priority; Matching returns the lines that begin
// with a prefix.
class TRecordingLog : public ILog {
  public:
    QStringList lines;
    void Write(TLogPriority, const QString& line) override { lines << line; }
    QStringList Matching(const QString& start) const {
        QStringList r;
        for (const QString& l : lines)
            if (l.startsWith(start)) r << l;
        return r;
    }
};

// Records each notification as the text sd_notify would send, so a test can compare whole
// sequences.
class TRecordingManager : public IServiceManager {
  public:
    QStringList sent;
    void Ready() override { sent << "READY=1"; }
    void Status(const QString& s) override { sent << "STATUS=" + s; }
    void Watchdog() override { sent << "WATCHDOG=1"; }
    void Stopping() override { sent << "STOPPING=1"; }
};

// A window with the fakes, a recording log and a recording service manager; relay 1 takes
// 1000 W + 100 W on RTS, relay 2 2000 W + 100 W on DTR.
class FormLog : public ::testing::Test {
  protected:
    std::shared_ptr<TFakeSerialLines> serial = std::make_shared<TFakeSerialLines>();
    std::shared_ptr<TFakeDialog> dialog = std::make_shared<TFakeDialog>();
    std::shared_ptr<TFakeHttp> http = std::make_shared<TFakeHttp>();
    std::shared_ptr<TTempFiles> files = std::make_shared<TTempFiles>();
    std::shared_ptr<TRecordingLog> log = std::make_shared<TRecordingLog>();
    std::shared_ptr<TRecordingManager> manager = std::make_shared<TRecordingManager>();
    std::unique_ptr<TForm1> form;

    // processEvents and openUrl do nothing, so no event loop or browser runs during a test.
    void SetUp() override {
        TFormServices s;
        s.serial = serial;
        s.dialog = dialog;
        s.http = http;
        s.files = files;
        s.processEvents = [] {};
        s.openUrl = [](const QString&, const std::function<void()>&) {};
        s.log = log;
        s.serviceManager = manager;
        UseDefaultConfig(s);
        FillRealServices(s);
        form = std::make_unique<TForm1>(s);
        form->FormShow();
        TForm1& f = *form;
        f.Relais1->setChecked(true);
        f.Relais2->setChecked(true);
        // The pin indexes put relay 1 on index 0 and relay 2 on index 1, matching the fixture's
        // RTS and DTR.
        f.COMPin1->SetItemIndex(0);
        f.COMPin2->SetItemIndex(1);
        f.Last1->SetText("1000");
        f.Last2->SetText("2000");
        // The reserve is chosen by its text "100", so the fixture does not depend on the list's
        // order.
        f.Res1->SetItemIndex(f.Res1->findText("100"));
        f.Res2->SetItemIndex(f.Res2->findText("100"));
    }
    // One evaluation of a reading, as the cycle runs it.
    void Evaluate(const QString& reading, bool valid = true) {
        // Sets the reading and its validity, then runs net, gross and switch in the order the
        // cycle uses.
        form->Daten = reading;
        form->DataIO = valid;
        form->DoNWattClick();
        form->DoBWattClick();
        form->DoSwitchClick();
    }
};

TEST_F(FormLog, RelaysAreLoggedWithTheirReason) {
    // The first click starts automatic operation; the rest of the test depends on it, hence
    // ASSERT.
    form->PauseBtnClick();
    ASSERT_TRUE(form->AutoRun);
    // Drops the start messages so each step checks only its own lines.
    log->lines.clear();

    // A reading of -1500 is a 1500 W surplus, and 1500 >= 1000 + 100 switches relay 1 on.
    Evaluate("-1500");
    EXPECT_EQ(log->Matching("relay"),
              QStringList{"relay 1 on: reading -1500 W, net surplus 1500 W, gross surplus 1500 W, "
                          "compared 1500 W >= threshold 1100 W (relay 1: load 1000 W + reserve "
                          "100 W)"});
    log->lines.clear();

    // 1400 W net plus relay 1's 1000 W: 2400 W gross reach relay 2, which takes over. Both
    // lines give the values the evaluation compared, before any correction.
    Evaluate("-1400");
    EXPECT_EQ(log->Matching("relay"),
              (QStringList{"relay 1 off: reading -1400 W, net surplus 1400 W, gross surplus "
                           "2400 W, compared 2400 W >= threshold 2100 W (relay 2: load 2000 W + "
                           "reserve 100 W), relay 2 takes over",
                           "relay 2 on: reading -1400 W, net surplus 1400 W, gross surplus "
                           "2400 W, compared 2400 W >= threshold 2100 W (relay 2: load 2000 W + "
                           "reserve 100 W)"}))
        << log->lines.join('\n').toStdString();
    log->lines.clear();

    // An invalid reading switches relay 2 off and names the failure once.
    Evaluate(QString(), false);
    EXPECT_EQ(log->Matching("relay"), QStringList{"relay 2 off: no reading"});
    EXPECT_EQ(log->Matching("reading failed"),
              QStringList{"reading failed: the powerfox request did not succeed"});
    log->lines.clear();

    Evaluate(QString(), false); // said once, not at every cycle
    EXPECT_TRUE(log->Matching("reading failed").isEmpty());
    // With no relay on, 1200 W of surplus clears relay 1's 1100 W threshold, so relay 1 comes on
    // again.
    Evaluate("-1200");
    EXPECT_EQ(log->Matching("readings arrive again").size(), 1);
    log->lines.clear();

    // The second click stops automatic operation and switches relay 1 off, with the stop as its
    // reason.
    form->PauseBtnClick();
    EXPECT_EQ(log->Matching("automatic operation"), QStringList{"automatic operation stopped"});
    EXPECT_EQ(log->Matching("relay"), QStringList{"relay 1 off: automatic operation stopped"});
    log->lines.clear();

    // A relay switched from its button gives "by hand" as its reason.
    form->K2BtnClick();
    EXPECT_EQ(log->Matching("relay"), QStringList{"relay 2 on: by hand"});
}

TEST_F(FormLog, StartStatusCycleAndCloseReachTheServiceManager) {
    // A successful start sends READY=1.
    form->PauseBtnClick();
    EXPECT_EQ(log->Matching("automatic operation started").size(), 1);
    EXPECT_TRUE(manager->sent.contains("READY=1"));
    manager->sent.clear();

    // A powerfox cycle: the status line changes twice, the watchdog is fed once.
    http->body = R"({"Watt":300,"x":1})";
    form->Zaehler = 100;
    form->LookUpTimer();
    // The watchdog is fed before the two status changes of the fetch.
    EXPECT_EQ(manager->sent, (QStringList{"WATCHDOG=1", "STATUS=Daten werden abgeholt...",
                                          "STATUS=Daten empfangen"}));
    EXPECT_TRUE(log->lines.contains("status: Daten empfangen"));
    // The same status again is no change.
    const qsizetype before = log->lines.size();
    // Setting the caption it already shows adds no log line.
    form->LStatus->SetCaption("Daten empfangen");
    EXPECT_EQ(log->lines.size(), before);

    manager->sent.clear();
    // Closing sends only STOPPING=1 and saves the settings to the temp files' path.
    form->close();
    EXPECT_EQ(manager->sent, QStringList{"STOPPING=1"});
    EXPECT_EQ(log->Matching("settings saved to " + files->SettingsPath()).size(), 1);
}

TEST_F(FormLog, FailedStartIsLogged) {
    // With no relay enabled the start checks fail, so AutoRun stays false and READY=1 is never
    // sent.
    form->Relais1->setChecked(false);
    form->Relais2->setChecked(false);
    form->PauseBtnClick();
    EXPECT_FALSE(form->AutoRun);
    EXPECT_TRUE(log->lines.contains("automatic operation not started: the start checks failed"));
    EXPECT_FALSE(manager->sent.contains("READY=1"));
}

// Without a log nothing is hooked: the MQTT client keeps the window's handlers only.
TEST(FormWithoutLog, HooksNothing) {
    TFormServices s;
    s.serial = std::make_shared<TFakeSerialLines>();
    s.dialog = std::make_shared<TFakeDialog>();
    s.http = std::make_shared<TFakeHttp>();
    s.files = std::make_shared<TTempFiles>();
    UseDefaultConfig(s);
    FillRealServices(s);
    TForm1 f(s);
    // Without s.log, OnMon stays unset.
    EXPECT_FALSE(f.TTClient->OnMon);
}

TEST(StreamLog, JournalPrefixOrIsoTime) {
    // JOURNAL_STREAM is built as "device:inode" of the pipe's write end, so only that descriptor
    // matches.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    struct stat st {};
    ASSERT_EQ(::fstat(fds[1], &st), 0);
    qputenv("JOURNAL_STREAM", QByteArray::number(qulonglong(st.st_dev)) + ':' +
                                  QByteArray::number(qulonglong(st.st_ino)));
    EXPECT_TRUE(TStreamLog::IsJournalStream(fds[1]));
    EXPECT_FALSE(TStreamLog::IsJournalStream(fds[0] == 0 ? 1 : 0));
    // Three fields do not parse as device and inode.
    qputenv("JOURNAL_STREAM", "1:2:3");
    EXPECT_FALSE(TStreamLog::IsJournalStream(fds[1]));
    qunsetenv("JOURNAL_STREAM");
    EXPECT_FALSE(TStreamLog::IsJournalStream(fds[1]));
    ::close(fds[0]);
    ::close(fds[1]);

    // With the journal flag, a line starts with "<N>": 4 for a warning, 6 for info. The message's
    // newline becomes a space.
    const TStreamLog journal(stderr, true);
    EXPECT_EQ(journal.Format(TLogPriority::Warning, "message: a\nb"), "<4>message: a b");
    EXPECT_EQ(journal.Format(TLogPriority::Info, "status: x"), "<6>status: x");
    // Without it, the first space-separated field is an ISO time with milliseconds, within 5
    // seconds of now.
    const TStreamLog plain(stderr, false);
    const QString line = plain.Format(TLogPriority::Error, "x");
    const QDateTime t = QDateTime::fromString(line.section(u' ', 0, 0), Qt::ISODateWithMs);
    EXPECT_TRUE(t.isValid()) << line.toStdString();
    EXPECT_LT(std::abs(t.secsTo(QDateTime::currentDateTime())), 5);
    EXPECT_TRUE(line.endsWith(" x"));
}

// Whatever a line holds, it reaches the journal as one record: control characters escaped,
// the line's text bounded in bytes. The program's own line breaks still become spaces.
TEST(StreamLog, EscapesAndBoundsEachLine) {
    const TStreamLog journal(stderr, true);
    struct TCase {
        const char* name;
        QString line;
        QString written;
    };
    // 397 x and the three-byte mark "…" fill 400 bytes of text after the three-byte "<6>".
    const QString x397(397, u'x');
    const TCase cases[] = {
        {"NUL and a priority", QString::fromUtf8("a\0<0>b", 6), R"(<6>a\x00<0>b)"},
        {"ESC and BEL", "\x1b[2J\x1b]0;t\x07", R"(<6>\x1b[2J\x1b]0;t\x07)"},
        {"DEL and C1", QStringLiteral("a\u007f\u009b1m"), R"(<6>a\x7f\u009b1m)"},
        {"line breaks of a message", "a\r\nb\tc\n", "<6>a b c"},
        // 399 bytes and an escape of 4 would pass 400: cut before the escape, not inside it.
        {"cut before an escape", QString(399, u'x') + QChar(u'\0'), "<6>" + x397 + "…"},
        {"3 MiB", QString(3 << 20, u'x'), "<6>" + x397 + "…"},
        // Two bytes each: 198 of them and the mark.
        {"3 MiB of umlauts", QString(3 << 20, u'ä'), "<6>" + QString(198, u'ä') + "…"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString line = journal.Format(TLogPriority::Info, c.line);
        EXPECT_EQ(line, c.written);
        // The bound adds the "<6>" prefix's 3 bytes to the text's limit.
        EXPECT_LE(line.toUtf8().size(), 3 + kLogLineBytes);
    }
}

// An outside text keeps its first 120 characters, escapes counted as they are written.
TEST(StreamLog, OutsideTextIsEscapedAndCut) {
    struct TCase {
        const char* name;
        QString text;
        QString inserted;
    };
    // Escapes count at their written length: 30 escapes of 4 characters fill the 120. In the last
    // case, 119 characters plus a two-unit pair would pass 120, so the pair is dropped whole.
    const TCase cases[] = {
        {"short", "-1500", "-1500"},
        {"120 characters", QString(120, u'7'), QString(120, u'7')},
        {"121 characters", QString(121, u'7'), QString(120, u'7') + "…"},
        {"3 MiB", QString(3 << 20, u'7'), QString(120, u'7') + "…"},
        // Kept as escapes, so that a later simplification cannot hide them.
        {"CR, LF and tab", "1\r2\n3\t4", R"(1\x0d2\x0a3\x094)"},
        {"NEL", QStringLiteral("1\u00852"), R"(1\u00852)"},
        {"escapes fill the 120", QString(40, QChar(u'\0')), QString(R"(\x00)").repeated(30) + "…"},
        {"no half of a pair", QString(119, u'7') + QStringLiteral("😀"), QString(119, u'7') + "…"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OutsideText(c.text), c.inserted);
    }
}

TEST(LoggedDialog, LogsTheTextAndAnswersWithTheDefaultButton) {
    auto log = std::make_shared<TRecordingLog>();
    TLoggedDialog d(log);
    // The caption is not logged; the recorder also drops the Error priority.
    EXPECT_EQ(d.MessageDlgNearCursor("Bitte zuerst COM-Pin zuweisen!", "Ventaro",
                                     TMsgDlgType::mtError, mbOK),
              mrOk);
    EXPECT_EQ(log->lines, QStringList{"message: Bitte zuerst COM-Pin zuweisen!"});
    EXPECT_EQ(TLoggedDialog::DefaultResult(mbYes | mbNo), mrYes);
    EXPECT_EQ(TLoggedDialog::DefaultResult(mbOK | mbCancel), mrOk);
    EXPECT_EQ(TLoggedDialog::DefaultResult(mbRetry | mbCancel), mrCancel);
}

TEST(LoggedSerialLines, OpeningClosingAndAFailureOnce) {
    auto lines = std::make_shared<TFakeSerialLines>();
    auto log = std::make_shared<TRecordingLog>();
    TLoggedSerialLines l(lines, log);
    lines->failOpen = true;
    // Two failed opens in a row log a single line.
    EXPECT_LT(l.OpenPort("COM2"), 0);
    EXPECT_LT(l.OpenPort("COM2"), 0);
    lines->failOpen = false;
    // A successful open clears the failing state, so a later failure would be logged again.
    const int h = l.OpenPort("COM2");
    ASSERT_GE(h, 0);
    l.SetLine(h, TSerialLine::DTR, true);
    l.ClosePort(h);
    EXPECT_EQ(log->lines, (QStringList{"port COM2 could not be opened", "port COM2 opened",
                                       "port COM2 closed"}));
    EXPECT_EQ(lines->events.size(), 1u);
}

TEST(FolderLocation, MadePrivateWhenMissing) {
    QTemporaryDir dir;
    const QString folder = dir.filePath("a/b");
    // Both a and b are missing here; Prepare still succeeds.
    EXPECT_TRUE(TFolderLocation::Prepare(folder).isEmpty());
    // Masking with 0x7777 keeps the permission flags; only the owner and user bits, i.e. mode
    // 0700, are expected.
    EXPECT_EQ(QFile::permissions(folder) & 0x7777,
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                  QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
    const TFolderLocation l(folder);
    EXPECT_EQ(l.SettingsPath(), folder + "/ventaro.ini");
    EXPECT_EQ(l.CredentialPath(), folder + "/ventaro.dat");
    // An empty folder gives a message, not an empty result.
    EXPECT_FALSE(TFolderLocation::Prepare("").isEmpty());
}

// The help points to the guide's section on relays on smart plugs, and the guide has it.
TEST(CommandLine, HelpPointsToTheSmartPlugSection) {
    TCommandLine cl;
    QString out, err;
    // --help finishes with status 0.
    ASSERT_EQ(cl.Parse({"ventaro", "--help"}, out, err), 0);
    const QString section = QStringLiteral("Relays on smart plugs");
    EXPECT_TRUE(out.contains("\"" + section + "\"") && out.contains("README.md"))
        << out.toStdString();
    QFile readme(QStringLiteral(VENTARO_README));
    ASSERT_TRUE(readme.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(readme.readAll()).split(u'\n');
    EXPECT_TRUE(lines.contains("## " + section));
    // The quick start links to it.
    const qsizetype start = lines.indexOf(QStringLiteral("## Quick start"));
    ASSERT_GE(start, 0);
    bool linked = false;
    // The search stops at the next "## " heading, so the link must lie inside the quick start
    // section.
    for (qsizetype i = start + 1; i < lines.size() && !lines[i].startsWith("## "); ++i)
        linked = linked || lines[i].contains("(#relays-on-smart-plugs)");
    EXPECT_TRUE(linked);
}

TEST(CommandLine, OptionsAndTheirEffects) {
    struct TCase {
        QStringList args;
        int status;
        bool start, headless, log;
        QString config;
    };
    // Status -1 means the parse succeeded and the program goes on, 2 means refused and 0 means
    // help shown. --headless also sets start and log, Qt's -platform and -style are passed over,
    // and a missing or empty --config value is refused.
    const TCase cases[] = {
        {{}, -1, false, false, false, {}},
        {{"--start"}, -1, true, false, false, {}},
        {{"--headless"}, -1, true, true, true, {}},
        {{"--log", "--config", "/x"}, -1, false, false, true, "/x"},
        {{"--config=/y", "-platform", "offscreen"}, -1, false, false, false, "/y"},
        {{"-style", "fusion", "--start"}, -1, true, false, false, {}},
        {{"--nope"}, 2, false, false, false, {}},
        {{"--config"}, 2, false, false, false, {}},
        {{"--config="}, 2, false, false, false, {}},
        {{"--help"}, 0, false, false, false, {}},
    };
    for (const TCase& c : cases) {
        TCommandLine cl;
        QString out, err;
        EXPECT_EQ(cl.Parse(QStringList{"ventaro"} + c.args, out, err), c.status)
            << c.args.join(' ').toStdString();
        if (c.status != -1) {
            // A finished parse writes to exactly one of out and err.
            EXPECT_NE(out.isEmpty(), err.isEmpty());
            continue;
        }
        EXPECT_EQ(cl.start, c.start) << c.args.join(' ').toStdString();
        EXPECT_EQ(cl.headless, c.headless);
        EXPECT_EQ(cl.log, c.log);
        EXPECT_EQ(cl.configDir, c.config);
    }
}

// Which command lines the headless program takes over: --headless however it is written,
// also beside --help; not a folder named so, nor a command line that is refused.
TEST(CommandLine, AsksForHeadless) {
    // After --config, "--headless" is the folder's value, not the option.
    const std::pair<QStringList, bool> cases[] = {
        {{"--headless"}, true},
        {{"-headless", "--config", "/x"}, true},
        {{"--headless", "--help"}, true},
        {{"--start", "--log"}, false},
        {{"--help"}, false},
        {{"--config", "--headless"}, false},
        {{"--headless", "--nope"}, false},
        {{"--headless", "surplus"}, false},
    };
    for (const auto& [args, headless] : cases) {
        // The byte arrays must outlive argv, whose pointers point into them.
        std::vector<QByteArray> bytes{"ventaro"};
        for (const QString& a : args)
            bytes.push_back(a.toLocal8Bit());
        std::vector<char*> argv;
        for (QByteArray& b : bytes)
            argv.push_back(b.data());
        EXPECT_EQ(AsksForHeadless(int(argv.size()), argv.data()), headless)
            << args.join(' ').toStdString();
    }
}

// The service manager's notifications reach an abstract socket name (a leading '@'); the
// watchdog is fed only for this process.
TEST(SystemdNotify, AbstractSocketAndTheWatchdogsProcess) {
    const QByteArray name = "ventaro-notify-test-" + QByteArray::number(::getpid());
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // sun_path[0] stays zero, which makes the name abstract; the name follows it.
    std::memcpy(a.sun_path + 1, name.constData(), std::size_t(name.size()));
    // The address length covers the leading zero and the name, with no terminating NUL.
    const auto size = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + std::size_t(name.size()));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), size), 0);
    // The '@' tells the notifier to use an abstract name.
    qputenv("NOTIFY_SOCKET", "@" + name);
    qputenv("WATCHDOG_USEC", "30000000");
    // A WATCHDOG_PID naming another process leaves the watchdog off.
    qputenv("WATCHDOG_PID", QByteArray::number(::getpid() + 1));
    EXPECT_FALSE(TSystemdNotify().WatchdogEnabled());
    qputenv("WATCHDOG_PID", QByteArray::number(::getpid()));
    TSystemdNotify notify;
    EXPECT_TRUE(notify.WatchdogEnabled());
    notify.Ready();
    notify.Status(QStringLiteral("Automatik\nläuft"));
    notify.Watchdog();
    QStringList got;
    char buf[256];
    ssize_t n;
    // MSG_DONTWAIT drains the datagrams already queued without blocking; each one is a single
    // notification.
    while ((n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0)
        got << QString::fromUtf8(buf, n);
    ::close(fd);
    for (const char* v : {"NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID"})
        qunsetenv(v);
    // The status's newline reached the socket as a space.
    EXPECT_EQ(got, (QStringList{"READY=1", "STATUS=Automatik läuft", "WATCHDOG=1"}));
}
} // namespace
