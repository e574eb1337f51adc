// TForm1: the one window of the program and the home of all controller logic.
// Method definitions are split over form1_*.cpp by concern; the class stays one class.
#pragma once

#include "mqtt_client.h"
#include "mqtt_types.h"
#include "services.h"
#include "widgets.h"

#include <QCheckBox>
#include <QDateTime>
#include <QFrame>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTabWidget>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>

class TFormLog;
class TStatePublisher;

class TForm1 : public QWidget {
    Q_OBJECT
    friend class TStatePublisher; // reads what the window shows
  public:
    explicit TForm1(TFormServices services = {}, QWidget* parent = nullptr);
    ~TForm1() override;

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

    // --- controls below the tabs ---
    QPushButton* PauseBtn = nullptr;
    QPushButton* CloseBtn = nullptr;
    QCheckBox* CBSim = nullptr;
    QTabWidget* PageControl1 = nullptr;
    QWidget* TabSheet1 = nullptr;
    QWidget* TabSheet2 = nullptr;
    QWidget* TabSheet3 = nullptr;
    QWidget* TabSheet4 = nullptr;

    // --- overview ---
    TLabel* Label6 = nullptr;
    TLabel* LStatus = nullptr;
    TLabel* Label1 = nullptr;
    TLabel* BWatt = nullptr;
    TLabel* LBW = nullptr;
    TLabel* Label27 = nullptr;
    TLabel* NWatt = nullptr;
    TLabel* LNW = nullptr;
    TLabel* L1 = nullptr;
    TLabel* LSec = nullptr;
    TLabel* L2 = nullptr;
    QPushButton* K1Btn = nullptr;
    QPushButton* K2Btn = nullptr;
    QPushButton* K3Btn = nullptr;
    TShape* K1s = nullptr;
    TShape* K2s = nullptr;
    TShape* K3s = nullptr;
    TLabel* R3OffCount = nullptr;
    TLabel* Label22 = nullptr;
    QSlider* TrackBar1 = nullptr;

    // --- settings ---
    TLabel* Label2 = nullptr;
    TComboBox* CBCOMPort = nullptr;
    QPushButton* StartCOMPort = nullptr;
    QCheckBox* CBReverse = nullptr;
    QGroupBox* GroupBox2 = nullptr;
    QCheckBox* Relais1 = nullptr;
    TLabel* LCOMPin1 = nullptr;
    TLabel* Label9 = nullptr;
    TLabel* Label10 = nullptr;
    TLabel* Label11 = nullptr;
    TComboBox* COMPin1 = nullptr;
    TEdit* Last1 = nullptr;
    TComboBox* Res1 = nullptr;
    QPushButton* Test1Btn = nullptr;
    QGroupBox* GroupBox3 = nullptr;
    QCheckBox* Relais2 = nullptr;
    TLabel* LCOMPin2 = nullptr;
    TLabel* Label13 = nullptr;
    TLabel* Label14 = nullptr;
    TLabel* Label15 = nullptr;
    TComboBox* COMPin2 = nullptr;
    TEdit* Last2 = nullptr;
    TComboBox* Res2 = nullptr;
    QPushButton* Test2Btn = nullptr;
    QGroupBox* GroupBox4 = nullptr;
    QCheckBox* Relais1u2 = nullptr;
    TLabel* Label23 = nullptr;
    TLabel* Label24 = nullptr;
    TLabel* Last1u2 = nullptr;
    TLabel* Res1u2 = nullptr;
    QGroupBox* GroupBox5 = nullptr;
    QCheckBox* Relais3 = nullptr;
    TLabel* LCOMPin3 = nullptr;
    TLabel* Label19 = nullptr;
    TLabel* Label20 = nullptr;
    TLabel* Label21 = nullptr;
    TComboBox* COMPin3 = nullptr;
    TComboBox* Nachlauf = nullptr;
    QPushButton* Test3Btn = nullptr;

    // --- data source ---
    QGroupBox* GroupBox1 = nullptr;
    QRadioButton* RBPowerfox = nullptr;
    TLabel* LName = nullptr;
    TLabel* LPasswort = nullptr;
    TLabel* LSec1 = nullptr;
    TLabel* LSec2 = nullptr;
    TEdit* EName = nullptr;
    TEdit* EPasswort = nullptr;
    TComboBox* CBSec = nullptr;
    QGroupBox* GroupBox6 = nullptr;
    QRadioButton* RBTasmota = nullptr;
    TLabel* LBroker = nullptr;
    TLabel* LTopic = nullptr;
    TLabel* LPort = nullptr;
    TLabel* Label3 = nullptr;
    TEdit* EBroker = nullptr;
    TEdit* EPort = nullptr;
    TEdit* ETopic = nullptr;

    // --- about ---
    QFrame* Panel1 = nullptr;
    TLabel* LProductName = nullptr;
    TLabel* Label26 = nullptr;
    TLabel* LVersion = nullptr;
    TLabel* Date = nullptr;
    QLabel* Image1 = nullptr;
    TLabel* LCredit = nullptr;
    TLabel* Label25 = nullptr;
    TMemo* Memo1 = nullptr;

