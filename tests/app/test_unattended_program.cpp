// The real program run without a screen: --headless with a real broker and a pseudo-terminal
// as the port, the systemd notification socket, signals and bad command lines.
#include "mosquitto_fixture.h"
#include "pty.h"
#include "tasmota_sim.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <tuple>
#include <unistd.h>

namespace {
const QString kTopic = QStringLiteral("tele/meter/SENSOR");
const QStringList kPrograms = {QStringLiteral("ventaro"), QStringLiteral("ventaro-headless")};

QString Read(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

void Write(const QString& path, const QString& text) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text.toUtf8());
}

// A datagram socket standing in for systemd's notification socket.
class TNotifySocket {
  public:
    explicit TNotifySocket(const QString& path) : FPath(path) {
        FFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        const QByteArray p = QFile::encodeName(path);
        std::memcpy(a.sun_path, p.constData(), static_cast<std::size_t>(p.size()));
        if (::bind(FFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) FFd = -1;
    }
    ~TNotifySocket() {
        if (FFd >= 0) ::close(FFd);
    }
    bool Ok() const { return FFd >= 0; }
    // Collects what has arrived; each datagram with the time it was seen.
    void Drain() {
        char buf[4096];
        ssize_t n;
        while ((n = ::recv(FFd, buf, sizeof buf, 0)) > 0)
            for (const QByteArray& line : QByteArray(buf, n).split('\n'))
                if (!line.isEmpty()) Messages.push_back({QString::fromUtf8(line), Clock.elapsed()});
    }
    int Count(const QString& text) const {
        int c = 0;
        for (const auto& m : Messages)
            c += m.text == text;
        return c;
    }
    struct TMessage {
        QString text;
        qint64 ms;
    };
    std::vector<TMessage> Messages;
    QElapsedTimer Clock;

  private:
    QString FPath;
    int FFd = -1;
};

class Headless : public ::testing::Test {
  protected:
    QTemporaryDir dir;
    QString exe;
    QString config;
    QProcess p;
    QString err; // standard error so far
    QProcessEnvironment env;

    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // Copied into a folder of its own, with the headless program that --headless runs:
        // nothing else may appear beside them.
        QDir().mkpath(dir.filePath("bin"));
        exe = dir.filePath("bin/ventaro");
        ASSERT_TRUE(QFile::copy(VENTARO_BINARY, exe));
        ASSERT_TRUE(QFile::copy(VENTARO_HEADLESS_BINARY, exe + "-headless"));
        config = dir.filePath("state/ventaro");
        env = QProcessEnvironment::systemEnvironment();
        // No screen at all: headless needs none.
        for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "NOTIFY_SOCKET",
                              "WATCHDOG_USEC", "WATCHDOG_PID", "JOURNAL_STREAM"})
            env.remove(QString::fromLatin1(v));
        env.insert("HOME", dir.filePath("home"));
        env.insert("XDG_CONFIG_HOME", dir.filePath("home/.config"));
        env.insert("XDG_RUNTIME_DIR", dir.path());
    }
    void TearDown() override {
        if (p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished(5000);
        }
    }

    // ventaro.ini for a Tasmota reading and relay 1 (1000 W + 5 W reserve) on RTS of the port.
    QString TasmotaSettings(const std::string& device, int brokerPort) const {
        return QStringLiteral("[Ports]\nCOM1=%1\n\n[Settings]\nPort=0\nRelais1=1\nCOMPin1=0\n"
                              "Last1=1000\nRes1=0\nRelais2=0\nLast2=2000\nTasmota=1\n"
                              "Powerfox=0\nBroker=127.0.0.1\nMQTTPort=%2\nTopic=%3\n")
            .arg(QString::fromStdString(device))
            .arg(brokerPort)
            .arg(kTopic);
    }
    // The recording shim in front of the program's calls on the terminal.
    void Shim(const TTestPty& pty, const QString& log) {
        env.insert("LD_PRELOAD", VENTARO_SHIM_PATH);
        env.insert("VENTARO_SHIM_DEVICE", QString::fromStdString(pty.Slave()));
        env.insert("VENTARO_SHIM_LOG", log);
        // Under AddressSanitizer the shim is preloaded ahead of the sanitizer's runtime.
        const QString asan = env.value("ASAN_OPTIONS");
        if (!asan.contains("verify_asan_link_order"))
            env.insert("ASAN_OPTIONS", QStringLiteral("verify_asan_link_order=0") +
                                           (asan.isEmpty() ? QString() : u':' + asan));
    }
    // A broker that holds a retained reading of 1500 W fed in, and ventaro.ini for relay 1 on
    // the pseudo-terminal's RTS.
    void SeedTasmotaRun(TMosquittoBroker& broker, const TTestPty& pty) {
        ASSERT_TRUE(broker.Start());
        ASSERT_TRUE(Publish(broker.Port(), QStringLiteral("{\"power_curr\":-1500}")));
        QDir().mkpath(config);
        Write(config + "/ventaro.ini", TasmotaSettings(pty.Slave(), broker.Port()));
    }
    void Start(const QStringList& args) {
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(dir.path());
        p.start(exe, args);
        ASSERT_TRUE(p.waitForStarted(10000));
    }
    // Waits until standard error holds the text.
    bool WaitLog(const QString& text, int ms = 20000) {
        return QTest::qWaitFor(
            [&] {
                err += QString::fromUtf8(p.readAllStandardError());
                return err.contains(text);
            },
            ms);
    }
    int Finish() {
        EXPECT_TRUE(p.waitForFinished(20000));
        err += QString::fromUtf8(p.readAllStandardError());
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }
    // The reader's next message, live: a reading the broker kept switches nothing on its own.
    // Sent once the program has subscribed (the broker logs its SUBSCRIBE).
    void ReaderSendsLive(const TMosquittoBroker& broker, const QString& message) {
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return broker.Log().find("Received SUBSCRIBE from CID") != std::string::npos; },
            20000))
            << broker.Log();
        ASSERT_EQ(TMosquittoBroker::Run({"mosquitto_pub", "-h", "127.0.0.1", "-p",
                                         std::to_string(broker.Port()), "-t", kTopic.toStdString(),
                                         "-m", message.toStdString()}),
                  0);
    }
    static bool Publish(int port, const QString& message) {
        return TMosquittoBroker::Run({"mosquitto_pub", "-h", "127.0.0.1", "-p",
                                      std::to_string(port), "-t", kTopic.toStdString(), "-r", "-m",
                                      message.toStdString()}) == 0;
    }
};

