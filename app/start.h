// Starting automatic operation without a click, for --start and --headless.
#pragma once

class TController;

// Once the event loop runs, starts automatic operation as a click on Start does (start
// checks included). Headless, a start that fails ends the program with exit status 2, so a
// service manager does not start it again and again.
void StartWhenShown(TController& controller, bool headless);
