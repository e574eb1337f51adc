#include "controller.h"

#include "convert.h"

#include <utility>

namespace {
// Raised while the relays go off for a Stop, so that they say why.
class TStopScope {
  public:
    explicit TStopScope(bool& flag) : FFlag(flag) { FFlag = true; }
    ~TStopScope() { FFlag = false; }
    TStopScope(const TStopScope&) = delete;
    TStopScope& operator=(const TStopScope&) = delete;

  private:
    bool& FFlag;
};
} // namespace

int TController::ReadingPeriod() const {
    if (!FSettings.Checked(TInput::Powerfox)) return 10;
    // No choice in CBSec happens only with a damaged settings file; read as the default.
    return FSettings.Text(TInput::Interval).isEmpty() ? 30
                                                      : StrToInt(FSettings.Text(TInput::Interval));
}

void TController::StartMqttClient() {
    // Read at the client's next connection attempt; an active client keeps its session.
    TTClient->SetHost(FSettings.Text(TInput::Broker).toStdString());
    TTClient->SetPort(StrToIntDef(FSettings.Text(TInput::BrokerPort), 1883));
    TTClient->Activate(true);
    FKeyMissingLogged = false;
    FKeyCaseVariantLogged.clear();
}

void TController::PauseBtnClick() {
    // A simulated reading of the relays' own loads is evaluated before anything else.
    SetSlider(0);

    if (!FRunning) {
        OpenPortIfClosed();
        if (FSettings.Checked(TInput::Tasmota)) StartMqttClient();
        Abbruch = false;
        DoCheckClick();
        if (Abbruch) {
            emit NotStarted();
            return;
        }
        FView->ShowPage(TPage::Overview);
        SetChecked(TInput::Simulation, false);
        AutoRun = true;
        SetRunning(true);
        // The status follows the run: a session that stayed up since the last run says so
        // again instead of "Angehalten".
        FStatusBeforeOut.reset();
        if (FSettings.Checked(TInput::Tasmota) && TTClient && TTClient->Online())
            ShowStatus(TStatus::Text(TStatus::ClientId,
                                     QString::fromStdString(TTClient->Parser.ClientID)));
        LookUp->SetInterval(25);
        const int p = ReadingPeriod();
        Zaehler = p - 1;
        // Shows the chosen interval, also when Tasmota's readings come every 10 s.
        ShowCountdown(FSettings.Text(TInput::Interval).isEmpty()
                          ? p
                          : StrToInt(FSettings.Text(TInput::Interval)));
        FDraw->RunControls(false);
        for (int relay : {kRelay1, kRelay2, kRelay3})
            SetManual(relay, false);
        emit Started();
        return;
    }

    emit Stopped();
    const TStopScope stopping(FStopping);
    ++FRunEpoch;
    for (int relay : {kRelay1, kRelay2, kRelay3})
        ClearGuard(relay);
    AutoRun = false;
    SetRunning(false);
    LookUp->SetInterval(0);
    ShowStatus(TStatus::Of(TStatus::Stopped));
    ShowStatusColour(colour::silver);
    FNet.reset();
    FGross.reset();
    FShownNet.reset();
    FDraw->SurplusCleared();
    TakeEvaluation();
    emit SurplusSet();
    emit Evaluated();
    ShowCountdownVisible(false);
    FDraw->RunControls(true);
    for (int relay : {kRelay1, kRelay2, kRelay3})
        SetManual(relay, true);
    // Every relay goes off whatever fails on the way (a correction on an emptied load
    // field); the failure is reported afterwards.
    RunEach({[this] { R1Off(); }, [this] { R2Off(); }, [this] { TR3Off->SetInterval(25); }});
}

void TController::LookUpTimer() {
    LookUp->SetInterval(1000);
    const int p = ReadingPeriod();
    ++Zaehler;
    ShowCountdown(p - Zaehler);
    for (int relay : {kRelay1, kRelay2, kRelay3})
        if (FGuard[relay].hold != THold::None) emit HoldSet(relay);

    const unsigned epoch = FRunEpoch;
    ProcessMessages();
    if (epoch != FRunEpoch || Zaehler < p) return;

    Zaehler = -1;
    // Whatever way the cycle ends, its state is settled then.
    struct TCycle {
        TController& c;
        explicit TCycle(TController& controller) : c(controller) { c.FInCycle = true; }
        ~TCycle() {
            c.FInCycle = false;
            emit c.Settled();
        }
        TCycle(const TCycle&) = delete;
        TCycle& operator=(const TCycle&) = delete;
    } cycle(*this);
    FSimulatedShown = false;
    emit CycleBegins();
    GetDataClick();
    if (epoch != FRunEpoch) return;
    FailStaleReading();
    DoNWattClick();
    if (epoch != FRunEpoch) return;
    DoBWattClick();
    DoSwitchClick();
    if (epoch != FRunEpoch) return;
    CheckDevices();
    ShowOutputStatus();
    ShowCountdownVisible(true);
}

void TController::CBSimClick() {
    if (FSettings.Checked(TInput::Simulation)) {
        Abbruch = false;
        ShowStatus(TStatus::Of(TStatus::Simulation));
        AutoRun = true;
        for (int relay : {kRelay1, kRelay2, kRelay3})
            SetManual(relay, false);
        DoCheckClick();
    }
    if (!FSettings.Checked(TInput::Simulation)) {
        // Leaving simulation also ends a slider evaluation that is letting events run.
        ++FRunEpoch;
        // What the slider switched is no real decision: every output goes off at once, and
        // the indicators and loads with them.
        const bool anyOn = K1s->On() || K2s->On() || K3s->On() || TR3Off->Interval() != 0;
        if (std::exchange(FSimulating, false) && anyOn) {
            AllLinesOff();
            AllOutputsOff(TReset::SimulationEnded);
        }
        ShowStatus(TStatus::Of(TStatus::Waiting));
        for (int relay : {kRelay1, kRelay2, kRelay3})
            SetManual(relay, true);
        AutoRun = false;
    }
    if (!Abbruch) {
        OpenPortIfClosed();
        AllLinesOff();
        FView->SimulationLayout(FSettings.Checked(TInput::Simulation));
        if (FSettings.Checked(TInput::Simulation)) FSimulating = true;
    }
}

void TController::TrackBar1Change() {
    Daten = QString::number(qint64{K1Last} + K2Last - FSettings.Number(TInput::Slider));
    DataIO = true;
    FReadingAfterSwitch = true; // made from the loads as they are now
    ReadingArrived();
    const unsigned epoch = FRunEpoch;
    DoNWattClick();
    if (epoch != FRunEpoch) return;
    DoBWattClick();
    DoSwitchClick();
    FSimulatedShown = true;
}

void TController::SetRunning(bool running) {
    FRunning = running;
    emit RunningChanged(running);
}