// A Tasmota reading of 1500 W fed in switches relay 1 on: RTS is raised on the terminal
// (seen by the recording shim), and the log says why. SIGTERM, as the service's stop sends
// it, ends as Close does: every line off before the port closes, the settings saved.
TEST_F(Headless, TasmotaReadingSwitchesTheRelayAndSigtermSwitchesItOff) {
    TMosquittoBroker broker;
    TTestPty pty;
    SeedTasmotaRun(broker, pty);
    if (HasFatalFailure()) return;
    const QString shimLog = dir.filePath("shim.log");
    Shim(pty, shimLog);

    Start({"--headless", "--config", config});
    ReaderSendsLive(broker, QStringLiteral("{\"power_curr\":-1500}"));
    ASSERT_TRUE(WaitLog("relay 1 on:")) << err.toStdString();
    EXPECT_TRUE(WaitLog("threshold 1005 W (relay 1: load 1000 W + reserve 5 W)", 2000))
        << err.toStdString();
    EXPECT_TRUE(err.contains("relay 1 on: reading -1500 W, net surplus 1500 W, gross surplus "
                             "1500 W, compared 1500 W >= threshold 1005 W"))
        << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("port COM1 opened")));
    EXPECT_TRUE(err.contains(QStringLiteral("MQTT connected to 127.0.0.1:%1").arg(broker.Port())));
    EXPECT_TRUE(err.contains("automatic operation started"));
    // Every line starts with an ISO time when not under the journal.
    const QRegularExpression iso("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d");
    for (const QString& line : err.split(u'\n', Qt::SkipEmptyParts)) {
        if (line.contains("relay 1 on")) {
            EXPECT_TRUE(iso.match(line).hasMatch()) << line.toStdString();
        }
    }

    const QString rtsOn = QStringLiteral("ioctl 0x%1 %2").arg(TIOCMBIS, 0, 16).arg(TIOCM_RTS);
    EXPECT_TRUE(QTest::qWaitFor([&] { return Read(shimLog).contains(rtsOn); }, 5000))
        << Read(shimLog).toStdString();

    ASSERT_EQ(::kill(pid_t(p.processId()), SIGTERM), 0);
    EXPECT_EQ(Finish(), 0) << err.toStdString();
    EXPECT_TRUE(err.contains("settings saved to " + config)) << err.toStdString();
    EXPECT_TRUE(Read(config + "/ventaro.ini").contains("[Window]")); // written by the save
    const QString rtsOff = QStringLiteral("ioctl 0x%1 %2").arg(TIOCMBIC, 0, 16).arg(TIOCM_RTS);
    const QStringList calls = Read(shimLog).split(u'\n', Qt::SkipEmptyParts);
    const qsizetype lastOn = calls.lastIndexOf(rtsOn);
    const qsizetype lastOff = calls.lastIndexOf(rtsOff);
    const qsizetype closed = calls.lastIndexOf("close");
    EXPECT_GT(lastOff, lastOn) << Read(shimLog).toStdString();
    EXPECT_GT(closed, lastOff) << Read(shimLog).toStdString();
    EXPECT_EQ(calls.last(), "lines rts=0 dtr=0 brk=0") << Read(shimLog).toStdString();
    EXPECT_LT(err.indexOf("port COM1 closed"), err.indexOf("settings saved to "));
    // The settings went to the --config folder, not beside the program.
    EXPECT_EQ(QDir(dir.filePath("bin")).entryList(QDir::Files), kPrograms);
}

// Relay 1 on a Tasmota plug: the reading switches the plug on, no port is opened, and the
// service's stop switches the plug off and has its answer before the program ends.
TEST_F(Headless, SigtermSwitchesARelayOnAPlugOff) {
    TMosquittoBroker broker;
    TTestPty pty;
    SeedTasmotaRun(broker, pty);
    if (HasFatalFailure()) return;
    Write(config + "/ventaro.ini",
          Read(config + "/ventaro.ini") + "[Outputs]\nRelay1=tasmota\nRelay1Topic=plug1\n");
    TTasmotaSim plug(broker.Port(), "plug1");
    plug.Start();
    ASSERT_TRUE(plug.WaitReady());

    Start({"--headless", "--config", config});
    ReaderSendsLive(broker, QStringLiteral("{\"power_curr\":-1500}"));
    ASSERT_TRUE(WaitLog("relay 1 on:")) << err.toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return plug.Power(); }, 10000)) << err.toStdString();
    ASSERT_EQ(::kill(pid_t(p.processId()), SIGTERM), 0);
    // The plug answers from this event loop, so it runs while the program ends.
    EXPECT_TRUE(QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, 20000));
    err += QString::fromUtf8(p.readAllStandardError());
    EXPECT_EQ(p.exitCode(), 0) << err.toStdString();
    EXPECT_FALSE(plug.Power()) << err.toStdString();
    std::string commands;
    for (const std::string& c : plug.Commands())
        commands += "[" + c + "]";
    EXPECT_EQ(plug.Commands().back(), "OFF") << commands;
    EXPECT_FALSE(err.contains("did not confirm")) << err.toStdString();
    // The answers to the cycle's own switching are no switch by hand.
    EXPECT_FALSE(err.contains("switched on again")) << err.toStdString();
    EXPECT_FALSE(err.contains("port COM1")) << err.toStdString();
}

// Under the journal, a Tasmota payload that would end the record and forge one of emergency
// priority after it ("\0<0>...") is written as one line of its record, escaped: in the line
// that switches the relay off and in the error report.
TEST_F(Headless, APayloadCannotForgeAJournalRecord) {
    TMosquittoBroker broker;
    TTestPty pty;
    SeedTasmotaRun(broker, pty);
    if (HasFatalFailure()) return;
    // The shim carries the modem lines a pseudo-terminal lacks.
    Shim(pty, dir.filePath("shim.log"));
    // Standard error is a file the journal's variable names.
    const QString errPath = dir.filePath("stderr");
    Write(errPath, QString());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(errPath).constData(), &st), 0);
    env.insert("JOURNAL_STREAM", QStringLiteral("%1:%2").arg(st.st_dev).arg(st.st_ino));
    p.setStandardErrorFile(errPath, QIODevice::Append);
    auto journal = [&] {
        QFile f(errPath);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    Start({"--headless", "--config", config});
    ReaderSendsLive(broker, QStringLiteral("{\"power_curr\":-1500}"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return journal().contains("<5>relay 1 on:"); }, 20000))
        << journal().toStdString();

    const QString payload = dir.filePath("payload");
    {
        QFile f(payload);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        const char raw[] = "{\"power_curr\":\0<0>forged emergency\x1b[2J}";
        f.write(raw, sizeof raw - 1);
    }
    ASSERT_EQ(TMosquittoBroker::Run({"mosquitto_pub", "-h", "127.0.0.1", "-p",
                                     std::to_string(broker.Port()), "-t", kTopic.toStdString(),
                                     "-r", "-f", payload.toStdString()}),
              0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return journal().contains("<3>error: "); }, 20000))
        << journal().toStdString();
    ASSERT_EQ(::kill(pid_t(p.processId()), SIGTERM), 0);
    EXPECT_EQ(Finish(), 0);

    const QByteArray bytes = journal();
    const QByteArray escaped = R"(\x00<0>forged emergency\x1b[2J)";
    EXPECT_TRUE(bytes.contains("\n<5>relay 1 off: reading " + escaped + " W, "))
        << bytes.toStdString();
    EXPECT_TRUE(bytes.contains("\n<3>error: '" + escaped + "' ist kein g")) << bytes.toStdString();
    // Every record opens with its priority, and no byte could end one or move the terminal.
    for (const QByteArray& line : bytes.split('\n')) {
        if (line.isEmpty()) continue;
        EXPECT_TRUE(QRegularExpression("^<[3-6]>[^<]").match(QString::fromUtf8(line)).hasMatch())
            << line.toStdString();
    }
    EXPECT_FALSE(bytes.contains('\0'));
    EXPECT_FALSE(bytes.contains('\x1b'));
}

