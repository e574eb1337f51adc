// The headless face is a program of its own, beside the window's and named after it with
// "-headless" appended: it loads no GUI library. `ventaro --headless` becomes that program in
// place (the same process), so a service manager's notifications, signals and the exit status
// reach it as before.
#pragma once

#include <string>

// The headless program that serves the program at executable.
std::string HeadlessProgramPath(const std::string& executable);
// The program the headless program at helper serves: its path without "-headless".
std::string ServedProgramPath(const std::string& helper);

// Replaces this process with the headless program beside the running executable, argv
// unchanged. Returns only when that cannot be done: after saying why on standard error, with
// the exit status 2 (starting again unchanged does not help).
int ExecHeadless(char** argv);
