/*
 * The constructor makes the reading's MQTT client, the indicators and timers, the relay
 * descriptions and the timer handlers, then resets the data model and routes each shown value's
 * signal into StateChanged. Inputs live in TSettings and take their kind from a fixed table. The
 * input setters store the value, draw it and mark the input's rule, which runs either at once or
 * when RunPendingRule is called. The rule is then dispatched to its click or change handler.
 * Closing switches every output off step by step before the window closes.
 */
#include "controller.h"
#include "texts.h"

#include "error_report.h"
#include "tasmota_device.h"

#include <QCoreApplication>
#include <algorithm>
#include <utility>

namespace {
// These are the lists that the input table points to. A choice input's number is an index into its
// list, or -1 for none.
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
    // The inputs the state carries: the simulation, the relays in use and their figures.
    connect(this, &TController::InputSet, this, [this](TInput i) {
        using enum TInput;
        for (TInput shown :
             {Simulation, Use1, Use2, Use3, Combined, Load1, Load2, Reserve1, Reserve2, RunOn})
            if (i == shown) emit StateChanged();
    });
}

TController::~TController() {
    // The devices' signals reach this controller; they go first.
    for (auto& d : FOwnDevices)
        d.reset();
    FTasmotaOutputs.reset();
}

void TController::SetView(IControllerView* view) {
    // A null view falls back to the windowless one, so FView is never null and View() may
    // dereference it.
    FView = view ? view : FNoView.get();
}

void TController::SetDrawing(TDrawing* drawing) {
    // The same fallback applies here. Drawing() turns the placeholder back into null for callers.
    FDraw = drawing ? drawing : &FNoDrawing;
}

void TController::ShowStatus(const TStatus& s) {
    // Each Show setter stores its value before drawing and signalling, so a drawing or a listener
    // that reads the getter already sees the new value.
    FStatus = s;
    FDraw->Status(s);
    emit StatusSet();
}

// The status colour, the countdown and its visibility emit no signal; only the drawing hears of
// them.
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
    // relay must be 0..2, because std::array's operator[] does not check the index.
    FManual[std::size_t(relay)] = allowed;
    FDraw->ManualAllowed(relay, allowed);
    emit StateChanged();
}

// The indicators and timers are Qt children of the controller and are destroyed with it.
void TController::CreateStates() {
    K1s = new TRelayIndicator(this);
    K2s = new TRelayIndicator(this);
    K3s = new TRelayIndicator(this);
    LookUp = new TTimer(this);
    TR3Off = new TTimer(this);
    DeviceWatch = new TTimer(this);
}

void TController::ConnectHandlers() {
    // Timer ticks arrive as events: a failure reaches the application's event dispatch.
    LookUp->OnTimer = [this] { LookUpTimer(); };
    TR3Off->OnTimer = [this] { TR3OffTimer(); };
    DeviceWatch->OnTimer = [this] { DeviceWatchTimer(); };
}

const TInputInfo& InputInfo(TInput input) {
    using enum TInputKind;
    // There is one entry per TInput, in enum order, indexed by int(input); reordering the enum
    // without this table gives inputs the wrong kind. Fields left out take their defaults. The
    // setters below use this table to cut the password to 25 characters and to keep the slider
    // within -3000..6000.
    static const TInputInfo kInfo[kInputCount] = {
        {Check},                           // Simulation
        {Slider, nullptr, 0, -3000, 6000}, // Slider
        {Choice, &kComPorts},              // Port
        {Check},                           // Reverse
        {Check},                           // Use1
        {Check},                           // Use2
        {Check},                           // Use3
        {Choice, &kPins},                  // Line1
        {Choice, &kPins},                  // Line2
        {Choice, &kPins},                  // Line3
        {Text},                            // Load1
        {Text},                            // Load2
        {Choice, &kReserves},              // Reserve1
        {Choice, &kReserves},              // Reserve2
        {Check},                           // Combined
        {Choice, &kRunOn},                 // RunOn
        {Radio},                           // Powerfox
        {Radio},                           // Tasmota
        {Text},                            // Name
        {Text, nullptr, 25},               // Password
        {Choice, &kIntervals},             // Interval
        {Text},                            // Broker
        {Text},                            // BrokerPort
        {Text},                            // Topic
    };
    return kInfo[int(input)];
}

TSettings::TSettings() {
    // Choice inputs start at -1, meaning no choice. Powerfox's number is set to 1, the value
    // SetChecked stores for checked, so that radio button starts checked.
    for (int i = 0; i < kInputCount; ++i)
        if (InputInfo(TInput(i)).kind == TInputKind::Choice) FNumber[std::size_t(i)] = -1;
    FNumber[std::size_t(TInput::Powerfox)] = 1;
}

QString TSettings::Text(TInput i) const {
    const TInputInfo& info = InputInfo(i);
    // A non-choice input returns its stored text. A choice returns its list's item at the index,
    // or an empty text for -1.
    if (info.kind != TInputKind::Choice) return FText[std::size_t(i)];
    const int n = Index(i);
    return n < 0 ? QString() : info.choices->at(n);
}

