// TForm1: the program's window. It owns the controls with their places, heights, tabs and
// tooltips, and a host whose controller holds the state and the rules: every control's change
// reaches the controller at once, and what the controller changes is drawn at once. The
// handlers keep their names as one-line calls into the controller.
#pragma once

#include "host.h"
#include "widgets.h"

#include <QCheckBox>
#include <QDateTime>
#include <QFrame>
#include <QGroupBox>
#include <QPointer>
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

class QTextBrowser;

class TForm1 : public QWidget, private IControllerView {
    Q_OBJECT
  public:
    explicit TForm1(TFormServices services = {}, QWidget* parent = nullptr);
    ~TForm1() override;

    TControllerHost& Host() const { return *FHost; }
    TController& Core() const { return *FCore; }

    // --- the controller's data model, reachable by its names ---
    QString& Daten;
    std::int32_t& R3OffZaehler;
    std::int32_t& Zaehler;
    int& ComHandle;
    std::int32_t& K1Last;
    std::int32_t& K2Last;
    bool& LoginMod;
    bool& R3Counter;
    bool& Abbruch;
    bool& Correction;
    bool& DataIO;
    bool& AutoRun;
    TMQTTQOSType& aQos;
    QString &OnDelay1, &MinOn1, &MinOff1;
    QString &OnDelay2, &MinOn2, &MinOff2;
    QString &OnDelay3, &MinOn3, &MinOff3;
    QString& MaxReadingAge;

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

    // --- components (the controller's) ---
    TTimer* const LookUp;
    TTimer* const TR3Off;
    std::unique_ptr<TMQTTClient>& TTClient;

    // --- optional outputs, kept in the settings file and shown by no control ---
    bool& PublishEnabled;
    QString& PublishBroker;
    int& PublishPort;
    QString& PublishTopic;
    bool& PublishDiscovery;
    int& PublishInterval;
    QString& PublishId;
    bool& LogFile;

    // --- window operations ---
    // Outer window height in pixels (title bar and border included), as last set.
    int Height() const { return FHeight; }
    void SetHeight(int outerHeight);
    QWidget* ActivePage() const { return PageControl1->currentWidget(); }
    void SetActivePage(QWidget* page);                   // runs no handler
    void ProcessMessages() { FCore->ProcessMessages(); } // let pending window events run

    // --- start, window (form1_window.cpp) ---
    void FormCreate();
    void FormShow();
    void FormClose();
    void CloseBtnClick() { FCore->CloseBtnClick(); }
    void PageControl1Change();
    void Label25Click();
    // The guide in our own window, shown or brought to the front.
    void ShowGuide(const QString& path);
    QPointer<QTextBrowser> GuideWindow() const { return FGuide; }

    // --- run cycle and simulation ---
    // The button starts or stops through the same commands as a remote control.
    void PauseBtnClick() {
        if (FCore->Running())
            FCore->Stop();
        else
            FCore->Start();
    }
    void LookUpTimer() { FCore->LookUpTimer(); }
    void CBSimClick() { FCore->CBSimClick(); }
    void TrackBar1Change() { FCore->TrackBar1Change(); }

    // --- evaluation and relay switching ---
    void DoNWattClick() { FCore->DoNWattClick(); }
    void DoBWattClick() { FCore->DoBWattClick(); }
    void DoSwitchClick() { FCore->DoSwitchClick(); }
    void Relais1u2Click() { FCore->Relais1u2Click(); }
    void R1On() { FCore->R1On(); }
    void R1Off() { FCore->R1Off(); }
    void R2On() { FCore->R2On(); }
    void R2Off() { FCore->R2Off(); }
    void R3On() { FCore->R3On(); }
    void R3Off() { FCore->R3Off(); }

    // --- serial port and outputs ---
    void StartCOMPortClick() { FCore->StartCOMPortClick(); }
    void Switch(std::int32_t Pin, std::int32_t OnOff) { FCore->Switch(Pin, OnOff); }
    void TR3OffTimer() { FCore->TR3OffTimer(); }
    void CBReverseClick() { FCore->CBReverseClick(); }

    // --- start checks ---
    void DoCheckClick() { FCore->DoCheckClick(); }

