#include "headless.h"

#include "controller.h"

THeadlessFace::THeadlessFace(TFormServices services)
    : FHost(std::make_unique<TControllerHost>(std::move(services), nullptr, false)) {
    FView.OnClose = [this] { Close(); };
    Core().SetView(&FView);
    // A service manager stops the program with a signal: nobody is left to switch the loads
    // off, so it ends as Close does (every line off, the port closed, the settings saved).
    connect(&FSignals, &TSignalPipe::Arrived, this, &THeadlessFace::SignalArrived);
    // The event loop ending for another reason (a start that failed) still saves.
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

void THeadlessFace::SignalArrived() {
    if (FClosed) return;
    // From here on nothing switches on, whatever arrives while the end waits.
    Core().BeginEnd();
    // Stopped first: a cycle that let events run when the signal came ends without switching
    // anything more.
    if (Core().Running()) RunHandler([this] { Core().PauseBtnClick(); });
    // Its last step closes the view, which ends the program through Close().
    RunHandler([this] { Core().CloseBtnClick(); });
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
