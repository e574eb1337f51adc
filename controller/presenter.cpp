#include "presenter.h"

namespace {
const QString kNone = QStringLiteral("-");

QString Figure(const std::optional<qint64>& v) {
    return v ? QString::number(*v) : kNone;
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
