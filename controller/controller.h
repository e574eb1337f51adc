// TController: the data model, the settings and the state as values, and every rule of the
// program (run cycle, evaluation and switching, serial lines, start checks, manual switching
// and the relay test, both readings, appliance protection). Qt Core only: a window binds to it
// through its presenter and the small view interface; a headless face through its commands.
// Method definitions are split over controller_*.cpp by concern; the class stays one class.
#pragma once

#include "control_state.h"
#include "drawing.h"
#include "mqtt_client.h"
#include "mqtt_types.h"
#include "relay_device.h"
#include "relay_meter.h"
#include "schedule.h"
#include "services.h"
#include "settings.h"
#include "state.h"
#include "texts.h"
#include "timer.h"
#include "view.h"

#include <QDateTime>
#include <QObject>
#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class TTasmotaOutputs;

class TController : public QObject {
    Q_OBJECT
  public:
    explicit TController(TFormServices services = {}, QObject* parent = nullptr);
    ~TController() override;

    // The face; until one is set, a face that shows nothing answers.
    void SetView(IControllerView* view);
    IControllerView& View() const { return *FView; }
    // What draws the state as it changes; null: nothing is drawn (the headless face).
    void SetDrawing(TDrawing* drawing);
    TDrawing* Drawing() const { return FDraw == &FNoDrawing ? nullptr : FDraw; }

    // --- the state as values ---
    TControllerState State() const;
    const TStatus& Status() const { return FStatus; }
    TColor StatusColour() const { return FStatusColour; }
    // The net surplus from the last reading, the gross surplus, the net surplus as corrected
    // after the last switch (the net surplus until one); none: no value ("-").
    std::optional<qint64> Net() const { return FNet; }
    std::optional<qint64> Gross() const { return FGross; }
    std::optional<qint64> CorrectedNet() const { return FShownNet; }
    // Relay 3's run-on counts down, and the seconds it has left.
    bool RunOnCounting() const { return FRunOnShown; }
    int RunOnLeft() const { return FRunOnLeft; }
    // Seconds to the next reading, and whether they are shown.
    int Countdown() const { return FCountdown; }
    bool CountdownShown() const { return FCountdownShown; }
    // The combined relay's figures: sums of relays 1 and 2 (0 for an empty field).
    qint64 CombinedLoad() const { return FCombined.load; }
    qint64 CombinedReserve() const { return FCombined.reserve; }
    // The relay (0..2) may be switched by hand now.
    bool ManualAllowed(int relay) const { return FManual[std::size_t(relay)]; }
    // Why the relay (0..2) switches to on now, as a value.
    TReason ReasonNow(int relay, bool on) const;
    // What holds the relay (0..2) back now.
    THoldState Hold(int relay) const { return {FGuard[relay].hold, FGuard[relay].holdUntil}; }
    // The fault of the relay's (0..2) device that keeps it from use; None while usable.
    TDeviceFault OutputFault(int relay) const;
    int OutputSwitch(int relay) const { return DeviceSwitch(relay); }

    // --- data model (all zero, false or empty at creation) ---
    QString Daten;
    std::int32_t R3OffZaehler = 0;
    std::int32_t Zaehler = 0;
    int ComHandle = -1;
    std::int32_t K1Last = 0;
    std::int32_t K2Last = 0;
    bool LoginMod = false;
    bool R3Counter = false;
    bool Abbruch = false;
    bool Correction = false;
    bool DataIO = false;
    bool AutoRun = false;
    TMQTTQOSType aQos = qtAT_MOST_ONCE;

    // Appliance protection in seconds, as the settings file holds them ([Protect]); kept as
    // read so that a value the program cannot use is written back unchanged. Empty or 0: off.
    QString OnDelay1, MinOn1, MinOff1;
    QString OnDelay2, MinOn2, MinOff2;
    QString OnDelay3, MinOn3, MinOff3;
    QString MaxReadingAge;

