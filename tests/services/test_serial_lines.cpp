// The real serial class against pseudo-terminals and missing devices (the kernel's own
// answers), and against a scripted system-call seam for the failures a pseudo-terminal
// cannot give (EIO from a pulled adapter, EACCES).
#include "pty.h"
#include "serial_lines.h"

#include <QFile>
#include <QTemporaryDir>
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>

namespace {

// Builds a port table whose lookup maps only the key "COM1" to the given device path. Any other
// key, such as "COM10" or an empty name, gets back the default the lookup was handed. The
// missing-port cases below rely on this.
TComPorts PortsTo(const std::string& device) {
    return TComPorts([device](const QString& key, const QString& def) {
        return key == QStringLiteral("COM1") ? QString::fromStdString(device) : def;
    });
}

// Asks the kernel through TIOCGEXCL for the terminal's exclusive-use flag and returns it as
// reported. It gives -1 when the ioctl itself fails, so an expectation of 0 or 1 also catches a
// query that could not be made.
int ExclusiveFlag(int fd) {
    int held = -1;
    return ::ioctl(fd, TIOCGEXCL, &held) == 0 ? held : -1;
}

// Runs body in a child process, as another program would; returns the child's exit code.
// The kernel lets root past exclusive use and file modes, so a test run as root drops to
// "nobody" there.
template <typename F> int AsAnotherProgram(F body) {
    // The child leaves only through _exit, so the parent's test framework, buffers and exit
    // handlers never run a second time in the copy.
    const pid_t pid = ::fork();
    // In the child, exit code 100 means dropping to the other user failed. The body's result
    // becomes the exit code, so it must fit in 0..255; the small errno values the tests return
    // (EBUSY, EACCES) do.
    if (pid == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(100);
        ::_exit(body());
    }
    // A child ended by a signal yields 200, a value no errno compared here takes.
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

// Watches the terminal from a second descriptor while the class holds it. The terminal is
// exclusive while open and free after the close, and toggling every line leaves all settings as
// they were.
TEST(SerialLines, OpensATerminalExclusivelyAndLeavesItsSettingsAlone) {
    TTestPty pty;
    // This descriptor is opened before the class takes the terminal, so exclusive use does not
    // stop it; it stays usable to read the flag and settings from outside.
    const int own = ::open(pty.Slave().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(own, 0);
    // Settings no serial program would leave as they are: 1200 baud, 7 bits, no echo.
    termios before{};
    ASSERT_EQ(::tcgetattr(own, &before), 0);
    ::cfsetispeed(&before, B1200);
    ::cfsetospeed(&before, B1200);
    before.c_cflag = (before.c_cflag & ~CSIZE) | CS7;
    before.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ASSERT_EQ(::tcsetattr(own, TCSANOW, &before), 0);
    // Reads the settings back so that before holds what the kernel actually kept, not what was
    // asked for. The comparisons below then test only the class.
    ASSERT_EQ(::tcgetattr(own, &before), 0);

    TSerialLines lines(PortsTo(pty.Slave()));
    const int h = lines.OpenPort(QStringLiteral("COM1"));
    ASSERT_GE(h, 0);
    EXPECT_EQ(lines.LastOpenError(), 0);
    // The exclusive flag belongs to the terminal, not to a descriptor, so it shows through our own
    // descriptor.
    EXPECT_EQ(ExclusiveFlag(own), 1);
    // Six SetLine calls: RTS, DTR and break each raised and then dropped. None of them may change
    // the termios fields compared below.
    for (auto line : {TSerialLine::RTS, TSerialLine::DTR, TSerialLine::TxDBreak})
        for (bool on : {true, false})
            lines.SetLine(h, line, on);

    termios after{};
    ASSERT_EQ(::tcgetattr(own, &after), 0);
    EXPECT_EQ(::cfgetospeed(&after), ::cfgetospeed(&before));
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);

    lines.ClosePort(h);
    EXPECT_EQ(ExclusiveFlag(own), 0) << "closing gives the terminal back";
    ::close(own);
}

// Linux drops RTS and DTR at the last close of a port with HUPCL set; the open clears that
// one flag and leaves every other setting, speed included, as it was.
TEST(SerialLines, OpenClearsHupclAndNothingElse) {
    // Three speeds cross HUPCL set and clear, so the test catches an open that resets the speed or
    // that writes settings even when HUPCL was already clear.
    const struct {
        const char* what;
        speed_t speed;
        bool hupcl;
    } cases[] = {
        {"9600, HUPCL set (the usual default)", B9600, true},
        {"1200, HUPCL set", B1200, true},
        {"115200, HUPCL already clear", B115200, false},
    };
    // Each case gets a new pseudo-terminal, so no setting from the previous case carries over.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TTestPty pty;
        termios before{};
        ASSERT_EQ(::tcgetattr(pty.Master(), &before), 0);
        ::cfsetispeed(&before, c.speed);
        ::cfsetospeed(&before, c.speed);
        before.c_cflag |= CSTOPB; // a pseudo-terminal keeps 8 bits without parity
        if (c.hupcl)
            before.c_cflag |= HUPCL;
        else
            before.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
        // IXON and a cleared ECHO are further markers in other flag words; they must come through
        // the open unchanged.
        before.c_iflag |= IXON;
        before.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ASSERT_EQ(::tcsetattr(pty.Master(), TCSANOW, &before), 0);
        // Re-read for the same reason as in the first test: the kernel may adjust what was
        // written.
        ASSERT_EQ(::tcgetattr(pty.Master(), &before), 0);

        TSerialLines lines(PortsTo(pty.Slave()));
        const int h = lines.OpenPort(QStringLiteral("COM1"));
        ASSERT_GE(h, 0);
        termios after{};
        ASSERT_EQ(::tcgetattr(pty.Master(), &after), 0);
        EXPECT_EQ(after.c_cflag & HUPCL, 0u);
        // The control flags must equal the old ones minus HUPCL only. In the 115200 case HUPCL was
        // clear, so after must equal before exactly.
        EXPECT_EQ(after.c_cflag, before.c_cflag & ~static_cast<tcflag_t>(HUPCL));
        EXPECT_EQ(::cfgetospeed(&after), c.speed);
        EXPECT_EQ(::cfgetispeed(&after), c.speed);
        EXPECT_EQ(after.c_iflag, before.c_iflag);
        EXPECT_EQ(after.c_oflag, before.c_oflag);
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        // The control characters are compared byte for byte, as a whole array.
        EXPECT_EQ(std::memcmp(after.c_cc, before.c_cc, sizeof after.c_cc), 0);

        // Closing does not set it again: the next close keeps the lines too.
        lines.ClosePort(h);
        ASSERT_EQ(::tcgetattr(pty.Master(), &after), 0);
        EXPECT_EQ(after.c_cflag & HUPCL, 0u);
    }
}

// A second program, run as a child with its own identity, gets EBUSY while the class holds the
// port and can open it again once the class closes it.
TEST(SerialLines, AnotherProgramCannotOpenThePortWhileWeHoldIt) {
    TTestPty pty;
    // Mode 0666 lets the child open the terminal at all after it drops to "nobody". Without it the
    // child would get EACCES, and that would hide the EBUSY under test.
    ASSERT_EQ(::chmod(pty.Slave().c_str(), 0666), 0);
    TSerialLines lines(PortsTo(pty.Slave()));
    const int h = lines.OpenPort(QStringLiteral("COM1"));
    ASSERT_GE(h, 0);
    const std::string path = pty.Slave();
    // Returns 0 when the open succeeds, and closes the descriptor so the port is not left held.
    // Otherwise it returns the open's errno, which becomes the child's exit code.
    auto tryOpen = [path] {
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd >= 0) {
            ::close(fd);
            return 0;
        }
        return errno;
    };
    EXPECT_EQ(AsAnotherProgram(tryOpen), EBUSY);
    lines.ClosePort(h);
    EXPECT_EQ(AsAnotherProgram(tryOpen), 0) << "free again after the close";
}

