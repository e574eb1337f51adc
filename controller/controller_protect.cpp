// Appliance protection: a switch-on delay and minimum on and off times per relay, and a limit
// on the age of a Tasmota reading. All off (0) unless the settings file sets them; the
// decision then switches exactly as without them. Only the automatic decision is held back:
// Stop, Close, a failed reading or evaluation, unchecking a relay, the relay test and manual
// switching act at once.
#include "controller.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace {
// Upper limit, in seconds, for every protection setting read below.
constexpr qint64 kDay = 86400;
} // namespace

// When the services carry a clock it replaces the steady clock. The steady clock's count only
// means something as a difference between two calls, and changes to the wall clock do not move it.
qint64 TController::NowMs() const {
    if (FServices.clockMs) return FServices.clockMs();
    using namespace std::chrono;
    return qint64{duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count()};
}

void TController::ReadProtectSettings() {
    // Turns one setting into whole seconds. Empty text gives 0 without a warning, and 0 to 86400
    // is taken as it stands. A negative number gives 0; digits beyond a day, even when too long
    // for toLongLong, give 86400; anything else gives 0. For example " 30 " gives 30, "-5" gives
    // 0, "90000" gives 86400 and "1.5" gives 0.
    auto seconds = [this](const QString& text, const char* key) {
        QString t = text.trimmed();
        if (t.isEmpty()) return 0;
        bool ok = false;
        const qlonglong v = t.toLongLong(&ok);
        // The plus sign is dropped only for the digit test; toLongLong has already read the text
        // with it.
        if (t.startsWith(u'+')) t.remove(0, 1);
        const bool digits = !t.isEmpty() && std::all_of(t.cbegin(), t.cend(), [](QChar c) {
            return c >= u'0' && c <= u'9';
        });
        int value = 0;
        QString why;
        if (ok && v >= 0 && v <= kDay) return int(v);
        if (ok && v < 0) {
            why = QStringLiteral("is negative, read as 0");
        } else if (digits) { // larger than a day, also beyond 64 bits
            value = int(kDay);
            why = QStringLiteral("is more than a day, read as 86400");
        } else {
            why = QStringLiteral("is not a whole number of seconds, read as 0");
        }
        // Without a log the warning is skipped, but the corrected value is still used.
        if (FServices.log)
            FServices.log->Write(TLogPriority::Warning,
                                 QStringLiteral("settings: [Protect] %1=%2 %3")
                                     .arg(QString::fromLatin1(key), OutsideText(text), why));
        return value;
    };
    // Each array is indexed by relay, 0 to 2, in the order of the three settings.
    FProtect.onDelay = {seconds(OnDelay1, "OnDelay1"), seconds(OnDelay2, "OnDelay2"),
                        seconds(OnDelay3, "OnDelay3")};
    FProtect.minOn = {seconds(MinOn1, "MinOn1"), seconds(MinOn2, "MinOn2"),
                      seconds(MinOn3, "MinOn3")};
    FProtect.minOff = {seconds(MinOff1, "MinOff1"), seconds(MinOff2, "MinOff2"),
                       seconds(MinOff3, "MinOff3")};
    FProtect.maxReadingAge = seconds(MaxReadingAge, "MaxReadingAge");
}

// Each real switch of a relay stamps its on or off time, drops any pending wish to switch on and
// lifts its hold. A switch of relay 1 or 2 also marks the current reading as older than that
// switch.
void TController::WatchSwitchTimes() {
    for (int i = 0; i < 3; ++i)
        connect(FRelays[i].indicator, &TRelayIndicator::Switched, this, [this, i](bool on) {
            TGuard& g = FGuard[i];
            (on ? g.onSince : g.offSince) = NowMs();
            g.wantOnSince.reset();
            if (g.hold != THold::None) SetHold(i, THold::None, 0);
            // Relay 3 only follows 1 and 2, so its own switching does not make the reading out of
            // date.
            if (i != kRelay3) FReadingAfterSwitch = false;
            FLastReason[std::size_t(i)] = ReasonNow(i, on);
            emit RelaySwitched(i, on, FLastReason[std::size_t(i)]);
        });
}

