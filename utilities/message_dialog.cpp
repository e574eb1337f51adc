#include "message_dialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QMessageBox>
#include <QScreen>
#include <QShowEvent>
#include <QWindow>

namespace {
constexpr int kMargin = 15;        // smallest left/top, and smallest gap to the right end
constexpr int kBottomGap = 40;     // smallest gap between the box and the primary's lower edge
constexpr int kFrameEstimate = 30; // title bar and border before the window system tells

// W/2 rounded to the nearest whole number, a half to the even neighbour.
int HalfToEven(int w) {
    const int half = w / 2;
    if (w % 2 == 0) return half;
    // w odd: w/2 is half + 0.5 (half - 0.5 for negative w, which never happens for a box).
    return half % 2 == 0 ? half : half + 1;
}

QWidget* FindMainWindow() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowType() == Qt::Window) return w;
    return nullptr;
}

void SetStaysOnTop(QWidget* w, bool on) {
    Qt::WindowFlags f = w->windowFlags();
    f.setFlag(Qt::WindowStaysOnTopHint, on);
    if (f == w->windowFlags()) return;
    // setWindowFlags would hide and re-show the window; only the hint changes here.
    w->overrideWindowFlags(f);
    if (QWindow* h = w->windowHandle()) h->setFlags(f);
}

QMessageBox::Icon IconOf(TMsgDlgType kind) {
    switch (kind) {
    case TMsgDlgType::mtWarning:
        return QMessageBox::Warning;
    case TMsgDlgType::mtError:
        return QMessageBox::Critical;
    case TMsgDlgType::mtInformation:
        return QMessageBox::Information;
    case TMsgDlgType::mtConfirmation:
        return QMessageBox::Question;
    case TMsgDlgType::mtCustom:
        break;
    }
    return QMessageBox::NoIcon;
}

struct TButtonMap {
    TMsgDlgBtn btn;
    QMessageBox::StandardButton std;
    TModalResult result;
};
constexpr TButtonMap kButtons[] = {
    {mbYes, QMessageBox::Yes, mrYes},
    {mbNo, QMessageBox::No, mrNo},
    {mbOK, QMessageBox::Ok, mrOk},
    {mbCancel, QMessageBox::Cancel, mrCancel},
    {mbAbort, QMessageBox::Abort, mrAbort},
    {mbRetry, QMessageBox::Retry, mrRetry},
    {mbIgnore, QMessageBox::Ignore, mrIgnore},
    {mbAll, QMessageBox::YesAll, mrAll},
    {mbNoToAll, QMessageBox::NoToAll, mrNoToAll},
    {mbYesToAll, QMessageBox::YesToAll, mrYesToAll},
    {mbHelp, QMessageBox::Help, mrHelp},
    {mbClose, QMessageBox::Close, mrClose},
};

// The standard box, placed next to the cursor once its final size is known.
class TNearCursorBox : public QMessageBox {
  public:
    using QMessageBox::QMessageBox;
    QPoint cursor;
    QSize frame; // frame added to the client size while the window system has not told it

  protected:
    void showEvent(QShowEvent* e) override {
        QMessageBox::showEvent(e);
        QScreen* primaryScreen = QGuiApplication::primaryScreen();
        if (!primaryScreen) return;
        const QRect primary = primaryScreen->geometry();
        QList<QSize> monitors;
        for (QScreen* s : QGuiApplication::screens())
            monitors << s->geometry().size();
        QSize outer = frameGeometry().size();
        if (outer == size()) outer += frame;
        const QPoint p =
            MessageDlgPosition(cursor - primary.topLeft(), outer, monitors, primary.size());
        move(p + primary.topLeft());
    }
};
} // namespace

QPoint MessageDlgPosition(QPoint cursor, QSize box, const QList<QSize>& monitors, QSize primary) {
    const int desktopWidth =
        monitors.size() <= 1 ? primary.width() : monitors[0].width() + monitors[1].width();
    const int w = box.width();
    const int h = box.height();
    int left = cursor.x() - HalfToEven(w);
    if (left < kMargin) left = kMargin;
    if (left > desktopWidth - w - kMargin) left = desktopWidth - w - kMargin;
    int top = cursor.y() - h;
    if (top < kMargin) top = kMargin;
    if (top + h + kBottomGap > primary.height()) top = primary.height() - h - kBottomGap;
    return {left, top};
}

QString EnglishButtonCaption(QString caption) {
    if (caption.contains(QLatin1String("Ja"))) caption = QStringLiteral("Yes");
    if (caption.contains(QLatin1String("Nein"))) caption = QStringLiteral("No");
    if (caption.contains(QLatin1String("Abbrechen"))) caption = QStringLiteral("Cancel");
    return caption;
}

bool MessageDlgBeeps(TMsgDlgType kind) {
    return kind == TMsgDlgType::mtWarning || kind == TMsgDlgType::mtError;
}

void ForceForeground(QWidget* mainWindow) {
    if (!mainWindow) mainWindow = FindMainWindow();
    if (!mainWindow) return;
    // X11 and Wayland leave focus stealing to the window manager; asking is all we can do.
    mainWindow->raise();
    mainWindow->activateWindow();
    if (QWindow* h = mainWindow->windowHandle()) h->requestActivate();
}

int MessageDlgNearCursor(const QString& text, const QString& caption, TMsgDlgType kind,
                         TMsgDlgButtons buttons, QWidget* mainWindow) {
    if (!mainWindow) mainWindow = FindMainWindow();
    ForceForeground(mainWindow);

    TNearCursorBox box(IconOf(kind), caption, text, QMessageBox::NoButton);
    for (const TButtonMap& b : kButtons)
        if (buttons & b.btn) box.addButton(b.std);
    box.setWindowTitle(caption);
    box.cursor = QCursor::pos();
    if (mainWindow && mainWindow->frameGeometry().size() != mainWindow->size())
        box.frame = mainWindow->frameGeometry().size() - mainWindow->size();
    else
        box.frame = QSize(0, kFrameEstimate);

    const bool mainOnTop =
        mainWindow && mainWindow->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
    if (mainWindow) SetStaysOnTop(mainWindow, false);
    box.setWindowFlag(Qt::WindowStaysOnTopHint, true);

    for (QAbstractButton* b : box.buttons()) {
        const QString changed = EnglishButtonCaption(b->text());
        if (changed != b->text()) b->setText(changed);
    }

    if (MessageDlgBeeps(kind)) QApplication::beep();

    box.exec();

    box.setWindowFlag(Qt::WindowStaysOnTopHint, false);
    if (mainWindow) SetStaysOnTop(mainWindow, mainOnTop);

    const auto clicked = box.standardButton(box.clickedButton());
    for (const TButtonMap& b : kButtons)
        if (b.std == clicked) return b.result;
    return mrNone;
}
