// The window layer: thin Qt widgets that offer the properties the window draws from the
// controller's state (caption, font colour, fill colour, background, left, width). Every
// setter stores exactly what it is given and every getter returns it unchanged.
#pragma once

#include "timer.h"

#include <QByteArray>
#include <QColor>
#include <QComboBox>
#include <QFont>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QObject>
#include <QRadioButton>
#include <QTabBar>
#include <QTextEdit>
#include <QTimer>
#include <QWidget>
#include <functional>

namespace clr {
inline const QColor silver{192, 192, 192};
inline const QColor red{255, 0, 0};
inline const QColor green{0, 128, 0};
inline const QColor maroon{128, 0, 0};
inline const QColor gray{128, 128, 128};
inline const QColor blue{0, 0, 255};
inline const QColor paleRed{255, 193, 193};
inline const QColor lightRed{255, 98, 98};
QColor windowText(); // the system's text colour
QColor window();     // the system's edit background
} // namespace clr

// Loads the window's font (Tahoma) from the Wine font files when the system does not
// have it; a missing file leaves the toolkit's fallback in place.
void LoadWindowFonts();
// A TrueType/OpenType font file's data marked as a semi-bold face without bold flags, so that
// Qt draws it emboldened; empty when the data is not such a file.
QByteArray AsSemiBoldFace(QByteArray font);
// Tahoma at the given pixel size, bold or plain.
QFont WindowFont(int pixelSize = 11, bool bold = false);

// Label with a readable font colour. Auto-sized labels follow their text like the designed
// ones; labels given a fixed width keep it.
class TLabel : public QLabel {
    Q_OBJECT
  public:
    TLabel(QWidget* parent, const QString& caption, int left, int top, int width = -1,
           int height = -1);
    QString Caption() const { return text(); }
    void SetCaption(const QString& caption);
    QColor FontColor() const { return FFontColor; }
    void SetFontColor(const QColor& c);
    int Left() const { return x(); }
    void SetLeft(int left) { move(left, y()); }
    int Width() const { return width(); }
    bool AutoSize() const { return FAutoSize; }
    void setVisible(bool visible) override;
    // Tall enough for the accents of capitals: the Tahoma metrics on Linux put them above
    // the font's ascent. The text sits on the bottom, so the baseline is where it was designed.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
  signals:
    void clicked();
    // Every SetCaption, also with an unchanged text.
    void CaptionSet(const QString& caption);
    void FontColorSet(const QColor& c);
    void VisibleSet(bool visible);

  protected:
    void mouseReleaseEvent(QMouseEvent* e) override;

  private:
    bool FAutoSize;
    QColor FFontColor;
};

// Circle shape whose fill colour is a relay's state.
class TShape : public QWidget {
    Q_OBJECT
  public:
    TShape(QWidget* parent, int left, int top, int width, int height);
    QColor BrushColor() const { return FBrush; }
    void SetBrushColor(const QColor& c);
  signals:
    void BrushChanged(const QColor& c);

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    QColor FBrush{clr::silver};
};

// Multi-line text with a vertical scroll bar. Its lines are spaced so that descenders keep
// clear of the accents on the next line, which the Tahoma metrics on Linux place above the
// ascent.
class TMemo : public QTextEdit {
    Q_OBJECT
  public:
    TMemo(QWidget* parent, int left, int top, int width, int height);
    void SetText(const QString& text);
    // Distance from one baseline to the next, in pixels.
    int LineDistance() const;

  protected:
    void changeEvent(QEvent* e) override;

  private:
    void ApplyLineDistance();
};

// Tab captions with the narrow padding of the designed page control, so that the four tabs
// fit its width without scroll arrows.
void UseNarrowTabs(QTabBar* bar);

// Group box with a blank title whose frame starts half a line down, so that a check box or
// radio button placed on its top edge serves as the group's title.
class TGroupBox : public QGroupBox {
    Q_OBJECT
  public:
    TGroupBox(QWidget* parent, int left, int top, int width, int height);

  protected:
    void paintEvent(QPaintEvent*) override;
};

// Edit with a readable background colour and a key filter: OnKeyPress gets each typed
// character (backspace as code 8) and may set it to QChar() to drop it. Typed characters are
// the printable text of key events and the committed text of input methods and dead keys;
// keys without such text (Delete, arrows, Home/End, selection, shortcuts) work as in any edit.
class TEdit : public QLineEdit {
    Q_OBJECT
  public:
    TEdit(QWidget* parent, int left, int top, int width, int height);
    QString Text() const { return text(); }
    void SetText(const QString& t) { setText(t); }
    QColor Color() const { return FColor; }
    void SetColor(const QColor& c);
    std::function<void(QChar&)> OnKeyPress;
    bool BlockContextMenu = false; // an empty context menu: no paste command
    // What is wrong with the text: the field's tooltip, shown below it at once and again
    // after every key released in it (a key press hides any tooltip); empty: none.
    QString Hint() const { return FHint; }
    void SetHint(const QString& hint);

  signals:
    void ColorSet(const QColor& c);

  protected:
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;
    void inputMethodEvent(QInputMethodEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;

  private:
    void ShowHint();
    QColor FColor;
    QString FHint;
};

// Radio button that stays checked when the user clicks it while checked, as radio buttons
// do; code may still uncheck it. Used where two buttons sit in different groups and their
// handlers make them exclude each other.
class TRadioButton : public QRadioButton {
    Q_OBJECT
  public:
    using QRadioButton::QRadioButton;

  protected:
    void nextCheckState() override;
};

// Drop-down list. Text() is the chosen item, empty when none is chosen.
class TComboBox : public QComboBox {
    Q_OBJECT
  public:
    TComboBox(QWidget* parent, int left, int top, int width, int height, const QStringList& items);
    QString Text() const { return currentIndex() < 0 ? QString() : currentText(); }
    int ItemIndex() const { return currentIndex(); }
    // Setting the index from code runs no change handler; outside the list means no choice.
    void SetItemIndex(int index);
};

// Reports presses and releases of any mouse button on the widget it is attached to (Qt's
// button signals know only the left button). The widget still gets the events.
class TMouseEvents : public QObject {
    Q_OBJECT
  public:
    explicit TMouseEvents(QWidget* watched);
  signals:
    void MouseDown();
    void MouseUp();

  protected:
    bool eventFilter(QObject* watched, QEvent* e) override;
};