// Covers both ways another holder can hold the port: exclusive use, then an flock. In both cases
// the class refuses with EBUSY and does not disturb the holder.
TEST(SerialLines, BusyWhenAnotherProgramHoldsThePort) {
    TTestPty pty;
    ASSERT_EQ(::chmod(pty.Slave().c_str(), 0666), 0);
    const int other = ::open(pty.Slave().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(other, 0);

    // Held exclusively (TIOCEXCL): refused, for root as for anyone else.
    ASSERT_EQ(::ioctl(other, TIOCEXCL), 0);
    TSerialLines lines(PortsTo(pty.Slave()));
    EXPECT_EQ(lines.OpenPort(QStringLiteral("COM1")), -1);
    EXPECT_EQ(lines.LastOpenError(), EBUSY);
    const std::string path = pty.Slave();
    // The same refusal seen from a separate process, which drops to "nobody" when run as root.
    EXPECT_EQ(AsAnotherProgram([path] {
                  TSerialLines theirs(PortsTo(path));
                  return theirs.OpenPort(QStringLiteral("COM1")) < 0 ? theirs.LastOpenError() : 0;
              }),
              EBUSY);
    EXPECT_EQ(ExclusiveFlag(other), 1) << "the holder's terminal is left as it was";

    // Held with a lock (flock, as serial programs take it): refused too.
    ASSERT_EQ(::ioctl(other, TIOCNXCL), 0);
    // LOCK_NB makes the lock call fail at once instead of waiting, should the lock be held
    // elsewhere.
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(lines.OpenPort(QStringLiteral("COM1")), -1);
    EXPECT_EQ(lines.LastOpenError(), EBUSY);
    EXPECT_EQ(ExclusiveFlag(other), 0) << "a refused open does not take the terminal";

    ASSERT_EQ(::flock(other, LOCK_UN), 0);
    // Once the lock is gone, the same object opens the port with no other change.
    EXPECT_GE(lines.OpenPort(QStringLiteral("COM1")), 0);
    ::close(other);
}

// Two objects in the same process count as one program. The second is refused with EBUSY while the
// first holds the port, and it succeeds once the first closes.
TEST(SerialLines, OneProgramCannotOpenThePortTwice) {
    TTestPty pty;
    TSerialLines first(PortsTo(pty.Slave()));
    TSerialLines second(PortsTo(pty.Slave()));
    const int h = first.OpenPort(QStringLiteral("COM1"));
    ASSERT_GE(h, 0);
    EXPECT_EQ(second.OpenPort(QStringLiteral("COM1")), -1);
    EXPECT_EQ(second.LastOpenError(), EBUSY);
    first.ClosePort(h);
    const int again = second.OpenPort(QStringLiteral("COM1"));
    EXPECT_GE(again, 0);
    second.ClosePort(again);
}

// A path that was never created and a regular file are both refused, with ENOENT and ENOTTY. The
// failed opens neither create the missing path nor change the file.
TEST(SerialLines, OpenFailsForWhatIsNoUsablePort) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // encodeName gives the path in the file system's byte encoding, as the open call needs it.
    const std::string missing =
        QFile::encodeName(dir.filePath(QStringLiteral("gone"))).toStdString();
    const std::string plain =
        QFile::encodeName(dir.filePath(QStringLiteral("plain"))).toStdString();
    {
        QFile f(QString::fromStdString(plain));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("keep");
    }
    const struct {
        std::string device;
        QString com;
        int error;
    } cases[] = {
        {missing, QStringLiteral("COM1"), ENOENT},  // no adapter: never created
        {plain, QStringLiteral("COM1"), ENOTTY},    // a file that is no terminal
        {missing, QStringLiteral("COM10"), ENOENT}, // no such port name
        {missing, QString(), ENOENT},               // no port chosen
    };
    // A fresh object per case keeps LastOpenError from leaking from one case into the next.
    for (const auto& c : cases) {
        TSerialLines lines(PortsTo(c.device));
        EXPECT_EQ(lines.OpenPort(c.com), -1) << c.device;
        EXPECT_EQ(lines.LastOpenError(), c.error) << c.device;
    }
    // The failed open must not have created the missing device.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(missing)));
    QFile f(QString::fromStdString(plain));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("keep"));
}