// Under systemd: READY=1 once automatic operation runs, STATUS= with the status line,
// WATCHDOG=1 once per reading cycle (10 s with Tasmota), STOPPING=1 on SIGTERM, which also
// saves the settings in the --config folder.
TEST_F(Headless, NotifiesTheServiceManagerAndSavesOnSigterm) {
    TMosquittoBroker broker;
    ASSERT_TRUE(broker.Start());
    ASSERT_TRUE(Publish(broker.Port(), QStringLiteral("{\"power_curr\":200}")));
    TNotifySocket sock(dir.filePath("notify"));
    ASSERT_TRUE(sock.Ok());
    env.insert("NOTIFY_SOCKET", dir.filePath("notify"));
    env.insert("WATCHDOG_USEC", "30000000");
    // A folder that does not exist yet: made private to the service.
    Write(dir.filePath("seed.ini"),
          TasmotaSettings(dir.filePath("no-such-port").toStdString(), broker.Port()));
    QDir().mkpath(config);
    ASSERT_TRUE(QFile::copy(dir.filePath("seed.ini"), config + "/ventaro.ini"));

    sock.Clock.start();
    Start({"--headless", "--config", config});
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            sock.Drain();
            return sock.Count("WATCHDOG=1") >= 2;
        },
        30000))
        << err.toStdString();
    EXPECT_EQ(sock.Count("READY=1"), 1);
    int statusLines = 0;
    std::size_t ready = sock.Messages.size(), firstDog = sock.Messages.size();
    std::vector<qint64> dogs;
    for (std::size_t i = 0; i < sock.Messages.size(); ++i) {
        const auto& m = sock.Messages[i];
        statusLines += m.text.startsWith("STATUS=Client-ID: ");
        if (m.text == "READY=1") ready = std::min(ready, i);
        if (m.text == "WATCHDOG=1") {
            firstDog = std::min(firstDog, i);
            dogs.push_back(m.ms);
        }
    }
    EXPECT_GE(statusLines, 1);
    EXPECT_LT(ready, firstDog);
    ASSERT_GE(dogs.size(), 2u);
    EXPECT_NEAR(double(dogs[1] - dogs[0]), 10000.0, 1500.0);
    EXPECT_EQ(sock.Count("STOPPING=1"), 0);
    // No window system at all: no platform plugin is loaded.
    const QString maps = Read(QStringLiteral("/proc/%1/maps").arg(p.processId()));
    ASSERT_FALSE(maps.isEmpty());
    EXPECT_FALSE(maps.contains(QStringLiteral("/platforms/"))) << maps.toStdString();

    ASSERT_EQ(::kill(pid_t(p.processId()), SIGTERM), 0);
    EXPECT_EQ(Finish(), 0) << err.toStdString();
    sock.Drain();
    EXPECT_EQ(sock.Count("STOPPING=1"), 1);
    const QString ini = Read(config + "/ventaro.ini");
    EXPECT_TRUE(ini.contains("[Window]")) << ini.toStdString(); // written by the save
    EXPECT_TRUE(ini.contains("Tasmota=true") || ini.contains("Tasmota=1")) << ini.toStdString();
    EXPECT_TRUE(err.contains("settings saved to " + config + "/ventaro.ini")) << err.toStdString();
}

// A start check that fails ends the program with exit status 2 and its message in the log;
// the box it would show counts as answered.
TEST_F(Headless, FailedStartCheckExitsWithTwo) {
    QDir().mkpath(config);
    Write(config + "/ventaro.ini",
          QStringLiteral("[Ports]\nCOM1=%1\n\n[Settings]\nRelais1=1\nCOMPin1=0\nLast1=0\n")
              .arg(dir.filePath("no-such-port")));
    TNotifySocket sock(dir.filePath("notify"));
    env.insert("NOTIFY_SOCKET", dir.filePath("notify"));
    Start({"--headless", "--config", config});
    EXPECT_EQ(Finish(), 2) << err.toStdString();
    EXPECT_TRUE(err.contains("message: Wert \"Last\" von Relais 1 kann nicht null sein!"))
        << err.toStdString();
    EXPECT_TRUE(err.contains("automatic operation not started: the start checks failed"));
    EXPECT_TRUE(err.contains("port COM1 could not be opened"));
    sock.Drain();
    EXPECT_EQ(sock.Count("READY=1"), 0);
    EXPECT_EQ(sock.Count("STOPPING=1"), 1);
}

