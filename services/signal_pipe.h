// The signals that ask the program to end (SIGTERM, SIGINT, SIGHUP, SIGQUIT) turned into a Qt
// signal on the event loop, through a self-pipe. After the first one the default handlers are
// back, so a second signal ends the program at once should the close itself hang.
#pragma once

#include <QObject>
#include <memory>

class QSocketNotifier;

class TSignalPipe : public QObject {
    Q_OBJECT
  public:
    // One instance at a time: a signal handler can reach only one pipe.
    explicit TSignalPipe(QObject* parent = nullptr);
    ~TSignalPipe() override;

  signals:
    void Arrived();

  private:
    void Drain();

    int FPipe[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> FNotifier;
};
