// The face of a run without a screen: a QCoreApplication, the host with its controller and a
// view that shows nothing. No widget is made and no platform plugin is loaded; message boxes
// go to the log (the services' dialog) and the general error report is a log line.
#pragma once

#include "error_report.h"
#include "host.h"
#include "signal_pipe.h"

#include <QCoreApplication>
#include <memory>

class THeadlessApplication : public TReportingApplication<QCoreApplication> {
  public:
    using TReportingApplication::TReportingApplication;
};

class THeadlessFace : public QObject {
    Q_OBJECT
  public:
    explicit THeadlessFace(TFormServices services);
    ~THeadlessFace() override;
    TControllerHost& Host() const { return *FHost; }
    TController& Core() const { return FHost->Controller(); }
    // The start a shown window makes: settings, log file, publisher, port, login.
    void FormShow();

  private:
    // SIGTERM, SIGINT, SIGHUP or SIGQUIT: ends as the Close button does.
    void SignalArrived();
    // Ends the program as closing the window does.
    void Close();
    // Saves once, whichever way the program ends.
    void FormClose();

    std::unique_ptr<TControllerHost> FHost;
    TWindowlessView FView;
    TSignalPipe FSignals;
    bool FShown = false;
    bool FClosed = false;
};