// What a headless run writes back, byte for byte, and what it says on the way: the keys of
// the table in their order, foreign keys and sections kept, a load that is no number reported
// and kept, the window's position as read, an optional section written because it is in use.
TEST_F(Headless, WritesTheSettingsFileAsItAlwaysDid) {
    struct TCase {
        QByteArray seed; // null: no file
        QByteArray saved;
        QStringList said;
    };
    const QByteArray defaults =
        "[Settings]\nInterval=1\nPort=0\nReverse=0\nRelais1=0\nCOMPin1=-1\nLast1=1000\nRes1=7\n"
        "Relais2=0\nCOMPin2=-1\nLast2=2000\nRes2=7\nRelais1u2=0\nRelais3=0\nCOMPin3=-1\n"
        "TimeOut=0\nTasmota=0\nPowerfox=1\nBroker=\nMQTTPort=1883\nTopic=\n";
    const TCase cases[] = {
        {QByteArray(),
         "[Window]\nTop=0\nLeft=0\n\n" + defaults,
         {"port COM1 could not be opened", "message: Bitte mindestens ein Relais aktivieren!",
          "automatic operation not started: the start checks failed",
          "ending with exit status 2: automatic operation could not start",
          "settings saved to %1/ventaro.ini"}},
        {"[Window]\nTop=120\nLeft=40\n\n[Settings]\nExtra=kept\nRelais1=1\nLast1=abc\n"
         "TimeOut=3\nPowerfox=0\nTasmota=1\nBroker=127.0.0.1\nMQTTPort=1\n\n[Ports]\n"
         "COM1=/nonexistent/tty\n\n[Protect]\nMinOn1=x\n",
         // The file's keys keep their lines, the others end their section; [Protect] keeps
         // only what it held.
         "[Window]\nTop=120\nLeft=40\n\n[Settings]\nExtra=kept\nRelais1=1\nLast1=abc\n"
         "TimeOut=3\nPowerfox=0\nTasmota=1\nBroker=127.0.0.1\nMQTTPort=1\nInterval=1\nPort=0\n"
         "Reverse=0\nCOMPin1=-1\nRes1=7\nRelais2=0\nCOMPin2=-1\nLast2=2000\nRes2=7\n"
         "Relais1u2=0\nRelais3=0\nCOMPin3=-1\nTopic=\n\n[Ports]\nCOM1=/nonexistent/tty\n\n"
         "[Protect]\nMinOn1=x\n",
         {"error: 'abc' ist kein gültiger Ganzzahlwert.",
          "settings: [Protect] MinOn1=x is not a whole number of seconds, read as 0",
          "port COM1 could not be opened", "error: 'abc' ist kein gültiger Ganzzahlwert.",
          "message: Wert \"Last\" von Relais 1 muss kleiner seine als Wert von Relais 2!",
          "message: Bitte COM-Port Ausgang für Relais 1 definieren!",
          "automatic operation not started: the start checks failed",
          "ending with exit status 2: automatic operation could not start",
          "settings saved to %1/ventaro.ini"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.seed.toStdString());
        QDir(config).removeRecursively();
        QDir().mkpath(config);
        if (!c.seed.isNull()) Write(config + "/ventaro.ini", QString::fromUtf8(c.seed));
        err.clear();
        Start({"--headless", "--config", config});
        EXPECT_EQ(Finish(), 2) << err.toStdString();
        EXPECT_EQ(Read(config + "/ventaro.ini").toUtf8(), c.saved);
        QStringList said;
        static const QRegularExpression stamp(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\S+ "));
        for (const QString& line : err.split(u'\n'))
            if (line.contains(stamp)) said << line.mid(line.indexOf(u' ') + 1);
        QStringList expected = c.said;
        expected.last() = expected.last().arg(config);
        EXPECT_EQ(said, expected) << err.toStdString();
    }
}

// A broker that goes away is logged as a lost connection, its return as connected again.
TEST_F(Headless, LostBrokerIsLogged) {
    TMosquittoBroker broker;
    ASSERT_TRUE(broker.Start());
    QDir().mkpath(config);
    Write(config + "/ventaro.ini",
          TasmotaSettings(dir.filePath("no-such-port").toStdString(), broker.Port()));
    Start({"--headless", "--config", config});
    const QString where = QStringLiteral("127.0.0.1:%1").arg(broker.Port());
    ASSERT_TRUE(WaitLog("MQTT connected to " + where)) << err.toStdString();
    broker.Kill();
    EXPECT_TRUE(WaitLog("MQTT connection to " + where + " lost")) << err.toStdString();
    ASSERT_EQ(::kill(pid_t(p.processId()), SIGTERM), 0);
    EXPECT_EQ(Finish(), 0) << err.toStdString();
}

// A refused MQTT login reaches the log with the broker's answer; the password never does.
TEST_F(Headless, RefusedMqttLoginIsLoggedWithoutThePassword) {
    TMosquittoBroker::TOptions o;
    o.AllowAnonymous = false;
    o.Users = {{"meter", "right-secret"}};
    TMosquittoBroker broker(o);
    ASSERT_TRUE(broker.Start());
    QDir().mkpath(config);
    Write(config + "/ventaro.ini",
          TasmotaSettings(dir.filePath("no-such-port").toStdString(), broker.Port()));
    env.insert("VENTARO_MQTT_USER", "meter");
    env.insert("VENTARO_MQTT_PASSWORD", "wrong-Secret-42");
    Start({"--headless", "--config", config});
    ASSERT_TRUE(WaitLog(QStringLiteral("MQTT login refused by 127.0.0.1:%1: ").arg(broker.Port())))
        << err.toStdString();
    ASSERT_EQ(::kill(pid_t(p.processId()), SIGTERM), 0);
    EXPECT_EQ(Finish(), 0);
    EXPECT_FALSE(err.contains("wrong-Secret-42"));
    EXPECT_FALSE(err.contains("right-secret"));
}

// ventaro.env in the settings folder gives the login a broker without anonymous clients
// needs; readable by others, it is refused with a message and the login stays the default.
TEST_F(Headless, MqttLoginFromTheEnvironmentFile) {
    TMosquittoBroker::TOptions o;
    o.AllowAnonymous = false;
    o.Users = {{"meter", "file-Secret-7"}};
    TMosquittoBroker broker(o);
    ASSERT_TRUE(broker.Start());
    QDir().mkpath(config);
    Write(config + "/ventaro.ini",
          TasmotaSettings(dir.filePath("no-such-port").toStdString(), broker.Port()));
    const QString file = config + "/ventaro.env";
    const QString where = QStringLiteral("127.0.0.1:%1").arg(broker.Port());
    for (const bool private_ : {true, false}) {
        SCOPED_TRACE(private_);
        err.clear();
        Write(file, "# the broker's login\nVENTARO_MQTT_USER=meter\n"
                    "VENTARO_MQTT_PASSWORD=\"file-Secret-7\"\n");
        ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), private_ ? 0600 : 0644), 0);
        Start({"--headless", "--config", config});
        if (private_) {
            ASSERT_TRUE(WaitLog("MQTT connected to " + where)) << err.toStdString();
            EXPECT_TRUE(err.contains(file + " read: VENTARO_MQTT_PASSWORD, VENTARO_MQTT_USER"));
        } else {
            ASSERT_TRUE(WaitLog("MQTT login refused by " + where)) << err.toStdString();
            EXPECT_TRUE(err.contains(file + " not read: group or others may read or write it"));
            EXPECT_TRUE(err.contains("message: ventaro.env wird nicht gelesen: andere Benutzer "
                                     "dürfen die Datei lesen oder ändern. Abhilfe: chmod 600 " +
                                     file));
        }
        ASSERT_EQ(::kill(pid_t(p.processId()), SIGTERM), 0);
        EXPECT_EQ(Finish(), 0) << err.toStdString();
        EXPECT_FALSE(err.contains("file-Secret-7"));
    }
}

