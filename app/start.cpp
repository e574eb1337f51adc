/*
 * Arranges the automatic start without a click. A zero-delay single shot runs the Start click once
 * the event loop turns, skipping it when the controller already runs.
 */
#include "start.h"

#include "controller.h"
#include "error_report.h"

#include <QCoreApplication>
#include <QTimer>

void StartWhenShown(TController& controller, bool headless) {
    QTimer::singleShot(0, &controller, [&controller, headless] {
        if (controller.Running()) return;
        RunHandler([&controller] { controller.PauseBtnClick(); });
        // AutoRun after the click tells whether the start took hold; only a headless failure goes
        // on to log and exit with status 2.
        if (controller.AutoRun || !headless) return;
        if (const auto& log = controller.Services().log)
            log->Write(TLogPriority::Error,
                       QStringLiteral("ending with exit status 2: automatic operation could not "
                                      "start"));
        QCoreApplication::exit(2);
    });
}
