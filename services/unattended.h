// Services for a run without anyone at the screen: message boxes that go to the log, the
// settings folder given on the command line, a serial port that logs its opening and
// closing, and the systemd notification socket.
#pragma once

#include "services.h"

#include <memory>

// A message box nobody will see: its text goes to the log and it is answered with its
// default button at once.
class TLoggedDialog final : public IMessageDialog {
  public:
    explicit TLoggedDialog(std::shared_ptr<ILog> log) : FLog(std::move(log)) {}
    int MessageDlgNearCursor(const QString& text, const QString& caption, TMsgDlgType kind,
                             TMsgDlgButtons buttons) override;
    // The result of the button a box focuses first (OK before Yes, then in table order).
    static int DefaultResult(TMsgDlgButtons buttons);

  private:
    std::shared_ptr<ILog> FLog;
};

// ventaro.ini and ventaro.dat in one given folder.
class TFolderLocation final : public IFileLocation {
  public:
    explicit TFolderLocation(const QString& folder);
    QString SettingsPath() const override { return FBase + QStringLiteral(".ini"); }
    QString CredentialPath() const override { return FBase + QStringLiteral(".dat"); }

    // Creates the folder (mode 0700) when missing and checks that it can be written. Returns
    // an English message when it cannot be used, empty when it can.
    static QString Prepare(const QString& folder);

  private:
    QString FBase;
};

// Passes everything on to the real lines and logs opening, failing and closing the port.
class TLoggedSerialLines final : public ISerialLines {
  public:
    TLoggedSerialLines(std::shared_ptr<ISerialLines> lines, std::shared_ptr<ILog> log)
        : FLines(std::move(lines)), FLog(std::move(log)) {}
    int OpenPort(const QString& comName) override;
    bool SetLine(int handle, TSerialLine line, bool asserted) override;
    QString LineError() const override { return FLines->LineError(); }
    void ClosePort(int handle) override;
    QString OpenError() const override { return FLines->OpenError(); }

  private:
    std::shared_ptr<ISerialLines> FLines;
    std::shared_ptr<ILog> FLog;
    QString FName; // of the open port
    bool FFailing = false;
};

// The service manager's notifications to $NOTIFY_SOCKET (nothing when unset), as sd_notify
// sends them; the watchdog is fed only when the service manager asked for it ($WATCHDOG_USEC,
// and $WATCHDOG_PID this process when set).
class TSystemdNotify final : public IServiceManager {
  public:
    TSystemdNotify();
    void Ready() override;
    void Status(const QString& status) override;
    void Watchdog() override;
    void Stopping() override;
    bool WatchdogEnabled() const { return FWatchdog; }

  private:
    bool FWatchdog = false;
    QString FStatus;
};