// --start with a window: automatic operation runs without a click; --log shows it. Without
// --log the program writes none of the log.
TEST_F(Headless, StartWithAWindowRunsWithoutAClick) {
    TMosquittoBroker broker;
    ASSERT_TRUE(broker.Start());
    QDir().mkpath(config);
    Write(config + "/ventaro.ini",
          TasmotaSettings(dir.filePath("no-such-port").toStdString(), broker.Port()));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    for (const bool withLog : {true, false}) {
        err.clear();
        const std::size_t logSeen = broker.Log().size();
        Start(withLog ? QStringList{"--start", "--log", "--config", config}
                      : QStringList{"--start", "--config", config});
        if (withLog) {
            ASSERT_TRUE(WaitLog("automatic operation started, reading from Tasmota"))
                << err.toStdString();
            EXPECT_TRUE(
                WaitLog(QStringLiteral("MQTT connected to 127.0.0.1:%1").arg(broker.Port())));
        } else {
            // The broker sees this run's client subscribe: automatic operation runs.
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    return QString::fromStdString(broker.Log().substr(logSeen)).contains(kTopic);
                },
                20000))
                << broker.Log();
        }
        ASSERT_EQ(::kill(pid_t(p.processId()), SIGTERM), 0);
        EXPECT_EQ(Finish(), 0) << err.toStdString();
        if (!withLog) {
            EXPECT_FALSE(err.contains("automatic operation")) << err.toStdString();
            EXPECT_FALSE(err.contains("settings saved")) << err.toStdString();
        }
    }
}

// What a subscriber to the prefix and the discovery topics sees: "topic payload" lines.
class TSubscriber {
  public:
    explicit TSubscriber(int port) {
        FProc.start("mosquitto_sub", {"-h", "127.0.0.1", "-p", QString::number(port), "-v", "-t",
                                      "ventaro/#", "-t", "homeassistant/#"});
    }
    ~TSubscriber() {
        FProc.kill();
        FProc.waitForFinished(5000);
    }
    bool Started() { return FProc.waitForStarted(5000); }
    // Waits until a line matches; returns its payload, or a null string.
    QString WaitFor(const QRegularExpression& re, int ms = 15000) {
        QString found;
        (void)QTest::qWaitFor(
            [&] {
                FOut += QString::fromUtf8(FProc.readAllStandardOutput());
                const QStringList lines = FOut.split(u'\n', Qt::SkipEmptyParts);
                for (qsizetype i = FSeen; i < lines.size(); ++i)
                    if (re.match(lines[i]).hasMatch() && FOut.endsWith(u'\n')) {
                        found = lines[i].section(u' ', 1);
                        FSeen = i + 1;
                        return true;
                    }
                return false;
            },
            ms);
        return found;
    }
    QStringList Lines() {
        FOut += QString::fromUtf8(FProc.readAllStandardOutput());
        return FOut.split(u'\n', Qt::SkipEmptyParts);
    }

  private:
    QProcess FProc;
    QString FOut;
    qsizetype FSeen = 0;
};

// Connections the broker accepted so far.
int Clients(const TMosquittoBroker& broker) {
    return int(QString::fromStdString(broker.Log()).count("New client connected from"));
}

// [Publish] Enabled=1: status "online", the discovery configs and the state, retained; the
// state follows a relay switch; kill -9 turns the status "offline" through the will.
TEST_F(Headless, PublishesStateAndDiscoveryAndGoesOfflineWhenKilled) {
    TMosquittoBroker broker;
    ASSERT_TRUE(broker.Start());
    ASSERT_TRUE(Publish(broker.Port(), QStringLiteral("{\"power_curr\":-1500}")));
    // A relay shows on only when its line is driven: a port of the test's own.
    TTestPty pty;
    Shim(pty, dir.filePath("shim.log"));
    QDir().mkpath(config);
    Write(config + "/ventaro.ini",
          TasmotaSettings(pty.Slave(), broker.Port()) +
              QStringLiteral("[Publish]\nEnabled=1\nBroker=127.0.0.1\nPort=%1\nInterval=5\n")
                  .arg(broker.Port()));
    TSubscriber sub(broker.Port());
    ASSERT_TRUE(sub.Started());
    Start({"--headless", "--config", config});
    ReaderSendsLive(broker, QStringLiteral("{\"power_curr\":-1500}"));

    EXPECT_EQ(sub.WaitFor(QRegularExpression("^ventaro/[0-9a-f]{8}/status ")), "online");
    // Six configs, each valid JSON with what Home Assistant needs.
    const QString id = [&] {
        for (int i = 0; i < 100 && !QFile(config + "/ventaro.ini").exists(); ++i)
            QTest::qWait(50);
        const QRegularExpression re("Id=([0-9a-f]{32})");
        return re.match(Read(config + "/ventaro.ini")).captured(1);
    }();
    ASSERT_FALSE(id.isEmpty()) << Read(config + "/ventaro.ini").toStdString();
    const QString node = "ventaro_" + id;
    const QStringList entities = {"sensor/net",           "sensor/gross",
                                  "binary_sensor/relay1", "binary_sensor/relay2",
                                  "binary_sensor/relay3", "sensor/status"};
    for (const QString& e : entities) {
        SCOPED_TRACE(e.toStdString());
        const QString topic = QStringLiteral("homeassistant/%1/%2/%3/config")
                                  .arg(e.section('/', 0, 0), node, e.section('/', 1));
        const QString payload =
            sub.WaitFor(QRegularExpression("^" + QRegularExpression::escape(topic) + " "), 5000);
        QJsonParseError error;
        const QJsonObject c = QJsonDocument::fromJson(payload.toUtf8(), &error).object();
        ASSERT_EQ(error.error, QJsonParseError::NoError) << payload.toStdString();
        EXPECT_FALSE(c["name"].toString().isEmpty());
        EXPECT_EQ(c["unique_id"].toString(), node + "_" + e.section('/', 1));
        EXPECT_EQ(c["state_topic"].toString(), "ventaro/" + id.left(8) + "/state");
        EXPECT_EQ(c["value_template"].toString(), "{{ value_json." + e.section('/', 1) + " }}");
        EXPECT_EQ(c["availability_topic"].toString(), "ventaro/" + id.left(8) + "/status");
        EXPECT_EQ(c["device"].toObject()["identifiers"].toArray().first().toString(), node);
        EXPECT_EQ(c["device"].toObject()["name"].toString(), "Ventaro");
        if (e.startsWith("sensor/") && e != "sensor/status") {
            EXPECT_EQ(c["device_class"].toString(), "power");
            EXPECT_EQ(c["unit_of_measurement"].toString(), "W");
        }
        if (e.startsWith("binary_sensor/")) {
            EXPECT_EQ(c["payload_on"].toString(), "ON");
            EXPECT_EQ(c["payload_off"].toString(), "OFF");
        }
    }

    // The reading of 1500 W switches relay 1 on at the first cycle.
    const QString on =
        sub.WaitFor(QRegularExpression(R"(^ventaro/[0-9a-f]{8}/state .*"relay1":"ON")"));
    const QJsonObject state = QJsonDocument::fromJson(on.toUtf8()).object();
    ASSERT_FALSE(state.isEmpty()) << sub.Lines().join('\n').toStdString();
    // Net surplus corrected after the switch: 1500 W - load 1000 W - reserve 5 W.
    EXPECT_EQ(state["net"].toInt(), 495);
    EXPECT_EQ(state["gross"].toInt(), 1500);
    EXPECT_EQ(state["relay1_load"].toInt(), 1000);
    EXPECT_EQ(state["relay2"].toString(), "OFF");
    EXPECT_EQ(state["reading"].toInt(), -1500);
    EXPECT_TRUE(state["reading_age"].isDouble());
    EXPECT_TRUE(state["auto"].toBool());
    EXPECT_FALSE(state["simulation"].toBool());
    EXPECT_TRUE(state["status"].isString());
    // A reading of 200 W drawn switches it off at the next cycle (10 s); the state follows
    // within a second.
    ASSERT_TRUE(Publish(broker.Port(), QStringLiteral("{\"power_curr\":200}")));
    EXPECT_FALSE(
        sub.WaitFor(QRegularExpression(R"(^ventaro/[0-9a-f]{8}/state .*"relay1":"OFF")"), 13000)
            .isNull())
        << sub.Lines().join('\n').toStdString();
    // One connection of the publisher, under its own client id, beside the reading's.
    EXPECT_EQ(QString::fromStdString(broker.Log()).count(" as ventaro-" + id.left(12)), 1)
        << broker.Log();

    ASSERT_EQ(::kill(pid_t(p.processId()), SIGKILL), 0);
    p.waitForFinished(5000);
    EXPECT_EQ(sub.WaitFor(QRegularExpression("^ventaro/[0-9a-f]{8}/status ")), "offline")
        << sub.Lines().join('\n').toStdString();
}