    // --- components ---
    TTimer* LookUp = nullptr;
    TTimer* TR3Off = nullptr;
    // The Tasmota reading's MQTT client, made by the services' factory; off until a run with
    // Tasmota as the source starts it.
    std::unique_ptr<TMQTTClient> TTClient;

    // --- optional outputs, kept in the settings file and shown by no control ---
    bool PublishEnabled = false;
    QString PublishBroker;
    int PublishPort = 1883;
    QString PublishTopic;
    bool PublishDiscovery = true;
    int PublishInterval = 60;
    QString PublishId; // the installation's id, made at the first start that publishes
    bool LogFile = false;

    // --- window operations the logic uses ---
    // Outer window height in pixels (title bar and border included), as last set.
    int Height() const { return FHeight; }
    void SetHeight(int outerHeight);
    QWidget* ActivePage() const { return PageControl1->currentWidget(); }
    void SetActivePage(QWidget* page); // runs no handler
    void ProcessMessages();            // let pending window events run

    // --- start, window (form1_window.cpp) ---
    void FormCreate();
    void FormShow();
    void FormClose();
    void CloseBtnClick();
    void PageControl1Change();
    void Label25Click();

    // --- run cycle and simulation (form1_cycle.cpp) ---
    void PauseBtnClick();
    void LookUpTimer();
    void CBSimClick();
    void TrackBar1Change();

    // --- evaluation and relay switching (form1_switching.cpp) ---
    void DoNWattClick();
    void DoBWattClick();
    void DoSwitchClick();
    void Relais1u2Click();
    void R1On();
    void R1Off();
    void R2On();
    void R2Off();
    void R3On();
    void R3Off();

    // --- serial port and outputs (form1_serial.cpp) ---
    void StartCOMPortClick();
    void Switch(std::int32_t Pin, std::int32_t OnOff);
    void TR3OffTimer();
    void CBReverseClick();

    // --- start checks (form1_checks.cpp) ---
    void DoCheckClick();

    // --- manual switching and relay test (form1_manual.cpp) ---
    void K1BtnClick();
    void K2BtnClick();
    void K3BtnClick();
    void Test1BtnMouseDown();
    void Test1BtnMouseUp();
    void Test2BtnMouseDown();
    void Test2BtnMouseUp();
    void Test3BtnMouseDown();
    void Test3BtnMouseUp();

    // --- meter readings (form1_readings.cpp) ---
    void GetDataClick();
    void TTClientOnline(TMQTTClient* Sender);
    void TTClientMsg(TMQTTClient* Sender, const std::string& aTopic, const std::string& aMessage,
                     TMQTTQOSType aQos, bool aRetained);
    void TTClientFailure(TMQTTClient* Sender, std::int32_t aReason, bool& CloseClient);

    // --- settings and credential files (form1_files.cpp) ---
    void LoadSettings();
    void SaveSettings();
    void LoadCredentials();
    void SaveCredentials();
    // The protection times from their fields; bad values are logged and read as 0 or a day.
    void ReadProtectSettings();

    // --- settings pages (form1_pages.cpp) ---
    void RBPowerfoxClick();
    void RBTasmotaClick();
    void Relais1Click();
    void Relais2Click();
    void Relais3Click();
    void Res1Change();
    void COMPin1Change();
    void Last1Change();
    void Last1KeyPress(QChar& Key);
    void EPortKeyPress(QChar& Key);
    void ENameChange();
    void EPasswortChange();

    const TFormServices& Services() const { return FServices; }
    // Reports events to the services' log and service manager (form_log.cpp).
    TFormLog& Log() const { return *FLog; }

  protected:
    void closeEvent(QCloseEvent* e) override;

  private:
    void CreateControls();
    void ConnectHandlers();
    // Client height from the outer height; the controls anchored to the bottom follow it.
    void ApplyHeight();
    // Step 4 of Start with Tasmota as the source: host, port and activation of the MQTT
    // client. Defined in form1_cycle.cpp; the MQTT reading fills in its body.
    void StartMqttClient();
    // TTClient with its settings and handlers (form1_readings.cpp).
    std::unique_ptr<TMQTTClient> CreateTTClient();
    // Places a unit label the given gap right of its value label, in its colour.
    static void PlaceUnit(TLabel* value, TLabel* unit, int gap);
    // Net-surplus correction after relay 1 or 2 really switched: shows n, or "-" after a
    // switch-off outside automatic operation.
    void ShowCorrectedNWatt(qint64 n, bool switchedOff);