// With mode 0, any user but root is refused. The open therefore runs as another program, which
// drops to "nobody" when the test is run as root, so the kernel answers EACCES.
TEST(SerialLines, NoPermissionFailsTheOpen) {
    TTestPty pty;
    ASSERT_EQ(::chmod(pty.Slave().c_str(), 0), 0);
    const std::string path = pty.Slave();
    EXPECT_EQ(AsAnotherProgram([path] {
                  TSerialLines lines(PortsTo(path));
                  return lines.OpenPort(QStringLiteral("COM1")) < 0 ? lines.LastOpenError() : 0;
              }),
              EACCES);
}

// --- through the seam ---

struct TCall {
    // "open", "ioctl", "tcgetattr", "tcsetattr" or "close", as the script records them.
    std::string what;
    int fd;
    unsigned long request;
    // The int argument of an ioctl, or the new control flags written by tcsetattr. It is 0 where
    // there is none.
    int bits;
    // Defaulted equality lets whole call sequences be compared in one expectation.
    bool operator==(const TCall&) const = default;
};

// Stands in for the kernel behind the class. It records each open, ioctl, close and termios call
// in order and answers from its public fields. Setting an errno field makes every later call of
// that kind fail.
class TScriptedTty : public ITtyCalls {
  public:
    std::vector<TCall> calls;
    int openErrno = 0;  // fail the open with this
    int ioctlErrno = 0; // fail every ioctl with this (EIO: the adapter is gone)
    // Each successful Open hands out the next number, starting at 40. The first port is therefore
    // 40, and a reopen in the same script gets 41.
    int nextFd = 40;
    int Open(const char*, int) override {
        calls.push_back({"open", -1, 0, 0});
        if (openErrno) {
            errno = openErrno;
            return -1;
        }
        return nextFd++;
    }
    int Ioctl(int fd, unsigned long request, int* arg) override {
        // For TIOCGEXCL the argument is an output, so 0 is recorded instead of whatever it held.
        // For other requests the bits passed in are kept, for example TIOCM_RTS with TIOCMBIS.
        calls.push_back({"ioctl", fd, request, arg && request != TIOCGEXCL ? *arg : 0});
        if (ioctlErrno) {
            errno = ioctlErrno;
            return -1;
        }
        // Reports the terminal as not held exclusively, so an open goes on past that check.
        if (request == TIOCGEXCL) *arg = 0;
        return 0;
    }
    // Flag and lock calls always succeed and are not recorded. GetFlags reports O_NONBLOCK as an
    // open would have left it.
    int SetFlags(int, int) override { return 0; }
    int GetFlags(int) override { return O_RDWR | O_NONBLOCK; }
    int Lock(int) override { return 0; }
    int Close(int fd) override {
        calls.push_back({"close", fd, 0, 0});
        return 0;
    }
    // Starts with HUPCL set, so by default an open must read the settings and write them back.
    tcflag_t cflag = CS8 | CREAD | HUPCL; // the terminal's control flags
    int attrErrno = 0;                    // fail reading and writing the settings with this
    int GetAttr(int fd, termios* t) override {
        calls.push_back({"tcgetattr", fd, 0, 0});
        if (attrErrno) {
            errno = attrErrno;
            return -1;
        }
        *t = termios{};
        t->c_cflag = cflag;
        return 0;
    }
    int SetAttr(int fd, const termios* t) override {
        // Stores what was written, so a later read and the test's own check both see the new
        // flags.
        calls.push_back({"tcsetattr", fd, 0, static_cast<int>(t->c_cflag)});
        cflag = t->c_cflag;
        return 0;
    }
    // The ioctl records only, in order.
    std::vector<TCall> Ioctls() const {
        std::vector<TCall> r;
        for (const auto& c : calls)
            if (c.what == "ioctl") r.push_back(c);
        return r;
    }
};