    // Time rules ([Schedule]), kept as read: each relay's hours and days, the daily minimum
    // run of relays 1 and 2 in minutes and its deadline (empty: 20:00). Empty: the rule is off.
    QString Hours1, Hours2, Hours3;
    QString Days1, Days2, Days3;
    QString DailyMinutes1, DailyMinutes2;
    QString Deadline1, Deadline2;

    // --- optional outputs, kept in the settings file and shown by no control ---
    bool PublishEnabled = false;
    QString PublishBroker;
    int PublishPort = 1883;
    QString PublishTopic;
    bool PublishDiscovery = true;
    int PublishInterval = 60;
    QString PublishId; // the installation's id, made at the first start that publishes
    QString PublishDiscoveryPrefix = QStringLiteral("homeassistant");
    // The id the discovery configs on the broker were last published under; written by the
    // program, so that configs no longer wanted can be cleared.
    QString PublishedId;
    bool PublishControl = false; // Home Assistant may steer ([Publish] Control=1)
    // [Web]: the page's port (0: no page), the address it listens on, and TLS's PEM files.
    int WebPort = 0;
    QString WebListen = QStringLiteral("127.0.0.1");
    QString WebCertificate, WebPrivateKey;
    // When set, the start checks hand their messages here instead of a message box: the
    // command came from afar and nobody may be at the window.
    std::function<void(const QString&, const TWording&)> CheckReport;
    bool LogFile = false;
    // [Tasmota]: the key of the reading (empty: power_curr) and whether the payload is read
    // as JSON instead of cut after the key.
    QString TasmotaKey = QStringLiteral("power_curr");
    bool TasmotaJson = false;
    // [Outputs]: what carries each relay: "line" (also when empty), "tasmota" or "shelly";
    // the device's MQTT topic, or its host (with ":port") and switch number; the Tasmota
    // devices' broker (empty: the reading's broker and port).
    QString OutputRelay1 = QStringLiteral("line"), OutputRelay2 = QStringLiteral("line"),
            OutputRelay3 = QStringLiteral("line");
    QString OutputTopic1, OutputTopic2, OutputTopic3;
    QString OutputHost1, OutputHost2, OutputHost3;
    int OutputSwitch1 = 0, OutputSwitch2 = 0, OutputSwitch3 = 0;
    // A Tasmota plug's full topic and its state texts (StateText1, StateText2; empty: OFF, ON).
    QString OutputFullTopic1 = QStringLiteral("%prefix%/%topic%/"),
            OutputFullTopic2 = QStringLiteral("%prefix%/%topic%/"),
            OutputFullTopic3 = QStringLiteral("%prefix%/%topic%/");
    QString OutputOff1, OutputOff2, OutputOff3;
    QString OutputOn1, OutputOn2, OutputOn3;
    QString OutputBroker;
    QString OutputPort;

    // --- what the relays show: on or off ---
    TRelayIndicator* K1s = nullptr;
    TRelayIndicator* K2s = nullptr;
    TRelayIndicator* K3s = nullptr;

    // --- what the user sets on the settings pages and below the tabs ---
    const TSettings& Settings() const { return FSettings; }
    // An input set as its control would be: the value, its drawing, then its rule when the
    // control runs one (a check box on a change, a radio button when it becomes checked, a
    // text or the slider when it differs; a text is cut to its length, the slider kept in
    // its range). With now false the rule waits for RunPendingRule: a face that draws the
    // change runs it when its control has taken the value, before others hear of it.
    void SetChecked(TInput input, bool checked, bool now = true);
    void SetText(TInput input, const QString& text, bool now = true);
    void SetSlider(int value, bool now = true);
    void RunPendingRule(TInput input);
    // A choice from code: runs no rule; outside the list means none.
    void SetIndex(TInput input, int index);
    // The user's choice: the index, then the rule.
    void Choose(TInput input, int index);

    // --- components ---
    TTimer* LookUp = nullptr;
    TTimer* TR3Off = nullptr;
    // Runs DeviceWatchTimer while relays are on devices.
    TTimer* DeviceWatch = nullptr;
    // The Tasmota reading's MQTT client, made by the services' factory; off until a run with
    // Tasmota as the source starts it.
    std::unique_ptr<TMQTTClient> TTClient;

