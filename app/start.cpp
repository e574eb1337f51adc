#include "start.h"

#include "application.h"
#include "form1.h"

#include <QTimer>

void StartWhenShown(TForm1& form, bool headless) {
    QTimer::singleShot(0, &form, [&form, headless] {
        if (!form.PauseBtn->text().contains(QLatin1String("Start"))) return;
        RunHandler([&form] { form.PauseBtnClick(); });
        if (form.AutoRun || !headless) return;
        if (const auto& log = form.Services().log)
            log->Write(TLogPriority::Error,
                       QStringLiteral("ending with exit status 2: automatic operation could not "
                                      "start"));
        QCoreApplication::exit(2);
    });
}
