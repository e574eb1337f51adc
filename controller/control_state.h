// What each control of the window carries, held by the presenter: the controller's values as
// the window shows them, never read by a rule. A face draws each property when it is set (its *Set
// signal) and hands the user's changes back through the same setters, so a handler runs with
// the same rules whoever changed the value: an edit's when its text differs, a check box's on
// a change, a radio button's only when it becomes checked, a combo box's only for the user's
// choice. A face that draws the value may run the handler from its own change notice
// (RunPendingHandler), so that the handler comes first among those who listen to the control.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <utility>

// The colours the rules give texts and fields; the face maps them to the screen's.
enum class TColor { WindowText, Window, Silver, Red, Green, Maroon, Gray, Blue, PaleRed, LightRed };

namespace colour {
inline constexpr TColor windowText = TColor::WindowText; // the system's text colour
inline constexpr TColor window = TColor::Window;         // the system's edit background
inline constexpr TColor silver = TColor::Silver;
inline constexpr TColor red = TColor::Red;
inline constexpr TColor green = TColor::Green;
inline constexpr TColor maroon = TColor::Maroon;
inline constexpr TColor gray = TColor::Gray;
inline constexpr TColor blue = TColor::Blue;
inline constexpr TColor paleRed = TColor::PaleRed;
inline constexpr TColor lightRed = TColor::LightRed;
} // namespace colour

class TControlState : public QObject {
    Q_OBJECT
  public:
    explicit TControlState(QObject* parent) : QObject(parent) {}
    bool isEnabled() const { return FEnabled; }
    void setEnabled(bool enabled);
    // Runs the handler of a change that has not run it yet.
    void RunPendingHandler();

  signals:
    // Each setter says so, also when the value stays as it was.
    void EnabledSet(bool enabled);

  protected:
    // The value changed as the handler's rule asks: its handler runs now, unless whoever
    // hears of the change runs it first.
    void ChangedWithHandler(bool pending) { FPending = pending; }
    std::function<void()> FHandler;

  private:
    bool FEnabled = true;
    bool FPending = false;
};

// A button: only whether it can be clicked.
using TButtonState = TControlState;

class TLabelState : public TControlState {
    Q_OBJECT
  public:
    TLabelState(QObject* parent, const QString& caption, TColor color = TColor::WindowText,
                bool visible = true);
    QString Caption() const { return FCaption; }
    void SetCaption(const QString& caption);
    TColor FontColor() const { return FColor; }
    void SetFontColor(TColor c);
    bool isHidden() const { return !FVisible; }
    void setVisible(bool visible);
    void show() { setVisible(true); }
    void hide() { setVisible(false); }

  signals:
    // Every SetCaption, also with an unchanged text.
    void CaptionSet(const QString& caption);
    void FontColorSet(TColor c);
    void VisibleSet(bool visible);

  private:
    QString FCaption;
    TColor FColor;
    bool FVisible;
};

class TEditState : public TControlState {
    Q_OBJECT
  public:
    TEditState(QObject* parent, int maxLength = 32767);
    QString Text() const { return FText; }
    // The handler runs when the text differs; longer texts are cut as the edit would.
    void SetText(const QString& text);
    TColor Color() const { return FColor; }
    void SetColor(TColor c);
    int MaxLength() const { return FMaxLength; }
    void SetOnChange(std::function<void()> handler) { FHandler = std::move(handler); }
    // What is wrong with the text, shown beside the field while it is typed; empty: nothing.
    QString Hint() const { return FHint; }
    void SetHint(const QString& hint);

  signals:
    void TextSet(const QString& text);
    void ColorSet(TColor c);
    void HintSet(const QString& hint);

  private:
    QString FText;
    QString FHint;
    TColor FColor = TColor::Window;
    int FMaxLength;
};

// A drop-down list: Text() is the chosen item, empty when none is chosen.
class TComboState : public TControlState {
    Q_OBJECT
  public:
    TComboState(QObject* parent, QStringList items);
    const QStringList& Items() const { return FItems; }
    int count() const { return int(FItems.size()); }
    int findText(const QString& text) const { return int(FItems.indexOf(text)); }
    int ItemIndex() const { return FIndex; }
    QString Text() const { return FIndex < 0 ? QString() : FItems[FIndex]; }
    // From code: runs no handler; outside the list means no choice.
    void SetItemIndex(int index);
    // The user's choice: the index, then the handler.
    void Choose(int index);
    void SetOnChange(std::function<void()> handler) { FHandler = std::move(handler); }
    // A text shown instead of the choice, which stays as it is ("WLAN" for a relay on a
    // device); empty: the choice is shown.
    void SetStandIn(const QString& text);
    const QString& StandIn() const { return FStandIn; }

  signals:
    void ItemIndexSet(int index);
    void StandInSet(const QString& text);

  private:
    QString FStandIn;
    QStringList FItems;
    int FIndex = -1;
};

// A check box, or a radio button whose handler runs only when it becomes checked.
class TCheckState : public TControlState {
    Q_OBJECT
  public:
    enum TKind { CheckBox, RadioButton };
    TCheckState(QObject* parent, TKind kind = CheckBox, bool checked = false);
    bool isChecked() const { return FChecked; }
    void setChecked(bool checked);
    void SetOnClick(std::function<void()> handler) { FHandler = std::move(handler); }

  signals:
    void CheckedSet(bool checked);

  private:
    TKind FKind;
    bool FChecked;
};

class TSliderState : public TControlState {
    Q_OBJECT
  public:
    TSliderState(QObject* parent, int minimum, int maximum);
    int minimum() const { return FMin; }
    int maximum() const { return FMax; }
    int value() const { return FValue; }
    // Kept within the range; the handler runs when the value differs.
    void setValue(int value);
    void SetOnChange(std::function<void()> handler) { FHandler = std::move(handler); }

  signals:
    void ValueSet(int value);

  private:
    int FMin, FMax;
    int FValue = 0;
};

// A relay's indicator: on or off, nothing else.
class TRelayIndicator : public QObject {
    Q_OBJECT
  public:
    explicit TRelayIndicator(QObject* parent) : QObject(parent) {}
    bool On() const { return FOn; }
    // Switched is sent only when the state changes.
    void SetOn(bool on);

  signals:
    void Switched(bool on);

  private:
    bool FOn = false;
};
