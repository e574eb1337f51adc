#include "controller.h"

#include "convert.h"

#include <exception>
#include <limits>

namespace {
// Names why every relay counts as off while the indicators follow, and clears it after.
class TResetScope {
  public:
    TResetScope(TController::TReset& flag, TController::TReset why) : FFlag(flag) { FFlag = why; }
    ~TResetScope() { FFlag = TController::TReset::None; }
    TResetScope(const TResetScope&) = delete;
    TResetScope& operator=(const TResetScope&) = delete;

  private:
    TController::TReset& FFlag;
};
} // namespace

void TController::DoNWattClick() {
    const QString t = Daten;
    FDraw->NetColourOf(t);

    const unsigned epoch = FRunEpoch;
    ProcessMessages();
    if (epoch != FRunEpoch) return; // stopped meanwhile: the Stop's "-" stays

    qint64 n = 0;
    FailSafe([&] {
        try {
            // The sign is turned in 64 bits: the lowest 32-bit reading has no 32-bit opposite.
            if (!t.isEmpty()) n = -qint64{StrToInt(t)};
        } catch (const EConvertError&) {
            // A reading that is no whole number is no reading: both surpluses show "-".
            FNet.reset();
            FShownNet.reset();
            FDraw->NetFailed();
            emit SurplusSet();
            DoBWattClick();
            throw;
        }
    });
    ShowNet(t.isEmpty() ? std::nullopt : std::optional(n));
}

void TController::ShowNet(std::optional<qint64> n) {
    FNet = n;
    FShownNet = n;
    FDraw->Net(n);
    emit SurplusSet();
}

qint64 TController::NetAsNumber() const {
    // The net surplus counts as a 32-bit whole number, as the loads do: one beyond (the
    // lowest reading turned) is no number.
    if (FShownNet && (*FShownNet > std::numeric_limits<int>::max() ||
                      *FShownNet < std::numeric_limits<int>::min()))
        throw EConvertError(QString::number(*FShownNet));
    return FShownNet.value_or(0);
}

void TController::DoBWattClick() {
    const std::optional<qint64> n = FShownNet;
    FailSafe([this] { NetAsNumber(); });
    FGross = n ? std::optional(*n + K1Last + K2Last) : std::nullopt;
    FDraw->Gross(FGross, n);
    TakeEvaluation();
    emit SurplusSet();
    emit Evaluated();
}

void TController::TakeEvaluation() {
    // What the switching compares: the net surplus plus the loads switched on.
    FEvaluation = {Daten, FShownNet, FGross, DataIO, FShownNet ? *FShownNet + K1Last + K2Last : 0};
}

TProtectTimes TController::Times(int relay) const {
    return {FProtect.onDelay[relay], FProtect.minOn[relay], FProtect.minOff[relay]};
}

void TController::DoSwitchClick() {
    FailSafe([this] {
        if (!DataIO) {
            RelaysOffForFailedReading();
            return;
        }
        // Opening the port or a line message may let events run (a modal box); a Stop
        // handled there ends the decision before anything more is switched on.
        if (ReadingPredatesSwitch()) return;
        const unsigned epoch = FRunEpoch;
        OpenPortIfClosed();
        if (epoch != FRunEpoch) return;
        // The gross surplus once, before anything is switched, but after the port opened:
        // an open drives every line off, and relays shown on while it was closed never ran,
        // so their loads are not in the reading.
        TDecisionInput in;
        in.gross = FShownNet ? NetAsNumber() + K1Last + K2Last : 0;
        for (int i : {kRelay1, kRelay2}) {
            TDecisionInput::TRelayIn& r = in.relays[std::size_t(i)];
            r.inUse = FSettings.InUse(i);
            r.on = FRelays[i].indicator->On();
            r.load = TTyped::Of(FSettings.Load(i));
            r.reserve = TTyped::Of(FSettings.Text(ReserveOf(i)));
            r.times = Times(i);
        }
        in.combined = FSettings.Checked(TInput::Combined);
        in.bothLoad = TTyped::Number(FCombined.load);
        in.bothReserve = TTyped::Number(FCombined.reserve);
        in.now = NowMs();
        std::array<TGuard, 2> guards{FGuard[kRelay1], FGuard[kRelay2]};
        const TDecision d = Decide(in, guards);
        if (d.failed) throw EConvertError(*d.failed);

        for (int i : {kRelay1, kRelay2}) {
            if (!d.want[std::size_t(i)]) continue;
            const THold before = FGuard[i].hold;
            FGuard[i] = guards[std::size_t(i)];
            HoldNoted(i, before);
            SwitchRelay(i, *d.want[std::size_t(i)]);
            if (epoch != FRunEpoch) return;
        }
        if (d.combinedOn) SwitchRelay(kRelay1, Guarded(kRelay1, true));
        FollowHeldRelay3();
    });
}

