#include "control_state.h"

#include <algorithm>
#include <utility>

void TControlState::setEnabled(bool enabled) {
    FEnabled = enabled;
    emit Changed();
}

TLabelState::TLabelState(QObject* parent, const QString& caption, TColor color, bool visible)
    : TControlState(parent), FCaption(caption), FColor(color), FVisible(visible) {}

void TLabelState::SetCaption(const QString& caption) {
    FCaption = caption;
    emit Changed();
    emit CaptionSet(caption);
}

void TLabelState::SetFontColor(TColor c) {
    FColor = c;
    emit Changed();
}

void TLabelState::setVisible(bool visible) {
    FVisible = visible;
    emit Changed();
}

TEditState::TEditState(QObject* parent, int maxLength)
    : TControlState(parent), FMaxLength(maxLength) {}

void TEditState::SetText(const QString& text) {
    const QString t = text.left(FMaxLength);
    const bool differs = t != FText;
    FText = t;
    emit Changed();
    if (differs && OnChange) OnChange();
}

void TEditState::SetColor(TColor c) {
    FColor = c;
    emit Changed();
}

TComboState::TComboState(QObject* parent, QStringList items)
    : TControlState(parent), FItems(std::move(items)) {}

void TComboState::SetItemIndex(int index) {
    FIndex = index >= 0 && index < count() ? index : -1;
    emit Changed();
}

void TComboState::Choose(int index) {
    SetItemIndex(index);
    if (OnChange) OnChange();
}

TCheckState::TCheckState(QObject* parent, TKind kind, bool checked)
    : TControlState(parent), FKind(kind), FChecked(checked) {}

void TCheckState::setChecked(bool checked) {
    const bool differs = checked != FChecked;
    FChecked = checked;
    emit Changed();
    if (differs && (FKind == CheckBox || checked) && OnClick) OnClick();
}

TSliderState::TSliderState(QObject* parent, int minimum, int maximum)
    : TControlState(parent), FMin(minimum), FMax(maximum) {}

void TSliderState::setValue(int value) {
    const int v = std::clamp(value, FMin, FMax);
    const bool differs = v != FValue;
    FValue = v;
    emit Changed();
    if (differs && OnChange) OnChange();
}

void TRelayIndicator::SetOn(bool on) {
    if (on == FOn) return;
    FOn = on;
    emit Switched(on);
}