// True holds back the automatic decision. Each note is emitted once; TTClientMsg clears the flags
// when a message with a reading arrives. std::exchange sets the retained flag and returns its old
// value.
bool TController::ReadingPredatesSwitch() {
    // powerfox fetches a reading every cycle; the slider's reading is made from the loads.
    if (!FSettings.Checked(TInput::Tasmota) || FSettings.Checked(TInput::Simulation) ||
        FReadingAfterSwitch)
        return false;
    if (FReadingRetained) {
        if (!std::exchange(FRetainedNoted, true))
            emit Note(QStringLiteral("Tasmota message kept by the broker (retained, of unknown "
                                     "age): relays left as they are until a live message "
                                     "arrives"));
    } else if (!FPredatesNoted) {
        FPredatesNoted = true;
        emit Note(QStringLiteral("reading from before the last switch of relay 1 or 2: relays "
                                 "left as they are until a newer Tasmota message arrives"));
    }
    return true;
}

// Guard gets the relay's present state, the wanted state, its times and the time now, and its
// result is returned as the state to use. Any change in the relay's hold is then reported.
bool TController::Guarded(int relay, bool want) {
    TGuard& g = FGuard[relay];
    const THold before = g.hold;
    const bool state = Guard(g, FRelays[relay].indicator->On(), want, Times(relay), NowMs());
    HoldNoted(relay, before);
    return state;
}

void TController::SetHold(int relay, THold hold, qint64 until) {
    TGuard& g = FGuard[relay];
    const THold before = g.hold;
    g.hold = hold;
    g.holdUntil = until;
    HoldNoted(relay, before);
}

// Held is emitted only when a hold other than None begins or changes kind, while HoldSet follows
// every call. The seconds left round up: 1500 ms left gives (1500+999)/1000 = 2, and 1 ms gives 1.
void TController::HoldNoted(int relay, THold before) {
    const TGuard& g = FGuard[relay];
    if (g.hold != THold::None && g.hold != before) {
        const qint64 left = (g.holdUntil - NowMs() + 999) / 1000;
        QString what;
        switch (g.hold) {
        case THold::OnDelay:
            what = QStringLiteral("held off: switch-on delay of %1 s").arg(FProtect.onDelay[relay]);
            break;
        case THold::MinOn:
            what = QStringLiteral("held on: minimum on-time of %1 s").arg(FProtect.minOn[relay]);
            break;
        case THold::MinOff:
            what = QStringLiteral("held off: minimum off-time of %1 s").arg(FProtect.minOff[relay]);
            break;
        case THold::None:
            break;
        }
        emit Held(relay + 1,
                  QStringLiteral("relay %1 %2, %3 s left").arg(relay + 1).arg(what).arg(left));
    }
    emit HoldSet(relay);
}

// Drops a pending follow of the relay along with its hold.
void TController::ClearGuard(int relay) {
    FGuard[relay].wantOnSince.reset();
    SetHold(relay, THold::None, 0);
}

// True lets relay 3 switch on now. When it is already on, any hold left from its run-on is lifted
// so it stays on.
bool TController::Relay3MayFollow() {
    if (K3s->On()) {
        // Back with relay 1 or 2: a minimum on-time after the run-on no longer matters.
        if (FGuard[kRelay3].hold != THold::None) SetHold(kRelay3, THold::None, 0);
        return true;
    }
    // A relay switched by hand takes relay 3 along at once.
    return !AutoRun || Guarded(kRelay3, true);
}

// A pending follow is dropped once it can no longer apply. That is when relay 3 is out of use,
// already on or not allowed, or when neither relay 1 nor 2 is on. Otherwise the follow waits until
// the guard and the line allow it.
void TController::FollowHeldRelay3() {
    TGuard& g = FGuard[kRelay3];
    if (!g.wantOnSince) return; // no follow pending
    if (!FSettings.Checked(TInput::Use3) || K3s->On() || !(K1s->On() || K2s->On())) {
        ClearGuard(kRelay3);
        return;
    }
    if (!Relay3Allowed()) {
        ClearGuard(kRelay3);
        return;
    }
    if (!Guarded(kRelay3, true) || !LineDrivable(FRelays[kRelay3])) return;
    DriveRelayLine(FRelays[kRelay3], true);
    K3s->SetOn(true);
    R3Counter = true;
}

