// The application object: catches a failed conversion at the event dispatch and shows it
// in one message box (the program's general error report).
#pragma once

#include <QApplication>
#include <functional>

class TApplication : public QApplication {
    Q_OBJECT
  public:
    TApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
    // Shows one report; while a report is on screen further ones are dropped, so that a
    // fault repeating every second does not pile up boxes.
    void ShowException(const QString& message);
    // Shows the box of one report and returns when it is closed. Tests replace it.
    std::function<void(const QString&)> ShowReportBox;
    // Hands a report to the running application's error report (logged when the running
    // application is not a TApplication, as in plain widget tests).
    static void Report(const QString& message);

  private:
    bool FReporting = false;
};

// Runs one event handler. A failure (a text that is not a whole number) ends it and goes to
// the general error report. Used where a handler runs from a widget signal: Qt Widgets is
// built without exception support, so exceptions must not unwind through it.
void RunHandler(const std::function<void()>& handler);
