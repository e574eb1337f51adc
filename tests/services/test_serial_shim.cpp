// The real serial class in a child process under the recording shim: which system calls
// reach the terminal for each line and level, that the one termios change is clearing
// HUPCL at open, that the lines stay as last driven when the program ends, and that an
// adapter pulled out mid-run (EIO, then a missing device) leaves the program running.
#include "pty.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cerrno>
#include <csignal>
#include <gtest/gtest.h>
#include <memory>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <vector>

extern char** environ;

namespace {

struct TProbeResult {
    int exitCode = -1;
    QStringList output; // the probe's stdout lines
    QStringList log;    // the shim's records
};

QString Hex(unsigned long v) {
    return QStringLiteral("0x%1").arg(v, 0, 16);
}
QString Ioctl(unsigned long request, int bits) {
    return QStringLiteral("ioctl %1 %2").arg(Hex(request)).arg(bits);
}
QString Ioctl(unsigned long request) {
    return QStringLiteral("ioctl %1 -").arg(Hex(request));
}

class SerialShim : public ::testing::Test {
  protected:
    QTemporaryDir dir;
    std::unique_ptr<TTestPty> pty = std::make_unique<TTestPty>();
    QString link = dir.filePath(QStringLiteral("usb-relay-adapter"));

    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // The device is reached through a symlink, as /dev/serial/by-id names are.
        ASSERT_EQ(::symlink(pty->Slave().c_str(), QFile::encodeName(link).constData()), 0);
    }

    // A fresh terminal behind the link: a pseudo-terminal outlives the probe (its master is
    // ours), so a probe that ended with the port open leaves it held exclusively.
    void ReplacePty() {
        pty = std::make_unique<TTestPty>();
        ASSERT_EQ(::unlink(QFile::encodeName(link).constData()), 0);
        ASSERT_EQ(::symlink(pty->Slave().c_str(), QFile::encodeName(link).constData()), 0);
    }

    TProbeResult Run(const QStringList& steps) {
        const QString logPath = dir.filePath(QStringLiteral("calls.log"));
        QFile::remove(logPath);
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string kv = *e;
            if (kv.rfind("LD_PRELOAD=", 0) != 0 && kv.rfind("ASAN_OPTIONS=", 0) != 0 &&
                kv.rfind("VENTARO_SHIM_", 0) != 0)
                env.push_back(kv);
        }
        env.push_back(std::string("LD_PRELOAD=") + VENTARO_SHIM_PATH);
        env.push_back("VENTARO_SHIM_LOG=" + QFile::encodeName(logPath).toStdString());
        env.push_back("VENTARO_SHIM_DEVICE=" + pty->Slave());
        // Under AddressSanitizer the shim is preloaded ahead of the sanitizer's runtime.
        const char* asan = std::getenv("ASAN_OPTIONS");
        env.push_back(std::string("ASAN_OPTIONS=verify_asan_link_order=0") +
                      (asan ? std::string(":") + asan : std::string()));
        std::vector<std::string> args{VENTARO_PROBE_PATH, QFile::encodeName(link).toStdString()};
        for (const auto& s : steps)
            args.push_back(s.toStdString());

        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);

        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return {};
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(out[1]);
        QByteArray text;
        char buf[4096];
        for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) != 0;) {
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) break;
            text.append(buf, n);
        }
        ::close(out[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);

        TProbeResult r;
        r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        r.output = QString::fromLocal8Bit(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QFile log(logPath);
        if (log.open(QIODevice::ReadOnly))
            r.log =
                QString::fromLocal8Bit(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        return r;
    }

    // Sets or clears HUPCL on the terminal, as the system or another program left it.
    void SetHupcl(bool on) {
        termios t{};
        ASSERT_EQ(::tcgetattr(pty->Master(), &t), 0);
        if (on)
            t.c_cflag |= HUPCL;
        else
            t.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
        ASSERT_EQ(::tcsetattr(pty->Master(), TCSANOW, &t), 0);
    }

    // The records between "mark <from>" and the next mark (or the end of the program).
    static QStringList Between(const QStringList& log, const QString& from) {
        QStringList part;
        bool in = false;
        for (const auto& l : log) {
            if (l.startsWith(QStringLiteral("mark ")) || l.startsWith(QStringLiteral("lines "))) {
                in = l == QStringLiteral("mark ") + from;
                continue;
            }
            if (in) part << l;
        }
        return part;
    }
};

TEST_F(SerialShim, OpenAndCloseMakeOnlyTheExclusiveUseCalls) {
    const auto r = Run({QStringLiteral("mark=open"), QStringLiteral("open"),
                        QStringLiteral("mark=close"), QStringLiteral("close")});
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.output, QStringList({QStringLiteral("open ok"), QStringLiteral("done")}));
    const QStringList open = Between(r.log, QStringLiteral("open"));
    ASSERT_EQ(open.size(), 7) << r.log.join(QLatin1Char('\n')).toStdString();

    // Open read/write, not as controlling terminal, non-blocking, only an existing device.
    const int openFlags = open[0].section(QLatin1Char(' '), 1).toInt(nullptr, 16);
    EXPECT_TRUE(open[0].startsWith(QStringLiteral("open ")));
    EXPECT_EQ(openFlags & O_ACCMODE, O_RDWR);
    EXPECT_TRUE(openFlags & O_NOCTTY);
    EXPECT_TRUE(openFlags & O_NONBLOCK);
    EXPECT_FALSE(openFlags & O_CREAT);

    const QStringList expectedOpen{
        Ioctl(TIOCGEXCL),                                  // held by another program?
        QStringLiteral("flock %1").arg(LOCK_EX | LOCK_NB), // or locked by one?
        Ioctl(TIOCEXCL),                                   // then ours alone
        QStringLiteral("fcntl F_GETFL -"),
    };
    EXPECT_EQ(open.mid(1, 4), expectedOpen);
    ASSERT_TRUE(open[5].startsWith(QStringLiteral("fcntl F_SETFL ")));
    const int setFlags = open[5].section(QLatin1Char(' '), 2).toInt(nullptr, 16);
    EXPECT_FALSE(setFlags & O_NONBLOCK) << "blocking mode back after the open";
    // HUPCL is read; a pseudo-terminal has it clear, so nothing is written.
    EXPECT_EQ(open[6], QStringLiteral("termios tcgetattr"));
    EXPECT_EQ(Between(r.log, QStringLiteral("close")),
              QStringList({Ioctl(TIOCNXCL), QStringLiteral("close")}));
}

