#include "reasons.h"

#include "controller.h"

#include "convert.h"
#include "log.h"

namespace {
const QString kNoValue = QStringLiteral("-");

// "Brutto 1800 W ≥ Last + Reserve 1100 W"; empty when a field holds no number.
QString Compare(qint64 gross, const QString& load, const QString& reserve, const QString& whose) {
    qint64 l = 0, r = 0;
    if (!TryNumber(load, l) || !TryNumber(reserve, r)) return {};
    return QStringLiteral("Brutto %1 W %2 Last + Reserve%3 %4 W")
        .arg(gross)
        .arg(gross >= l + r ? QStringLiteral("≥") : QStringLiteral("<"))
        .arg(whose)
        .arg(l + r);
}

// What really failed, where the status line only says to check the internet connection.
QString FailureTip(const THttpFailure& f) {
    using K = THttpFailure::TKind;
    switch (f.Kind) {
    case K::Login:
        return QStringLiteral("Anmeldung abgelehnt (HTTP %1) – Anmeldename und Passwort prüfen")
            .arg(f.HttpStatus);
    case K::Status:
        return QStringLiteral("Server antwortet mit HTTP %1").arg(f.HttpStatus);
    case K::Timeout:
        return QStringLiteral("Zeitüberschreitung – keine Antwort vom Server");
    case K::Certificate:
        return QStringLiteral("Zertifikat des Servers nicht anerkannt");
    case K::NoHost:
        return QStringLiteral("Servername nicht gefunden");
    case K::NoConnection:
        return QStringLiteral("keine Verbindung zum Server");
    case K::TooLarge:
        return QStringLiteral("Antwort zu lang");
    case K::None:
    case K::Other:
        break;
    }
    if (f.Detail.isEmpty()) return QStringLiteral("Anfrage fehlgeschlagen");
    return QStringLiteral("Anfrage fehlgeschlagen (%1)").arg(OutsideText(f.Detail));
}
} // namespace

TReasons::TReasons(TController& controller, QObject* parent) : QObject(parent), F(controller) {
    const TRelayIndicator* indicators[] = {F.K1s, F.K2s, F.K3s};
    for (int i = 0; i < 3; ++i) {
        connect(indicators[i], &TRelayIndicator::Switched, this,
                [this, i](bool on) { RelayShown(i, on); });
        ShowReason(i);
    }
    connect(&F, &TController::HoldSet, this, &TReasons::ShowReason);
    connect(&F, &TController::OutputChanged, this, &TReasons::ShowReason);
    for (TLabelState* l : {F.NWatt, F.BWatt})
        connect(l, &TLabelState::CaptionSet, this, [this] { SurplusShown(); });
    connect(&F, &TController::KeyMissingChanged, this,
            [this] { emit SurplusTipChanged(SurplusText()); });
    SurplusShown();
}

QString TReasons::WhyRelay(int relay, bool on) const {
    if (F.Stopping()) return QStringLiteral("Automatik angehalten");
    switch (F.Resetting()) {
    case TController::TReset::PortOpened:
        return QStringLiteral("COM-Port geöffnet, alle Leitungen aus");
    case TController::TReset::PortClosed:
        return QStringLiteral("COM-Port geschlossen");
    case TController::TReset::Inverted:
        return QStringLiteral("Leitungen invertiert, alle Leitungen aus");
    case TController::TReset::Closing:
        return QStringLiteral("Programm beendet");
    case TController::TReset::SimulationEnded:
        return QStringLiteral("Simulation beendet, alle Ausgänge aus");
    case TController::TReset::None:
        break;
    }
    if (relay == 2) {
        if (on && F.K1s->On()) return QStringLiteral("mit Relais 1");
        if (on && F.K2s->On()) return QStringLiteral("mit Relais 2");
        if (!on && !F.R3OffCount->isHidden())
            return QStringLiteral("Nachlauf %1 s abgelaufen").arg(F.Nachlauf->Text());
        return QStringLiteral("von Hand");
    }
    if (!F.AutoRun) return QStringLiteral("von Hand");
    const QString prefix = F.CBSim->isChecked() ? QStringLiteral("Simulation: ") : QString();
    qint64 gross = 0;
    if (!F.DataIO || !TryNumber(F.BWatt->Caption(), gross))
        return prefix + QStringLiteral("kein Messwert");
    QString why;
    if (relay == 0) {
        const QString both = Compare(gross, F.Last1u2->Caption(), F.Res1u2->Caption(),
                                     QStringLiteral(" Relais 1+2"));
        const QString two =
            Compare(gross, F.Last2->Text(), F.Res2->Text(), QStringLiteral(" Relais 2"));
        if (on && F.Relais1u2->isChecked() && both.contains(u'≥'))
            why = both;
        else if (!on && F.Relais2->isChecked() && two.contains(u'≥'))
            why = two + QStringLiteral(", Relais 2 übernimmt");
        else
            why = Compare(gross, F.Last1->Text(), F.Res1->Text(), QString());
    } else {
        why = Compare(gross, F.Last2->Text(), F.Res2->Text(), QString());
    }
    return prefix + why;
}

