// The switching log file: its lines for a simulation run, the rotation at its size limit and
// a file that cannot be written; payloads from outside on their way to standard error and the
// file.
#include "convert.h"
#include "csv_log.h"
#include "fakes.h"
#include "qstring_print.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iostream>
#include <mutex>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

namespace {

class RecordingLog : public ILog {
  public:
    QStringList lines;
    void Write(TLogPriority, const QString& line) override { lines << line; }
};

QStringList Lines(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QStringList lines = QString::fromUtf8(f.readAll()).split(u'\n');
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

// A window whose settings file switches the log file on, before it is shown.
struct LogFileForm {
    TFormFixture fx{false};
    QString path = QFileInfo(fx.files->SettingsPath()).dir().filePath("ventaro.log");
    explicit LogFileForm(const QByteArray& settings = "[Log]\nFile=1\n") {
        QFile ini(fx.files->SettingsPath());
        EXPECT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write(settings);
        ini.close();
    }
    void Show() { fx.f().FormShow(); }
    TForm1& f() { return fx.f(); }
};

TEST(LogFile, SimulationRunWritesTheSwitchesWithTheirValues) {
    LogFileForm l;
    l.Show();
    TForm1& f = l.f();
    UseRelays(f, {.relay1 = true, .relay2 = true});
    f.CBSim->setChecked(true);
    f.TrackBar1->setValue(1500); // reading -1500: relay 1 on
    f.TrackBar1->setValue(2500); // relay 1 off, relay 2 takes over
    f.TrackBar1->setValue(0);    // both off
    f.CBSim->setChecked(false);
    ASSERT_TRUE(f.close());

    const QStringList lines = Lines(l.path);
    ASSERT_GE(lines.size(), 6) << lines.join('\n').toStdString();
    EXPECT_EQ(lines[0], "time,event,relay,reading,net,gross,threshold,text");
    const QRegularExpression time(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d([+-]\d\d:\d\d|Z),)");
    for (const QString& line : lines.mid(1))
        EXPECT_TRUE(time.match(line).hasMatch()) << line.toStdString();
    EXPECT_TRUE(lines[1].endsWith(",start,,,,,,program started")) << lines[1].toStdString();
    EXPECT_EQ(lines.filter(QRegularExpression(",stop,,,,,,program closing$")).size(), 1);

    QStringList relays;
    for (const QString& line : lines)
        if (line.contains(",relay ")) relays << line.section(u',', 1, 6);
    const QStringList expected = {
        "relay on,1,-1500,1500,1500,1100",
        // The simulated reading holds the loads switched on: 1000 W - 2500 W.
        "relay off,1,-1500,1500,2500,2100",
        "relay on,2,-1500,1500,2500,2100",
        "relay off,2,2000,-2000,0,2100",
    };
    EXPECT_EQ(relays, expected);
    const QString first = lines.filter(",relay on,1,").value(0);
    EXPECT_TRUE(first.endsWith(",\"relay 1 on: simulation, reading -1500 W, net surplus 1500 W, "
                               "gross surplus 1500 W, compared 1500 W >= threshold 1100 W "
                               "(relay 1: load 1000 W + reserve 100 W)\""))
        << first.toStdString();
    EXPECT_GE(lines.filter(",status,,,,,,status: Simulation").size(), 1);
}

TEST(LogFile, OffWithoutTheSection) {
    for (const QByteArray& settings : {QByteArray(), QByteArray("[Log]\nFile=0\n")}) {
        LogFileForm l(settings);
        l.Show();
        l.f().CBSim->setChecked(true);
        ASSERT_TRUE(l.f().close());
        EXPECT_FALSE(QFile::exists(l.path)) << settings.toStdString();
    }
}

TEST(LogFile, QuotesFieldsWithCommasAndQuotes) {
    EXPECT_EQ(TCsvLog::Field("plain text"), "plain text");
    EXPECT_EQ(TCsvLog::Field("a, b"), "\"a, b\"");
    EXPECT_EQ(TCsvLog::Field("say \"hi\""), "\"say \"\"hi\"\"\"");
}

TEST(LogFile, RotatesAtOneMebibyteKeepingOneOldFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath("ventaro.log");
    TCsvLog log(path);
    TLogEvent e = TLogEvent::Of("status");
    e.text = QString(200, u'x');
    qint64 written = 0;
    int rotations = 0;
    for (int i = 0; i < 12000; ++i) {
        ASSERT_TRUE(log.Write(e)) << log.Error().toStdString();
        const qint64 size = QFileInfo(path).size();
        EXPECT_LE(size, TCsvLog::kRotateSize);
        if (size < written) ++rotations;
        written = size;
    }
    EXPECT_EQ(rotations, 2); // about 2.6 MiB in all
    EXPECT_TRUE(QFile::exists(path + ".1"));
    EXPECT_FALSE(QFile::exists(path + ".2"));
    EXPECT_GT(QFileInfo(path + ".1").size(), TCsvLog::kRotateSize - 300);
    EXPECT_EQ(Lines(path).value(0), TCsvLog::Header());
    EXPECT_EQ(Lines(path + ".1").value(0), TCsvLog::Header());
}

// A file that cannot be written is reported once to the other log and stops nothing: a
// folder in the file's place (not even root can open it for writing) and a full disk.
TEST(LogFile, UnwritableFileIsReportedOnceAndTheRelaysStillSwitch) {
    struct TCase {
        const char* name;
        const char* error;
    };
    const TCase cases[] = {{"folder", "Is a directory"},
                           {"device", "not a regular file"},
                           {"symlink", "Too many levels of symbolic links"}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        LogFileForm l;
        const QString name = QLatin1String(c.name);
        const QString target = l.path + ".target";
        if (name == "folder") {
            ASSERT_TRUE(QDir().mkpath(l.path));
        } else if (name == "device") {
            // A device like /dev/full in the file's place is no log file (nor is a link to
            // it); making one needs the right to.
            if (::mknod(QFile::encodeName(l.path).constData(), S_IFCHR | 0600, makedev(1, 7)) !=
                0) {
                std::cerr << "device case left out: mknod not permitted\n";
                continue;
            }
        } else {
            // A link at the file's name is never followed: whatever it points to stays as it is.
            QFile t(target);
            ASSERT_TRUE(t.open(QIODevice::WriteOnly));
            t.write("someone else's file\n");
            t.close();
            ASSERT_TRUE(QFile::link(target, l.path));
        }
        auto log = std::make_shared<RecordingLog>();
        {
            // The log is one of the services: a window made anew with it.
            TFormServices s;
            s.serial = l.fx.serial;
            s.dialog = l.fx.dialog;
            s.http = l.fx.http;
            s.files = l.fx.files;
            s.processEvents = [] {};
            s.openUrl = [](const QString&, const std::function<void()>&) {};
            s.log = log;
            UseDefaultConfig(s);
            FillRealServices(s);
            l.fx.form = std::make_unique<TForm1>(s);
        }
        l.Show();
        TForm1& f = l.f();
        UseRelays(f, {.relay1 = true, .relay2 = false});
        f.CBSim->setChecked(true);
        f.TrackBar1->setValue(1500);
        EXPECT_TRUE(RelayOn(f.K1s));
        f.TrackBar1->setValue(0);
        EXPECT_FALSE(RelayOn(f.K1s));
        const QStringList reports = log->lines.filter("log file ");
        ASSERT_EQ(reports.size(), 1) << log->lines.join('\n').toStdString();
        EXPECT_TRUE(reports[0].contains(c.error)) << reports[0].toStdString();
        EXPECT_TRUE(reports[0].contains(l.path)) << reports[0].toStdString();
        EXPECT_GE(log->lines.filter("relay 1 ").size(), 2);
        if (name == "symlink") {
            QFile t(target);
            ASSERT_TRUE(t.open(QIODevice::ReadOnly));
            EXPECT_EQ(t.readAll(), "someone else's file\n");
        }
    }
}

// A FIFO at the file's name is refused at once with its reason, and nothing waits for a
// reader. Should the open wait after all, the test gives it a reader after a bound, so that
// it fails instead of hanging.
TEST(LogFile, FifoAtTheNameIsRefusedWithoutWaiting) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("ventaro.log");
    const QByteArray name = QFile::encodeName(path);
    ASSERT_EQ(::mkfifo(name.constData(), 0600), 0);
    TCsvLog log(path);
    std::mutex m;
    std::condition_variable done;
    bool finished = false;
    bool written = true;
    std::thread writer([&] {
        const bool ok = log.Write(TLogEvent::Of("start"));
        const std::lock_guard lock(m);
        written = ok;
        finished = true;
        done.notify_all();
    });
    bool inTime = false;
    {
        std::unique_lock lock(m);
        inTime = done.wait_for(lock, std::chrono::seconds(5), [&] { return finished; });
    }
    int reader = -1;
    if (!inTime) reader = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    writer.join();
    if (reader >= 0) ::close(reader);
    EXPECT_TRUE(inTime) << "the open waited for a reader of the FIFO";
    EXPECT_FALSE(written);
    EXPECT_EQ(log.Error(), "not a regular file");
    struct stat st {};
    ASSERT_EQ(::lstat(name.constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// A cell that is no number and could start a formula is defused with a leading "'"; numbers
// and the bare "-" of "no value" stay as they are.
TEST(LogFile, CellsHoldNumbersAndNoFormulas) {
    struct TCase {
        QString value;
        QString cell;
    };
    const TCase cases[] = {
        {"-1500", "-1500"},
        {"1500", "1500"},
        {"-", "-"},
        {"", ""},
        {"relay on", "relay on"},
        {"=HYPERLINK(\"http://x\",\"y\")", "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""},
        {"+SUM(A1:A9)", "'+SUM(A1:A9)"},
        {"@cmd", "'@cmd"},
        {"-2+3", "'-2+3"},
        {"-cmd", "'-cmd"},
        {"\t=1", R"('\x09=1)"},
        {"\r=1", R"('\x0d=1)"},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"a, b", "\"a, b\""},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(TCsvLog::Cell(c.value, 100), c.cell) << c.value.toStdString();
    // A quoted cell stays within its bytes with the doubled quotes and its own quotes.
    const QString quotes = TCsvLog::Cell(QString(500, u'"'), 100);
    EXPECT_LE(quotes.toUtf8().size(), 100);
    EXPECT_TRUE(quotes.endsWith("…\"")) << quotes.toStdString();
}

// Lines of the file as raw bytes.
QList<QByteArray> ByteLines(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QList<QByteArray> lines = f.readAll().split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

// One line of 3 MiB adds one bounded line, not 3 MiB; a file already past its size is
// rotated before it grows further.
TEST(LogFile, AnOversizedLineIsBounded) {
    QTemporaryDir dir;
    const QString path = dir.filePath("ventaro.log");
    TCsvLog log(path, 64 * 1024);
    TLogEvent e = TLogEvent::Of("relay off", 1);
    e.reading = QString(3 << 20, u'7');
    e.text = "relay 1 off: reading " + e.reading + " W";
    ASSERT_TRUE(log.Write(e)) << log.Error().toStdString();
    const QList<QByteArray> lines = ByteLines(path);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_LE(lines[1].size(), 600);
    // A 3 MiB number is no number: the cell stays empty, the text is cut.
    EXPECT_EQ(lines[1].split(',').value(3), "");
    EXPECT_TRUE(lines[1].endsWith("7…")) << lines[1].toStdString();
}

// The old file cannot be replaced (a folder named like it): reported once, and the file
// starts afresh instead of growing; never above its size by more than one bounded line.
TEST(LogFile, AFolderAtTheOldFileStartsTheFileAfresh) {
    QTemporaryDir dir;
    const QString path = dir.filePath("ventaro.log");
    ASSERT_TRUE(QDir().mkpath(path + ".1"));
    const qint64 rotate = 16 * 1024;
    TCsvLog log(path, rotate);
    TLogEvent e = TLogEvent::Of("status");
    QStringList notes;
    qint64 last = 0;
    int fresh = 0;
    for (int i = 0; i < 500; ++i) {
        e.text = QStringLiteral("status: %1 ").arg(i) + QString(3000, u'x');
        ASSERT_TRUE(log.Write(e)) << log.Error().toStdString();
        if (const QString n = log.TakeNote(); !n.isEmpty()) notes << n;
        const qint64 size = QFileInfo(path).size();
        EXPECT_LE(size, rotate + 600);
        if (size < last) ++fresh;
        last = size;
    }
    EXPECT_GE(fresh, 10);
    ASSERT_EQ(notes.size(), 1) << notes.join('\n').toStdString();
    EXPECT_TRUE(notes[0].contains("Is a directory")) << notes[0].toStdString();
    EXPECT_TRUE(notes[0].contains("starts afresh")) << notes[0].toStdString();
    EXPECT_TRUE(QFileInfo(path + ".1").isDir());
    EXPECT_EQ(ByteLines(path).value(0), TCsvLog::Header().toUtf8());
}

// Readable by its owner only whatever the umask, and not inherited by a program started
// from this one.
TEST(LogFile, PrivateToItsOwnerAndItsProcess) {
    QTemporaryDir dir;
    const QString path = dir.filePath("ventaro.log");
    const mode_t umask = ::umask(0);
    TCsvLog log(path);
    const bool written = log.Write(TLogEvent::Of("start"));
    ::umask(umask);
    ASSERT_TRUE(written) << log.Error().toStdString();
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // The descriptor the log holds, found among this process's open files by its inode.
    int found = 0;
    for (int fd = 0; fd < 1024; ++fd) {
        struct stat open {};
        if (::fstat(fd, &open) != 0 || open.st_dev != st.st_dev || open.st_ino != st.st_ino)
            continue;
        ++found;
        EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
    }
    EXPECT_EQ(found, 1);
}

// Standard error as the journal's stream while the test runs: a file in its place, named by
// JOURNAL_STREAM.
class TJournalStderr {
  public:
    TJournalStderr() {
        FPath = FDir.filePath("stderr");
        FFd = ::open(QFile::encodeName(FPath).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                     0600);
        struct stat st {};
        EXPECT_EQ(::fstat(FFd, &st), 0);
        qputenv("JOURNAL_STREAM", QByteArray::number(qulonglong(st.st_dev)) + ':' +
                                      QByteArray::number(qulonglong(st.st_ino)));
        std::fflush(stderr);
        FSaved = ::dup(STDERR_FILENO);
        ::dup2(FFd, STDERR_FILENO);
    }
    ~TJournalStderr() {
        std::fflush(stderr);
        ::dup2(FSaved, STDERR_FILENO);
        ::close(FSaved);
        ::close(FFd);
        qunsetenv("JOURNAL_STREAM");
    }
    TJournalStderr(const TJournalStderr&) = delete;
    TJournalStderr& operator=(const TJournalStderr&) = delete;
    QList<QByteArray> Lines() const { return ByteLines(FPath); }

  private:
    QTemporaryDir FDir;
    QString FPath;
    int FFd = -1;
    int FSaved = -1;
};

// Tasmota payloads that try to forge a journal record, paint the terminal, flood the disk or
// plant a formula: each reaches standard error (as the journal's stream) and the log file as
// one line, escaped and bounded, and the relay it switched off is logged with it.
TEST(LogFile, PayloadsFromOutsideStayOneEscapedBoundedLine) {
    struct TCase {
        const char* name;
        std::string payload;
        QString reading; // as the lines give it
    };
    const std::string flood(3 << 20, 'x');
    const TCase cases[] = {
        {"NUL and a priority", std::string("{\"power_curr\":\0<0>forged}", 25), R"(\x00<0>forged)"},
        {"ESC", "{\"power_curr\":\x1b[2J\x1b]0;owned\x07}", R"(\x1b[2J\x1b]0;owned\x07)"},
        {"CR and a priority", "{\"power_curr\":12\r<0>forged}", R"(12\x0d<0>forged)"},
        {"C1",
         "{\"power_curr\":\xc2\x9b"
         "31m}",
         R"(\u009b31m)"},
        {"3 MiB", "{\"power_curr\":" + flood + "}", QString(120, u'x') + "…"},
        {"formula", "{\"power_curr\":=HYPERLINK(\"http://x\",\"y\")}",
         "=HYPERLINK(\"http://x\",\"y\")"},
    };
    TJournalStderr journal;
    LogFileForm l;
    l.fx.form.reset();
    {
        TFormServices s;
        s.log = std::make_shared<TStreamLog>(TStreamLog::StandardError());
        s.openUrl = [](const QString&, const std::function<void()>&) {};
        s = l.fx.Services(std::move(s));
        FillRealServices(s);
        l.fx.form = std::make_unique<TForm1>(s);
    }
    l.Show();
    TForm1& f = l.f();
    UseRelays(f, {.relay1 = true, .relay2 = false});
    f.PauseBtnClick();
    ASSERT_TRUE(f.AutoRun);
    auto evaluate = [&f] {
        f.DoNWattClick();
        f.DoBWattClick();
        f.DoSwitchClick();
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        f.Daten = "-1500";
        f.DataIO = true;
        evaluate();
        ASSERT_TRUE(RelayOn(f.K1s));
        f.TTClientMsg(nullptr, "tele/meter/SENSOR", c.payload, qtAT_MOST_ONCE, false);
        QString error;
        try {
            evaluate();
        } catch (const EConvertError& e) {
            error = e.Message();
        }
        EXPECT_FALSE(RelayOn(f.K1s));
        // The report names the reading as the log does.
        EXPECT_EQ(error, "'" + c.reading + "' ist kein gültiger Ganzzahlwert.");

        const QByteArray said = ("relay 1 off: reading " + c.reading + " W, ").toUtf8();
        const QList<QByteArray> err = journal.Lines();
        auto off = std::find_if(err.rbegin(), err.rend(), [](const QByteArray& line) {
            return line.contains("relay 1 off");
        });
        ASSERT_NE(off, err.rend());
        EXPECT_TRUE(off->startsWith("<5>" + said)) << off->toStdString();
        const QList<QByteArray> csv = ByteLines(l.path);
        ASSERT_FALSE(csv.isEmpty());
        const QByteArray row = csv.last();
        EXPECT_EQ(row.split(',').mid(1, 3), (QList<QByteArray>{"relay off", "1", ""}))
            << row.toStdString();
        EXPECT_TRUE(row.contains(TCsvLog::Field(QString::fromUtf8(said)).chopped(1).toUtf8()))
            << row.toStdString();
    }
    // Nothing but whole lines: no control byte but the line ends, no C1 in UTF-8, and no line
    // beyond a few hundred bytes, in either output.
    for (const auto& [name, lines] :
         {std::pair{"standard error", journal.Lines()}, {"log file", ByteLines(l.path)}}) {
        SCOPED_TRACE(name);
        EXPECT_GE(lines.size(), qsizetype(2 * std::size(cases)));
        for (const QByteArray& line : lines) {
            EXPECT_LE(line.size(), 600) << line.left(200).toStdString();
            const bool clean = std::none_of(line.begin(), line.end(), [](char b) {
                return static_cast<unsigned char>(b) < 0x20 || b == 0x7f;
            });
            EXPECT_TRUE(clean) << line.toStdString();
            EXPECT_FALSE(
                QRegularExpression("[\\x{80}-\\x{9f}]").match(QString::fromUtf8(line)).hasMatch())
                << line.toStdString();
        }
    }
    f.PauseBtnClick();
}

} // namespace
