// The program's general error report: a conversion that fails ends the running handler, and
// the application shows it once (a box with a window, a log line without one).
#pragma once

#include <QCoreApplication>
#include <QDebug>
#include <QMetaObject>
#include <QString>
#include <functional>

class IErrorReport {
  public:
    virtual ~IErrorReport() = default;
    virtual void ShowException(const QString& message) = 0;
};

// Hands a report to the running application's error report (logged when the running
// application has none, as in plain tests).
void ReportError(const QString& message);

// Runs one event handler. A failure (a text that is not a whole number) ends it and goes to
// the general error report. Used where a handler runs from a signal or a control's change:
// Qt is built without exception support, so exceptions must not unwind through it.
void RunHandler(const std::function<void()>& handler);

// An application class that catches a failed conversion at the event dispatch and reports
// it. The report is shown after the failing handler has returned, so that a timer whose
// handler failed runs on while the box is open; while one report waits or is shown, further
// ones are only logged, so that a fault repeating every cycle does not pile up boxes.
template <class TBase> class TReportingApplication : public TBase, public IErrorReport {
  public:
    TReportingApplication(int& argc, char** argv) : TBase(argc, argv) {}
    bool notify(QObject* receiver, QEvent* event) override;
    void ShowException(const QString& message) override;
    // Shows one report and returns when it is done with. Tests replace it.
    std::function<void(const QString&)> ShowReportBox;
    // Where a report goes that finds another one open; a warning on standard error without.
    std::function<void(const QString&)> LogReport;

  private:
    void ShowQueued(const QString& message);
    bool FReporting = false;
};

// The message of an exception caught at the event dispatch.
QString ExceptionMessage(const std::exception& e);

template <class TBase> bool TReportingApplication<TBase>::notify(QObject* receiver, QEvent* event) {
    try {
        return TBase::notify(receiver, event);
    } catch (const std::exception& e) {
        ShowException(ExceptionMessage(e));
    }
    return false;
}

template <class TBase> void TReportingApplication<TBase>::ShowException(const QString& message) {
    if (!ShowReportBox) return;
    if (FReporting) {
        if (LogReport)
            LogReport(message);
        else
            qWarning().noquote() << "Ventaro: error while another is reported:" << message;
        return;
    }
    FReporting = true;
    QMetaObject::invokeMethod(
        this, [this, message] { ShowQueued(message); }, Qt::QueuedConnection);
}

template <class TBase> void TReportingApplication<TBase>::ShowQueued(const QString& message) {
    try {
        if (ShowReportBox) ShowReportBox(message);
    } catch (...) {
        FReporting = false;
        throw;
    }
    FReporting = false;
}