void TController::RunEach(std::initializer_list<std::function<void()>> steps) {
    std::exception_ptr first;
    for (const auto& step : steps) {
        try {
            step();
        } catch (...) {
            if (!first) first = std::current_exception();
        }
    }
    if (first) std::rethrow_exception(first);
}

void TController::RelaysOffForFailedReading() {
    RunEach({[this] { R2Off(); }, [this] { R1Off(); },
             [this] {
                 for (int relay : {kRelay1, kRelay2, kRelay3})
                     ClearGuard(relay);
             }});
}

void TController::FailSafe(const std::function<void()>& step) {
    try {
        step();
    } catch (const EConvertError&) {
        // The report names the text that failed first; a correction that fails on the way
        // off adds nothing to it.
        try {
            RelaysOffForFailedReading();
        } catch (const EConvertError&) {
        }
        throw;
    }
}

void TController::Relais1u2Click() {
    // An empty field or no choice counts as 0.
    auto value = [this](TInput i) {
        const QString t = FSettings.Text(i);
        return t.isEmpty() ? 0 : StrToInt(t);
    };
    const qint64 load1 = value(TInput::Load1);
    const qint64 reserve1 = value(TInput::Reserve1);
    const qint64 load2 = value(TInput::Load2);
    const qint64 reserve2 = value(TInput::Reserve2);
    FCombined.load = load1 + load2;
    FCombined.reserve = reserve1 + reserve2;
    FDraw->Combined(FSettings.Checked(TInput::Combined), FCombined.load, FCombined.reserve);
}

// The net-surplus correction shows what remains for the grid right after a switch.
void TController::ShowCorrectedNWatt(qint64 n, bool switchedOff) {
    FShownNet = switchedOff && !AutoRun ? std::nullopt : std::optional(n);
    FDraw->NetCorrected(FShownNet);
    emit SurplusSet();
}

void TController::DescribeRelays() {
    FRelays[kRelay1] = {K1s, kRelay1, &K1Last};
    FRelays[kRelay2] = {K2s, kRelay2, &K2Last};
    FRelays[kRelay3] = {K3s, kRelay3, nullptr};
    WatchSwitchTimes();
}

bool TController::DriveRelayLine(TRelay& r, bool on) {
    if (r.onDevice) {
        SendToDevice(r, on);
        r.driven = on ? kDeviceDriven : -1;
        return true;
    }
    const int pin = FSettings.Line(r.index);
    Switch(pin, on ? 1 : 0);
    if (!FLineDriven) return false;
    r.driven = on ? pin : -1;
    return true;
}

bool TController::SetRelay(TRelay& r, bool on) {
    if (r.onDevice) {
        // A device may answer at once: it must find the indicator already switched.
        r.indicator->SetOn(on);
        DriveRelayLine(r, on);
        return true;
    }
    // A line the system refuses leaves the relay as it was: a load that did not start is not
    // shown running, one that may still run keeps counting.
    if (!DriveRelayLine(r, on)) return false;
    r.indicator->SetOn(on);
    return true;
}

bool TController::LineDrivable(const TRelay& r) const {
    if (r.onDevice) return r.device != nullptr && !r.SelfSwitching();
    const int pin = FSettings.Line(r.index);
    return ComHandle >= 0 && pin >= 0 && pin <= 2;
}

void TController::AskForLine(const TRelay& r) {
    if (!r.onDevice && FSettings.Line(r.index) == -1) Switch(-1, 1);
}

