#include "presenter.h"

#include "convert.h"

#include <initializer_list>

namespace {
const QString kNone = QStringLiteral("-");

QString Figure(const std::optional<qint64>& v) {
    return v ? QString::number(*v) : kNone;
}

void SetEnabled(std::initializer_list<TControlState*> controls, bool enabled) {
    for (TControlState* c : controls)
        c->setEnabled(enabled);
}

void SetFontColor(std::initializer_list<TLabelState*> labels, TColor c) {
    for (TLabelState* l : labels)
        l->SetFontColor(c);
}
} // namespace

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
    // What a fresh start shows: no relay in use, powerfox chosen, the port closed.
    SetEnabled({F.COMPin1, F.Last1, F.Res1, F.Test1Btn, F.COMPin2, F.Last2, F.Res2, F.Test2Btn,
                F.Relais1u2, F.COMPin3, F.Nachlauf, F.Test3Btn, F.EBroker, F.EPort, F.ETopic},
               false);
    F.SetDrawing(this);
}

TPresenter::~TPresenter() {
    F.SetDrawing(nullptr);
}

void TPresenter::StatusColour(TColor c) {
    LStatus->SetFontColor(c);
}

void TPresenter::Status(const TStatus& s) {
    LStatus->SetCaption(FTexts.Status(s));
}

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

void TPresenter::NetCorrected(std::optional<qint64> n) {
    NWatt->SetCaption(Figure(n));
    NWatt->SetFontColor(colour::green);
}

void TPresenter::Gross(std::optional<qint64> g, std::optional<qint64> n) {
    BWatt->SetCaption(Figure(g));
    if (g) BWatt->SetFontColor(*g < 0 ? colour::maroon : colour::green);
    if (!n || *n == 0) BWatt->SetFontColor(colour::windowText);
}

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

void TPresenter::ManualAllowed(int relay, bool allowed) {
    TButtonState* const buttons[] = {K1Btn, K2Btn, K3Btn};
    buttons[relay]->setEnabled(allowed);
}

void TPresenter::SourceChosen(bool powerfox) {
    SetEnabled({F.EName, F.EPasswort, F.CBSec}, powerfox);
    SetFontColor({LName, LPasswort, LSec1, LSec2}, powerfox ? colour::windowText : colour::silver);
    SetEnabled({F.EBroker, F.EPort, F.ETopic}, !powerfox);
    SetFontColor({LBroker, LPort, LTopic}, powerfox ? colour::silver : colour::windowText);
}

void TPresenter::RelayFields(int relay, bool inUse, bool onDevice) {
    TComboState* const lines[] = {F.COMPin1, F.COMPin2, F.COMPin3};
    if (relay == 2)
        SetEnabled({F.COMPin3, F.Nachlauf}, inUse);
    else if (relay == 1)
        SetEnabled({F.COMPin2, F.Last2, F.Res2}, inUse);
    else
        SetEnabled({F.COMPin1, F.Last1, F.Res1}, inUse);
    if (onDevice) lines[relay]->setEnabled(false);
}

void TPresenter::CombinedAllowed(bool allowed) {
    F.Relais1u2->setEnabled(allowed);
}

void TPresenter::RunControls(bool enabled) {
    SetEnabled({F.CBSim, F.RBPowerfox, F.RBTasmota}, enabled);
}

void TPresenter::PortControls(bool open, const std::array<bool, 3>& onDevice) {
    F.CBCOMPort->setEnabled(!open);
    TButtonState* const tests[] = {F.Test1Btn, F.Test2Btn, F.Test3Btn};
    for (std::size_t i = 0; i < 3; ++i)
        tests[i]->setEnabled(open || onDevice[i]);
}

void TPresenter::OnDevice(int relay) {
    TComboState* const lines[] = {F.COMPin1, F.COMPin2, F.COMPin3};
    TButtonState* const tests[] = {F.Test1Btn, F.Test2Btn, F.Test3Btn};
    // The line box says what carries the relay; the saved line stays as it was.
    lines[relay]->SetStandIn(FTexts[TText::StandInDevice]);
    lines[relay]->setEnabled(false);
    tests[relay]->setEnabled(true);
}

void TPresenter::LineMarked(int relay) {
    TLabelState* const captions[] = {LCOMPin1, LCOMPin2, LCOMPin3};
    captions[relay]->SetFontColor(colour::lightRed);
}

void TPresenter::LinesUnmarked() {
    SetFontColor({LCOMPin1, LCOMPin2, LCOMPin3}, colour::gray);
}

void TPresenter::LoadMarked(int relay) {
    (relay == 0 ? F.Last1 : F.Last2)->SetColor(colour::paleRed);
}

void TPresenter::LoadsUnmarked() {
    F.Last1->SetColor(colour::window);
    F.Last2->SetColor(colour::window);
}

void TPresenter::LoginUncarriable(int field, const QStringList& chars) {
    TEditState* const edit = field == 0 ? F.EName : F.EPasswort;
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