    // A reading cycle is under way: its intermediate states are not for publishing.
    bool InCycle() const { return FInCycle; }
    // Automatic operation runs (Start was clicked, Stop not yet).
    bool Running() const { return FRunning; }
    // The program's end has begun (Close, the service's stop): nothing may switch on any more,
    // also not from a command handled while the end waits.
    bool Ending() const { return FEndBegun; }
    void BeginEnd() { FEndBegun = true; }
    // The surpluses shown were made by the simulation's slider, not by a reading.
    bool SimulatedShown() const { return FSimulatedShown || FSettings.Simulation(); }
    // The port is open.
    bool PortOpen() const { return FPortOpen; }

    // --- the state's setters that a face or a test may call ---
    void ShowStatus(const TStatus& s);
    // The net surplus as a reading gave it (none: no value).
    void ShowNet(std::optional<qint64> n);
    // Relay 3's run-on counts down.
    void ShowRunOn(bool shown);

    // A start from afar was refused: the status line says why (wording: the same message as a
    // value, for a face in another language).
    void ReportRefusedStart(const QString& message, const TWording& wording = {}) {
        TStatus s = TStatus::Text(TStatus::Message, message);
        s.wording = wording;
        ShowStatus(s);
    }

    // --- commands: what a face or a remote control asks, answered with why not ---
    struct TCommandResult {
        enum TRefusal {
            Done,
            Ending,        // the program's end has begun
            NotInUse,      // the relay (or the setting's relay) is not in use
            Running,       // switched by hand only while automatic operation is stopped
            Simulating,    // not switched by hand during a simulation
            FollowsRelay,  // relay 3 follows relay 1 or 2 while one of them is on
            RunOnCounting, // relay 3 follows relay 1 or 2 until its run-on is over
            ChecksFailed,  // the start checks failed; detail: their first message
            LoadFault,     // the load would fail the start checks; detail: the message
            NotAChoice,    // the value is none of the setting's choices
        } refusal = Done;
        QString detail;
        // detail as a value, for a face that speaks another language
        TWording wording;
        explicit operator bool() const { return refusal == Done; }
        // Why a relay was not switched by hand, for the log: "is not in use".
        QString SwitchRefusal() const;
    };
    // Starts automatic operation through the start checks; their messages go to faults
    // instead of a box when given.
    TCommandResult Start(QStringList* faults = nullptr, QList<TWording>* wordings = nullptr);
    TCommandResult Stop();
    // Relay 0..2 to on or off by hand, as its button would.
    TCommandResult SwitchByHand(int relay, bool on);
    // Load (relay 0 or 1) as text, reserve (0 or 1) and relay 3's run-on as one of their
    // choices.
    TCommandResult SetLoad(int relay, const QString& text);
    TCommandResult SetReserve(int relay, const QString& choice);
    TCommandResult SetRunOn(const QString& choice);
    // Relay 0..2 in use or not, as its check box.
    TCommandResult UseRelay(int relay, bool use);
    // The choice's item given as text, as the user's choice; refused when it is none.
    TCommandResult ChooseText(TInput input, const QString& choice);

    // --- start and close ---
    void FormCreate();
    void CloseBtnClick();

    // --- run cycle and simulation (controller_cycle.cpp) ---
    void PauseBtnClick();
    void LookUpTimer();
    void CBSimClick();
    void TrackBar1Change();

    // --- evaluation and relay switching (controller_switching.cpp) ---
    void DoNWattClick();
    void DoBWattClick();
    void DoSwitchClick();
    void Relais1u2Click();
    void R1On();
    void R1Off();
    void R2On();
    void R2Off();
    void R3On();
    // False when its line refused to go off: relay 3 then keeps counting as on.
    bool R3Off();

    // --- serial port and outputs (controller_serial.cpp) ---
    void StartCOMPortClick();
    void Switch(std::int32_t Pin, std::int32_t OnOff);
    void TR3OffTimer();
    void CBReverseClick();
    // Clicks StartCOMPort from code when the port is closed.
    void OpenPortIfClosed();
    // All three lines to their off level.
    void AllLinesOff();

