// The controller with what attaches to it: the event log, the reasons, the state publisher and
// the settings and credential files. A face (the window or the headless one) owns one host and
// binds to its controller.
#pragma once

#include "controller.h"
#include "controller_log.h"
#include "reasons.h"
#include "relay_meter.h"

#include <QObject>
#include <memory>
#include <optional>
#include <utility>

class TPresenter;
class TStatePublisher;
class TWebServer;

class TControllerHost : public QObject {
    Q_OBJECT
  public:
    // draw: a face with a screen; the host then builds the presenter, which words what it
    // draws with texts.
    explicit TControllerHost(TFormServices services, QObject* parent = nullptr, bool draw = true,
                             const TTextTable& texts = TTextTable::German());
    ~TControllerHost() override;

    TController& Controller() const { return *FController; }
    TControllerLog& Log() const { return *FLog; }
    const TReasons& Reasons() const { return *FReasons; }
    // Null unless [Publish] Enabled=1 started it.
    TStatePublisher* Publisher() const { return FPublisher.get(); }
    // Null unless [Web] Port= started the page.
    TWebServer* Web() const { return FWeb.get(); }
    // Null for a face without a screen.
    TPresenter* Presenter() const { return FPresenter.get(); }
    // Energy and on-times of the relays up to now; counted whatever publishes them.
    const TRelayMeter& Meter() { return FController->Meter(); }

    // What the start does once the face is up: settings, log file, publisher, the port, the
    // lines off, the login.
    void FormShow();
    // What the end does: the settings and, when changed, the login are saved.
    void FormClose();

    // --- settings and credential files (settings_files.cpp) ---
    void LoadSettings();
    void SaveSettings();
    void LoadCredentials();
    void SaveCredentials();

  private:
    // [Publish] Enabled=1: the state publisher with its own MQTT client (state_publisher.cpp).
    void StartPublisher();
    void Report(const QString& text) const;
    // [Web] Port=: the page (web_server.cpp); refused as set, the program runs on without it.
    void StartWeb();

    std::unique_ptr<TControllerLog> FLog;
    std::unique_ptr<TReasons> FReasons;
    std::unique_ptr<TStatePublisher> FPublisher;
    std::unique_ptr<TController> FController;
    std::unique_ptr<TPresenter> FPresenter;
    // [Schedule]: today's on-times and suspensions kept in a file beside the settings,
    // written at most once a minute and at the end.
    bool FKeepDay = false;
    std::optional<qint64> FDaySavedAt;
    QByteArray FDaySaved;
    QString FDayError;
    QString DayPath() const;
    void LoadDay();
    void SaveDay(bool now);
    std::unique_ptr<TWebServer> FWeb;
    // The last settings save failed; the credential file is then left as it is.
    bool FSettingsSaveFailed = false;
    // The login fields as the load left them when the credential file could not be read in
    // full; empty when it was read or missing.
    std::optional<std::pair<QString, QString>> FLoginUnread;
};