void TReasons::RelayShown(int relay, bool on) {
    TRelayReason& r = FReasons[static_cast<std::size_t>(relay)];
    r.since = QTime::currentTime();
    r.why = WhyRelay(relay, on);
    r.with = relay == 2 && on ? (F.K1s->On() ? 1 : F.K2s->On() ? 2 : 0) : 0;
    ShowReason(relay);
    // Relay 3 stays on when the other relay takes over: its reason names the one it runs with.
    TRelayReason& three = FReasons[2];
    const TRelayIndicator* const follows[] = {F.K1s, F.K2s};
    if (relay < 2 && F.K3s->On() && three.with != 0 && !follows[three.with - 1]->On() &&
        follows[2 - three.with]->On()) {
        three.with = 3 - three.with;
        three.why = QStringLiteral("mit Relais %1").arg(three.with);
        ShowReason(2);
    }
}

void TReasons::ShowReason(int relay) {
    emit RelayTipChanged(relay, RelayTip(relay));
}

QString TReasons::RelayTip(int relay) const {
    // A device that cannot be used comes first, then a protection time that holds it back.
    QString tip;
    for (const QString& part : {F.OutputText(relay), F.OutputLoginText(relay), F.HoldText(relay)})
        if (!part.isEmpty()) tip += part + u'\n';
    return tip + ReasonText(relay);
}

QString TReasons::ReasonText(int relay) const {
    const TRelayReason& r = FReasons[static_cast<std::size_t>(relay)];
    const TRelayIndicator* indicators[] = {F.K1s, F.K2s, F.K3s};
    const bool on = indicators[relay]->On();
    QString text = on ? QStringLiteral("Ein") : QStringLiteral("Aus");
    if (r.since.isValid()) text += QStringLiteral(" seit ") + r.since.toString(u"HH:mm:ss");
    if (!r.why.isEmpty()) text += QStringLiteral(" – ") + r.why;
    return text;
}

void TReasons::SurplusShown() {
    if (F.NWatt->Caption() != kNoValue && F.DataIO) {
        FShownReading = F.Daten;
        FShownReadingTime = F.ReadingTime();
        FShownSimulated = F.CBSim->isChecked();
    }
    emit SurplusTipChanged(SurplusText());
}

QString TReasons::SurplusText() const {
    QString text = ReadingText();
    // The reader sends, but not what the program looks for: most often the key's spelling.
    const QDateTime at = F.KeyMissingAt();
    if (!at.isValid()) return text;
    // A key that differs only in case is named: the fix is [Tasmota] Key, not the script.
    if (!F.KeyCaseVariant().isEmpty())
        text += QStringLiteral("\nNachricht ohne „%1“ – gefunden: „%2“, siehe [Tasmota] Key "
                               "(zuletzt %3)")
                    .arg(OutsideText(F.ReadingKey()), OutsideText(F.KeyCaseVariant()),
                         at.toString(u"HH:mm:ss"));
    else
        text += QStringLiteral("\nNachricht ohne \"%1\" – Schlüssel im Tasmota-Skript prüfen "
                               "(zuletzt %2)")
                    .arg(OutsideText(F.ReadingKey()), at.toString(u"HH:mm:ss"));
    return text;
}

QString TReasons::ReadingText() const {
    if (F.NWatt->Caption() == kNoValue || FShownReading.isEmpty()) {
        QString text = QStringLiteral("Kein Messwert");
        if (F.RBPowerfox->isChecked() && F.PowerfoxFailureTime().isValid())
            text += QStringLiteral("\npowerfox um %1: %2")
                        .arg(F.PowerfoxFailureTime().toString(u"HH:mm:ss"),
                             FailureTip(F.PowerfoxFailure()));
        return text;
    }
    QString text = (FShownSimulated ? QStringLiteral("Simulierter Messwert %1 W")
                                    : QStringLiteral("Messwert %1 W"))
                       .arg(OutsideText(FShownReading));
    if (FShownReadingTime.isValid()) {
        const qint64 age = FShownReadingTime.secsTo(QDateTime::currentDateTime());
        text += QStringLiteral(" von %1, %2 s alt")
                    .arg(FShownReadingTime.toString(u"HH:mm:ss"))
                    .arg(qMax<qint64>(age, 0));
    }
    return text;
}