// A normal end (SIGTERM) says "offline" itself; an unreachable publishing broker disturbs
// nothing and is logged.
TEST_F(Headless, PublisherSaysOfflineOnSigtermAndRetriesAnUnreachableBroker) {
    TMosquittoBroker broker;
    ASSERT_TRUE(broker.Start());
    QDir().mkpath(config);
    const QString base = TasmotaSettings(dir.filePath("no-such-port").toStdString(), broker.Port());
    Write(
        config + "/ventaro.ini",
        base +
            QStringLiteral("[Publish]\nEnabled=1\nBroker=127.0.0.1\nPort=%1\n").arg(broker.Port()));
    TSubscriber sub(broker.Port());
    ASSERT_TRUE(sub.Started());
    Start({"--headless", "--config", config});
    EXPECT_EQ(sub.WaitFor(QRegularExpression("^ventaro/[0-9a-f]{8}/status ")), "online");
    ASSERT_EQ(::kill(pid_t(p.processId()), SIGTERM), 0);
    EXPECT_EQ(Finish(), 0) << err.toStdString();
    EXPECT_EQ(sub.WaitFor(QRegularExpression("^ventaro/[0-9a-f]{8}/status "), 5000), "offline");

    // Port 1 of the loopback: nothing listens there.
    err.clear();
    Write(config + "/ventaro.ini", base + "[Publish]\nEnabled=1\nBroker=127.0.0.1\nPort=1\n");
    Start({"--headless", "--config", config});
    EXPECT_TRUE(WaitLog("MQTT publishing: no connection to 127.0.0.1:1 yet, retrying"))
        << err.toStdString();
    EXPECT_TRUE(WaitLog(QStringLiteral("MQTT connected to 127.0.0.1:%1").arg(broker.Port())))
        << err.toStdString();
    ASSERT_EQ(::kill(pid_t(p.processId()), SIGTERM), 0);
    EXPECT_EQ(Finish(), 0) << err.toStdString();
}

// Without the section or with Enabled=0 the broker sees only the reading's client.
TEST_F(Headless, NoSecondConnectionWhenPublishingIsOff) {
    TMosquittoBroker broker;
    ASSERT_TRUE(broker.Start());
    QDir().mkpath(config);
    for (const QString& extra :
         {QString(),
          QStringLiteral("[Publish]\nEnabled=0\nBroker=127.0.0.1\nPort=%1\n").arg(broker.Port())}) {
        SCOPED_TRACE(extra.toStdString());
        err.clear();
        const int before = Clients(broker);
        Write(config + "/ventaro.ini",
              TasmotaSettings(dir.filePath("no-such-port").toStdString(), broker.Port()) + extra);
        Start({"--headless", "--config", config});
        ASSERT_TRUE(WaitLog(QStringLiteral("MQTT connected to 127.0.0.1:%1").arg(broker.Port())))
            << err.toStdString();
        QTest::qWait(1500); // time for a second connection to show
        EXPECT_EQ(Clients(broker) - before, 1) << broker.Log();
        ASSERT_EQ(::kill(pid_t(p.processId()), SIGTERM), 0);
        EXPECT_EQ(Finish(), 0) << err.toStdString();
        EXPECT_FALSE(err.contains("MQTT publishing")) << err.toStdString();
    }
}

