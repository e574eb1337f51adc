// Ends the program the normal way when asked from outside: SIGTERM, SIGINT and the end of the
// desktop session close the window, so its close handler saves the settings as on any close.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <memory>

class QSocketNotifier;

class TShutdown : public QObject {
    Q_OBJECT
  public:
    // One instance at a time: a signal handler can reach only one pipe.
    explicit TShutdown(QWidget* window);
    ~TShutdown() override;

  private:
    void SignalArrived();
    void CloseWindow();

    QPointer<QWidget> FWindow;
    int FPipe[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> FNotifier;
};
