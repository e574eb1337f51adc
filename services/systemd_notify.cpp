#include "unattended.h"

#include <systemd/sd-daemon.h>

TSystemdNotify::TSystemdNotify() {
    uint64_t usec = 0;
    FWatchdog = sd_watchdog_enabled(0, &usec) > 0;
}

void TSystemdNotify::Ready() {
    sd_notify(0, "READY=1");
}

void TSystemdNotify::Status(const QString& status) {
    if (status == FStatus) return;
    FStatus = status;
    // One line: the protocol separates assignments by line breaks.
    const QByteArray line = "STATUS=" + status.simplified().toUtf8();
    sd_notify(0, line.constData());
}

void TSystemdNotify::Watchdog() {
    if (FWatchdog) sd_notify(0, "WATCHDOG=1");
}

void TSystemdNotify::Stopping() {
    sd_notify(0, "STOPPING=1");
}