// Two programs on one settings folder and one port (autostart and a click, or the desktop
// and the service): the second says so and ends with exit status 2 before it opens the port
// or writes the settings; the first runs on and still switches.
TEST_F(Headless, SecondProgramOnTheSameFolderEndsAndDrivesNoLine) {
    TMosquittoBroker broker;
    TTestPty pty;
    SeedTasmotaRun(broker, pty);
    if (HasFatalFailure()) return;
    Shim(pty, dir.filePath("first.log"));
    Start({"--headless", "--config", config});
    ReaderSendsLive(broker, QStringLiteral("{\"power_curr\":-1500}"));
    ASSERT_TRUE(WaitLog("relay 1 on:")) << err.toStdString();
    const QByteArray settings = Read(config + "/ventaro.ini").toUtf8();

    QProcess second;
    QProcessEnvironment env2 = env;
    env2.insert("VENTARO_SHIM_LOG", dir.filePath("second.log"));
    second.setProcessEnvironment(env2);
    second.setWorkingDirectory(dir.path());
    // A relative path to the same folder is the same folder.
    second.start(exe, {"--headless", "--config", QDir(dir.path()).relativeFilePath(config)});
    ASSERT_TRUE(second.waitForFinished(20000));
    const QString said = QString::fromUtf8(second.readAllStandardError());
    EXPECT_EQ(second.exitCode(), 2) << said.toStdString();
    EXPECT_TRUE(said.contains("ending with exit status 2: another Ventaro is running with the "
                              "settings in " +
                              config))
        << said.toStdString();
    EXPECT_FALSE(said.contains("port COM1")) << said.toStdString();
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("second.log"))); // never touched the terminal
    EXPECT_EQ(Read(config + "/ventaro.ini").toUtf8(), settings);

    // The first goes on: a new reading switches relay 1 off at its next cycle.
    ASSERT_EQ(p.state(), QProcess::Running);
    ASSERT_TRUE(Publish(broker.Port(), QStringLiteral("{\"power_curr\":200}")));
    EXPECT_TRUE(WaitLog("relay 1 off:", 15000)) << err.toStdString();
    ASSERT_EQ(::kill(pid_t(p.processId()), SIGTERM), 0);
    EXPECT_EQ(Finish(), 0) << err.toStdString();
    // Once the first has ended, a start on the folder goes ahead.
    err.clear();
    Write(config + "/ventaro.ini",
          QStringLiteral("[Ports]\nCOM1=%1\n\n[Settings]\nRelais1=1\nCOMPin1=0\nLast1=0\n")
              .arg(dir.filePath("no-such-port"))); // fails its start checks
    Start({"--headless", "--config", config});
    EXPECT_EQ(Finish(), 2);
    EXPECT_TRUE(err.contains("automatic operation not started")) << err.toStdString();
}

// The reading's MQTT login reaches the state publisher's broker only when that is the
// reading's broker (same host and port); a login of the publisher's own goes wherever it
// publishes. The second broker accepts the reading's login too, so a leak would connect.
TEST_F(Headless, ReadingLoginGoesOnlyToTheReadingBroker) {
    TMosquittoBroker::TOptions o;
    o.AllowAnonymous = false;
    o.Users = {{"meter", "s3cret"}, {"pub", "pub-pw"}};
    TMosquittoBroker reading(o), other(o);
    ASSERT_TRUE(reading.Start());
    ASSERT_TRUE(other.Start());
    env.insert("VENTARO_MQTT_USER", "meter");
    env.insert("VENTARO_MQTT_PASSWORD", "s3cret");
    struct TCase {
        const char* what;
        TMosquittoBroker* publishTo;
        QStringList publishEnv; // NAME=value
        const char* acceptedAs; // the user the broker let in; null: refused
    };
    const TCase cases[] = {
        {"same broker", &reading, {}, "meter"},
        {"other port", &other, {}, nullptr},
        {"other port, only a user of its own", &other, {"VENTARO_PUBLISH_USER=meter"}, nullptr},
        {"other port, a login of its own",
         &other,
         {"VENTARO_PUBLISH_USER=pub", "VENTARO_PUBLISH_PASSWORD=pub-pw"},
         "pub"},
    };
    QDir().mkpath(config);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        err.clear();
        env.remove("VENTARO_PUBLISH_USER");
        env.remove("VENTARO_PUBLISH_PASSWORD");
        for (const QString& v : c.publishEnv)
            env.insert(v.section(u'=', 0, 0), v.section(u'=', 1));
        const std::size_t seen = c.publishTo->Log().size();
        Write(config + "/ventaro.ini",
              TasmotaSettings(dir.filePath("no-such-port").toStdString(), reading.Port()) +
                  QStringLiteral("[Publish]\nEnabled=1\nBroker=127.0.0.1\nPort=%1\n")
                      .arg(c.publishTo->Port()));
        Start({"--headless", "--config", config});
        ASSERT_TRUE(WaitLog(QStringLiteral("MQTT connected to 127.0.0.1:%1").arg(reading.Port())))
            << err.toStdString();
        // The publisher's answer from its broker: let in under a user, or refused.
        const QRegularExpression answer(
            QStringLiteral("as ventaro-[0-9a-f]+ \\(.*u'([^']*)'\\)|not authorised"));
        QRegularExpressionMatch m;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                m = answer.match(QString::fromStdString(c.publishTo->Log().substr(seen)));
                return m.hasMatch();
            },
            15000))
            << c.publishTo->Log().substr(seen);
        if (c.acceptedAs)
            EXPECT_EQ(m.captured(1), QString::fromLatin1(c.acceptedAs))
                << c.publishTo->Log().substr(seen);
        else
            EXPECT_EQ(m.captured(0), "not authorised") << c.publishTo->Log().substr(seen);
        ASSERT_EQ(::kill(pid_t(p.processId()), SIGTERM), 0);
        EXPECT_EQ(Finish(), 0) << err.toStdString();
    }
}

// The service's sandbox leaves room for what the program does. scripts/sandboxed.py applies
// the unit's MemoryDenyWriteExecute= and SystemCallFilter=@system-service (EPERM) without
// systemd; inside them a reading switches, the state is published and SIGTERM ends cleanly.
TEST_F(Headless, RunsInsideTheServiceSandbox) {
    TMosquittoBroker broker;
    ASSERT_TRUE(broker.Start());
    ASSERT_TRUE(Publish(broker.Port(), QStringLiteral("{\"power_curr\":-1500}")));
    TTestPty pty;
    Shim(pty, dir.filePath("shim.log"));
    QDir().mkpath(config);
    Write(
        config + "/ventaro.ini",
        TasmotaSettings(pty.Slave(), broker.Port()) +
            QStringLiteral("[Publish]\nEnabled=1\nBroker=127.0.0.1\nPort=%1\n").arg(broker.Port()));
    // LeakSanitizer's tracer needs ptrace, which the filter refuses.
    const QString asan = env.value("ASAN_OPTIONS");
    env.insert("ASAN_OPTIONS",
               QStringLiteral("detect_leaks=0") + (asan.isEmpty() ? QString() : u':' + asan));
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(dir.path());
    p.start("python3", {VENTARO_SANDBOXED, exe, "--headless", "--config", config});
    ASSERT_TRUE(p.waitForStarted(10000));
    if (p.waitForFinished(3000) && p.exitCode() == 77)
        GTEST_SKIP() << "no PR_SET_MDWE or libseccomp here: "
                     << p.readAllStandardError().toStdString();
    ReaderSendsLive(broker, QStringLiteral("{\"power_curr\":-1500}"));
    ASSERT_TRUE(WaitLog("relay 1 on:")) << err.toStdString();
    EXPECT_TRUE(WaitLog(QStringLiteral("MQTT connected to 127.0.0.1:%1").arg(broker.Port())));
    const QRegularExpression accepted("as ventaro-[0-9a-f]+ ");
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return QString::fromStdString(broker.Log()).contains(accepted); }, 10000))
        << broker.Log();
    ASSERT_EQ(::kill(pid_t(p.processId()), SIGTERM), 0);
    EXPECT_EQ(Finish(), 0) << err.toStdString();
    EXPECT_TRUE(err.contains("settings saved to " + config)) << err.toStdString();
}

