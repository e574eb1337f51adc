/*
 * Builds the label, button and input states that stand for the window and redraws them when the
 * controller calls the drawing methods. The controller is given this object as its drawing in the
 * constructor, and the destructor takes it back. Inputs are kept in FInputs by their TInput index,
 * so InputSet can push one controller setting back into its control. Each input hands the user's
 * changes to the controller unless FShowing is set, which marks a write that InputSet itself is
 * making. Most per-relay methods pick their control from a three-entry array indexed by relay 0 to
 * 2.
 */
#include "presenter.h"

#include "convert.h"

#include <initializer_list>
#include <utility>

namespace {
// The caption shown for a figure that has no value, and for surplus values that were cleared.
const QString kNone = QStringLiteral("-");

// Gives the decimal text of the value, or kNone when it is absent: 1800 gives "1800", nullopt
// gives "-".
QString Figure(const std::optional<qint64>& v) {
    return v ? QString::number(*v) : kNone;
}

// Gives the same enabled state to each listed control; every pointer in the list is dereferenced,
// so the controls must already exist.
void SetEnabled(std::initializer_list<TControlState*> controls, bool enabled) {
    for (TControlState* c : controls)
        c->setEnabled(enabled);
}

void SetFontColor(std::initializer_list<TLabelState*> labels, TColor c) {
    for (TLabelState* l : labels)
        l->SetFontColor(c);
}
} // namespace

// Labels start from the controller's current values, so a presenter built at any moment shows the
// present state. The countdown labels and the run-on counter also take the controller's current
// shown-state.
TPresenter::TPresenter(TController& controller, const TTextTable& texts, QObject* parent)
    : QObject(parent), F(controller), FTexts(texts) {
    using enum TColor;
    LStatus = new TLabelState(this, FTexts.Status(F.Status()), F.StatusColour());
    BWatt = new TLabelState(this, Figure(F.Gross()));
    NWatt = new TLabelState(this, Figure(F.CorrectedNet()));
    L1 = new TLabelState(this, FTexts[TText::CountdownBefore], Silver, F.CountdownShown());
    LSec = new TLabelState(this, QString::number(F.Countdown()), Silver, F.CountdownShown());
    L2 = new TLabelState(this, FTexts[TText::CountdownAfter], Silver, F.CountdownShown());
    R3OffCount = new TLabelState(this, QStringLiteral("00"), Silver, F.RunOnCounting());
    Last1u2 = new TLabelState(this, QStringLiteral("---"), Gray);
    Res1u2 = new TLabelState(this, QStringLiteral("---"), Gray);
    K1Btn = new TButtonState(this);
    K2Btn = new TButtonState(this);
    K3Btn = new TButtonState(this);
    // The three relay buttons must exist before this loop, because ManualAllowed looks them up by
    // relay 0 to 2.
    for (int relay = 0; relay < 3; ++relay)
        ManualAllowed(relay, F.ManualAllowed(relay));
    LCOMPin1 = new TLabelState(this, FTexts[TText::LabelLine], Gray);
    LCOMPin2 = new TLabelState(this, FTexts[TText::LabelLine], Gray);
    LCOMPin3 = new TLabelState(this, FTexts[TText::LabelLine], Gray);
    LName = new TLabelState(this, FTexts[TText::LabelName]);
    LPasswort = new TLabelState(this, FTexts[TText::LabelPassword]);
    LSec1 = new TLabelState(this, FTexts[TText::LabelInterval]);
    LSec2 = new TLabelState(this, FTexts[TText::LabelSeconds]);
    LBroker = new TLabelState(this, FTexts[TText::LabelBroker], Silver);
    LTopic = new TLabelState(this, FTexts[TText::LabelTopic], Silver);
    LPort = new TLabelState(this, FTexts[TText::LabelPort], Silver);
    // The inputs are created here, before the SetEnabled call below that dereferences them.
    CreateInputs();
    // What a fresh start shows: no relay in use, powerfox chosen, the port closed.
    SetEnabled({COMPin1, Last1, Res1, Test1Btn, COMPin2, Last2, Res2, Test2Btn, Relais1u2, COMPin3,
                Nachlauf, Test3Btn, EBroker, EPort, ETopic},
               false);
    // Registering last means the controller's calls reach a presenter whose controls all exist.
    F.SetDrawing(this);
}