// A failed open hands out no handle and records nothing after it. An open that fails after the
// descriptor exists still closes that descriptor.
TEST(SerialLinesSeam, OpenFailuresGiveNoHandleAndLeakNothing) {
    for (int error : {ENOENT, EACCES, EBUSY, ENXIO}) {
        auto tty = std::make_shared<TScriptedTty>();
        tty->openErrno = error;
        TSerialLines lines(PortsTo("/dev/ttyUSB0"), tty);
        EXPECT_EQ(lines.OpenPort(QStringLiteral("COM1")), -1);
        EXPECT_EQ(lines.LastOpenError(), error);
        // The one recorded call is the failed open itself: with no descriptor there is nothing to
        // query or close.
        ASSERT_EQ(tty->calls.size(), 1u);
    }
    auto tty = std::make_shared<TScriptedTty>();
    // Every ioctl fails with ENOTTY, so the open gets a descriptor (40) but fails at its first
    // ioctl. The last recorded call must be that descriptor's close.
    tty->ioctlErrno = ENOTTY;
    TSerialLines lines(PortsTo("/dev/ttyUSB0"), tty);
    EXPECT_EQ(lines.OpenPort(QStringLiteral("COM1")), -1);
    EXPECT_EQ(lines.LastOpenError(), ENOTTY);
    EXPECT_EQ(tty->calls.back(), (TCall{"close", 40, 0, 0})) << "the descriptor is released";
}

