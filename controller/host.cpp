#include "host.h"

#include "presenter.h"
#include "state_publisher.h"
#include "web_server.h"

#include <QDateTime>

TControllerHost::TControllerHost(TFormServices services, QObject* parent, bool draw,
                                 const TTextTable& texts)
    : QObject(parent), FController(std::make_unique<TController>(std::move(services))) {
    // The log hears of a change before the reasons, as the log file's rows expect.
    FLog = std::make_unique<TControllerLog>(*FController);
    FReasons = std::make_unique<TReasons>(*FController);
    if (draw) FPresenter = std::make_unique<TPresenter>(*FController, texts);
    // Counted at every change, so that each state counts for exactly the time it held.
    Count();
    connect(FController.get(), &TController::RelaySwitched, this, [this] { Count(); });
    connect(FController.get(), &TController::Counted, this, [this] { Count(); });
}

TControllerHost::~TControllerHost() {
    // The publisher reads the controller; the log and the reasons outlive the reading's
    // client, whose last callbacks they may still hear.
    FWeb.reset();
    FPublisher.reset();
    FPresenter.reset();
    FController.reset();
}

void TControllerHost::Count() {
    const TController& c = *FController;
    FMeter.Update(c.NowMs(), QDateTime::currentDateTime(), {c.K1Last, c.K2Last},
                  {c.K1s->On(), c.K2s->On(), c.K3s->On()});
}

const TRelayMeter& TControllerHost::Meter() {
    Count();
    return FMeter;
}

void TControllerHost::FormShow() {
    TController& c = *FController;
    c.R3Counter = false;
    LoadSettings();
    FLog->SettingsLoaded();
    c.SetUpOutputs();
    StartPublisher();
    StartWeb();
    // Relays all on devices need no adapter.
    if (c.NeedsPort()) c.StartCOMPortClick();
    c.AllLinesOff();
    LoadCredentials();
}

void TControllerHost::FormClose() {
    if (FPublisher) FPublisher->PublishLastState();
    FLog->Closing();
    SaveSettings();
    FLog->SettingsSaved(!FSettingsSaveFailed);
    if (FController->LoginMod) SaveCredentials();
}

void TControllerHost::StartWeb() {
    TController& c = *FController;
    if (c.WebPort == 0 || FWeb) return;
    TWebSettings settings{c.WebPort, c.WebListen, c.WebCertificate, c.WebPrivateKey,
                          c.Services().webPassword.value_or(std::string())};
    auto web = std::make_unique<TWebServer>(
        c, *FReasons, *FLog, [this]() -> const TRelayMeter& { return Meter(); }, settings);
    QString why, box;
    if (!web->Start(&why, &box)) {
        FLog->Note(QStringLiteral("Web page off: ") + why);
        // The headless face has no box to show; its log has the line.
        if (FPresenter && !box.isEmpty()) Report(box);
        return;
    }
    FWeb = std::move(web);
}

void TControllerHost::Report(const QString& text) const {
    FController->Services().dialog->MessageDlgNearCursor(text, QStringLiteral("Ventaro"),
                                                         TMsgDlgType::mtError, mbOK);
}