// Each state is stored at FInputs[input] for InputSet and is also returned to its public member.
// Each one starts from the value in the controller's settings.
void TPresenter::CreateInputs() {
    using enum TInput;
    const TSettings& v = F.Settings();
    // A change of the control hands its value to the controller at once; the input's rule
    // runs when the control runs its handler (a window drawing the change runs it first,
    // before others hear of it). The controller's own changes come back through InputSet,
    // and their rules run the same way.
    auto check = [&](TInput i, TCheckState::TKind kind = TCheckState::CheckBox) {
        auto* s = new TCheckState(this, kind, v.Checked(i));
        connect(s, &TCheckState::CheckedSet, this, [this, i](bool on) {
            // FShowing is true while InputSet writes the controller's own value, so that write is
            // not sent back as if the user had made it.
            if (!FShowing) F.SetChecked(i, on, false);
        });
        s->SetOnClick([this, i] { F.RunPendingRule(i); });
        FInputs[std::size_t(i)] = s;
        return s;
    };
    auto edit = [&](TInput i) {
        // The text's length is limited by the input's maxLength.
        auto* s = new TEditState(this, InputInfo(i).maxLength);
        s->SetText(v.Text(i));
        connect(s, &TEditState::TextSet, this, [this, i](const QString& t) {
            if (!FShowing) F.SetText(i, t, false);
        });
        s->SetOnChange([this, i] { F.RunPendingRule(i); });
        FInputs[std::size_t(i)] = s;
        return s;
    };
    auto choice = [&](TInput i) {
        auto* s = new TComboState(this, *InputInfo(i).choices);
        s->SetItemIndex(v.Index(i));
        // From code the index only; the user's choice also runs the rule.
        connect(s, &TComboState::ItemIndexSet, this, [this, i](int index) {
            // Comparing with the stored index drops a report of the value the controller already
            // has: setting index 2 when the setting is already 2 calls nothing.
            if (!FShowing && index != F.Settings().Index(i)) F.SetIndex(i, index);
        });
        // The index is read from the combo when the handler runs, after the user's change has
        // taken effect.
        s->SetOnChange([this, s, i] { F.Choose(i, s->ItemIndex()); });
        FInputs[std::size_t(i)] = s;
        return s;
    };
    CBSim = check(Simulation);
    // The slider is built inline because none of the three helpers makes one. Its range is the
    // minimum and maximum of the Slider input.
    TrackBar1 = new TSliderState(this, InputInfo(Slider).minimum, InputInfo(Slider).maximum);
    TrackBar1->setValue(v.Number(Slider));
    connect(TrackBar1, &TSliderState::ValueSet, this, [this](int value) {
        if (!FShowing) F.SetSlider(value, false);
    });
    TrackBar1->SetOnChange([this] { F.RunPendingRule(Slider); });
    FInputs[std::size_t(Slider)] = TrackBar1;
    CBCOMPort = choice(Port);
    CBReverse = check(Reverse);
    Relais1 = check(Use1);
    COMPin1 = choice(Line1);
    Last1 = edit(Load1);
    Res1 = choice(Reserve1);
    // Test buttons are not inputs: they get no FInputs slot and no setting.
    Test1Btn = new TButtonState(this);
    Relais2 = check(Use2);
    COMPin2 = choice(Line2);
    Last2 = edit(Load2);
    Res2 = choice(Reserve2);
    Test2Btn = new TButtonState(this);
    Relais1u2 = check(Combined);
    Relais3 = check(Use3);
    COMPin3 = choice(Line3);
    Nachlauf = choice(RunOn);
    Test3Btn = new TButtonState(this);
    // The two source choices are radio buttons, each stored as its own input with its own checked
    // setting.
    RBPowerfox = check(Powerfox, TCheckState::RadioButton);
    EName = edit(Name);
    EPasswort = edit(Password);
    CBSec = choice(Interval);
    RBTasmota = check(Tasmota, TCheckState::RadioButton);
    EBroker = edit(Broker);
    EPort = edit(BrokerPort);
    ETopic = edit(Topic);
}