// HUPCL set leads to one read and one write. HUPCL clear leads to a read only. Unreadable settings
// also mean a read only, and the open still succeeds with no error recorded.
TEST(SerialLinesSeam, HupclIsClearedOnceAndAFailureLeavesTheOpenAlone) {
    const struct {
        const char* what;
        tcflag_t cflag;
        int attrErrno;
        std::vector<std::string> termiosCalls;
    } cases[] = {
        {"HUPCL set", CS8 | CREAD | HUPCL, 0, {"tcgetattr", "tcsetattr"}},
        {"HUPCL clear", CS8 | CREAD, 0, {"tcgetattr"}},
        {"settings unreadable", CS8 | CREAD | HUPCL, EIO, {"tcgetattr"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto tty = std::make_shared<TScriptedTty>();
        tty->cflag = c.cflag;
        tty->attrErrno = c.attrErrno;
        TSerialLines lines(PortsTo("/dev/ttyUSB0"), tty);
        EXPECT_GE(lines.OpenPort(QStringLiteral("COM1")), 0);
        EXPECT_EQ(lines.LastOpenError(), 0);
        std::vector<std::string> termiosCalls;
        for (const auto& call : tty->calls)
            if (call.what.rfind("tc", 0) == 0) termiosCalls.push_back(call.what);
        EXPECT_EQ(termiosCalls, c.termiosCalls);
        // The stored flags are checked only where reading worked. For "HUPCL clear" they must
        // equal the input unchanged.
        if (!c.attrErrno) {
            EXPECT_EQ(tty->cflag, c.cflag & ~static_cast<tcflag_t>(HUPCL));
        }
    }
}

// With every ioctl failing with EIO, each SetLine still issues exactly its one request, and
// ClosePort still gives up exclusive use and closes. A later open then gets a new handle.
TEST(SerialLinesSeam, PulledAdapterFailsSilentlyAndTheHandleStillCloses) {
    auto tty = std::make_shared<TScriptedTty>();
    TSerialLines lines(PortsTo("/dev/ttyUSB0"), tty);
    const int h = lines.OpenPort(QStringLiteral("COM1"));
    ASSERT_GE(h, 0);
    // Clears the open's calls so the comparison sees only what follows.
    tty->calls.clear();
    tty->ioctlErrno = EIO;
    lines.SetLine(h, TSerialLine::RTS, true);
    lines.SetLine(h, TSerialLine::DTR, false);
    lines.SetLine(h, TSerialLine::TxDBreak, true);
    lines.ClosePort(h);
    // RTS raised is TIOCMBIS with TIOCM_RTS, DTR dropped is TIOCMBIC with TIOCM_DTR, and break on
    // is TIOCSBRK with no bits. The close sends TIOCNXCL and then close on descriptor 40.
    const std::vector<TCall> expected{{"ioctl", 40, TIOCMBIS, TIOCM_RTS},
                                      {"ioctl", 40, TIOCMBIC, TIOCM_DTR},
                                      {"ioctl", 40, TIOCSBRK, 0},
                                      {"ioctl", 40, TIOCNXCL, 0},
                                      {"close", 40, 0, 0}};
    EXPECT_EQ(tty->calls, expected);

    tty->ioctlErrno = 0;
    // The script now hands out descriptor 41, and the open succeeds.
    const int again = lines.OpenPort(QStringLiteral("COM1"));
    EXPECT_GE(again, 0);
    EXPECT_NE(again, h) << "a stale handle never names the new port";
}

// Handles that name no open port (-1, 0, the closed one and the one after it) are neither lines to
// set nor ports to close. Not one call reaches the script.
TEST(SerialLinesSeam, StaleOrUnknownHandlesTouchNoDescriptor) {
    auto tty = std::make_shared<TScriptedTty>();
    TSerialLines lines(PortsTo("/dev/ttyUSB0"), tty);
    const int h = lines.OpenPort(QStringLiteral("COM1"));
    lines.ClosePort(h);
    tty->calls.clear();
    for (int handle : {-1, 0, h, h + 1}) {
        lines.SetLine(handle, TSerialLine::RTS, true);
        lines.ClosePort(handle);
    }
    EXPECT_TRUE(tty->calls.empty());
}

// Destroying the object closes a port left open, so the last recorded call is the close of
// descriptor 40.
TEST(SerialLinesSeam, PortsStillOpenAreClosedWithTheObject) {
    auto tty = std::make_shared<TScriptedTty>();
    {
        TSerialLines lines(PortsTo("/dev/ttyUSB0"), tty);
        ASSERT_GE(lines.OpenPort(QStringLiteral("COM1")), 0);
        tty->calls.clear();
    }
    EXPECT_EQ(tty->calls.back(), (TCall{"close", 40, 0, 0}));
}

} // namespace