TEST_F(SerialShim, EachLineAndLevelReachesTheDeviceAsItsOwnRequest) {
    const struct {
        const char* step;
        QString call;
    } cases[] = {
        {"rts=1", Ioctl(TIOCMBIS, TIOCM_RTS)},
        {"rts=0", Ioctl(TIOCMBIC, TIOCM_RTS)},
        {"dtr=1", Ioctl(TIOCMBIS, TIOCM_DTR)},
        {"dtr=0", Ioctl(TIOCMBIC, TIOCM_DTR)},
        {"brk=1", Ioctl(TIOCSBRK)},
        {"brk=0", Ioctl(TIOCCBRK)},
    };
    QStringList steps{QStringLiteral("open")};
    for (const auto& c : cases)
        steps << QStringLiteral("mark=%1").arg(QLatin1String(c.step)) << QLatin1String(c.step);
    steps << QStringLiteral("mark=end") << QStringLiteral("close");
    const auto r = Run(steps);
    ASSERT_EQ(r.exitCode, 0);
    for (const auto& c : cases)
        EXPECT_EQ(Between(r.log, QLatin1String(c.step)), QStringList{c.call}) << c.step;
}

TEST_F(SerialShim, TheShimSeesTermiosCallsWhenTheyAreMade) {
    const auto r = Run({QStringLiteral("termios")});
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.log.contains(QStringLiteral("termios tcgetattr")));
    EXPECT_TRUE(r.log.contains(Ioctl(TCGETS)));
}

// The only termios calls: reading the settings at open, and writing them back once when
// HUPCL was set. No other termios request ever reaches the device, also not through ioctl.
TEST_F(SerialShim, TermiosIsOnlyTouchedToClearHupclAtOpen) {
    for (const bool hupcl : {false, true}) {
        SCOPED_TRACE(hupcl);
        SetHupcl(hupcl);
        const auto r =
            Run({QStringLiteral("mark=open"), QStringLiteral("open"), QStringLiteral("mark=lines"),
                 QStringLiteral("rts=1"), QStringLiteral("dtr=1"), QStringLiteral("brk=1"),
                 QStringLiteral("rts=0"), QStringLiteral("dtr=0"), QStringLiteral("brk=0"),
                 QStringLiteral("close")});
        ASSERT_EQ(r.exitCode, 0);
        QStringList calls;
        for (const auto& l : Between(r.log, QStringLiteral("open")))
            if (l.startsWith(QStringLiteral("termios"))) calls << l;
        QStringList expected{QStringLiteral("termios tcgetattr")};
        if (hupcl) expected << QStringLiteral("termios tcsetattr");
        EXPECT_EQ(calls, expected);
        const unsigned long termiosRequests[] = {TCGETS, TCSETS,  TCSETSW,  TCSETSF,    TCGETA,
                                                 TCSETA, TCSETAW, TCSETAF,  TCSBRK,     TCSBRKP,
                                                 TCFLSH, TCXONC,  TIOCMSET, TIOCSSERIAL};
        for (const auto& l : r.log) {
            for (unsigned long req : termiosRequests)
                EXPECT_FALSE(l.startsWith(QStringLiteral("ioctl %1 ").arg(Hex(req))))
                    << l.toStdString();
        }
        for (const auto& l : Between(r.log, QStringLiteral("lines")))
            EXPECT_FALSE(l.startsWith(QStringLiteral("termios"))) << l.toStdString();
        // The terminal keeps HUPCL clear after the program.
        termios t{};
        ASSERT_EQ(::tcgetattr(pty->Master(), &t), 0);
        EXPECT_EQ(t.c_cflag & HUPCL, 0u);
    }
}