    // --- manual switching and relay test ---
    void K1BtnClick() { FCore->K1BtnClick(); }
    void K2BtnClick() { FCore->K2BtnClick(); }
    void K3BtnClick() { FCore->K3BtnClick(); }
    void Test1BtnMouseDown() { TestRelayLine(0, true); }
    void Test1BtnMouseUp() { TestRelayLine(0, false); }
    void Test2BtnMouseDown() { TestRelayLine(1, true); }
    void Test2BtnMouseUp() { TestRelayLine(1, false); }
    void Test3BtnMouseDown() { TestRelayLine(2, true); }
    void Test3BtnMouseUp() { TestRelayLine(2, false); }

    // --- meter readings ---
    void GetDataClick() { FCore->GetDataClick(); }
    void TTClientOnline(TMQTTClient* Sender) { FCore->TTClientOnline(Sender); }
    void TTClientMsg(TMQTTClient* Sender, const std::string& aTopic, const std::string& aMessage,
                     TMQTTQOSType qos, bool aRetained) {
        FCore->TTClientMsg(Sender, aTopic, aMessage, qos, aRetained);
    }
    void TTClientFailure(TMQTTClient* Sender, std::int32_t aReason, bool& CloseClient) {
        FCore->TTClientFailure(Sender, aReason, CloseClient);
    }

    // --- settings and credential files ---
    void LoadSettings() { FHost->LoadSettings(); }
    void SaveSettings() { FHost->SaveSettings(); }
    void LoadCredentials() { FHost->LoadCredentials(); }
    void SaveCredentials() { FHost->SaveCredentials(); }
    void ReadProtectSettings() { FCore->ReadProtectSettings(); }

    // --- settings pages ---
    void RBPowerfoxClick() { FCore->RBPowerfoxClick(); }
    void RBTasmotaClick() { FCore->RBTasmotaClick(); }
    void Relais1Click() { FCore->Relais1Click(); }
    void Relais2Click() { FCore->Relais2Click(); }
    void Relais3Click() { FCore->Relais3Click(); }
    void Res1Change() { FCore->Res1Change(); }
    void COMPin1Change() { FCore->COMPin1Change(); }
    void Last1Change() { FCore->Last1Change(); }
    void Last1KeyPress(QChar& Key);
    void EPortKeyPress(QChar& Key);
    void ENameChange() { FCore->ENameChange(); }
    void EPasswortChange() { FCore->EPasswortChange(); }

    const TFormServices& Services() const { return FCore->Services(); }

  protected:
    void closeEvent(QCloseEvent* e) override;
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

  private:
    TForm1(std::unique_ptr<TControllerHost> host, QWidget* parent);
    void CreateControls();
    void ConnectHandlers();
    // Client height from the outer height; the controls anchored to the bottom follow it.
    void ApplyHeight();
    // Places a unit label the given gap right of its value label, in its colour.
    static void PlaceUnit(TLabel* value, TLabel* unit, int gap);
    // Relay test press or release; a press whose line message took the mouse release leaves
    // the button drawn released.
    void TestRelayLine(int relay, bool down);

    // --- the binding to the controller (form1_binding.cpp) ---
    void Bind();
    // Draws each property into the widget whenever the controller sets it; the widget's own
    // changes reach the state.
    void BindEnabled(QWidget* w, TControlState* s);
    void Bind(TLabel* w, TLabelState* s);
    void Bind(TEdit* w, TEditState* s);
    void Bind(TComboBox* w, TComboState* s);
    void Bind(QAbstractButton* w, TCheckState* s);
    void Bind(QWidget* w, TButtonState* s);
    void Bind(QSlider* w, TSliderState* s);
    void Bind(TShape* w, TRelayIndicator* s);
    // Runs a draw; the widget's signals it raises are not changes of the user.
    void Draw(const std::function<void()>& draw);
    // A draw changed the widget's value: the value's handler runs.
    void Drawn(TControlState* s);
    int FDrawing = 0;

    // --- what the controller asks of the window ---
    bool SettingsPageShown() const override;
    void ShowPage(TPage page) override;
    void SimulationLayout(bool simulating) override;
    int WindowEdge(TWindowEdge edge) const override;
    void SetWindowEdge(TWindowEdge edge, int value) override;
    void Close() override;

    std::unique_ptr<TControllerHost> FHost;
    TController* FCore;
    int FHeight = 0;
    int FFrameHeight = -1;    // frame used for the last ApplyHeight, -1 before the first
    bool FPageByCode = false; // tab changes from code run no handler
    QPointer<QTextBrowser> FGuide;
};
