/*
 * Turns caught exceptions into text and routes it to the running application's report, or to a log
 * warning.
 */
#include "error_report.h"

#include "convert.h"

#include <QDebug>

QString ExceptionMessage(const std::exception& e) {
    // A conversion error supplies its own message; any other exception uses what() decoded in the
    // local 8-bit encoding.
    if (const auto* c = dynamic_cast<const EConvertError*>(&e)) return c->Message();
    return QString::fromLocal8Bit(e.what());
}

void ReportError(const QString& message) {
    if (auto* app = dynamic_cast<IErrorReport*>(QCoreApplication::instance()))
        app->ShowException(message);
    else
        qWarning().noquote() << "Ventaro:" << message;
}

void RunHandler(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        ReportError(ExceptionMessage(e));
    }
}