    // One relay as the switching sees it: its controls, its load record and the line it
    // drives while on. Relay 3 has no load, reserve or record.
    struct TRelay {
        TShape* indicator = nullptr;
        TComboBox* line = nullptr;
        TEdit* load = nullptr;
        TComboBox* reserve = nullptr;
        std::int32_t* last = nullptr;
        QPushButton* test = nullptr;
        int driven = -1; // line index driven on, -1 while off
    };
    enum { kRelay1 = 0, kRelay2 = 1, kRelay3 = 2 };
    std::array<TRelay, 3> FRelays;
    void DescribeRelays();
    // Relay 1 or 2 on or off, with relay 3 following, the load record and the correction.
    void SwitchRelay(int relay, bool on);
    // Drives the relay's chosen line and remembers it.
    void DriveRelayLine(TRelay& r, bool on);
    // A manual click on K1Btn or K2Btn: toggles without correcting the net surplus.
    void SwitchRelayByHand(int relay);
    // A relay taken out of use while on goes off at once (unchecking its box).
    void RelayOutOfUse(int relay);
    // A relay that is on and got another line: the old line off, the new one on.
    void FollowLineChoices();
    // Everything the switching counts as on goes to off without touching a line: used after
    // every line was driven off (port opened, inversion changed), so that indicators, loads
    // and lines agree and the next decision switches on again what the surplus allows.
    void RelaysCountAsOff();
    // Relays 1 and 2 off, as for a failed reading; every step runs also when a correction
    // fails, the first failure is raised afterwards.
    void RelaysOffForFailedReading();
    // An evaluation step that fails to convert a text counts as a failed reading: relays 1
    // and 2 go off, then the failure goes on to the general error report.
    void FailSafe(const std::function<void()>& step);
    // Runs every step even when one fails; the first failure is raised afterwards.
    static void RunEach(std::initializer_list<std::function<void()>> steps);
    // Relay test press or release; a press whose line message took the mouse release leaves
    // the button drawn released.
    void TestRelayLine(int relay, bool down);

    // The port is open: StartCOMPort shows "Stopp".
    bool PortOpen() const;
    // Clicks StartCOMPort from code when the port is closed.
    void OpenPortIfClosed();
    // All three lines to their off level.
    void AllLinesOff();
    // Seconds between readings: the CBSec choice for powerfox (30 when none is chosen),
    // 10 for Tasmota.
    int ReadingPeriod() const;

    // --- appliance protection (form1_protect.cpp) ---
    enum class THold { None, OnDelay, MinOn, MinOff };
    struct TGuard {
        std::optional<qint64> wantOnSince;       // the decision has wanted the relay on since
        std::optional<qint64> onSince, offSince; // the relay's last real switch
        THold hold = THold::None;                // what holds the decision back now
        qint64 holdUntil = 0;
    };
    struct TProtectLimits {
        std::array<int, 3> onDelay{}, minOn{}, minOff{};
        int maxReadingAge = 0;
    };
    std::array<TGuard, 3> FGuard;
    TProtectLimits FProtect;
    std::optional<qint64> FReadingAt; // arrival of the last Tasmota message
    // The status line before it said the reading is too old.
    std::optional<std::pair<QString, QColor>> FStatusBeforeStale;
    qint64 NowMs() const;
    // Records when each relay really switched, from its indicator.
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
    // The run-on is over: relay 3 stays on while its minimum on-time lasts.
    bool HoldRelay3On();
    // A Tasmota reading older than the limit counts as failed.
    void FailStaleReading();
    // What holds the relay back, for its indicator's tooltip; empty when nothing does.
    QString HoldText(int relay) const;
    void ShowHold(int relay);
    // The tooltips of the relays held back, counting down between cycles.
    void ShowHolds();

    TFormServices FServices;
    int FHeight = 0;
    // The last settings save failed; the credential file is then left as it is.
    bool FSettingsSaveFailed = false;
    // The login fields as the load left them when the credential file could not be read in
    // full; empty when it was read or missing.
    std::optional<std::pair<QString, QString>> FLoginUnread;
    int FFrameHeight = -1;    // frame used for the last ApplyHeight, -1 before the first
    bool FPageByCode = false; // tab changes from code run no handler
    // Bumped by Stop and by leaving simulation. A cycle or evaluation that lets events run
    // compares it afterwards and ends when it changed, so a Stop is never undone.
    unsigned FRunEpoch = 0;
    TFormLog* FLog = nullptr; // a child of the window

    // --- reasons on screen (form1_reasons.cpp) ---
    // Since when and why each relay shows what it shows, for its indicator's tooltip.
    struct TRelayReason {
        QTime since;
        QString why;
    };
    std::array<TRelayReason, 3> FReasons;
    // The reading behind the surplus values on screen and when it arrived.
    QDateTime FReadingTime;
    QString FShownReading;
    QDateTime FShownReadingTime;
    bool FShownSimulated = false;
    void ConnectReasons();
    void RelayShown(int relay, bool on);
    // "Ein seit 14:02:11 – Brutto 1800 W ≥ Last + Reserve 1100 W"
    QString ReasonText(int relay) const;
    QString WhyRelay(int relay, bool on) const;
    // The one place that sets an indicator's tooltip.
    void ShowReason(int relay);
    void SurplusShown();
    // The reading a surplus value came from and its age, or that there is none.
    QString SurplusText() const;
    bool eventFilter(QObject* watched, QEvent* e) override;
    // [Publish] Enabled=1: the state publisher with its own MQTT client (state_publisher.cpp).
    void StartPublisher();
    TStatePublisher* FPublisher = nullptr; // a child of the window
    // The last reading's arrival time; the readings set it.
    void ReadingArrived() { FReadingTime = QDateTime::currentDateTime(); }

  protected:
    bool event(QEvent* e) override;
};