// Counts only with a limit above 0 and Tasmota as the source. No reading time yet is stale too.
// With a 30 s limit, a reading 31000 ms old is stale.
void TController::FailStaleReading() {
    const bool limited = FProtect.maxReadingAge > 0 && FSettings.Checked(TInput::Tasmota);
    const bool stale =
        limited && (!FReadingAt || NowMs() - *FReadingAt > qint64{FProtect.maxReadingAge} * 1000);
    // Only a new message sets DataIO again, so a saved status waits until one has arrived.
    if (!stale) {
        // A fresh message again: the status line shows what it showed before.
        if (FStatusBeforeStale && DataIO) {
            // A status shown since the reading went stale is kept, not overwritten.
            if (FStatus.kind == TStatus::Stale) {
                ShowStatusColour(FStatusBeforeStale->second);
                ShowStatus(FStatusBeforeStale->first);
            }
            FStatusBeforeStale.reset();
        }
        return;
    }
    // Already failed: the reading is dropped and the status saved only once.
    if (!DataIO) return;
    DataIO = false;
    Daten.clear();
    // The status is saved only when it is not already Stale, so the status from before is what
    // comes back.
    if (FStatus.kind != TStatus::Stale) FStatusBeforeStale = std::make_pair(FStatus, FStatusColour);
    ShowStatusColour(colour::maroon);
    ShowStatus(TStatus::Of(TStatus::Stale));
    emit ReadingTooOld(
        QStringLiteral("reading older than %1 s counts as failed").arg(FProtect.maxReadingAge));
}

// The checks run in a fixed order, so the first cause that fits wins. The reading values are
// copied whatever the cause turns out to be.
TReason TController::ReasonNow(int relay, bool on) const {
    TReason r;
    r.reading = FEvaluation.reading;
    r.net = FEvaluation.net;
    r.gross = FEvaluation.gross;
    r.readingNow = DataIO;
    if (FStopping) {
        r.kind = TReason::Stopped;
        return r;
    }
    // The resets in TReset's order, None first.
    static constexpr TReason::TKind kResets[] = {TReason::None,       TReason::PortOpened,
                                                 TReason::PortClosed, TReason::Inverted,
                                                 TReason::Closing,    TReason::SimulationEnded};
    if (FResetting != TReset::None) {
        r.kind = kResets[int(FResetting)];
        return r;
    }
    if (FTimeReason[std::size_t(relay)].kind != TTimeRule::None) {
        r.kind = TReason::TimeRule;
        r.time = FTimeReason[std::size_t(relay)];
        return r;
    }
    // Relay 3 switching on while relay 1 or 2 is on follows it, and relay 1 is named when both are
    // on. Going off after a shown run-on names the run-on time; every other case counts as by
    // hand.
    if (relay == kRelay3) {
        r.kind = TReason::ByHand;
        if (on && (K1s->On() || K2s->On())) {
            r.kind = TReason::WithRelay;
            r.with = K1s->On() ? 1 : 2;
        } else if (!on && FRunOnShown) {
            r.kind = TReason::RunOnOver;
            r.runOn = FSettings.Text(TInput::RunOn);
        }
        return r;
    }
    if (!AutoRun) {
        r.kind = TReason::ByHand;
        return r;
    }
    r.simulated = FSettings.Checked(TInput::Simulation);
    // Without a number to compare the tooltip says there is no reading; the log still names
    // what arrived.
    if (!FEvaluation.haveData) {
        r.kind = TReason::NoReading;
        return r;
    }
    r.kind = TReason::Surplus;
    const TThreshold t1 = TThreshold::Of(TTyped::Of(FSettings.Text(TInput::Load1)),
                                         TTyped::Of(FSettings.Text(TInput::Reserve1)));
    const TThreshold t2 = TThreshold::Of(TTyped::Of(FSettings.Text(TInput::Load2)),
                                         TTyped::Of(FSettings.Text(TInput::Reserve2)));
    // It keeps its default value unless combined operation is checked.
    TThreshold t12;
    if (FSettings.Checked(TInput::Combined))
        t12 = TThreshold::Of(TTyped::Number(FCombined.load), TTyped::Number(FCombined.reserve));
    r.surplus =
        ExplainSurplus(relay, on, FEvaluation.compared, t1, t2, t12,
                       FSettings.Checked(TInput::Use2), FSettings.Checked(TInput::Combined));
    return r;
}
