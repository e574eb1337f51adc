// What the controller reports to the log and to a service manager: the status line, relays with
// the reason they switched, readings that failed, the MQTT connection, start and stop of
// automatic operation, the settings save. Silent when the services carry neither.
#pragma once

#include "csv_log.h"
#include "services.h"
#include "state.h"

#include <QObject>
#include <QString>
#include <memory>

class TController;

class TControllerLog : public QObject {
    Q_OBJECT
  public:
    // Listens to the controller's changes and events from now on.
    explicit TControllerLog(TController& controller, QObject* parent = nullptr);

    void Closing();
    void SettingsSaved(bool saved);
    // The settings are loaded: [Log] File=1 starts the log file beside the settings file.
    void SettingsLoaded();
    // The log file's path; empty while there is none.
    QString FilePath() const { return FFile ? FFile->Path() : QString(); }
    // Logs the connection of an MQTT client of ours; what names it in the lines.
    void WatchMqtt(TMQTTClient* c, const QString& what);
    // A note of the program's own, to the log and the log file.
    void Note(const QString& line) {
        Write(TLogPriority::Warning, line, TLogEvent::Of(QStringLiteral("note")));
    }
    // A relay held back by a protection time, or a reading too old to act on: to the log and
    // the log file.
    void Held(int relay, const QString& line) {
        Write(TLogPriority::Info, line, TLogEvent::Of(QStringLiteral("relay held"), relay));
    }
    void ReadingTooOld(const QString& line) {
        Write(TLogPriority::Warning, line, TLogEvent::Of(QStringLiteral("reading too old")));
    }

  private:
    void Started();
    void NotStarted();
    void Stopped();
    // The line to the log (unless toLog is false) and, with its event and values, to the
    // log file.
    void Write(TLogPriority priority, const QString& line, TLogEvent event = {}, bool toLog = true);
    void StatusSet(const TStatus& status);
    void GrossSet();
    void RelayChanged(int relay, bool on, const TReason& why);
    QString SwitchReason(const TReason& why, QString* threshold = nullptr) const;
    static QString TimeRuleText(const TTimeRule& rule);
    // Port rows of the log file: open, failed (once until it opens), closed.
    void PortOpenTried(const QString& port, bool opened, const QString& reason);
    void PortChanged(bool open);
    void PortRow(const QString& event, const QString& line);

    TController& F;
    std::shared_ptr<ILog> FLog;
    std::shared_ptr<IServiceManager> FManager;
    TStatus FStatus;
    bool FReadingFailed = false;
    qint64 FStartedMs = 0; // the monotonic clock at the last Start
    // The last evaluation had a reading.
    bool FHaveData = false;
    std::unique_ptr<TCsvLog> FFile;
    bool FFileFailing = false; // reported once until a write succeeds again
    bool FReadingWatched = false;
    QString FOpenPort; // the name the open port was opened with; empty while closed
    bool FPortFailing = false;
    void WatchReadingClient();
};