    // --- relays on devices (controller_outputs.cpp) ---
    // Makes the devices [Outputs] names and switches them off; once, after the settings load.
    void SetUpOutputs();
    // The relay (0..2) is carried by a device, or was meant to be and its entry was refused.
    bool OnDevice(int relay) const { return FRelays[relay].onDevice; }
    // The relay's (0..2) device cannot be used now: unreachable, login refused, no such switch
    // or no device.
    bool DeviceUnusable(int relay) const { return FRelays[relay].Out(); }
    // Where the refused login of the relay's device came from (the variables, joined by
    // " and "); empty unless the login was refused.
    QString OutputLoginSource(int relay) const;
    // Some relay in use switches a line, or no relay is on a device: the port is wanted.
    bool NeedsPort() const;
    // Every device off; waits up to ms for each to say so (the program ends).
    void DevicesOff(int ms);
    // While automatic operation is stopped, every few seconds: a device that has not
    // confirmed what it was last switched to gets it again (an "off" that a device missed
    // while it was away would keep its load on for good).
    void DeviceWatchTimer();

    // --- start checks (controller_checks.cpp) ---
    void DoCheckClick();
    // What the start checks find wrong with these two loads, in their order, with the fields
    // they mark. A command from afar is refused with the first.
    struct TLoadFault {
        TWording wording;
        QString message;
        bool mark1 = false, mark2 = false;
    };
    static std::vector<TLoadFault> LoadFaults(const QString& t1, const QString& t2);

    // --- manual switching and relay test (controller_manual.cpp) ---
    void K1BtnClick();
    void K2BtnClick();
    void K3BtnClick();
    void Test1BtnMouseDown() { TestRelayLine(kRelay1, true); }
    void Test1BtnMouseUp() { TestRelayLine(kRelay1, false); }
    void Test2BtnMouseDown() { TestRelayLine(kRelay2, true); }
    void Test2BtnMouseUp() { TestRelayLine(kRelay2, false); }
    void Test3BtnMouseDown() { TestRelayLine(kRelay3, true); }
    void Test3BtnMouseUp() { TestRelayLine(kRelay3, false); }
    // Relay test press or release of relay 0..2; true when it asked for a line with a
    // message box (the box then took the mouse release).
    bool TestRelayLine(int relay, bool down);

    // --- meter readings (controller_readings.cpp) ---
    void GetDataClick();
    void TTClientOnline(TMQTTClient* Sender);
    void TTClientMsg(TMQTTClient* Sender, const std::string& aTopic, const std::string& aMessage,
                     TMQTTQOSType aQos, bool aRetained);
    void TTClientFailure(TMQTTClient* Sender, std::int32_t aReason, bool& CloseClient);
    void TTClientOffline(TMQTTClient* Sender, bool graceful);

    // The protection times from their fields; bad values are logged and read as 0 or a day.
    void ReadProtectSettings();

    // --- time rules (controller_schedule.cpp) ---
    // The time rules from their fields; a value the program cannot use is logged in one line
    // and its rule is off.
    void ReadScheduleSettings();
    // Some relay has a time rule.
    bool HasTimeRules() const;
    const TSchedule& Schedule(int relay) const { return FSchedule[std::size_t(relay)]; }
    // The wall clock in the time zone the rules read it in.
    QDateTime WallNow() const;
    const QTimeZone& Zone() const { return FZone; }
    // What the relays ran, counted up to now.
    const TRelayMeter& Meter();
    void CountMeter();
    // The relay's (0..2) time rules now: whether they let it run, its minimum's progress.
    TRelayTime TimeNow(int relay) const;
    // The relay's (0..2) time rules are suspended until local midnight.
    bool TimeRulesSuspended(int relay) const;
    TCommandResult SuspendTimeRules(int relay, bool suspended);
    // What today counted, to keep across a restart, and taking it back.
    TDayRecord DayRecord() const;
    void RestoreDay(const TDayRecord& record);

