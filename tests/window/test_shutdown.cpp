// SIGTERM, SIGINT, SIGHUP and SIGQUIT close the window the normal way, so the settings are
// saved; after a signal no message box waits for a click.
#include "settings_support.h"

#include "shutdown.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <csignal>
#include <cstring>
#include <sys/stat.h>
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
    TFormFixture fx;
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
    TFormFixture fx;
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
    // The file's keys keep their lines; the others follow in the table's order.
    EXPECT_TRUE(text.contains(
        QStringLiteral("[Settings]\nMyKey=keep\nInterval=5\nBroker=Zähler\nPort=0\n")))
        << text.toStdString();
    EXPECT_TRUE(text.contains("MQTTPort=1883\nTopic=\n"));
    EXPECT_FALSE(QFile::exists(dir.filePath("ventaro.dat")));
}

INSTANTIATE_TEST_SUITE_P(Signals, ShutdownSignal,
                         ::testing::Values(SIGTERM, SIGINT, SIGHUP, SIGQUIT),
                         [](const auto& p) { return std::string(sigabbrev_np(p.param)); });

namespace {
// The real program copied into a folder of its own, started on the offscreen platform; as
// the user nobody when asUser is set (the tests run as root, who may write anything).
struct Program {
    QTemporaryDir dir;
    QString exe = dir.filePath("ventaro");
    QString ini = dir.filePath("ventaro.ini");
    QString config = dir.filePath("config");
    QProcess p;

    Program() {
        EXPECT_TRUE(QFile::copy(VENTARO_BINARY, exe));
        QDir().mkpath(config);
    }
    bool Start(bool asUser = false) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("HOME", config);
        env.insert("XDG_CONFIG_HOME", config);
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(dir.path());
        if (asUser) {
            // Traversable by nobody; the config folder is theirs.
            struct stat st {};
            ::stat(QFile::encodeName(dir.path()).constData(), &st);
            ::chmod(QFile::encodeName(dir.path()).constData(), (st.st_mode & 07777) | 0755);
            if (::chown(QFile::encodeName(config).constData(), 65534, 65534) != 0) return false;
            p.start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", exe});
        } else {
            p.start(exe, {});
        }
        if (!p.waitForStarted(10000)) return false;
        return QTest::qWaitFor([&] { return Catches(p.processId(), SIGTERM); }, 20000);
    }
    // Sends the signal once and waits for a normal end.
    bool EndBy(int sig) {
        if (::kill(pid_t(p.processId()), sig) != 0) return false;
        return p.waitForFinished(20000) && p.exitStatus() == QProcess::NormalExit &&
               p.exitCode() == 0;
    }
    QString Errors() { return QString::fromLocal8Bit(p.readAllStandardError()); }
};
} // namespace

// A failed save after a signal shows its message box, which is answered at once: one signal
// ends the program, and the message reaches standard error.
TEST(Shutdown, MessageDuringTheCloseDoesNotWait) {
    Program prog;
    WriteRaw(prog.ini, "[Settings]\nInterval=5\n");
    ASSERT_TRUE(prog.Start());
    // The file turns into a folder: the save cannot read it again and says so.
    ASSERT_TRUE(QFile::remove(prog.ini));
    ASSERT_TRUE(QDir().mkdir(prog.ini));
    EXPECT_TRUE(prog.EndBy(SIGTERM));
    const QString err = prog.Errors();
    EXPECT_TRUE(err.contains(QStringLiteral("Die Einstellungen konnten nicht gespeichert werden")))
        << err.toStdString();
    EXPECT_TRUE(err.contains(prog.ini));
    EXPECT_TRUE(QFileInfo(prog.ini).isDir());
}

// A FIFO at the settings file's name does not hold the start: the message box that reports it
// is there, and a signal ends the program the normal way.
TEST(Shutdown, FifoAtTheSettingsNameDoesNotHang) {
    Program prog;
    ASSERT_EQ(::mkfifo(QFile::encodeName(prog.ini).constData(), 0644), 0);
    ASSERT_TRUE(prog.Start());
    EXPECT_TRUE(prog.EndBy(SIGTERM));
    const QString err = prog.Errors();
    EXPECT_TRUE(err.contains(QStringLiteral("Keine gewöhnliche Datei"))) << err.toStdString();
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(prog.ini).constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// Run as an ordinary user: a settings file that user may not write is not replaced (the
// folder would allow it), and the failed save is reported.
TEST(Shutdown, OrdinaryUserCannotReplaceAnotherUsersFile) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to start the program as another user";
    Program prog;
    const QByteArray old = "[Settings]\nInterval=5\n";
    WriteRaw(prog.ini, old); // root's, 0644
    ASSERT_EQ(::chmod(QFile::encodeName(prog.ini).constData(), 0644), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(prog.dir.path()).constData(), 0777), 0);
    ASSERT_TRUE(prog.Start(true));
    EXPECT_TRUE(prog.EndBy(SIGTERM));
    const QString err = prog.Errors();
    EXPECT_TRUE(err.contains(prog.ini)) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("darf nicht geschrieben werden")));
    EXPECT_EQ(ReadAll(prog.ini), old);
}

// Run as an ordinary user beside a file in a folder only root may write: the file is read,
// and the save goes to the user's folder with everything it held.
TEST(Shutdown, OrdinaryUserReadsTheFileBesideTheProgram) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to start the program as another user";
    Program prog;
    const QByteArray beside = "[Ports]\nCOM1=/nonexistent/port\n[Settings]\nInterval=5\n";
    WriteRaw(prog.ini, beside);
    ASSERT_TRUE(prog.Start(true));
    EXPECT_TRUE(prog.EndBy(SIGTERM));
    const QString err = prog.Errors();
    EXPECT_FALSE(err.contains("Ventaro:")) << err.toStdString(); // no message was shown
    EXPECT_EQ(ReadAll(prog.ini), beside);
    const QString saved = QString::fromUtf8(ReadAll(prog.config + "/ventaro/ventaro.ini"));
    EXPECT_TRUE(saved.startsWith("[Ports]\nCOM1=/nonexistent/port\n")) << saved.toStdString();
    EXPECT_TRUE(saved.contains("Interval=5\nPort=0\n"));
}
