/*
 * Any conversion error or other standard exception thrown while Qt dispatches an event ends that
 * event: notify returns false and the message is shown in a critical box that stays on top.
 */
#include "application.h"

#include "convert.h"

#include <QMessageBox>

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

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
    if (FReporting)
        return;
    // The flag is set before exec because the box's own event loop may dispatch another failing
    // event, which then returns at once.
    FReporting = true;
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Ventaro"), message, QMessageBox::Ok);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.exec();
    FReporting = false;
}
