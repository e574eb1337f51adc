// What the window reports to the log and to a service manager: the status line, relays with
// the reason they switched, readings that failed, the MQTT connection, start and stop of
// automatic operation, the settings save. Silent when the services carry neither.
#pragma once

#include "services.h"

#include <QColor>
#include <QObject>
#include <QString>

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

  private:
    void Write(TLogPriority priority, const QString& line) const;
    void StatusSet(const QString& status);
    void GrossSet();
    void RelayChanged(int relay, bool on);
    QString SwitchReason(int relay, bool on) const;
    void HookMqtt();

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
    bool FMqttFailing = false;
};