void TController::SwitchRelay(int relay, bool on) {
    TRelay& r = FRelays[relay];
    // The rules want it off: a device that switched itself gets its next chance.
    if (!on && FFollowed != relay) WishChanged(r);
    if (r.indicator->On() == on) return;
    if (on && !LineDrivable(r)) {
        // Nothing to drive (no adapter, no line chosen, no usable device): the relay stays
        // off, and so do its load record and relay 3. A missing line choice still asks for one.
        AskForLine(r);
        return;
    }
    // A device known to be out adds no load to the reading and takes none away.
    const bool counted = r.indicator->On() && r.Counts();
    if (!SetRelay(r, on)) return;
    if (FSettings.Checked(TInput::Use3)) {
        if (on) {
            if (LineDrivable(FRelays[kRelay3]) && Relay3MayFollow() &&
                DriveRelayLine(FRelays[kRelay3], true)) {
                K3s->SetOn(true);
                R3Counter = true;
            }
        } else if (FRelays[kRelay1 + kRelay2 - relay].indicator->On()) {
            K3s->SetOn(true); // stays on with the other relay
        } else if (!FRunOnShown && !(FGuard[kRelay3].wantOnSince && !K3s->On())) {
            // No run-on for a relay 3 that was held back and never went on.
            TR3Off->SetInterval(25); // arms the run-on
        }
    }
    *r.last = on && r.Counts() ? StrToInt(FSettings.Load(r.index)) : 0;
    emit Counted();
    if (Correction && (on ? r.Counts() : counted)) {
        const qint64 n = NetAsNumber();
        const qint64 load = StrToInt(FSettings.Load(r.index));
        ShowCorrectedNWatt(on ? n - load - StrToInt(FSettings.Text(ReserveOf(r.index))) : n + load,
                           !on);
    }
}

void TController::R1On() {
    SwitchRelay(kRelay1, true);
}

void TController::R1Off() {
    SwitchRelay(kRelay1, false);
}

void TController::R2On() {
    SwitchRelay(kRelay2, true);
}

void TController::R2Off() {
    SwitchRelay(kRelay2, false);
}

void TController::R3On() {
    if (!LineDrivable(FRelays[kRelay3])) {
        AskForLine(FRelays[kRelay3]);
        return;
    }
    SetRelay(FRelays[kRelay3], true);
}

bool TController::R3Off() {
    WishChanged(FRelays[kRelay3]);
    return SetRelay(FRelays[kRelay3], false);
}

void TController::RelayOutOfUse(int relay) {
    ClearGuard(relay);
    if (!FRelays[relay].indicator->On()) return;
    if (relay != kRelay3) {
        SwitchRelay(relay, false);
        return;
    }
    // Relay 3 goes off with its run-on, if one was armed or counting.
    R3Off();
    EndRunOn();
    if (!AutoRun) SetManual(kRelay3, true);
}

void TController::FollowLineChoices() {
    for (TRelay& r : FRelays) {
        if (r.onDevice || !r.indicator->On() || FSettings.Line(r.index) == r.driven) continue;
        if (r.driven != -1) Switch(r.driven, 0);
        DriveRelayLine(r, true);
    }
}

void TController::EndRunOn() {
    TR3Off->SetInterval(0);
    ShowRunOn(false);
    R3OffZaehler = 0;
    R3Counter = false;
}

void TController::RelaysShownOffAtEnd() {
    AllOutputsOff(TReset::Closing);
}

void TController::AllOutputsOff(TReset why) {
    const TResetScope scope(FResetting, why);
    EndRunOn();
    for (TRelay& r : FRelays) {
        WishChanged(r);
        // Devices are told before their indicators change, as the end already told them.
        if (r.onDevice && why != TReset::Closing) SendToDevice(r, false);
        r.indicator->SetOn(false);
        r.driven = -1;
        if (r.last) *r.last = 0;
    }
    emit Counted();
}

void TController::RelaysCountAsOff(TReset why) {
    const TResetScope scope(FResetting, why);
    // Only lines were reset: a relay on a device keeps what it was switched to.
    for (TRelay& r : FRelays) {
        if (r.onDevice) continue;
        r.indicator->SetOn(false);
        r.driven = -1;
        if (r.last) *r.last = 0;
    }
    emit Counted();
    if (FRelays[kRelay3].onDevice && K3s->On()) {
        // Relay 3 on its device follows relays 1 and 2 as after a switch-off.
        if (!K1s->On() && !K2s->On() && !FRunOnShown && TR3Off->Interval() == 0)
            TR3Off->SetInterval(25);
        return;
    }
    EndRunOn();
    if (!AutoRun) SetManual(kRelay3, true);
}
