// Ends the program the normal way when asked from outside: SIGTERM, SIGINT, SIGHUP (the
// terminal closed), SIGQUIT and the end of the desktop session close the window, so its close
// handler saves the settings as on any close. After a signal nobody may be there to click:
// message boxes are answered at once (their text goes to standard error), so the close
// runs to its end.
#pragma once

#include "signal_pipe.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

class TShutdown : public QObject {
    Q_OBJECT
  public:
    // One instance at a time: a signal handler can reach only one pipe. May be made before
    // the window is shown; a signal that arrives meanwhile closes it once it is shown.
    explicit TShutdown(QWidget* window);
    ~TShutdown() override;

  protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

  private:
    void SignalArrived();
    void CloseWindow();

    QPointer<QWidget> FWindow;
    TSignalPipe FPipe;
    bool FSignalled = false;
};
