// The program's message dialog next to the mouse cursor, bringing the program to the
// foreground, and the pure parts of both that tests check without a screen.
#pragma once

#include <QList>
#include <QPoint>
#include <QSize>
#include <QString>

class QWidget;

enum class TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
enum TMsgDlgBtn : unsigned {
    mbYes = 1u << 0,
    mbNo = 1u << 1,
    mbOK = 1u << 2,
    mbCancel = 1u << 3,
    mbAbort = 1u << 4,
    mbRetry = 1u << 5,
    mbIgnore = 1u << 6,
    mbAll = 1u << 7,
    mbNoToAll = 1u << 8,
    mbYesToAll = 1u << 9,
    mbHelp = 1u << 10,
    mbClose = 1u << 11,
};
using TMsgDlgButtons = unsigned;

// Modal results: which button closed the box (mrNone: closed by its own close command).
enum TModalResult : int {
    mrNone = 0,
    mrOk = 1,
    mrCancel = 2,
    mrAbort = 3,
    mrRetry = 4,
    mrIgnore = 5,
    mrYes = 6,
    mrNo = 7,
    mrClose = 8,
    mrHelp = 9,
    mrAll = 12,
    mrNoToAll = 13,
    mrYesToAll = 14,
};

// Shows a modal box with the given title next to the cursor, in front of the always-on-top
// main window, with a beep for warnings and errors. Returns the modal result.
// mainWindow: the window that gives up always-on-top while the box is shown; null means the
// application's main window (its first visible top-level window).
int MessageDlgNearCursor(const QString& text, const QString& caption, TMsgDlgType kind,
                         TMsgDlgButtons buttons, QWidget* mainWindow = nullptr);

// Brings the program's main window in front of other programs and lets it take the focus.
void ForceForeground(QWidget* mainWindow = nullptr);

// Position of a box of outer size `box` for the cursor at `cursor`. Coordinates are relative
// to the top-left corner of the primary monitor. `monitors` are the monitors' sizes in the
// system's order; the counted desktop width is the primary's width with one monitor, else the
// first plus the second (a third is not counted). `primary` is the primary monitor's size.
QPoint MessageDlgPosition(QPoint cursor, QSize box, const QList<QSize>& monitors, QSize primary);

// German captions of the standard buttons in their English form ("&Ja" -> "Yes").
QString EnglishButtonCaption(QString caption);

// Whether the kind plays a sound: warnings and errors do.
bool MessageDlgBeeps(TMsgDlgType kind);
