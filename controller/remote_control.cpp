/*
 * Starts automatic operation from afar. On a refusal with faults, it logs them after who and puts
 * the first one, with its wording, on the status line.
 */
#include "remote_control.h"

#include "controller_log.h"

TController::TCommandResult StartFromAfar(TController& c, TControllerLog& log, const QString& who,
                                          QList<TWording>* wordings) {
    QStringList faults;
    QList<TWording> worded;
    if (!wordings) wordings = &worded;
    const TController::TCommandResult done = c.Start(&faults, wordings);
    if (done || faults.isEmpty()) return done;
    log.Note(who + QStringLiteral(": automatic operation not started: ") +
             faults.join(QStringLiteral(" ")));
    c.ReportRefusedStart(faults.first(), wordings->value(0));
    return done;
}
