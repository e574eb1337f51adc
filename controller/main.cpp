/*
 * Runs the program: names the application, runs the main window's start step, shows the window,
 * then enters Qt's event loop.
 */
#include "application.h"
#include "form1.h"
#include "shutdown.h"

int main(int argc, char** argv) {
    TApplication app(argc, argv);
    TApplication::setApplicationName(QStringLiteral("Ventaro"));
    TForm1 Form1;
    Form1.FormShow();
    Form1.show();
    TShutdown shutdown(&Form1);
    return TApplication::exec();
}
