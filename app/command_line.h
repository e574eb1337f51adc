// The program's command line, read before the application object exists: --headless must
// choose the platform before Qt opens a display.
#pragma once

#include <QString>
#include <QStringList>

struct TCommandLine {
    bool start = false;    // start automatic operation once the window is shown
    bool headless = false; // no window, no display; implies start
    bool log = false;      // the log on standard error also with a window
    QString configDir;     // folder of the settings files; empty: found as usual

    // Reads the arguments (the program's name first). Returns -1 when the program is to run;
    // otherwise the exit status, with what to print in out (standard output) or err
    // (standard error): 0 after --help and --version, 2 for an unknown option or a missing
    // value. Qt's own options (-platform, -style, ...) pass.
    int Parse(const QStringList& arguments, QString& out, QString& err);
};

// True when the command line asks for the headless face, also beside --help or --version
// (the headless program answers those then); false for one that Parse refuses. Prints nothing.
bool AsksForHeadless(int argc, char** argv);

// Reads the command line of main(); prints and returns as Parse does.
int ParseCommandLine(int argc, char** argv, TCommandLine& options);
