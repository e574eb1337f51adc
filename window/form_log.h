// What the window reports to the log and to a service manager: the status line, relays with
// the reason they switched, readings that failed, the MQTT connection, start and stop of
// automatic operation, the settings save. Silent when the services carry neither.
#pragma once

#include "csv_log.h"
#include "services.h"

#include <QColor>
#include <QObject>
#include <QString>
#include <memory>

class TForm1;

class TFormLog : public QObject {
    Q_OBJECT
  public:
    explicit TFormLog(TForm1& form);

    // Relay changes while the guard lives happen because automatic operation was stopped.
    class TStopScope {
      public:
        explicit TStopScope(TFormLog& log) : FLog(log) { FLog.FStopping = true; }
        ~TStopScope() { FLog.FStopping = false; }
        TStopScope(const TStopScope&) = delete;
        TStopScope& operator=(const TStopScope&) = delete;

      private:
        TFormLog& FLog;
    };

    void Started();
    void NotStarted();
    [[nodiscard]] TStopScope Stopped();
    // A reading cycle begins.
    void CycleBegins();
    void Closing();
    void SettingsSaved(bool saved);
    // The settings are loaded: [Log] File=1 starts the log file beside the settings file.
    void SettingsLoaded();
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
    // Relays are switching because automatic operation is being stopped.
    bool Stopping() const { return FStopping; }

  private:
    // The line to the log (unless toLog is false) and, with its event and values, to the
    // log file.
    void Write(TLogPriority priority, const QString& line, TLogEvent event = {}, bool toLog = true);
    void StatusSet(const QString& status);
    void GrossSet();
    void RelayChanged(int relay, bool on);
    QString SwitchReason(int relay, bool on, QString* threshold = nullptr) const;

    TForm1& F;
    std::shared_ptr<ILog> FLog;
    std::shared_ptr<IServiceManager> FManager;
    QString FStatus;
    bool FStopping = false;
    bool FReadingFailed = false;
    // The values the last evaluation compared, taken when the gross surplus was shown.
    QString FReading, FNet, FGross;
    qint64 FCompared = 0;
    bool FHaveData = false;
    std::unique_ptr<TCsvLog> FFile;
    bool FFileFailing = false; // reported once until a write succeeds again
    bool FReadingWatched = false;
    void WatchReadingClient();
};
