#include "shutdown.h"

#include <QGuiApplication>
#include <QSessionManager>
#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {
// The write end of the self-pipe. A signal handler can reach nothing but static storage.
std::atomic<int> gSignalPipe{-1};

constexpr int kSignals[] = {SIGTERM, SIGINT};

void OnSignal(int) {
    const int saved = errno;
    const int fd = gSignalPipe.load();
    if (fd >= 0) {
        const char c = 1;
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

TShutdown::TShutdown(QWidget* window) : FWindow(window) {
    if (::pipe2(FPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        gSignalPipe.store(FPipe[1]);
        FNotifier = std::make_unique<QSocketNotifier>(FPipe[0], QSocketNotifier::Read);
        connect(FNotifier.get(), &QSocketNotifier::activated, this, &TShutdown::SignalArrived);
        SetHandler(OnSignal);
    }
    // The session manager may end the process right after asking for its data.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::commitDataRequest, this, [this] { CloseWindow(); });
        connect(app, &QCoreApplication::aboutToQuit, this, &TShutdown::CloseWindow);
    }
}

TShutdown::~TShutdown() {
    if (FPipe[1] >= 0) {
        SetHandler(SIG_DFL);
        gSignalPipe.store(-1);
        FNotifier.reset();
        ::close(FPipe[0]);
        ::close(FPipe[1]);
    }
}

void TShutdown::SignalArrived() {
    char buf[16];
    while (::read(FPipe[0], buf, sizeof buf) > 0) {
    }
    // A second signal ends the program at once, should the close itself hang.
    SetHandler(SIG_DFL);
    CloseWindow();
}

void TShutdown::CloseWindow() {
    // A window already closed has saved its settings; closing it again would save twice.
    if (FWindow && FWindow->isVisible()) FWindow->close();
}
