#include "controller.h"

#include "convert.h"

#include <initializer_list>
#include <utility>

namespace {
// Controls that are locked while automatic operation runs.
void SetRunControlsEnabled(TController& f, bool enabled) {
    for (TControlState* w : std::initializer_list<TControlState*>{
             f.CBSim, f.K1Btn, f.K2Btn, f.K3Btn, f.RBPowerfox, f.RBTasmota})
        w->setEnabled(enabled);
}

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
    if (!RBPowerfox->isChecked()) return 10;
    // No choice in CBSec happens only with a damaged settings file; read as the default.
    return CBSec->Text().isEmpty() ? 30 : StrToInt(CBSec->Text());
}

void TController::StartMqttClient() {
    // Read at the client's next connection attempt; an active client keeps its session.
    TTClient->SetHost(EBroker->Text().toStdString());
    TTClient->SetPort(StrToIntDef(EPort->Text(), 1883));
    TTClient->Activate(true);
    FKeyMissingLogged = false;
    FKeyCaseVariantLogged.clear();
}

void TController::PauseBtnClick() {
    // A simulated reading of the relays' own loads is evaluated before anything else.
    TrackBar1->setValue(0);

    if (!FRunning) {
        OpenPortIfClosed();
        if (RBTasmota->isChecked()) StartMqttClient();
        Abbruch = false;
        DoCheckClick();
        if (Abbruch) {
            emit NotStarted();
            return;
        }
        FView->ShowPage(TPage::Overview);
        CBSim->setChecked(false);
        AutoRun = true;
        SetRunning(true);
        // The status follows the run: a session that stayed up since the last run says so
        // again instead of "Angehalten".
        FStatusBeforeOut.reset();
        if (RBTasmota->isChecked() && TTClient && TTClient->Online())
            LStatus->SetCaption(QStringLiteral("Client-ID: ") +
                                QString::fromStdString(TTClient->Parser.ClientID));
        LookUp->SetInterval(25);
        const int p = ReadingPeriod();
        Zaehler = p - 1;
        LSec->SetCaption(CBSec->Text().isEmpty() ? QString::number(p) : CBSec->Text());
        SetRunControlsEnabled(*this, false);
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
    LStatus->SetCaption(QStringLiteral("Angehalten"));
    LStatus->SetFontColor(colour::silver);
    NWatt->SetCaption(QStringLiteral("-"));
    BWatt->SetCaption(QStringLiteral("-"));
    NWatt->SetFontColor(colour::windowText);
    BWatt->SetFontColor(colour::windowText);
    L1->hide();
    LSec->hide();
    L2->hide();
    SetRunControlsEnabled(*this, true);
    // Every relay goes off whatever fails on the way (a correction on an emptied load
    // field); the failure is reported afterwards.
    RunEach({[this] { R1Off(); }, [this] { R2Off(); }, [this] { TR3Off->SetInterval(25); }});
}

void TController::LookUpTimer() {
    LookUp->SetInterval(1000);
    const int p = ReadingPeriod();
    ++Zaehler;
    LSec->SetCaption(QString::number(p - Zaehler));
    for (int relay : {kRelay1, kRelay2, kRelay3})
        if (FGuard[relay].hold != THold::None) emit HoldSet(relay);

    const unsigned epoch = FRunEpoch;
    ProcessMessages();
    if (epoch != FRunEpoch || Zaehler < p) return;

    Zaehler = -1;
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
    LSec->show();
    L1->show();
    L2->show();
}

void TController::CBSimClick() {
    if (CBSim->isChecked()) {
        Abbruch = false;
        LStatus->SetCaption(QStringLiteral("Simulation"));
        AutoRun = true;
        K1Btn->setEnabled(false);
        K2Btn->setEnabled(false);
        K3Btn->setEnabled(false);
        DoCheckClick();
    }
    if (!CBSim->isChecked()) {
        // Leaving simulation also ends a slider evaluation that is letting events run.
        ++FRunEpoch;
        // What the slider switched is no real decision: every output goes off at once, and
        // the indicators and loads with them.
        const bool anyOn = K1s->On() || K2s->On() || K3s->On() || TR3Off->Interval() != 0;
        if (std::exchange(FSimulating, false) && anyOn) {
            AllLinesOff();
            AllOutputsOff(TReset::SimulationEnded);
        }
        LStatus->SetCaption(QStringLiteral("Wartend"));
        K1Btn->setEnabled(true);
        K2Btn->setEnabled(true);
        K3Btn->setEnabled(true);
        AutoRun = false;
    }
    if (!Abbruch) {
        OpenPortIfClosed();
        AllLinesOff();
        FView->SimulationLayout(CBSim->isChecked());
        if (CBSim->isChecked()) FSimulating = true;
    }
}

void TController::TrackBar1Change() {
    Daten = QString::number(qint64{K1Last} + K2Last - TrackBar1->value());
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
