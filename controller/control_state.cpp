/*
 * These are the control states' setters. Each one stores its value and emits its *Set signal, even
 * when the value is unchanged. Setters of values the user edits first mark the handler pending by
 * their own rule, then emit, then call RunPendingHandler. A listener to the signal that has
 * already run the handler therefore leaves nothing to run. Only the relay indicator emits just on
 * a change.
 */
#include "control_state.h"

#include <algorithm>
#include <utility>

void TControlState::setEnabled(bool enabled) {
    FEnabled = enabled;
    emit EnabledSet(enabled);
}

// The flag is cleared before the call, so each marked change runs its handler at most once,
// whoever calls first.
void TControlState::RunPendingHandler() {
    if (!FPending) return;
    FPending = false;
    if (FHandler) FHandler();
}

TLabelState::TLabelState(QObject* parent, const QString& caption, TColor color, bool visible)
    : TControlState(parent), FCaption(caption), FColor(color), FVisible(visible) {}

void TLabelState::SetCaption(const QString& caption) {
    FCaption = caption;
    emit CaptionSet(caption);
}

void TLabelState::SetFontColor(TColor c) {
    FColor = c;
    emit FontColorSet(c);
}

void TLabelState::setVisible(bool visible) {
    FVisible = visible;
    emit VisibleSet(visible);
}

TEditState::TEditState(QObject* parent, int maxLength)
    : TControlState(parent), FMaxLength(maxLength) {}

void TEditState::SetText(const QString& text) {
    // The text is cut before comparing. With maxLength 3, setting "abcd" over "abc" stores "abc"
    // and marks no handler.
    const QString t = text.left(FMaxLength);
    ChangedWithHandler(t != FText);
    FText = t;
    emit TextSet(t);
    RunPendingHandler();
}

void TEditState::SetColor(TColor c) {
    FColor = c;
    emit ColorSet(c);
}

void TEditState::SetHint(const QString& hint) {
    FHint = hint;
    emit HintSet(hint);
}

TComboState::TComboState(QObject* parent, QStringList items)
    : TControlState(parent), FItems(std::move(items)) {}

void TComboState::SetItemIndex(int index) {
    // Any index outside 0..count-1 becomes -1. With three items, both 3 and -5 mean no choice.
    FIndex = index >= 0 && index < count() ? index : -1;
    emit ItemIndexSet(FIndex);
}

void TComboState::Choose(int index) {
    SetItemIndex(index);
    ChangedWithHandler(true);
    RunPendingHandler();
}

TCheckState::TCheckState(QObject* parent, TKind kind, bool checked)
    : TControlState(parent), FKind(kind), FChecked(checked) {}

void TCheckState::setChecked(bool checked) {
    // A radio button marks its handler only when it becomes checked: unchecked to checked runs it,
    // checked to unchecked does not. A check box marks it on either change.
    ChangedWithHandler(checked != FChecked && (FKind == CheckBox || checked));
    FChecked = checked;
    emit CheckedSet(checked);
    RunPendingHandler();
}

TSliderState::TSliderState(QObject* parent, int minimum, int maximum)
    : TControlState(parent), FMin(minimum), FMax(maximum) {}

void TSliderState::setValue(int value) {
    // The value is clamped before comparing. In a range of 0..100, setting 150 while the value is
    // already 100 runs no handler.
    const int v = std::clamp(value, FMin, FMax);
    ChangedWithHandler(v != FValue);
    FValue = v;
    emit ValueSet(v);
    RunPendingHandler();
}

void TRelayIndicator::SetOn(bool on) {
    if (on == FOn) return;
    FOn = on;
    emit Switched(on);
}

void TComboState::SetStandIn(const QString& text) {
    FStandIn = text;
    emit StandInSet(text);
}