void TController::SetInput(TInput input, int number, const QString& text, bool rule, bool now) {
    // Number and text are both overwritten: a check, slider or choice stores an empty text, and a
    // text stores 0.
    FSettings.FNumber[std::size_t(input)] = number;
    FSettings.FText[std::size_t(input)] = text;
    // The rule flag is kept even when now is false, so a later RunPendingRule runs it. The signal
    // and the drawing come before the rule in either case.
    FRulePending[std::size_t(input)] = rule;
    emit InputSet(input);
    FDraw->InputSet(input);
    if (now) RunPendingRule(input);
}

void TController::RunPendingRule(TInput input) {
    // std::exchange clears the flag and returns its old value, so each marked change runs its rule
    // at most once.
    if (!std::exchange(FRulePending[std::size_t(input)], false)) return;
    // A rule that fails to convert ends there; the failure goes to the general error report
    // and whoever changed the input goes on.
    RunHandler([&] { RunInputRule(input); });
}

void TController::SetChecked(TInput input, bool checked, bool now) {
    const bool was = FSettings.Checked(input);
    const bool radio = InputInfo(input).kind == TInputKind::Radio;
    // For a radio button, checked to unchecked stores 0 but marks no rule, while unchecked to
    // checked marks one.
    SetInput(input, checked ? 1 : 0, {}, checked != was && (!radio || checked), now);
}

void TController::SetText(TInput input, const QString& text, bool now) {
    // The text is cut before comparing, so a longer text that equals the stored one after cutting
    // marks no rule.
    const QString t = text.left(InputInfo(input).maxLength);
    const bool differs = t != FSettings.FText[std::size_t(input)];
    SetInput(input, 0, t, differs, now);
}

void TController::SetSlider(int value, bool now) {
    const TInputInfo& info = InputInfo(TInput::Slider);
    // For example, 7000 is kept at 6000; if the slider already holds 6000, no rule is marked.
    const int v = std::clamp(value, info.minimum, info.maximum);
    SetInput(TInput::Slider, v, {}, v != FSettings.Number(TInput::Slider), now);
}

void TController::SetIndex(TInput input, int index) {
    const int count = int(InputInfo(input).choices->size());
    // With now true and the rule flag false, RunPendingRule returns at its flag check, so a choice
    // from code is drawn at once but runs no rule.
    SetInput(input, index >= 0 && index < count ? index : -1, {}, false, true);
}

void TController::Choose(TInput input, int index) {
    // A face that showed the choice may have handed the index on already.
    if (index != FSettings.Index(input)) SetIndex(input, index);
    // The rule is marked even when the index did not change, so picking the same item again still
    // runs it.
    FRulePending[std::size_t(input)] = true;
    RunPendingRule(input);
}

void TController::RunInputRule(TInput input) {
    // Both line inputs share COMPin1Change, both loads share Last1Change and both reserves share
    // Res1Change. The inputs with an empty case have no rule here.
    switch (input) {
    case TInput::Simulation:
        CBSimClick();
        break;
    case TInput::Slider:
        TrackBar1Change();
        break;
    case TInput::Reverse:
        CBReverseClick();
        break;
    case TInput::Use1:
        Relais1Click();
        break;
    case TInput::Use2:
        Relais2Click();
        break;
    case TInput::Use3:
        Relais3Click();
        break;
    case TInput::Line1:
    case TInput::Line2:
    case TInput::Line3:
        COMPin1Change();
        break;
    case TInput::Load1:
    case TInput::Load2:
        Last1Change();
        break;
    case TInput::Reserve1:
    case TInput::Reserve2:
        Res1Change();
        break;
    case TInput::Combined:
        Relais1u2Click();
        break;
    case TInput::Powerfox:
        RBPowerfoxClick();
        break;
    case TInput::Tasmota:
        RBTasmotaClick();
        break;
    case TInput::Name:
        ENameChange();
        break;
    case TInput::Password:
        EPasswortChange();
        break;
    case TInput::Port:
    case TInput::RunOn:
    case TInput::Interval:
    case TInput::Broker:
    case TInput::BrokerPort:
    case TInput::Topic:
        break;
    }
}

void TController::FormCreate() {
    // Correction starts true; the other flags start false and the counted loads start at 0.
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
    // The order is: lines off, then devices off with up to 2000 ms each to confirm, then
    // indicators and loads counted off, then the port toggled closed only if it is open, and last
    // the window closed.
    RunEach({[this] { AllLinesOff(); }, [this] { DevicesOff(kDeviceEndMs); },
             [this] { RelaysShownOffAtEnd(); },
             [this] {
                 if (FPortOpen) StartCOMPortClick();
             },
             [this] { FView->Close(); }});
}

void TController::ProcessMessages() {
    // A processEvents service given in the services runs instead of the core application's event
    // processing.
    if (FServices.processEvents)
        FServices.processEvents();
    else
        QCoreApplication::processEvents();
}
