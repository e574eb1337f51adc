/*
 * Shows text in a modal, icon-less box titled with the application name.
 */
#include "scrambler.h"

#include <QApplication>
#include <QMessageBox>

void ShowScrambleMessageBox(const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, QApplication::applicationName(), text, QMessageBox::Ok);
    box.exec();
}
