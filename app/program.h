// What both programs (the window's and the headless one) do around their face: the services
// the options add, the check for another program on the same settings folder, the logged port.
#pragma once

#include "command_line.h"
#include "services.h"

#include <memory>

class TInstanceLock;
class TStreamLog;

// Makes the --config folder ready; false (after saying why on standard error) when it cannot
// be used.
bool PrepareConfigFolder(const TCommandLine& options);

// What the run's options add to the real services.
TFormServices OptionServices(const TCommandLine& options, std::shared_ptr<TStreamLog>& log);

// Puts the log between the controller and the real serial lines, when there is a log.
void LogSerialLines(TFormServices& services);

// False when another program runs on the same settings folder: it says so (a box when one
// can be shown, the log) and this one ends before it touches the port or the settings. A lock
// that cannot be taken at all (an unwritable folder) is logged and does not stop the start.
bool FirstOnFolder(const TInstanceLock& lock, const TFormServices& services, bool withBox);
