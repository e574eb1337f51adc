// The serial port and the three relay lines; relay 3's run-on.
#include "controller.h"
#include "convert.h"
#include "log.h"
#include "texts.h"

#include <utility>

void TController::SetPortOpen(bool open) {
    FPortOpen = open;
    emit PortChanged(open);
}

void TController::OpenPortIfClosed() {
    // Relays all on devices need no adapter.
    if (!FPortOpen && NeedsPort()) StartCOMPortClick();
}

void TController::AllLinesOff() {
    Switch(0, 0);
    Switch(1, 0);
    Switch(2, 0);
}

void TController::StartCOMPortClick() {
    if (!FPortOpen) {
        SetPortOpen(true);
        const QString port = FSettings.Text(TInput::Port);
        ComHandle = FServices.serial->OpenPort(port);
        emit PortOpenTried(port, ComHandle >= 0,
                           ComHandle >= 0 ? QString() : FServices.serial->OpenError());
        if (ComHandle < 0) {
            ComHandle = -1;
            SetPortOpen(false);
            if (FView->SettingsPageShown())
                FServices.dialog->MessageDlgNearCursor(TTextTable::German()[TText::BoxPortFailed],
                                                       QStringLiteral("Ventaro"),
                                                       TMsgDlgType::mtError, mbOK);
            return;
        }
        AllLinesOff();
        // Every line is off now, whatever the indicators showed (an adapter plugged in
        // during a run): the relays count as off until the next decision.
        RelaysCountAsOff(TReset::PortOpened);
        FDraw->PortControls(true, {FRelays[0].onDevice, FRelays[1].onDevice, FRelays[2].onDevice});
    } else {
        SetPortOpen(false);
        const int handle = ComHandle;
        ComHandle = -1;
        FServices.serial->ClosePort(handle);
        // No line is driven any more: nothing counts as on.
        RelaysCountAsOff(TReset::PortClosed);
        FDraw->PortControls(false, {FRelays[0].onDevice, FRelays[1].onDevice, FRelays[2].onDevice});
    }
}

void TController::Switch(std::int32_t Pin, std::int32_t OnOff) {
    if (Pin == -1 && FView->SettingsPageShown())
        FServices.dialog->MessageDlgNearCursor(TTextTable::German()[TText::BoxNoLine],
                                               QStringLiteral("Ventaro"), TMsgDlgType::mtError,
                                               mbOK);
    const bool wanted = OnOff == 1;
    FLineDriven = true;
    if (FSettings.Checked(TInput::Reverse)) OnOff = 1 - OnOff;
    // A closed port has no effect on any line.
    if (ComHandle < 0 || Pin < 0 || Pin > 2) return;
    static const TSerialLine kLines[] = {TSerialLine::RTS, TSerialLine::DTR, TSerialLine::TxDBreak};
    static const char* const kNames[] = {"RTS", "DTR", "TxD"};
    FLineDriven = FServices.serial->SetLine(ComHandle, kLines[Pin], OnOff == 1);
    if (FLineDriven) {
        FLineNoted[std::size_t(Pin)] = false;
    } else if (!std::exchange(FLineNoted[std::size_t(Pin)], true)) {
        // Once until the line obeys again: a refused line is tried at every cycle.
        emit Note(QStringLiteral("line %1 could not be switched %2: %3")
                      .arg(QLatin1String(kNames[Pin]), wanted ? "on" : "off",
                           OutsideText(FServices.serial->LineError())));
    }
}

void TController::TR3OffTimer() {
    if (!R3Counter) return;
    const int interval = TR3Off->Interval();
    TRunOn run{interval == 25     ? TRunOn::Armed
               : interval == 1000 ? TRunOn::Counting
                                  : TRunOn::Idle,
               R3OffZaehler};
    const THold before = FGuard[kRelay3].hold;
    const TRunOnTick t = RunOnTick(run, FGuard[kRelay3],
                                   {.otherOn = K1s->On() || K2s->On(),
                                    // Nachlauf offers only whole numbers; with no choice at all
                                    // the run-on is 0 rather than an error at every tick that
                                    // would keep relay 3 on for good.
                                    .seconds = StrToIntDef(FSettings.Text(TInput::RunOn), 0),
                                    // After a Stop or a failed reading the run-on ends as
                                    // usual, whatever protection says.
                                    .mayHold = AutoRun && DataIO,
                                    .on = K3s->On(),
                                    .times = Times(kRelay3),
                                    .now = NowMs()});
    R3OffZaehler = run.counted;
    if (t.show == TRunOnTick::Hide) {
        TR3Off->SetInterval(0);
        ShowRunOn(false);
        return;
    }
    if (t.show == TRunOnTick::Show) {
        ShowRunOn(true);
        TR3Off->SetInterval(1000);
    }
    if (t.left) ShowRunOnLeft(*t.left);
    if (t.guarded) HoldNoted(kRelay3, before);
    if (t.held) {
        ShowRunOnLeft(0);
        return;
    }
    if (!t.off) return;
    // A line that refused stays counted as on; the next tick tries again.
    if (!R3Off()) return;
    EndRunOn();
    if (!AutoRun) SetManual(kRelay3, true);
}

void TController::CBReverseClick() {
    AllLinesOff();
    // The relays count as off with their lines; the next decision switches on again what
    // the surplus allows.
    RelaysCountAsOff(TReset::Inverted);
}
