// The window bound to its controller: every control draws its state whenever the controller
// sets it, and every change of a control (by the user or by code) reaches the state at once,
// whose handler rules then apply. Signals raised while drawing are not changes.
#include "form1.h"
#include "presenter.h"

#include <QAbstractButton>
#include <QEvent>
#include <QIcon>
#include <algorithm>
#include <tuple>
#include <utility>

namespace {
// WindowText and Window follow the current palette, the others are fixed values; an unlisted value
// falls back to the window text colour.
QColor ScreenColour(TColor c) {
    switch (c) {
    case TColor::WindowText:
        return clr::windowText();
    case TColor::Window:
        return clr::window();
    case TColor::Silver:
        return clr::silver;
    case TColor::Red:
        return clr::red;
    case TColor::Green:
        return clr::green;
    case TColor::Maroon:
        return clr::maroon;
    case TColor::Gray:
        return clr::gray;
    case TColor::Blue:
        return clr::blue;
    case TColor::PaleRed:
        return clr::paleRed;
    case TColor::LightRed:
        return clr::lightRed;
    }
    return clr::windowText();
}

// The colour a control was given on screen, as the controller names it.
TColor StateColour(const QColor& c, TColor otherwise) {
    // First match wins, and the fixed colours come before the palette ones, so a palette colour
    // equal to one of them gets the fixed colour's name.
    for (TColor t :
         {TColor::Silver, TColor::Red, TColor::Green, TColor::Maroon, TColor::Gray, TColor::Blue,
          TColor::PaleRed, TColor::LightRed, TColor::WindowText, TColor::Window})
        if (ScreenColour(t) == c) return t;
    // A screen colour the controller has no name for leaves the caller's current colour unchanged.
    return otherwise;
}

void SetBold(QPushButton* b, bool bold) {
    QFont f = b->font();
    f.setBold(bold);
    b->setFont(f);
}
} // namespace

// A counter, not a flag, so a draw nested inside another keeps FDrawing above zero until the
// outermost one ends; the widget lambdas test it to tell drawn changes from other changes.
void TForm1::Draw(const std::function<void()>& draw) {
    ++FDrawing;
    draw();
    --FDrawing;
}

void TForm1::Drawn(TControlState* s) {
    // The widget shows the new value: the handler runs now, first of those who listen to the
    // widget, and what it changes is drawn as usual.
    const int drawing = std::exchange(FDrawing, 0);
    s->RunPendingHandler();
    FDrawing = drawing;
}

// Copies the value's colour and moves the unit: a value at left 100 and width 40 with gap 4 puts
// the unit at 144.
void TForm1::PlaceUnit(TLabel* value, TLabel* unit, int gap) {
    unit->SetFontColor(value->FontColor());
    unit->SetLeft(value->Left() + value->Width() + gap);
}

void TForm1::BindEnabled(QWidget* w, TControlState* s) {
    // Enabling is drawn into the widget only; nothing here reports it back to the state.
    connect(s, &TControlState::EnabledSet, this,
            [this, w](bool on) { Draw([w, on] { w->setEnabled(on); }); });
}

void TForm1::Bind(TLabel* w, TLabelState* s) {
    connect(s, &TLabelState::CaptionSet, this,
            [this, w](const QString& t) { Draw([w, t] { w->SetCaption(t); }); });
    connect(s, &TLabelState::FontColorSet, this,
            [this, w](TColor c) { Draw([w, c] { w->SetFontColor(ScreenColour(c)); }); });
    connect(s, &TLabelState::VisibleSet, this, [this, w](bool on) {
        Draw([w, on] {
            // setVisible is called only when the visibility actually differs, so an unchanged
            // state leaves the label alone.
            if (w->isHidden() == on) w->setVisible(on);
        });
    });
    // A caption put on the label by code, outside a draw, is written back so the state keeps
    // matching the screen.
    connect(w, &TLabel::CaptionSet, this, [this, s](const QString& caption) {
        if (!FDrawing) s->SetCaption(caption);
    });
    connect(w, &TLabel::FontColorSet, this, [this, s](const QColor& c) {
        if (!FDrawing) s->SetFontColor(StateColour(c, s->FontColor()));
    });
    connect(w, &TLabel::VisibleSet, this, [this, s](bool on) {
        if (!FDrawing) s->setVisible(on);
    });
}

