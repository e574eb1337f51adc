/*
 * Turns end signals into a Qt signal: the handler writes one byte to a non-blocking pipe, and the
 * notifier on the read end runs Drain on the event loop, which empties the pipe, restores default
 * handlers and emits Arrived.
 */
#include "signal_pipe.h"

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {
// The write end of the self-pipe. A signal handler can reach nothing but static storage.
std::atomic<int> gSignalPipe{-1};

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

void OnSignal(int) {
    // The handler keeps errno intact for the code it interrupted.
    const int saved = errno;
    const int fd = gSignalPipe.load();
    if (fd >= 0) {
        const char c = 1;
        // The write end is non-blocking, so a full pipe fails the write instead of stalling the
        // handler.
        [[maybe_unused]] const ssize_t n = ::write(fd, &c, 1);
    }
    errno = saved;
}

void SetHandler(void (*handler)(int)) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : kSignals)
        ::sigaction(sig, &sa, nullptr);
}
} // namespace

TSignalPipe::TSignalPipe(QObject* parent) : QObject(parent) {
    // On failure no handler is installed and the destructor returns early.
    if (::pipe2(FPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    gSignalPipe.store(FPipe[1]);
    FNotifier = std::make_unique<QSocketNotifier>(FPipe[0], QSocketNotifier::Read);
    connect(FNotifier.get(), &QSocketNotifier::activated, this, &TSignalPipe::Drain);
    SetHandler(OnSignal);
}

TSignalPipe::~TSignalPipe() {
    if (FPipe[1] < 0) return;
    SetHandler(SIG_DFL);
    gSignalPipe.store(-1);
    FNotifier.reset();
    ::close(FPipe[0]);
    ::close(FPipe[1]);
}

void TSignalPipe::Drain() {
    char buf[16];
    // Reads until the pipe is empty, so several queued signals give one Arrived.
    while (::read(FPipe[0], buf, sizeof buf) > 0) {
    }
    SetHandler(SIG_DFL);
    emit Arrived();
}
