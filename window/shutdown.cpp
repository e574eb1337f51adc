#include "shutdown.h"

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QSessionManager>
#include <cstdio>

namespace {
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
    connect(&FPipe, &TSignalPipe::Arrived, this, &TShutdown::SignalArrived);
    // The session manager may end the process right after asking for its data.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::commitDataRequest, this, [this] { CloseWindow(); });
        connect(app, &QCoreApplication::aboutToQuit, this, &TShutdown::CloseWindow);
    }
}

TShutdown::~TShutdown() {
    if (FSignalled) qApp->removeEventFilter(this);
}

void TShutdown::SignalArrived() {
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
