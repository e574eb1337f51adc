// The application object: catches a failed conversion at the event dispatch and shows it
// in one message box (the program's general error report).
#pragma once

#include <QApplication>

class IMessageDialog;

class TApplication : public QApplication {
    Q_OBJECT
public:
    TApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
    // Shows one report; while a report is on screen further ones are dropped, so that a
    // fault repeating every second does not pile up boxes.
    void ShowException(const QString& message);

private:
    bool FReporting = false;
};
