#include "host.h"

#include "state_publisher.h"

TControllerHost::TControllerHost(TFormServices services, QObject* parent)
    : QObject(parent), FController(std::make_unique<TController>(std::move(services))) {
    // The log hears of a change before the reasons, as the log file's rows expect.
    FLog = std::make_unique<TControllerLog>(*FController);
    FReasons = std::make_unique<TReasons>(*FController);
}

TControllerHost::~TControllerHost() {
    // The publisher reads the controller; the log and the reasons outlive the reading's
    // client, whose last callbacks they may still hear.
    FPublisher.reset();
    FController.reset();
}

void TControllerHost::FormShow() {
    TController& c = *FController;
    c.R3Counter = false;
    LoadSettings();
    FLog->SettingsLoaded();
    c.SetUpOutputs();
    StartPublisher();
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

void TControllerHost::Report(const QString& text) const {
    FController->Services().dialog->MessageDlgNearCursor(text, QStringLiteral("Ventaro"),
                                                         TMsgDlgType::mtError, mbOK);
}