// The control is found by the input's kind. Each static_cast relies on FInputs holding the state
// type that CreateInputs made for that kind.
void TPresenter::InputSet(TInput input) {
    const TSettings& v = F.Settings();
    TControlState* const c = FInputs[std::size_t(input)];
    // Only what the control does not show yet: a text being typed keeps its cursor.
    const bool was = std::exchange(FShowing, true);
    switch (InputInfo(input).kind) {
    case TInputKind::Check:
    case TInputKind::Radio:
        if (auto* s = static_cast<TCheckState*>(c); s->isChecked() != v.Checked(input))
            s->setChecked(v.Checked(input));
        break;
    case TInputKind::Text:
        if (auto* s = static_cast<TEditState*>(c); s->Text() != v.Text(input))
            s->SetText(v.Text(input));
        break;
    case TInputKind::Choice:
        if (auto* s = static_cast<TComboState*>(c); s->ItemIndex() != v.Index(input))
            s->SetItemIndex(v.Index(input));
        break;
    case TInputKind::Slider:
        if (auto* s = static_cast<TSliderState*>(c); s->value() != v.Number(input))
            s->setValue(v.Number(input));
        break;
    }
    FShowing = was;
}

// Unregisters first, so the controller does not call into a presenter whose child states are being
// destroyed.
TPresenter::~TPresenter() {
    F.SetDrawing(nullptr);
}

void TPresenter::StatusColour(TColor c) {
    LStatus->SetFontColor(c);
}

void TPresenter::Status(const TStatus& s) {
    LStatus->SetCaption(FTexts.Status(s));
}

// The colour follows the reading's text. A minus sign anywhere gives green and anything else gives
// maroon, but "0" or an empty text overrides both with the normal text colour: "-350" is green and
// "420" is maroon.
void TPresenter::NetColourOf(const QString& t) {
    NWatt->SetFontColor(t.contains(QLatin1Char('-')) ? colour::green : colour::maroon);
    if (t == QLatin1String("0") || t.isEmpty()) NWatt->SetFontColor(colour::windowText);
}

void TPresenter::Net(std::optional<qint64> n) {
    NWatt->SetCaption(Figure(n));
}

void TPresenter::NetFailed() {
    NWatt->SetCaption(kNone);
    NWatt->SetFontColor(colour::windowText);
}

// A corrected value is drawn green whatever its sign; a missing one shows kNone.
void TPresenter::NetCorrected(std::optional<qint64> n) {
    NWatt->SetCaption(Figure(n));
    NWatt->SetFontColor(colour::green);
}

// Gross is maroon below zero and green from zero up. It falls back to the normal colour when net
// is missing or zero, so gross -200 with net 0 ends in windowText. With no gross, only the net
// test changes the colour.
void TPresenter::Gross(std::optional<qint64> g, std::optional<qint64> n) {
    BWatt->SetCaption(Figure(g));
    if (g) BWatt->SetFontColor(*g < 0 ? colour::maroon : colour::green);
    if (!n || *n == 0) BWatt->SetFontColor(colour::windowText);
}

// Both figures go back to kNone in the normal colour, the same look NetFailed gives the net value
// alone.
void TPresenter::SurplusCleared() {
    NWatt->SetCaption(kNone);
    BWatt->SetCaption(kNone);
    NWatt->SetFontColor(colour::windowText);
    BWatt->SetFontColor(colour::windowText);
}

void TPresenter::Countdown(int seconds) {
    LSec->SetCaption(QString::number(seconds));
}

void TPresenter::CountdownShown(bool shown) {
    if (shown) {
        LSec->show();
        L1->show();
        L2->show();
    } else {
        L1->hide();
        LSec->hide();
        L2->hide();
    }
}

void TPresenter::RunOnShown(bool shown) {
    R3OffCount->setVisible(shown);
}

void TPresenter::RunOnLeft(int left) {
    R3OffCount->SetCaption(QString::number(left));
}

// When the pair is not in use, the numbers are written and then replaced by "---" in silver, so
// only an in-use pair shows its figures.
void TPresenter::Combined(bool inUse, qint64 load, qint64 reserve) {
    Last1u2->SetCaption(QString::number(load));
    Res1u2->SetCaption(QString::number(reserve));
    if (inUse) {
        Last1u2->SetFontColor(colour::windowText);
        Res1u2->SetFontColor(colour::windowText);
    } else {
        Last1u2->SetFontColor(colour::silver);
        Res1u2->SetFontColor(colour::silver);
        Last1u2->SetCaption(QStringLiteral("---"));
        Res1u2->SetCaption(QStringLiteral("---"));
    }
}