    // --- settings pages (controller_pages.cpp) ---
    void RBPowerfoxClick();
    void RBTasmotaClick();
    void Relais1Click();
    void Relais2Click();
    void Relais3Click();
    void Res1Change();
    void COMPin1Change();
    void Last1Change();
    void ENameChange();
    void EPasswortChange();
    // Marks a login field whose text the credential file cannot hold, naming the characters.
    void MarkUncarriable(TInput field);

    void ProcessMessages(); // let pending window events run

    const TFormServices& Services() const { return FServices; }

    // --- what the host's log and reasons read ---
    // Relay changes now happen because automatic operation is being stopped.
    bool Stopping() const { return FStopping; }
    // Why every relay counts as off right now without a decision: the port opened or closed,
    // or the lines were inverted. TReset::None outside that moment.
    enum class TReset { None, PortOpened, PortClosed, Inverted, Closing, SimulationEnded };
    TReset Resetting() const { return FResetting; }
    // Arrival of the last reading that set Daten.
    QDateTime ReadingTime() const { return FReadingTime; }
    // Why the last powerfox request failed and when; Kind None after a success.
    const THttpFailure& PowerfoxFailure() const { return FPowerfoxFailure; }
    QDateTime PowerfoxFailureTime() const { return FPowerfoxFailureTime; }
    // Milliseconds of the monotonic clock the protection counts with.
    qint64 NowMs() const;
    // The key a Tasmota message is read by.
    QString ReadingKey() const;
    // Arrival of the last Tasmota message when it lacked the key and no message with the key
    // came after it; invalid otherwise.
    QDateTime KeyMissingAt() const { return FKeyMissingAt; }
    // With KeyMissingAt(): the key of that message that differs from ReadingKey() only in
    // case, else empty.
    const QString& KeyCaseVariant() const { return FKeyCaseVariant; }

  signals:
    // The status line's value was set (also to what it was).
    void StatusSet();
    // The net or the gross surplus was set (also to what it was).
    void SurplusSet();
    // The evaluation took its gross surplus: what the switching compares from now on.
    void Evaluated();
    // A relay (0..2) switched, and why.
    void RelaySwitched(int relay, bool on, const TReason& reason);
    // The loads counted as running (K1Last, K2Last) were set.
    void Counted();
    // An input was set (also to what it was), before its rule runs.
    void InputSet(TInput input);
    // Some value of the state changed; Settled follows once a cycle is over.
    void StateChanged();
    // A reading cycle ended: the state holds until the next change.
    void Settled();
    void RunningChanged(bool running);
    void PortChanged(bool open);
    // An attempt to open the port ended; on failure reason is the system's (empty when none
    // is known).
    void PortOpenTried(const QString& port, bool opened, const QString& reason);
    // Automatic operation started, did not start (the checks failed), is stopping.
    void Started();
    void NotStarted();
    void Stopped();
    // A reading cycle begins.
    void CycleBegins();
    // A protection time now holds the relay back; line says how, for the log.
    void Held(int relay, const QString& line);
    // What holds the relay back was set anew or counts down: its tooltip follows.
    void HoldSet(int relay);
    // A Tasmota reading older than the limit counts as failed.
    void ReadingTooOld(const QString& line);
    // A note for the log.
    void Note(const QString& line);
    // KeyMissingAt() changed.
    void KeyMissingChanged();
    // What the relay's device said changed its fault or what the relay counts.
    void OutputChanged(int relay);
    // A relay's (0..2) time rules were suspended or resumed.
    void TimeRulesChanged(int relay);

  public:
    // The evaluation the surplus rule compares, taken with the gross surplus.
    struct TEvaluation {
        QString reading;
        std::optional<qint64> net, gross;
        bool haveData = false;
        qint64 compared = 0;
    };
    const TEvaluation& Evaluation() const { return FEvaluation; }

