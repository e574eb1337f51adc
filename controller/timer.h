// Timer with the interval semantics the rules rely on: 0 stops; the value it already has
// changes nothing; any other value restarts the period from now.
#pragma once

#include <QObject>
#include <QTimer>
#include <functional>

class TTimer : public QObject {
    Q_OBJECT
  public:
    explicit TTimer(QObject* parent);
    int Interval() const { return FInterval; }
    void SetInterval(int ms);
    std::function<void()> OnTimer;

  private:
    QTimer FTimer;
    int FInterval = 0;
};
