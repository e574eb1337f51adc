/*
 * Wraps a QTimer: zero or less stops it, an unchanged interval is ignored, and any other value
 * restarts it.
 */
#include "timer.h"

TTimer::TTimer(QObject* parent) : QObject(parent) {
    connect(&FTimer, &QTimer::timeout, this, [this] {
        if (OnTimer) OnTimer();
    });
}

void TTimer::SetInterval(int ms) {
    if (ms == FInterval) return;
    FInterval = ms;
    if (ms <= 0) {
        FTimer.stop();
        return;
    }
    FTimer.start(ms);
}