  private:
    void CreateStates();
    TSettings FSettings;
    // Sets the input's number, draws it, and runs its rule when asked to.
    void SetInput(TInput input, int number, const QString& text, bool rule, bool now);
    std::array<bool, kInputCount> FRulePending{};
    void RunInputRule(TInput input);
    // --- the state's setters: the value, then the drawing, then who listens ---
    void ShowStatusColour(TColor c);
    void ShowRunOnLeft(int left);
    void ShowCountdown(int seconds);
    void ShowCountdownVisible(bool shown);
    void SetManual(int relay, bool allowed);
    TDrawing FNoDrawing;
    TDrawing* FDraw = &FNoDrawing;
    TStatus FStatus = TStatus::Of(TStatus::Waiting);
    TColor FStatusColour = TColor::Silver;
    std::optional<qint64> FNet, FGross, FShownNet;
    bool FRunOnShown = false;
    int FRunOnLeft = 0;
    int FCountdown = 0;
    bool FCountdownShown = false;
    struct {
        qint64 load = 0, reserve = 0;
    } FCombined;
    std::array<bool, 3> FManual{true, true, true};
    TEvaluation FEvaluation;
    bool FInCycle = false;
    std::array<TReason, 3> FLastReason;
    void ConnectHandlers();
    // Step 4 of Start with Tasmota as the source: host, port and activation of the MQTT
    // client.
    void StartMqttClient();
    // TTClient with its settings and handlers.
    std::unique_ptr<TMQTTClient> CreateTTClient();
    void SetRunning(bool running);
    void SetPortOpen(bool open);
    // Net-surplus correction after relay 1 or 2 really switched: shows n, or "-" after a
    // switch-off outside automatic operation.
    void ShowCorrectedNWatt(qint64 n, bool switchedOff);

    // One relay as the switching sees it: its state, its load record and the line it drives
    // while on. Relay 3 has no load, reserve or record.
    struct TRelay {
        TRelayIndicator* indicator = nullptr;
        int index = 0; // 0..2: which relay's inputs
        std::int32_t* last = nullptr;
        int driven = -1; // line index driven on, -1 while off
        // On a device instead of a line: the device (null when its entry was refused), what
        // it last said, whether its relay test is held, whether the log heard it is out.
        bool onDevice = false;
        TRelayDevice* device = nullptr;
        QString deviceKey{};   // kind, address and switch: one relay per output of a device
        QString loginSource{}; // the variables the refused login came from
        enum class TAnswer {
            Pending,
            On,
            Off,
            Unreachable,
            Login,
            NoSwitch
        } answer = TAnswer::Pending;
        bool testHeld = false;
        bool outNoted = false;
        bool sent = false; // switched since the last CheckDevices
        // A device that keeps its own state is corrected once per cycle; switching on is given
        // up after kMaxUndone corrections in a row that it undid, and while its own protection
        // (errors) stands.
        bool correcting = false; // a correction went out and the device has not answered it
        int undone = 0;
        bool gaveUp = false;
        bool mismatchNoted = false;
        QStringList errors{};
        // The device cannot be used: unreachable, login refused, no such switch, or no device.
        bool Out() const {
            return onDevice && (!device || answer == TAnswer::Unreachable ||
                                answer == TAnswer::Login || answer == TAnswer::NoSwitch);
        }
        // The relay is off because the device switches itself: it undid the corrections, or
        // its own protection stands.
        bool SelfSwitching() const { return onDevice && (gaveUp || !errors.isEmpty()); }
        // What was switched on counts as running: a line, or a device that did not say
        // otherwise.
        bool Counts() const { return !onDevice || (!Out() && answer != TAnswer::Off); }
    };
    enum { kRelay1 = 0, kRelay2 = 1, kRelay3 = 2 };
    static constexpr int kDeviceDriven = 3; // TRelay::driven of a device switched on
    std::array<TRelay, 3> FRelays;
    void DescribeRelays();
    // Relay 1 or 2 on or off, with relay 3 following, the load record and the correction.
    void SwitchRelay(int relay, bool on);
    // Drives the relay's chosen line and remembers it; false when the system refused the line
    // (the relay then keeps what it was).
    bool DriveRelayLine(TRelay& r, bool on);
    // The indicator and the line or device together, in the order each needs.
    bool SetRelay(TRelay& r, bool on);
    // The last Switch reached its line, or had nothing to drive.
    bool FLineDriven = true;
    std::array<bool, 3> FLineNoted{}; // a refused line was logged
    // A manual click on K1Btn or K2Btn: toggles without correcting the net surplus.
    void SwitchRelayByHand(int relay);
    // A relay taken out of use while on goes off at once (unchecking its box).
    void RelayOutOfUse(int relay);
    // A relay that is on and got another line: the old line off, the new one on.
    void FollowLineChoices();
    // Everything the switching counts as on goes to off without touching a line: used after
    // every line was driven off (port opened, inversion changed), so that indicators, loads
    // and lines agree and the next decision switches on again what the surplus allows.
    void RelaysCountAsOff(TReset why);
    // True when switching the relay on drives something: a device, or a line with the port
    // open and a line chosen.
    bool LineDrivable(const TRelay& r) const;
    // A relay on a line asks for one when none is chosen.
    void AskForLine(const TRelay& r);

