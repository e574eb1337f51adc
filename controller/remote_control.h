// What Home Assistant's control and the web page share: a start asked for from afar, where
// nobody may be at the window to read a box.
#pragma once

#include "controller.h"

class TControllerLog;

// Starts automatic operation; a refusal's check messages go to the log, after who ("MQTT
// command", "Web command from 192.168.1.20"), and to the status line. wordings gets them as
// values.
TController::TCommandResult StartFromAfar(TController& c, TControllerLog& log, const QString& who,
                                          QList<TWording>* wordings = nullptr);
