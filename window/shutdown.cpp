#include "shutdown.h"

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QSessionManager>
#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {
// The write end of the self-pipe. A signal handler can reach nothing but static storage.
std::atomic<int> gSignalPipe{-1};

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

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

// Answers a box as its default button would be clicked, once its own event loop runs.
void Dismiss(QDialog* d) {
    if (auto* box = qobject_cast<QMessageBox*>(d)) {
        std::fprintf(stderr, "Ventaro: closing after a signal, message answered unseen: %s\n",
                     qPrintable(box->text()));
        QAbstractButton* b = box->defaultButton();
        if (!b) b = box->escapeButton();
        if (!b && !box->buttons().isEmpty()) b = box->buttons().constFirst();
        if (b) {
            QMetaObject::invokeMethod(b, &QAbstractButton::click, Qt::QueuedConnection);
            return;
        }
    }
    QMetaObject::invokeMethod(d, &QDialog::reject, Qt::QueuedConnection);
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
    if (FSignalled) qApp->removeEventFilter(this);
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
    if (!FSignalled) {
        FSignalled = true;
        // Boxes shown from now on are answered as they appear; open ones are answered now.
        qApp->installEventFilter(this);
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible()) Dismiss(d);
    }
    CloseWindow();
}

bool TShutdown::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() == QEvent::Show) {
        if (auto* d = qobject_cast<QDialog*>(watched))
            Dismiss(d);
        else if (watched == FWindow) // the signal came while the window was being set up
            QMetaObject::invokeMethod(this, &TShutdown::CloseWindow, Qt::QueuedConnection);
    }
    return false;
}

void TShutdown::CloseWindow() {
    // A window already closed has saved its settings; closing it again would save twice.
    if (FWindow && FWindow->isVisible()) FWindow->close();
}