    // --- relays on devices (controller_outputs.cpp) ---
    // The topic or host [Outputs] gives the relay; why stays empty when it can be used.
    QString OutputAddress(int relay, const QString& kind, QString& why) const;
    // The device at the address; the Tasmota client is made with the first plug.
    TRelayDevice* MakeDevice(int relay, const QString& kind, const QString& address);
    void SendToDevice(TRelay& r, bool on);
    void DeviceReported(int relay, bool on);
    void DeviceFailed(int relay, TRelayDevice::TFailure why, const QString& detail);
    void DeviceErrorsReported(int relay, const QStringList& errors);
    int DeviceSwitch(int relay) const;
    // The load relay 1 or 2 counts with, after its device said something.
    void Recount(int relay);
    // At the end of each cycle: a device that is out gets the wanted state again, the others
    // that were not switched now are asked for theirs (a Shelly tells a switch by hand only
    // when asked; asking one just switched could bring an answer from before the switch).
    void CheckDevices(bool ask = true);
    // The device keeps its own state: the relay counts as what it says (off).
    void GiveUp(int relay, const QString& why);
    // A new wish of the rules or a click: the device is tried again.
    static void WishChanged(TRelay& r) {
        r.gaveUp = false;
        r.undone = 0;
    }
    // Relay 1 or 2 or 3 to a state without a command to its device (it is there already).
    void FollowDevice(int relay, bool on);
    // The relay whose device is followed, not commanded (-1: none).
    int FFollowed = -1;
    static constexpr int kMaxUndone = 3;
    // The status line names a device that is out while automatic operation runs.
    void ShowOutputStatus();
    std::optional<std::pair<TStatus, TColor>> FStatusBeforeOut;
    bool FEnding = false;                             // the devices go off because the program ends
    std::unique_ptr<TTasmotaOutputs> FTasmotaOutputs; // the Tasmota devices' client, when any
    std::array<std::unique_ptr<TRelayDevice>, 3> FOwnDevices;
    // Relays 1 and 2 off, as for a failed reading; every step runs also when a correction
    // fails, the first failure is raised afterwards.
    void RelaysOffForFailedReading();
    // An evaluation step that fails to convert a text counts as a failed reading: relays 1
    // and 2 go off, then the failure goes on to the general error report.
    void FailSafe(const std::function<void()>& step);
    // Runs every step even when one fails; the first failure is raised afterwards.
    static void RunEach(std::initializer_list<std::function<void()>> steps);

    // Seconds between readings: the CBSec choice for powerfox (30 when none is chosen),
    // 10 for Tasmota.
    int ReadingPeriod() const;

    // --- appliance protection (controller_protect.cpp) ---
    struct TProtectLimits {
        std::array<int, 3> onDelay{}, minOn{}, minOff{};
        int maxReadingAge = 0;
    };
    std::array<TGuard, 3> FGuard;
    TProtectTimes Times(int relay) const;