// relay is an index from 0 to 2 into the three buttons.
void TPresenter::ManualAllowed(int relay, bool allowed) {
    TButtonState* const buttons[] = {K1Btn, K2Btn, K3Btn};
    buttons[relay]->setEnabled(allowed);
}

// The two sources' fields mirror each other. With powerfox true, the login fields are enabled with
// normal captions and the broker fields are disabled with silver captions; with false it is the
// reverse.
void TPresenter::SourceChosen(bool powerfox) {
    SetEnabled({EName, EPasswort, CBSec}, powerfox);
    SetFontColor({LName, LPasswort, LSec1, LSec2}, powerfox ? colour::windowText : colour::silver);
    SetEnabled({EBroker, EPort, ETopic}, !powerfox);
    SetFontColor({LBroker, LPort, LTopic}, powerfox ? colour::silver : colour::windowText);
}

// Relay index 2 has a line and a run-on choice, while 0 and 1 have a line, a load and a reserve. A
// relay on a device keeps its line box disabled even when it is in use.
void TPresenter::RelayFields(int relay, bool inUse, bool onDevice) {
    TComboState* const lines[] = {COMPin1, COMPin2, COMPin3};
    if (relay == 2)
        SetEnabled({COMPin3, Nachlauf}, inUse);
    else if (relay == 1)
        SetEnabled({COMPin2, Last2, Res2}, inUse);
    else
        SetEnabled({COMPin1, Last1, Res1}, inUse);
    if (onDevice) lines[relay]->setEnabled(false);
}

void TPresenter::CombinedAllowed(bool allowed) {
    Relais1u2->setEnabled(allowed);
}

void TPresenter::RunControls(bool enabled) {
    SetEnabled({CBSim, RBPowerfox, RBTasmota}, enabled);
}

// The port choice can change only while the port is closed. A test button works when the port is
// open or its relay is on a device: a closed port with onDevice {false, true, false} enables only
// Test2Btn.
void TPresenter::PortControls(bool open, const std::array<bool, 3>& onDevice) {
    CBCOMPort->setEnabled(!open);
    TButtonState* const tests[] = {Test1Btn, Test2Btn, Test3Btn};
    for (std::size_t i = 0; i < 3; ++i)
        tests[i]->setEnabled(open || onDevice[i]);
}

void TPresenter::OnDevice(int relay) {
    TComboState* const lines[] = {COMPin1, COMPin2, COMPin3};
    TButtonState* const tests[] = {Test1Btn, Test2Btn, Test3Btn};
    // The line box says what carries the relay; the saved line stays as it was.
    lines[relay]->SetStandIn(FTexts[TText::StandInDevice]);
    lines[relay]->setEnabled(false);
    // The test button is enabled even with the port closed, as PortControls also allows for a
    // relay on a device.
    tests[relay]->setEnabled(true);
}

// LinesUnmarked returns all three captions to the gray they were built with.
void TPresenter::LineMarked(int relay) {
    TLabelState* const captions[] = {LCOMPin1, LCOMPin2, LCOMPin3};
    captions[relay]->SetFontColor(colour::lightRed);
}

void TPresenter::LinesUnmarked() {
    SetFontColor({LCOMPin1, LCOMPin2, LCOMPin3}, colour::gray);
}

// Only relays 0 and 1 have a load field; any relay other than 0 marks Last2.
void TPresenter::LoadMarked(int relay) {
    (relay == 0 ? Last1 : Last2)->SetColor(colour::paleRed);
}

void TPresenter::LoadsUnmarked() {
    Last1->SetColor(colour::window);
    Last2->SetColor(colour::window);
}

// field 0 is the name and any other value the password. An empty list clears the mark and the
// hint. Otherwise the field turns pale red and the hint names the characters, in the one- or
// many-character wording. The colour is read first, so it is set only when it changes.
void TPresenter::LoginUncarriable(int field, const QStringList& chars) {
    TEditState* const edit = field == 0 ? EName : EPasswort;
    const bool marked = edit->Color() == colour::paleRed;
    if (chars.isEmpty()) {
        if (marked) edit->SetColor(colour::window);
        edit->SetHint({});
        return;
    }
    if (!marked) edit->SetColor(colour::paleRed);
    edit->SetHint((chars.size() == 1 ? FTexts[TText::HintCharOne] : FTexts[TText::HintCharMany])
                      .arg(NameCharacters(chars)));
}