void TForm1::Bind(TEdit* w, TEditState* s) {
    BindEnabled(w, s);
    connect(s, &TEditState::TextSet, this, [this, w](const QString& t) {
        Draw([w, t] {
            // Only a different text is set, so drawing the text the edit already shows raises no
            // textChanged and runs no handler.
            if (w->Text() != t) w->SetText(t);
        });
    });
    connect(s, &TEditState::ColorSet, this,
            [this, w](TColor c) { Draw([w, c] { w->SetColor(ScreenColour(c)); }); });
    // Hints only go from state to widget; no widget signal carries them back.
    connect(s, &TEditState::HintSet, this, [w](const QString& hint) { w->SetHint(hint); });
    connect(w, &QLineEdit::textChanged, this, [this, s](const QString& text) {
        // A drawn text runs the state's pending handler through Drawn; a typed or code-set text
        // goes to the state.
        if (FDrawing)
            Drawn(s);
        else
            s->SetText(text);
    });
    connect(w, &TEdit::ColorSet, this, [this, s](const QColor& c) {
        if (!FDrawing) s->SetColor(StateColour(c, s->Color()));
    });
}

void TForm1::Bind(TComboBox* w, TComboState* s) {
    BindEnabled(w, s);
    // With a stand-in the box shows it as its placeholder, with no entry chosen.
    connect(s, &TComboState::ItemIndexSet, this, [this, w, s](int i) {
        Draw([w, s, i] { w->SetItemIndex(s->StandIn().isEmpty() ? i : -1); });
    });
    connect(s, &TComboState::StandInSet, this, [this, w, s](const QString& text) {
        Draw([w, s, text] {
            w->setPlaceholderText(text);
            w->SetItemIndex(text.isEmpty() ? s->ItemIndex() : -1);
            // Wide enough for the whole word; the box is disabled, its arrow needs no room.
            const int needed = w->fontMetrics().horizontalAdvance(text) + w->height() + 8;
            if (w->width() < needed) w->setFixedWidth(needed);
        });
    });
    // Set from code, the value still reaches the controller; only the user's choice runs the
    // handler.
    connect(w, &QComboBox::currentIndexChanged, this, [this, s](int index) {
        // Unlike edits, checks and sliders, a drawn index change is ignored here and calls no
        // Drawn, so it runs no handler.
        if (!FDrawing) s->SetItemIndex(index);
    });
    connect(w, &QComboBox::activated, this, [this, s](int index) {
        if (!FDrawing) s->Choose(index);
    });
}

void TForm1::Bind(QAbstractButton* w, TCheckState* s) {
    BindEnabled(w, s);
    connect(s, &TCheckState::CheckedSet, this,
            [this, w](bool on) { Draw([w, on] { w->setChecked(on); }); });
    connect(w, &QAbstractButton::toggled, this, [this, s](bool checked) {
        if (FDrawing)
            Drawn(s);
        else
            s->setChecked(checked);
    });
}

// Plain buttons take only their enabled state from the controller.
void TForm1::Bind(QWidget* w, TButtonState* s) {
    BindEnabled(w, s);
}

void TForm1::Bind(QSlider* w, TSliderState* s) {
    BindEnabled(w, s);
    connect(s, &TSliderState::ValueSet, this,
            [this, w](int v) { Draw([w, v] { w->setValue(v); }); });
    // As with edits, a drawn value runs the pending handler, while a dragged or code-set value
    // goes to the state.
    connect(w, &QSlider::valueChanged, this, [this, s](int value) {
        if (FDrawing)
            Drawn(s);
        else
            s->setValue(value);
    });
}

void TForm1::Bind(TShape* w, TRelayIndicator* s) {
    // Painted once now, red for on and silver for off, then on every Switched signal; the
    // indicator has no path back to the state.
    w->SetBrushColor(s->On() ? clr::red : clr::silver);
    connect(s, &TRelayIndicator::Switched, this,
            [w](bool on) { w->SetBrushColor(on ? clr::red : clr::silver); });
}

