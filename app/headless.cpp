#include "headless.h"

THeadlessFace::THeadlessFace(TFormServices services)
    : FHost(std::make_unique<TControllerHost>(std::move(services))) {
    FView.OnClose = [this] { Close(); };
    Core().SetView(&FView);
    // A signal, or the event loop ending for another reason (a start that failed), closes
    // the way the window closes: the settings are saved.
    connect(&FSignals, &TSignalPipe::Arrived, this, &THeadlessFace::Close);
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
            &THeadlessFace::FormClose);
}

THeadlessFace::~THeadlessFace() {
    Core().SetView(nullptr);
}

void THeadlessFace::FormShow() {
    FShown = true;
    FHost->FormShow();
}

void THeadlessFace::Close() {
    FormClose();
    QCoreApplication::quit();
}

void THeadlessFace::FormClose() {
    if (!FShown || FClosed) return;
    FClosed = true;
    FHost->FormClose();
}
