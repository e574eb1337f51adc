// The switching log file: its lines for a simulation run, the rotation at its size limit and
// a file that cannot be written.
#include "csv_log.h"
#include "fakes.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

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
    const TCase cases[] = {{"folder", "Is a directory"}, {"full disk", "No space left on device"}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        LogFileForm l;
        if (QLatin1String(c.name) == QLatin1String("folder"))
            ASSERT_TRUE(QDir().mkpath(l.path));
        else
            ASSERT_TRUE(QFile::link("/dev/full", l.path));
        auto log = std::make_shared<RecordingLog>();
        {
            // The log is one of the services: a window made anew with it.
            TFormServices s;
            s.serial = l.fx.serial;
            s.dialog = l.fx.dialog;
            s.http = l.fx.http;
            s.files = l.fx.files;
            s.processEvents = [] {};
            s.openUrl = [](const QString&) {};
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
    }
}

} // namespace