    // --- time rules (controller_schedule.cpp) ---
    std::array<TSchedule, 3> FSchedule;
    std::array<QDate, 3> FSuspendedOn; // the local day a suspension lasts until its end
    QTimeZone FZone;
    TRelayMeter FMeter;
    // The time rule that makes the switch under way: its reason.
    std::array<TTimeRule, 3> FTimeReason;
    std::array<TTimeRule, 3> FTimeShown; // what the rules did at the last look
    // Relay 3 stayed off with relay 1 or 2 because of its hours or days.
    bool FRelay3HeldByTime = false;
    // The time rules as the decision takes them; relays without rules are allowed, never due.
    TRelayTime TimeRules(int relay);
    // Relay 3 under its own hours and days: off when they end, along when they begin.
    void Relay3ByTime();
    bool Relay3Allowed();
    // The relay's hold changed from before: the log hears of a new one, the tooltip follows.
    void HoldNoted(int relay, THold before);
    // The evaluation as the gross surplus was taken.
    void TakeEvaluation();
    // The net surplus shown, 0 for none; a conversion failure beyond 32 bits.
    qint64 NetAsNumber() const;
    TProtectLimits FProtect;
    std::optional<qint64> FReadingAt; // arrival of the last Tasmota message
    // The status line before it said the reading is too old.
    std::optional<std::pair<TStatus, TColor>> FStatusBeforeStale;
    // Records when each relay really switched.
    void WatchSwitchTimes();
    // The state the decision may switch the relay to now: what it wants, unless a delay or
    // a minimum time holds it back.
    bool Guarded(int relay, bool want);
    void SetHold(int relay, THold hold, qint64 until);
    // Forgets a pending switch-on and any hold: the decision was overruled.
    void ClearGuard(int relay);
    // Relay 3 follows a relay going on now, or later when its own times allow it.
    bool Relay3MayFollow();
    void FollowHeldRelay3();
    // A Tasmota reading older than the limit counts as failed.
    void FailStaleReading();
    // A Tasmota reading from before the last switch of relay 1 or 2 does not contain that
    // switch: the decision waits for a newer one instead of stacking loads on it.
    bool ReadingPredatesSwitch();
    bool FReadingAfterSwitch = false;
    bool FPredatesNoted = false;
    bool FReadingRetained = false; // the reading came with the retain flag
    bool FRetainedNoted = false;   // said once per program run

    // A Tasmota message without the key (missing) or one that gave a reading or another
    // failure: the hint follows, the log hears of it once per run.
    void KeyMissingSeen(bool missing, const QString& caseVariant);
    QDateTime FKeyMissingAt;
    QString FKeyCaseVariant;
    bool FKeyMissingLogged = false;
    QString FKeyCaseVariantLogged;

    // The last reading's arrival time; the readings set it.
    void ReadingArrived() { FReadingTime = QDateTime::currentDateTime(); }

    TFormServices FServices;
    std::unique_ptr<IControllerView> FNoView;
    IControllerView* FView = nullptr;
    bool FRunning = false;
    bool FPortOpen = false;
    bool FStopping = false;
    bool FEndBegun = false;
    // Every relay shown and counted off: the program ends with every output off.
    void RelaysShownOffAtEnd();
    // Relay 3's run-on stops where it is: no countdown, nothing armed.
    void EndRunOn();
    // Every output off at once, lines and devices, with the indicators and loads, without a
    // correction or a run-on: a simulation ended.
    void AllOutputsOff(TReset why);
    bool FSimulating = false;     // a simulation passed its checks and has not ended
    bool FSimulatedShown = false; // the surpluses on screen came from the slider
    TReset FResetting = TReset::None;
    // Bumped by Stop and by leaving simulation. A cycle or evaluation that lets events run
    // compares it afterwards and ends when it changed, so a Stop is never undone.
    unsigned FRunEpoch = 0;
    QDateTime FReadingTime;
    THttpFailure FPowerfoxFailure;
    QDateTime FPowerfoxFailureTime;
    void PowerfoxFailed(const THttpFailure& failure);
};
