/*
 * Builds the tooltip texts of the relays and the surplus values from the controller's state, and
 * emits them whenever a controller signal could change them. RelayShown records when and why a
 * relay last switched. RelayTip puts device, login, hold and time-rule lines before that reason.
 * SurplusShown keeps a copy of the reading behind the values shown, so the tooltip keeps
 * describing it until a new corrected value arrives with DataIO set.
 */
#include "reasons.h"

#include "controller.h"

#include "convert.h"
#include "log.h"

namespace {
// What really failed, where the status line only says to check the internet connection.
QString FailureTip(const THttpFailure& f, const TTextTable& t) {
    using K = THttpFailure::TKind;
    switch (f.Kind) {
    case K::Login:
        return t[TText::FailLogin].arg(f.HttpStatus);
    case K::Status:
        return t[TText::FailStatus].arg(f.HttpStatus);
    case K::Timeout:
        return t[TText::FailTimeout];
    case K::Certificate:
        return t[TText::FailCertificate];
    case K::NoHost:
        return t[TText::FailNoHost];
    case K::NoConnection:
        return t[TText::FailNoConnection];
    case K::TooLarge:
        return t[TText::FailTooLarge];
    case K::None:
    case K::Other:
        break;
    }
    if (f.Detail.isEmpty()) return t[TText::FailOther];
    return t[TText::FailOtherDetail].arg(OutsideText(f.Detail));
}
} // namespace

// The three relay tips and the surplus tip are emitted once here, so listeners have a text before
// any change.
TReasons::TReasons(TController& controller, QObject* parent) : QObject(parent), F(controller) {
    connect(&F, &TController::RelaySwitched, this, &TReasons::RelayShown);
    for (int i = 0; i < 3; ++i)
        ShowReason(i);
    connect(&F, &TController::HoldSet, this, &TReasons::ShowReason);
    connect(&F, &TController::OutputChanged, this, &TReasons::ShowReason);
    connect(&F, &TController::SurplusSet, this, [this] { SurplusShown(); });
    connect(&F, &TController::KeyMissingChanged, this,
            [this] { emit SurplusTipChanged(SurplusText()); });
    SurplusShown();
}

// Stores the switch as a wall-clock time of day together with the reason, then emits the tip
// again.
void TReasons::RelayShown(int relay, bool, const TReason& why) {
    TRelayReason& r = FReasons[static_cast<std::size_t>(relay)];
    r.since = F.WallNow().time();
    r.why = why;
    ShowReason(relay);
    // Relay 3 stays on when the other relay takes over: its reason names the one it runs with.
    TRelayReason& three = FReasons[2];
    const TRelayIndicator* const follows[] = {F.K1s, F.K2s};
    // with is 1 or 2. If that relay is now off and the other is on, the reason moves to the other:
    // with 1 becomes 3 - 1 = 2, and follows[2 - 1] is the second relay's indicator.
    if (relay < 2 && F.K3s->On() && three.why.kind == TReason::WithRelay &&
        !follows[three.why.with - 1]->On() && follows[2 - three.why.with]->On()) {
        three.why.with = 3 - three.why.with;
        ShowReason(2);
    }
}

void TReasons::ShowReason(int relay) {
    emit RelayTipChanged(relay, RelayTip(relay));
}

QString TReasons::RelayTip(int relay, const TTextTable& t) const {
    // A device that cannot be used comes first, then a protection time that holds it back.
    QString tip;
    // Each " and " in the login source is replaced by " und " before it goes into the text.
    QString login = F.OutputLoginSource(relay);
    if (!login.isEmpty())
        login = t[TText::DeviceLoginFrom].arg(
            login.replace(QStringLiteral(" and "), QStringLiteral(" und ")));
    const THoldState hold = F.Hold(relay);
    // The hold time left is rounded up to whole seconds and never goes negative: 1 ms left shows 1
    // s, and 5000 ms past gives (-4001) / 1000 = -4, raised to 0.
    const QString held =
        t.Hold(hold.hold, std::max<qint64>(0, (hold.until - F.NowMs() + 999) / 1000));
    // What the time rules do now: hold it, make it run, or stand suspended.
    const QString time = t.Time(F.TimeNow(relay).now);
    // Empty parts are skipped, so each present line ends in a newline and the reason comes last.
    for (const QString& part :
         {t.Device(relay + 1, F.OutputFault(relay), F.OutputSwitch(relay)), login, held, time})
        if (!part.isEmpty()) tip += part + u'\n';
    return tip + ReasonText(relay, t);
}

QString TReasons::ReasonText(int relay, const TTextTable& t) const {
    const TRelayReason& r = FReasons[static_cast<std::size_t>(relay)];
    const TRelayIndicator* indicators[] = {F.K1s, F.K2s, F.K3s};
    const bool on = indicators[relay]->On();
    QString text = on ? t[TText::RelayOn] : t[TText::RelayOff];
    // since stays invalid until the relay's first switch, so the time is left out until then.
    if (r.since.isValid()) text += t[TText::Since].arg(r.since.toString(u"HH:mm:ss"));
    if (const QString why = t.Why(r.why); !why.isEmpty()) text += t[TText::Dash] + why;
    return text;
}

void TReasons::SurplusShown() {
    // The shown reading is replaced only when a corrected value exists and DataIO is set;
    // otherwise the earlier reading stays in the tooltip.
    if (F.CorrectedNet() && F.DataIO) {
        FShownReading = F.Daten;
        FShownReadingTime = F.ReadingTime();
        FShownSimulated = F.Settings().Checked(TInput::Simulation);
    }
    emit SurplusTipChanged(SurplusText());
}

QString TReasons::SurplusText(const TTextTable& t) const {
    QString text = ReadingText(t);
    // The reader sends, but not what the program looks for: most often the key's spelling.
    const QDateTime at = F.KeyMissingAt();
    if (!at.isValid()) return text;
    // A key that differs only in case is named: the fix is [Tasmota] Key, not the script.
    if (!F.KeyCaseVariant().isEmpty())
        text += t[TText::KeyCase].arg(OutsideText(F.ReadingKey()), OutsideText(F.KeyCaseVariant()),
                                      at.toString(u"HH:mm:ss"));
    else
        text += t[TText::KeyMissing].arg(OutsideText(F.ReadingKey()), at.toString(u"HH:mm:ss"));
    return text;
}

QString TReasons::ReadingText(const TTextTable& t) const {
    // With no corrected value or no kept reading, the text says there is none, followed by the
    // Powerfox failure when that source is chosen and a failure time is recorded.
    if (!F.CorrectedNet() || FShownReading.isEmpty()) {
        QString text = t[TText::NoReading];
        if (F.Settings().Checked(TInput::Powerfox) && F.PowerfoxFailureTime().isValid())
            text += t[TText::PowerfoxFailedAt].arg(F.PowerfoxFailureTime().toString(u"HH:mm:ss"),
                                                   FailureTip(F.PowerfoxFailure(), t));
        return text;
    }
    QString text = (FShownSimulated ? t[TText::SimulatedReading] : t[TText::Reading])
                       .arg(OutsideText(FShownReading));
    if (FShownReadingTime.isValid()) {
        // The age in seconds against the current wall clock is clamped at zero, so a reading time
        // in the future shows 0.
        const qint64 age = FShownReadingTime.secsTo(QDateTime::currentDateTime());
        text += t[TText::ReadingAge]
                    .arg(FShownReadingTime.toString(u"HH:mm:ss"))
                    .arg(qMax<qint64>(age, 0));
    }
    return text;
}
