#include "controller.h"
#include "texts.h"

#include "error_report.h"
#include "tasmota_device.h"

#include <QCoreApplication>

namespace {
const QStringList kComPorts{"COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8", "COM9"};
const QStringList kPins{"RTS", "DTR", "TxD"};
const QStringList kReserves{"5",   "10",  "15",  "20",  "25",  "50",  "75",  "100", "150",
                            "200", "250", "300", "350", "400", "500", "750", "1000"};
const QStringList kRunOn{"0", "5", "10", "15", "20", "30", "60"};
const QStringList kIntervals{"15", "30", "45", "60", "75", "90", "105", "120"};

// How long the end waits for each device to say it is off.
constexpr int kDeviceEndMs = 2000;

} // namespace

TController::TController(TFormServices services, QObject* parent)
    : QObject(parent), FServices(std::move(services)), FNoView(std::make_unique<TWindowlessView>()),
      FView(FNoView.get()) {
    FZone = FServices.timeZone ? *FServices.timeZone : QTimeZone::systemTimeZone();
    TTClient = CreateTTClient();
    CreateStates();
    DescribeRelays();
    ConnectHandlers();
    FormCreate();
    // Every value a face or a publisher shows.
    for (auto sig : {&TController::StatusSet, &TController::SurplusSet, &TController::Counted})
        connect(this, sig, this, &TController::StateChanged);
    connect(this, &TController::RelaySwitched, this, &TController::StateChanged);
    connect(this, &TController::RunningChanged, this, &TController::StateChanged);
    for (TCheckState* c : {CBSim, Relais1, Relais2, Relais3, Relais1u2})
        connect(c, &TCheckState::CheckedSet, this, &TController::StateChanged);
    for (TEditState* e : {Last1, Last2})
        connect(e, &TEditState::TextSet, this, &TController::StateChanged);
    for (TComboState* c : {Res1, Res2, Nachlauf})
        connect(c, &TComboState::ItemIndexSet, this, &TController::StateChanged);
}

TController::~TController() {
    // The devices' signals reach this controller; they go first.
    for (auto& d : FOwnDevices)
        d.reset();
    FTasmotaOutputs.reset();
}

void TController::SetView(IControllerView* view) {
    FView = view ? view : FNoView.get();
}

void TController::SetDrawing(TDrawing* drawing) {
    FDraw = drawing ? drawing : &FNoDrawing;
}

void TController::ShowStatus(const TStatus& s) {
    FStatus = s;
    FDraw->Status(s);
    emit StatusSet();
}

void TController::ShowStatusColour(TColor c) {
    FStatusColour = c;
    FDraw->StatusColour(c);
}

void TController::ShowRunOn(bool shown) {
    FRunOnShown = shown;
    FDraw->RunOnShown(shown);
    emit StateChanged();
}

void TController::ShowRunOnLeft(int left) {
    FRunOnLeft = left;
    FDraw->RunOnLeft(left);
    emit StateChanged();
}

void TController::ShowCountdown(int seconds) {
    FCountdown = seconds;
    FDraw->Countdown(seconds);
}

void TController::ShowCountdownVisible(bool shown) {
    FCountdownShown = shown;
    FDraw->CountdownShown(shown);
}

void TController::SetManual(int relay, bool allowed) {
    FManual[std::size_t(relay)] = allowed;
    FDraw->ManualAllowed(relay, allowed);
    emit StateChanged();
}

void TController::CreateStates() {
    using enum TColor;
    CBSim = new TCheckState(this);

    K1s = new TRelayIndicator(this);
    K2s = new TRelayIndicator(this);
    K3s = new TRelayIndicator(this);
    TrackBar1 = new TSliderState(this, -3000, 6000);

    CBCOMPort = new TComboState(this, kComPorts);
    CBReverse = new TCheckState(this);
    Relais1 = new TCheckState(this);
    COMPin1 = new TComboState(this, kPins);
    Last1 = new TEditState(this);
    Res1 = new TComboState(this, kReserves);
    Test1Btn = new TButtonState(this);
    Relais2 = new TCheckState(this);
    COMPin2 = new TComboState(this, kPins);
    Last2 = new TEditState(this);
    Res2 = new TComboState(this, kReserves);
    Test2Btn = new TButtonState(this);
    Relais1u2 = new TCheckState(this);
    Relais3 = new TCheckState(this);
    COMPin3 = new TComboState(this, kPins);
    Nachlauf = new TComboState(this, kRunOn);
    Test3Btn = new TButtonState(this);

    RBPowerfox = new TCheckState(this, TCheckState::RadioButton, true);
    EName = new TEditState(this);
    EPasswort = new TEditState(this, 25);
    CBSec = new TComboState(this, kIntervals);
    RBTasmota = new TCheckState(this, TCheckState::RadioButton);
    EBroker = new TEditState(this);
    EPort = new TEditState(this);
    ETopic = new TEditState(this);

    LookUp = new TTimer(this);
    TR3Off = new TTimer(this);
    DeviceWatch = new TTimer(this);
}

void TController::ConnectHandlers() {
    // A handler run by a control's change ends at the handler on a failed conversion; the
    // failure goes to the general error report and whoever changed the control goes on.
    auto handler = [this](void (TController::*h)()) {
        return [this, h] { RunHandler([&] { (this->*h)(); }); };
    };
    CBSim->SetOnClick(handler(&TController::CBSimClick));
    CBReverse->SetOnClick(handler(&TController::CBReverseClick));
    Relais1->SetOnClick(handler(&TController::Relais1Click));
    Relais2->SetOnClick(handler(&TController::Relais2Click));
    Relais3->SetOnClick(handler(&TController::Relais3Click));
    Relais1u2->SetOnClick(handler(&TController::Relais1u2Click));
    RBPowerfox->SetOnClick(handler(&TController::RBPowerfoxClick));
    RBTasmota->SetOnClick(handler(&TController::RBTasmotaClick));
    for (TComboState* c : {COMPin1, COMPin2, COMPin3})
        c->SetOnChange(handler(&TController::COMPin1Change));
    for (TComboState* c : {Res1, Res2})
        c->SetOnChange(handler(&TController::Res1Change));
    for (TEditState* e : {Last1, Last2})
        e->SetOnChange(handler(&TController::Last1Change));
    EName->SetOnChange(handler(&TController::ENameChange));
    EPasswort->SetOnChange(handler(&TController::EPasswortChange));
    TrackBar1->SetOnChange(handler(&TController::TrackBar1Change));

    // Timer ticks arrive as events: a failure reaches the application's event dispatch.
    LookUp->OnTimer = [this] { LookUpTimer(); };
    TR3Off->OnTimer = [this] { TR3OffTimer(); };
    DeviceWatch->OnTimer = [this] { DeviceWatchTimer(); };
}

void TController::FormCreate() {
    LoginMod = false;
    Abbruch = false;
    Correction = true;
    AutoRun = false;
    DataIO = false;
    K1Last = 0;
    K2Last = 0;
}

void TController::CloseBtnClick() {
    // The lines go off and the port closes whatever fails on the way; a failure is
    // reported after the window closed.
    BeginEnd();
    RunEach({[this] { AllLinesOff(); }, [this] { DevicesOff(kDeviceEndMs); },
             [this] { RelaysShownOffAtEnd(); },
             [this] {
                 if (FPortOpen) StartCOMPortClick();
             },
             [this] { FView->Close(); }});
}

void TController::ProcessMessages() {
    if (FServices.processEvents)
        FServices.processEvents();
    else
        QCoreApplication::processEvents();
}
