#include "host.h"

#include "presenter.h"
#include "state_publisher.h"
#include "web_server.h"

#include "atomic_file.h"
#include "convert.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

TControllerHost::TControllerHost(TFormServices services, QObject* parent, bool draw,
                                 const TTextTable& texts)
    : QObject(parent), FController(std::make_unique<TController>(std::move(services))) {
    // The log hears of a change before the reasons, as the log file's rows expect.
    FLog = std::make_unique<TControllerLog>(*FController);
    FReasons = std::make_unique<TReasons>(*FController);
    if (draw) FPresenter = std::make_unique<TPresenter>(*FController, texts);
    // Counted at every change, so that each state counts for exactly the time it held.
    TController* c = FController.get();
    c->CountMeter();
    connect(c, &TController::RelaySwitched, this, [c] { c->CountMeter(); });
    connect(c, &TController::Counted, this, [c] { c->CountMeter(); });
    connect(c, &TController::Settled, this, [this] { SaveDay(false); });
    connect(c, &TController::TimeRulesChanged, this, [this] { SaveDay(false); });
}

TControllerHost::~TControllerHost() {
    // The publisher reads the controller; the log and the reasons outlive the reading's
    // client, whose last callbacks they may still hear.
    FWeb.reset();
    FPublisher.reset();
    FPresenter.reset();
    FController.reset();
}

QString TControllerHost::DayPath() const {
    const QFileInfo settings(FController->Services().files->SettingsPath());
    return settings.dir().filePath(settings.completeBaseName() + QStringLiteral(".state"));
}

void TControllerHost::LoadDay() {
    if (!FKeepDay) return;
    QByteArray bytes;
    QString error;
    const TReadResult read = ReadRegularFile(DayPath(), bytes, &error);
    if (read == TReadResult::Missing) return;
    const std::optional<TDayRecord> r =
        read == TReadResult::Read ? ParseDayRecord(bytes) : std::nullopt;
    if (!r) {
        if (error.isEmpty()) error = QStringLiteral("%1 is damaged").arg(DayPath());
        FLog->Note(QStringLiteral("time rules: today's on-time starts from 0: ") +
                   OutsideText(error));
        return;
    }
    FController->RestoreDay(*r);
}

void TControllerHost::SaveDay(bool now) {
    if (!FKeepDay) return;
    TController& c = *FController;
    const qint64 ms = c.NowMs();
    if (!now && FDaySavedAt && ms - *FDaySavedAt < 60'000) return;
    c.CountMeter();
    const QByteArray bytes = DayRecordBytes(c.DayRecord());
    FDaySavedAt = ms;
    if (bytes == FDaySaved) return;
    QString error;
    if (WriteFileAtomically(DayPath(), bytes, {}, &error)) {
        FDaySaved = bytes;
        FDayError.clear();
    } else if (error != std::exchange(FDayError, error)) {
        FLog->Note(QStringLiteral("time rules: today's on-time not saved: ") + OutsideText(error));
    }
}

void TControllerHost::FormShow() {
    TController& c = *FController;
    c.R3Counter = false;
    LoadSettings();
    FLog->SettingsLoaded();
    LoadDay();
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
    SaveDay(true);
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
    // With the switching log on, the chart's relay bands come back from it.
    if (const QString log = FLog->FilePath(); !log.isEmpty())
        web->History().RestoreBands(log, c.WallNow().toMSecsSinceEpoch());
    FWeb = std::move(web);
}

void TControllerHost::Report(const QString& text) const {
    FController->Services().dialog->MessageDlgNearCursor(text, QStringLiteral("Ventaro"),
                                                         TMsgDlgType::mtError, mbOK);
}
