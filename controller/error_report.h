// The program's general error report: a conversion that fails ends the running handler, and
// the application shows it once (a box with a window, a log line without one).
#pragma once

#include <QCoreApplication>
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
// it; while a report is being shown further ones are dropped, so that a fault repeating every
// second does not pile up boxes.
template <class TBase> class TReportingApplication : public TBase, public IErrorReport {
  public:
    TReportingApplication(int& argc, char** argv) : TBase(argc, argv) {}
    bool notify(QObject* receiver, QEvent* event) override;
    void ShowException(const QString& message) override;
    // Shows one report and returns when it is done with. Tests replace it.
    std::function<void(const QString&)> ShowReportBox;

  private:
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
    if (FReporting || !ShowReportBox) return;
    FReporting = true;
    try {
        ShowReportBox(message);
    } catch (...) {
        FReporting = false;
        throw;
    }
    FReporting = false;
}