// The presenter holds most of the states; the three relay indicators come from the controller
// itself.
void TForm1::Bind() {
    TController& c = *FCore;
    const TPresenter& p = *FHost->Presenter();
    Bind(CBSim, p.CBSim);
    for (auto [w, s] : {std::pair{LStatus, p.LStatus},
                        {L1, p.L1},
                        {LSec, p.LSec},
                        {L2, p.L2},
                        {R3OffCount, p.R3OffCount},
                        {LCOMPin1, p.LCOMPin1},
                        {LCOMPin2, p.LCOMPin2},
                        {LCOMPin3, p.LCOMPin3},
                        {Last1u2, p.Last1u2},
                        {Res1u2, p.Res1u2},
                        {LName, p.LName},
                        {LPasswort, p.LPasswort},
                        {LSec1, p.LSec1},
                        {LSec2, p.LSec2},
                        {LBroker, p.LBroker},
                        {LTopic, p.LTopic},
                        {LPort, p.LPort},
                        {NWatt, p.NWatt},
                        {BWatt, p.BWatt}})
        Bind(w, s);
    // The units follow their values, and the countdown's end follows its number.
    for (auto [value, unit, gap] : {std::tuple{NWatt, LNW, 2}, {BWatt, LBW, 4}}) {
        // Refit on caption and colour changes alike, since the width depends on the caption and
        // PlaceUnit copies the colour.
        auto place = [value, unit, gap] { PlaceUnit(value, unit, gap); };
        connect(value, &TLabel::CaptionSet, this, place);
        connect(value, &TLabel::FontColorSet, this, place);
    }
    connect(p.LSec, &TLabelState::CaptionSet, this,
            [this] { L2->SetLeft(LSec->Left() + LSec->Width() + 3); });
    for (auto [w, s] : {std::pair{K1Btn, p.K1Btn},
                        {K2Btn, p.K2Btn},
                        {K3Btn, p.K3Btn},
                        {Test1Btn, p.Test1Btn},
                        {Test2Btn, p.Test2Btn},
                        {Test3Btn, p.Test3Btn}})
        Bind(w, s);
    for (auto [w, s] : {std::pair{K1s, c.K1s}, {K2s, c.K2s}, {K3s, c.K3s}})
        Bind(w, s);
    Bind(TrackBar1, p.TrackBar1);
    for (auto [w, s] : {std::pair{CBCOMPort, p.CBCOMPort},
                        {COMPin1, p.COMPin1},
                        {COMPin2, p.COMPin2},
                        {COMPin3, p.COMPin3},
                        {Res1, p.Res1},
                        {Res2, p.Res2},
                        {Nachlauf, p.Nachlauf},
                        {CBSec, p.CBSec}})
        Bind(w, s);
    // The pair type is spelled out because the list mixes check boxes and radio buttons, which a
    // deduced pair type could not hold together.
    for (auto [w, s] : std::initializer_list<std::pair<QAbstractButton*, TCheckState*>>{
             {CBReverse, p.CBReverse},
             {Relais1, p.Relais1},
             {Relais2, p.Relais2},
             {Relais1u2, p.Relais1u2},
             {Relais3, p.Relais3},
             {RBPowerfox, p.RBPowerfox},
             {RBTasmota, p.RBTasmota}})
        Bind(w, s);
    for (auto [w, s] : {std::pair{Last1, p.Last1},
                        {Last2, p.Last2},
                        {EName, p.EName},
                        {EPasswort, p.EPasswort},
                        {EBroker, p.EBroker},
                        {EPort, p.EPort},
                        {ETopic, p.ETopic}})
        Bind(w, s);

    // Switches the pause button between Stopp with the stop icon and Start with the start icon.
    connect(&c, &TController::RunningChanged, this, [this](bool running) {
        PauseBtn->setText(running ? QStringLiteral(" Stopp") : QStringLiteral(" Start"));
        PauseBtn->setIcon(QIcon(running ? QStringLiteral(":/stop") : QStringLiteral(":/start")));
    });
    connect(&c, &TController::PortChanged, this, [this](bool open) {
        // An open port shows as a bold Stopp button, a closed one as plain Start.
        SetBold(StartCOMPort, open);
        StartCOMPort->setText(open ? QStringLiteral("Stopp") : QStringLiteral("Start"));
    });

    // Tooltips: why a relay shows what it shows, and which reading the surplus comes from.
    const TReasons& reasons = FHost->Reasons();
    TShape* const indicators[] = {K1s, K2s, K3s};
    const TTextTable& texts = p.Texts();
    for (int i = 0; i < 3; ++i)
        indicators[i]->setToolTip(reasons.RelayTip(i, texts));
    // The array is copied into the lambda, but reasons and texts are held by reference, so both
    // must outlive this connection.
    connect(&reasons, &TReasons::RelayTipChanged, this, [indicators, &reasons, &texts](int relay) {
        indicators[relay]->setToolTip(reasons.RelayTip(relay, texts));
    });
    auto surplusTip = [this, &reasons, &texts] {
        const QString tip = reasons.SurplusText(texts);
        NWatt->setToolTip(tip);
        BWatt->setToolTip(tip);
    };
    surplusTip();
    connect(&reasons, &TReasons::SurplusTipChanged, this, surplusTip);
    // The filter lets eventFilter refresh the surplus tip at the moment it is asked for.
    for (TLabel* l : {NWatt, BWatt})
        l->installEventFilter(this);
}

bool TForm1::eventFilter(QObject* watched, QEvent* e) {
    // The memo fills the tab below its top, at least 40 pixels: a sheet 300 high with the memo at
    // y 120 gives 180.
    if (watched == TabSheet4 && e->type() == QEvent::Resize)
        Memo1->resize(Memo1->width(), std::max(TabSheet4->height() - Memo1->y(), 40));
    // The age is counted when the tooltip is asked for.
    if (e->type() == QEvent::ToolTip && (watched == NWatt || watched == BWatt)) {
        // Both labels get the fresh text, whichever one was hovered, so they never show different
        // ages.
        const QString tip = FHost->Reasons().SurplusText(FHost->Presenter()->Texts());
        NWatt->setToolTip(tip);
        BWatt->setToolTip(tip);
    }
    // The event is not consumed, so the tooltip then appears with the new text.
    return QWidget::eventFilter(watched, e);
}
