#include "serial_lines.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {
class TSystemTtyCalls final : public ITtyCalls {
  public:
    int Open(const char* path, int flags) override { return ::open(path, flags); }
    int Ioctl(int fd, unsigned long request, int* arg) override {
        return ::ioctl(fd, request, arg);
    }
    int SetFlags(int fd, int flags) override { return ::fcntl(fd, F_SETFL, flags); }
    int GetFlags(int fd) override { return ::fcntl(fd, F_GETFL); }
    int Lock(int fd) override { return ::flock(fd, LOCK_EX | LOCK_NB); }
    int Close(int fd) override { return ::close(fd); }
    int GetAttr(int fd, termios* t) override { return ::tcgetattr(fd, t); }
    int SetAttr(int fd, const termios* t) override { return ::tcsetattr(fd, TCSANOW, t); }
};

// Linux drops RTS and DTR at the last close of a port whose HUPCL is set (the usual
// default); with inverted outputs that switches every load on. Only this flag changes: the
// rest of the settings goes back as it was read, so speed and framing stay. Failures are
// left alone: the lines still work, they only fall at the close.
void KeepLinesAtClose(ITtyCalls& calls, int fd) {
    termios t{};
    if (calls.GetAttr(fd, &t) != 0 || (t.c_cflag & HUPCL) == 0) return;
    t.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
    calls.SetAttr(fd, &t);
}
} // namespace

std::shared_ptr<ITtyCalls> SystemTtyCalls() {
    return std::make_shared<TSystemTtyCalls>();
}

TSerialLines::TSerialLines(TComPorts ports, std::shared_ptr<ITtyCalls> calls)
    : FPorts(std::move(ports)), FCalls(std::move(calls)) {}

TSerialLines::~TSerialLines() {
    while (!FOpen.empty())
        ClosePort(FOpen.begin()->first);
}

int TSerialLines::OpenPort(const QString& comName) {
    FLastDevice = FPorts.DevicePath(comName);
    if (FLastDevice.isEmpty()) {
        FLastOpenError = ENOENT;
        return -1;
    }
    // No O_CREAT: only a device that exists. O_NONBLOCK so that a port waiting for carrier
    // cannot hang the window; O_NOCTTY so it never becomes our controlling terminal.
    const QByteArray path = FLastDevice.toLocal8Bit();
    const int fd = FCalls->Open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        FLastOpenError = errno;
        return -1;
    }
    // Another program holding the port exclusively: refused even for root, whom the kernel
    // would let in. A file that is no terminal fails here with ENOTTY.
    int held = 0;
    if (FCalls->Ioctl(fd, TIOCGEXCL, &held) != 0 || held != 0) {
        FLastOpenError = held != 0 ? EBUSY : errno;
        FCalls->Close(fd);
        return -1;
    }
    // The lock comes before TIOCEXCL so that a refused open leaves the other holder's
    // terminal exactly as it was.
    if (FCalls->Lock(fd) != 0) {
        FLastOpenError = (errno == EWOULDBLOCK) ? EBUSY : errno;
        FCalls->Close(fd);
        return -1;
    }
    // Exclusive use: later opens by other programs fail with EBUSY.
    if (FCalls->Ioctl(fd, TIOCEXCL, nullptr) != 0) {
        FLastOpenError = errno;
        FCalls->Close(fd);
        return -1;
    }
    // Blocking mode back; a failure is harmless since nothing is ever read or written.
    const int flags = FCalls->GetFlags(fd);
    if (flags >= 0) FCalls->SetFlags(fd, flags & ~O_NONBLOCK);
    KeepLinesAtClose(*FCalls, fd);

    int handle = FNextHandle;
    while (FOpen.count(handle) != 0)
        handle = handle == std::numeric_limits<int>::max() ? 1 : handle + 1;
    FNextHandle = handle == std::numeric_limits<int>::max() ? 1 : handle + 1;
    FOpen[handle] = fd;
    FLastOpenError = 0;
    return handle;
}

bool TSerialLines::SetLine(int handle, TSerialLine line, bool asserted) {
    const auto it = FOpen.find(handle);
    if (it == FOpen.end()) {
        FLineError = QStringLiteral("the port is not open");
        return false;
    }
    const int fd = it->second;
    int result = 0;
    switch (line) {
    case TSerialLine::RTS: {
        int bits = TIOCM_RTS;
        result = FCalls->Ioctl(fd, asserted ? TIOCMBIS : TIOCMBIC, &bits);
        break;
    }
    case TSerialLine::DTR: {
        int bits = TIOCM_DTR;
        result = FCalls->Ioctl(fd, asserted ? TIOCMBIS : TIOCMBIC, &bits);
        break;
    }
    case TSerialLine::TxDBreak:
        result = FCalls->Ioctl(fd, asserted ? TIOCSBRK : TIOCCBRK, nullptr);
        break;
    }
    if (result == 0) return true;
    FLineError = QString::fromLocal8Bit(std::strerror(errno));
    return false;
}

void TSerialLines::ClosePort(int handle) {
    const auto it = FOpen.find(handle);
    if (it == FOpen.end()) return;
    const int fd = it->second;
    FOpen.erase(it);
    FCalls->Ioctl(fd, TIOCNXCL, nullptr);
    FCalls->Close(fd);
}

QString TSerialLines::OpenError() const {
    if (FLastOpenError == 0) return {};
    const QString text = QString::fromLocal8Bit(std::strerror(FLastOpenError));
    // A name without a device: none is known for it.
    return FLastDevice.isEmpty() ? QStringLiteral("no device for this name")
                                 : FLastDevice + QStringLiteral(": ") + text;
}
