// The application object: catches a failed conversion at the event dispatch and shows it
// in one message box (the program's general error report).
#pragma once

#include "error_report.h"

#include <QApplication>

class TApplication : public TReportingApplication<QApplication> {
  public:
    TApplication(int& argc, char** argv);
};
