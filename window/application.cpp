#include "application.h"

#include "convert.h"
#include "message_dialog.h"
#include "widgets.h"

#include <QDebug>

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
    // Message boxes speak in the window's font too.
    LoadWindowFonts();
    setFont(WindowFont(11));
    ShowReportBox = [](const QString& message) {
        MessageDlgNearCursor(message, QStringLiteral("Ventaro"), TMsgDlgType::mtError, mbOK);
    };
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const EConvertError& e) {
        ShowException(e.Message());
    } catch (const std::exception& e) {
        ShowException(QString::fromLocal8Bit(e.what()));
    }
    return false;
}

void TApplication::ShowException(const QString& message) {
    if (FReporting || !ShowReportBox) return;
    FReporting = true;
    try {
        ShowReportBox(message);
    } catch (...) {
        FReporting = false;
        throw;
    }
    FReporting = false;
}

void TApplication::Report(const QString& message) {
    if (auto* app = qobject_cast<TApplication*>(QCoreApplication::instance()))
        app->ShowException(message);
    else
        qWarning().noquote() << "Ventaro:" << message;
}

void RunHandler(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const EConvertError& e) {
        TApplication::Report(e.Message());
    } catch (const std::exception& e) {
        TApplication::Report(QString::fromLocal8Bit(e.what()));
    }
}