// What the program drove last stays when it ends, with the port closed or still open, also
// on a port whose HUPCL was set. A program that leaves HUPCL set loses RTS and DTR there.
TEST_F(SerialShim, LinesStayAsLastDrivenWhenTheProgramEnds) {
    const struct {
        const char* what;
        QStringList steps;
        QString lines;
        bool hangup;
    } cases[] = {
        {"closed, then ended",
         {"open", "rts=1", "dtr=1", "brk=1", "dtr=0", "close"},
         "lines rts=1 dtr=0 brk=1",
         false},
        {"ended with the port open",
         {"open", "rts=1", "dtr=1", "brk=0", "end"},
         "lines rts=1 dtr=1 brk=0",
         false},
        {"inverted outputs all off, ended with the port open",
         {"open", "rts=1", "dtr=1", "brk=1", "end"},
         "lines rts=1 dtr=1 brk=1",
         false},
        {"without the serial class, HUPCL left set",
         {"raw", "end"},
         "lines rts=0 dtr=0 brk=-1",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ReplacePty();
        SetHupcl(true);
        const auto r = Run(c.steps);
        ASSERT_EQ(r.exitCode, 0);
        ASSERT_FALSE(r.log.isEmpty());
        EXPECT_EQ(r.log.last(), c.lines) << r.log.join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(r.log.contains(QStringLiteral("hangup")), c.hangup);
    }
}

// The adapter is pulled out while the port is open: every ioctl fails with EIO and the
// device path disappears; the probe keeps going, the close releases the port, an open
// while it is missing fails, and once it is back (a new terminal) it opens and works.
TEST_F(SerialShim, PulledAdapterKeepsTheProgramRunningAndReopensWhenBack) {
    const auto r =
        Run({QStringLiteral("open"), QStringLiteral("rts=1"), QStringLiteral("eio=1"),
             QStringLiteral("unplug"), QStringLiteral("mark=pulled"), QStringLiteral("rts=0"),
             QStringLiteral("dtr=1"), QStringLiteral("brk=1"), QStringLiteral("close"),
             QStringLiteral("open"), QStringLiteral("mark=replugged"), QStringLiteral("plug"),
             QStringLiteral("eio=0"), QStringLiteral("open"), QStringLiteral("mark=back"),
             QStringLiteral("dtr=1"), QStringLiteral("close")});
    ASSERT_EQ(r.exitCode, 0);
    ASSERT_EQ(r.output.size(), 5) << r.output.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(r.output[0], QStringLiteral("open ok"));
    EXPECT_EQ(r.output[1], QStringLiteral("open failed %1").arg(ENOENT));
    EXPECT_TRUE(r.output[2].startsWith(QStringLiteral("plugged /dev/pts/")));
    EXPECT_EQ(r.output[3], QStringLiteral("open ok"));
    EXPECT_EQ(r.output[4], QStringLiteral("done"));

    const QStringList eio{
        Ioctl(TIOCMBIC, TIOCM_RTS) + QStringLiteral(" -> EIO"),
        Ioctl(TIOCMBIS, TIOCM_DTR) + QStringLiteral(" -> EIO"),
        Ioctl(TIOCSBRK) + QStringLiteral(" -> EIO"),
        Ioctl(TIOCNXCL) + QStringLiteral(" -> EIO"),
        QStringLiteral("close"),
    };
    EXPECT_EQ(Between(r.log, QStringLiteral("pulled")), eio);
    EXPECT_EQ(Between(r.log, QStringLiteral("back")),
              QStringList({Ioctl(TIOCMBIS, TIOCM_DTR), Ioctl(TIOCNXCL), QStringLiteral("close")}));
}

} // namespace
