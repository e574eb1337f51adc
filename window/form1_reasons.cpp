// Tooltips that tell since when and why a relay is on or off, and which reading the surplus
// values come from. They change nothing the window draws.
#include "form1.h"

#include "convert.h"
#include "form_log.h"

#include <QEvent>

namespace {
// The caption a surplus label carries when it has no value; SurplusText treats it as no reading.
const QString kNone = QStringLiteral("-");

// "Brutto 1800 W ≥ Last + Reserve 1100 W"; empty when a field holds no number.
QString Compare(qint64 gross, const QString& load, const QString& reserve, const QString& whose) {
    // Both fields must convert, else the result is empty and the callers' test for "≥" fails;
    // gross 900 with load 1000 and reserve 100 reads "Brutto 900 W < Last + Reserve 1100 W".
    qint64 l = 0, r = 0;
    if (!TryNumber(load, l) || !TryNumber(reserve, r)) return {};
    return QStringLiteral("Brutto %1 W %2 Last + Reserve%3 %4 W")
        .arg(gross)
        .arg(gross >= l + r ? QStringLiteral("≥") : QStringLiteral("<"))
        .arg(whose)
        .arg(l + r);
}
} // namespace

// Indicator colour changes drive the relay tooltips, and each caption set on either surplus label
// refreshes their shared tooltip; the event filter recounts the age when a tooltip is asked for.
void TForm1::ConnectReasons() {
    const TShape* shapes[] = {K1s, K2s, K3s};
    for (int i = 0; i < 3; ++i) {
        connect(shapes[i], &TShape::BrushChanged, this,
                [this, i](const QColor& c) { RelayShown(i, c == clr::red); });
        ShowReason(i);
    }
    for (TLabel* l : {NWatt, BWatt}) {
        connect(l, &TLabel::CaptionSet, this, [this] { SurplusShown(); });
        l->installEventFilter(this);
    }
    SurplusShown();
}

// Checks run in a fixed order: a stop in progress wins, and relay 3 is explained by the relay it
// follows or its run-on before the manual case. For the other relays an unreadable gross caption
// such as the Stop's "-" gives "kein Messwert". Relay 1 names the combined comparison when it went
// on with it, or relay 2's met threshold when it went off for it, as DoSwitchClick decides.
QString TForm1::WhyRelay(int relay, bool on) const {
    if (FLog && FLog->Stopping()) return QStringLiteral("Automatik angehalten");
    auto isOn = [](const TShape* s) { return s->BrushColor() == clr::red; };
    if (relay == kRelay3) {
        if (on && isOn(K1s)) return QStringLiteral("mit Relais 1");
        if (on && isOn(K2s)) return QStringLiteral("mit Relais 2");
        if (!on && !R3OffCount->isHidden())
            return QStringLiteral("Nachlauf %1 s abgelaufen").arg(Nachlauf->Text());
        return QStringLiteral("von Hand");
    }
    if (!AutoRun) return QStringLiteral("von Hand");
    const QString prefix = CBSim->isChecked() ? QStringLiteral("Simulation: ") : QString();
    qint64 gross = 0;
    if (!DataIO || !TryNumber(BWatt->Caption(), gross))
        return prefix + QStringLiteral("kein Messwert");
    QString why;
    if (relay == kRelay1) {
        const QString both =
            Compare(gross, Last1u2->Caption(), Res1u2->Caption(), QStringLiteral(" Relais 1+2"));
        const QString two =
            Compare(gross, Last2->Text(), Res2->Text(), QStringLiteral(" Relais 2"));
        if (on && Relais1u2->isChecked() && both.contains(u'≥'))
            why = both;
        else if (!on && Relais2->isChecked() && two.contains(u'≥'))
            why = two + QStringLiteral(", Relais 2 übernimmt");
        else
            why = Compare(gross, Last1->Text(), Res1->Text(), QString());
    } else {
        why = Compare(gross, Last2->Text(), Res2->Text(), QString());
    }
    return prefix + why;
}

// Runs on each brush change, so time and reason are those at the moment the indicator changed
// colour, read from the fields as they are then.
void TForm1::RelayShown(int relay, bool on) {
    TRelayReason& r = FReasons[static_cast<std::size_t>(relay)];
    r.since = QTime::currentTime();
    r.why = WhyRelay(relay, on);
    ShowReason(relay);
}

void TForm1::ShowReason(int relay) {
    // While a protection time holds the relay back, that comes first.
    const QString hold = HoldText(relay);
    const QString reason = ReasonText(relay);
    FRelays[static_cast<std::size_t>(relay)].indicator->setToolTip(
        hold.isEmpty() ? reason : hold + u'\n' + reason);
}

// Until the first change the time is invalid and the text is just "Ein" or "Aus"; later, for
// example, "Aus seit 08:15:00 – von Hand".
QString TForm1::ReasonText(int relay) const {
    const TRelayReason& r = FReasons[static_cast<std::size_t>(relay)];
    const bool on = FRelays[static_cast<std::size_t>(relay)].indicator->BrushColor() == clr::red;
    QString text = on ? QStringLiteral("Ein") : QStringLiteral("Aus");
    if (r.since.isValid()) text += QStringLiteral(" seit ") + r.since.toString(u"HH:mm:ss");
    if (!r.why.isEmpty()) text += QStringLiteral(" – ") + r.why;
    return text;
}

// The reading is recorded only while the net caption holds a value and data arrived, so the Stop's
// "-" does not overwrite the last reading.
void TForm1::SurplusShown() {
    if (NWatt->Caption() != kNone && DataIO) {
        FShownReading = Daten;
        FShownReadingTime = FReadingTime;
        FShownSimulated = CBSim->isChecked();
    }
    const QString tip = SurplusText();
    NWatt->setToolTip(tip);
    BWatt->setToolTip(tip);
}

QString TForm1::SurplusText() const {
    if (NWatt->Caption() == kNone || FShownReading.isEmpty())
        return QStringLiteral("Kein Messwert");
    QString text = (FShownSimulated ? QStringLiteral("Simulierter Messwert %1 W")
                                    : QStringLiteral("Messwert %1 W"))
                       .arg(FShownReading);
    if (FShownReadingTime.isValid()) {
        // The age is clamped at 0 for a reading time later than now; a reading from 12:00:00 asked
        // for at 12:00:25 shows "25 s alt".
        const qint64 age = FShownReadingTime.secsTo(QDateTime::currentDateTime());
        text += QStringLiteral(" von %1, %2 s alt")
                    .arg(FShownReadingTime.toString(u"HH:mm:ss"))
                    .arg(qMax<qint64>(age, 0));
    }
    return text;
}

bool TForm1::eventFilter(QObject* watched, QEvent* e) {
    // The age is counted when the tooltip is asked for.
    if (e->type() == QEvent::ToolTip && (watched == NWatt || watched == BWatt)) {
        const QString tip = SurplusText();
        NWatt->setToolTip(tip);
        BWatt->setToolTip(tip);
    }
    return QWidget::eventFilter(watched, e);
}
