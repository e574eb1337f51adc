#include "form1.h"

#include "convert.h"
#include "form_log.h"

#include <QIcon>
#include <initializer_list>

namespace {
// Controls that are locked while automatic operation runs.
void SetRunControlsEnabled(TForm1& f, bool enabled) {
    for (QWidget* w : std::initializer_list<QWidget*>{f.CBSim, f.K1Btn, f.K2Btn, f.K3Btn,
                                                      f.RBPowerfox, f.RBTasmota})
        w->setEnabled(enabled);
}
} // namespace

int TForm1::ReadingPeriod() const {
    if (!RBPowerfox->isChecked()) return 10;
    // No choice in CBSec happens only with a damaged settings file; read as the default.
    return CBSec->Text().isEmpty() ? 30 : StrToInt(CBSec->Text());
}

void TForm1::StartMqttClient() {
    // Read at the client's next connection attempt; an active client keeps its session.
    TTClient->SetHost(EBroker->Text().toStdString());
    TTClient->SetPort(StrToIntDef(EPort->Text(), 1883));
    TTClient->Activate(true);
}

void TForm1::PauseBtnClick() {
    // A simulated reading of the relays' own loads is evaluated before anything else.
    TrackBar1->setValue(0);

    if (PauseBtn->text().contains(QLatin1String("Start"))) {
        OpenPortIfClosed();
        if (RBTasmota->isChecked()) StartMqttClient();
        Abbruch = false;
        DoCheckClick();
        if (Abbruch) {
            FLog->NotStarted();
            return;
        }
        SetActivePage(TabSheet1);
        PageControl1Change();
        CBSim->setChecked(false);
        AutoRun = true;
        PauseBtn->setText(QStringLiteral(" Stopp"));
        PauseBtn->setIcon(QIcon(QStringLiteral(":/stop")));
        LookUp->SetInterval(25);
        const int p = ReadingPeriod();
        Zaehler = p - 1;
        LSec->SetCaption(CBSec->Text().isEmpty() ? QString::number(p) : CBSec->Text());
        SetRunControlsEnabled(*this, false);
        FLog->Started();
        return;
    }

    const auto stopping = FLog->Stopped();
    ++FRunEpoch;
    for (int relay : {kRelay1, kRelay2, kRelay3})
        ClearGuard(relay);
    AutoRun = false;
    PauseBtn->setText(QStringLiteral(" Start"));
    PauseBtn->setIcon(QIcon(QStringLiteral(":/start")));
    LookUp->SetInterval(0);
    LStatus->SetCaption(QStringLiteral("Angehalten"));
    LStatus->SetFontColor(clr::silver);
    NWatt->SetCaption(QStringLiteral("-"));
    BWatt->SetCaption(QStringLiteral("-"));
    NWatt->SetFontColor(clr::windowText());
    BWatt->SetFontColor(clr::windowText());
    PlaceUnit(NWatt, LNW, 2);
    PlaceUnit(BWatt, LBW, 4);
    L1->hide();
    LSec->hide();
    L2->hide();
    SetRunControlsEnabled(*this, true);
    // Every relay goes off whatever fails on the way (a correction on an emptied load
    // field); the failure is reported afterwards.
    RunEach({[this] { R1Off(); }, [this] { R2Off(); }, [this] { TR3Off->SetInterval(25); }});
}

void TForm1::LookUpTimer() {
    LookUp->SetInterval(1000);
    const int p = ReadingPeriod();
    ++Zaehler;
    LSec->SetCaption(QString::number(p - Zaehler));
    ShowHolds();
    L2->SetLeft(LSec->Left() + LSec->Width() + 3);

    const unsigned epoch = FRunEpoch;
    ProcessMessages();
    if (epoch != FRunEpoch || Zaehler < p) return;

    Zaehler = -1;
    FLog->CycleBegins();
    GetDataClick();
    if (epoch != FRunEpoch) return;
    FailStaleReading();
    DoNWattClick();
    if (epoch != FRunEpoch) return;
    DoBWattClick();
    DoSwitchClick();
    if (epoch != FRunEpoch) return;
    LSec->show();
    L1->show();
    L2->show();
}

void TForm1::CBSimClick() {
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
        LStatus->SetCaption(QStringLiteral("Wartend"));
        K1Btn->setEnabled(true);
        K2Btn->setEnabled(true);
        K3Btn->setEnabled(true);
        AutoRun = false;
    }
    if (!Abbruch) {
        OpenPortIfClosed();
        AllLinesOff();
        SetHeight(CBSim->isChecked() ? 300 : 247);
    }
}

void TForm1::TrackBar1Change() {
    Daten = QString::number(qint64{K1Last} + K2Last - TrackBar1->value());
    DataIO = true;
    ReadingArrived();
    const unsigned epoch = FRunEpoch;
    DoNWattClick();
    if (epoch != FRunEpoch) return;
    DoBWattClick();
    DoSwitchClick();
}
