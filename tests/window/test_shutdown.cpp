// SIGTERM and SIGINT close the window the normal way, so the settings are saved.
#include "settings_support.h"

#include "shutdown.h"

#include <QApplication>
#include <QProcess>
#include <QTest>
#include <QTimer>
#include <csignal>
#include <sys/wait.h>

namespace {
// True once the process has a handler for the signal (the SigCgt mask of /proc).
bool Catches(qint64 pid, int sig) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return false;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (sig - 1)) & 1;
    return false;
}
} // namespace

class ShutdownSignal : public ::testing::TestWithParam<int> {};

TEST_P(ShutdownSignal, ClosesTheWindowInProcess) {
    FormFixture fx;
    fx.f().show();
    {
        TShutdown shutdown(&fx.f());
        ::raise(GetParam());
        EXPECT_TRUE(QTest::qWaitFor([&] { return !fx.f().isVisible(); }, 5000));
    }
    EXPECT_TRUE(QFile::exists(fx.files->SettingsPath()));
}

// Leaving the event loop without closing the window (QCoreApplication::exit, unlike quit,
// closes nothing) still closes it on the way out, so its settings are saved too.
TEST(Shutdown, ExitClosesTheWindow) {
    FormFixture fx;
    fx.f().show();
    TShutdown shutdown(&fx.f());
    QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
    QApplication::exec();
    EXPECT_FALSE(fx.f().isVisible());
    EXPECT_TRUE(QFile::exists(fx.files->SettingsPath()));
}

// The real program in a directory of its own, so its settings file lands beside it.
TEST_P(ShutdownSignal, RealProgramSavesItsSettings) {
    QTemporaryDir dir;
    const QString exe = dir.filePath("ventaro");
    ASSERT_TRUE(QFile::copy(VENTARO_BINARY, exe));
    const QString ini = dir.filePath("ventaro.ini");
    WriteRaw(ini, QStringLiteral("[Ports]\nCOM1=%1\n\n[Settings]\nMyKey=keep\nInterval=5\n"
                                 "Broker=Zähler\n")
                      .arg(dir.filePath("no-such-port"))
                      .toUtf8());

    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("HOME", dir.path());
    env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(dir.path());
    p.start(exe, {});
    ASSERT_TRUE(p.waitForStarted(10000));
    const qint64 pid = p.processId();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Catches(pid, GetParam()); }, 20000));
    ASSERT_EQ(::kill(pid_t(pid), GetParam()), 0);
    ASSERT_TRUE(p.waitForFinished(20000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);

    const QString text = QString::fromUtf8(ReadAll(ini));
    EXPECT_TRUE(text.startsWith("[Ports]\nCOM1=")) << text.toStdString();
    EXPECT_TRUE(text.contains("Interval=5\n"));
    EXPECT_TRUE(text.contains(QStringLiteral("Broker=Zähler\n")));
    EXPECT_TRUE(text.contains("[Window]\nTop="));
    EXPECT_TRUE(text.contains("MyKey=keep\nInterval=5\nPort=0\n"));
    EXPECT_TRUE(text.contains("MQTTPort=1883\nTopic=\n"));
    EXPECT_FALSE(QFile::exists(dir.filePath("ventaro.dat")));
}

INSTANTIATE_TEST_SUITE_P(Signals, ShutdownSignal, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) {
                             return std::string(info.param == SIGTERM ? "SIGTERM" : "SIGINT");
                         });