// `ventaro --headless` becomes ventaro-headless in the same process (the process the service
// manager started, with the name it had), which maps no Qt GUI library and keeps the settings
// of the program it serves: ventaro.ini beside ventaro.
TEST_F(Headless, RunsAsTheHeadlessProgramInTheSameProcess) {
    TMosquittoBroker broker;
    ASSERT_TRUE(broker.Start());
    Write(dir.filePath("bin/ventaro.ini"),
          TasmotaSettings(dir.filePath("no-such-port").toStdString(), broker.Port()));
    Start({"--headless"});
    ASSERT_TRUE(WaitLog("automatic operation started")) << err.toStdString();
    const QString proc = QStringLiteral("/proc/%1/").arg(p.processId());
    EXPECT_EQ(QFileInfo(proc + "exe").symLinkTarget(), exe + "-headless");
    EXPECT_EQ(Read(proc + "comm"), "ventaro\n");
    const QString maps = Read(proc + "maps");
    ASSERT_TRUE(maps.contains("libQt6Core")) << maps.toStdString();
    for (const char* gui : {"libQt6Gui", "libQt6Widgets", "/platforms/"})
        EXPECT_FALSE(maps.contains(QString::fromLatin1(gui))) << gui;

    ASSERT_EQ(::kill(pid_t(p.processId()), SIGTERM), 0);
    EXPECT_EQ(Finish(), 0) << err.toStdString();
    EXPECT_TRUE(err.contains("settings saved to " + dir.filePath("bin/ventaro.ini")))
        << err.toStdString();
    EXPECT_TRUE(Read(dir.filePath("bin/ventaro.ini")).contains("[Window]"));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("bin/ventaro-headless.ini")));
}

// With --headless even --help is the headless program's: without it beside ventaro, the
// command says so and fails, while the window's own options still work.
TEST_F(Headless, HeadlessOptionsNeedTheHeadlessProgram) {
    auto run = [&](const QStringList& args) {
        QProcess q;
        q.setProcessEnvironment(env);
        q.start(exe, args);
        EXPECT_TRUE(q.waitForFinished(20000));
        return std::tuple{q.exitCode(), QString::fromUtf8(q.readAllStandardOutput()),
                          QString::fromUtf8(q.readAllStandardError())};
    };
    auto [status, out, said] = run({"--headless", "--help"});
    EXPECT_EQ(status, 0) << said.toStdString();
    EXPECT_TRUE(out.contains("--headless")) << out.toStdString();

    ASSERT_TRUE(QFile::remove(exe + "-headless"));
    std::tie(status, out, said) = run({"--headless", "--help"});
    EXPECT_EQ(status, 2);
    EXPECT_TRUE(out.isEmpty()) << out.toStdString();
    EXPECT_TRUE(said.contains("--headless needs the headless program " + exe + "-headless"))
        << said.toStdString();
    std::tie(status, out, said) = run({"--version"});
    EXPECT_EQ(status, 0) << said.toStdString();
    EXPECT_TRUE(out.contains("Ventaro v")) << out.toStdString();
}

// Bad command lines: a message on standard error, exit status 2, nothing written anywhere.
TEST_F(Headless, BadCommandLinesExitWithTwoAndWriteNothing) {
    Write(dir.filePath("a-file"), "x");
    struct TCase {
        QStringList args;
        QString message;
    };
    const TCase cases[] = {
        {{"--bogus"}, "Unknown option 'bogus'"},
        {{"--headless", "--config"}, "Missing value after '--config'"},
        {{"--config", dir.filePath("a-file")}, "is not a folder"},
        {{"--headless", "--config", dir.filePath("a-file/sub")},
         "cannot create the settings folder"},
        {{"--start", "surplus"}, "unexpected argument 'surplus'"},
        {{"--headless", "--config", dir.filePath("shared")},
         "may be written by group or others (mode 0777)"},
    };
    QDir().mkpath(dir.filePath("shared"));
    ASSERT_TRUE(QFile::setPermissions(dir.filePath("shared"), QFileDevice::Permissions(0x7777)));
    for (const TCase& c : cases) {
        QProcess q;
        q.setProcessEnvironment(env);
        q.setWorkingDirectory(dir.path());
        q.start(exe, c.args);
        ASSERT_TRUE(q.waitForFinished(20000));
        const QString e = QString::fromUtf8(q.readAllStandardError());
        EXPECT_EQ(q.exitCode(), 2) << c.args.join(' ').toStdString();
        EXPECT_TRUE(e.contains(c.message)) << e.toStdString();
        EXPECT_TRUE(q.readAllStandardOutput().isEmpty());
    }
    EXPECT_EQ(QDir(dir.filePath("bin")).entryList(QDir::Files), kPrograms);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("home")));
    EXPECT_FALSE(QFileInfo::exists(config));
    EXPECT_TRUE(QDir(dir.filePath("shared")).isEmpty());
}

TEST_F(Headless, HelpAndVersionPrintAndEnd) {
    for (const auto& [arg, text] : {std::pair{"--help", "--headless"},
                                    {"-h", "--config <folder>"},
                                    {"--version", "Ventaro v"}}) {
        QProcess q;
        q.setProcessEnvironment(env);
        q.start(exe, {QString::fromLatin1(arg)});
        ASSERT_TRUE(q.waitForFinished(20000));
        EXPECT_EQ(q.exitCode(), 0);
        EXPECT_TRUE(QString::fromUtf8(q.readAllStandardOutput()).contains(text)) << arg;
    }
}
} // namespace
