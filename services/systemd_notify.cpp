#include "unattended.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {
// The service manager's notification protocol (sd_notify(3)), written out here so that the
// program does not load libsystemd and the compression and cryptography libraries it pulls in
// for one datagram: newline-separated assignments sent to the AF_UNIX datagram socket that
// $NOTIFY_SOCKET names, a path or, with a leading '@', an abstract name.
void Notify(const QByteArray& message) {
    const char* const where = std::getenv("NOTIFY_SOCKET");
    if (!where || (where[0] != '/' && where[0] != '@')) return;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t length = std::strlen(where);
    if (length < 2 || length >= sizeof address.sun_path) return;
    std::memcpy(address.sun_path, where, length);
    if (address.sun_path[0] == '@') address.sun_path[0] = '\0';
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    // An abstract name is as long as given: no terminating NUL is counted.
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
    ::sendto(fd, message.constData(), static_cast<std::size_t>(message.size()), MSG_NOSIGNAL,
             reinterpret_cast<const sockaddr*>(&address), size);
    ::close(fd);
}

// A whole positive decimal number, or 0.
unsigned long long Positive(const char* text) {
    if (!text || *text < '0' || *text > '9') return 0;
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 10);
    return errno == 0 && *end == '\0' ? value : 0;
}

// sd_watchdog_enabled(3): $WATCHDOG_USEC set, and $WATCHDOG_PID, when set, this process.
bool WatchdogRequested() {
    if (Positive(std::getenv("WATCHDOG_USEC")) == 0) return false;
    const char* const pid = std::getenv("WATCHDOG_PID");
    return !pid || Positive(pid) == static_cast<unsigned long long>(::getpid());
}
} // namespace

TSystemdNotify::TSystemdNotify() : FWatchdog(WatchdogRequested()) {}

void TSystemdNotify::Ready() {
    Notify("READY=1");
}

void TSystemdNotify::Status(const QString& status) {
    if (status == FStatus) return;
    FStatus = status;
    // One line: the protocol separates assignments by line breaks.
    Notify("STATUS=" + status.simplified().toUtf8());
}

void TSystemdNotify::Watchdog() {
    if (FWatchdog) Notify("WATCHDOG=1");
}

void TSystemdNotify::Stopping() {
    Notify("STOPPING=1");
}
