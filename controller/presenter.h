// The window as the controller's state draws it: the captions, colours, visibility and
// enabling of the status line, the surplus values, the countdown, relay 3's run-on, the
// combined relay's figures, the buttons that switch by hand, and the look of the settings
// pages' fields and captions. The only writer of these; texts come from the table it was
// given. A face without a screen builds none.
#pragma once

#include "controller.h"
#include "drawing.h"
#include "texts.h"

#include <QObject>

class TPresenter : public QObject, public TDrawing {
    Q_OBJECT
  public:
    explicit TPresenter(TController& controller, const TTextTable& texts = TTextTable::German(),
                        QObject* parent = nullptr);
    ~TPresenter() override;
    TPresenter(const TPresenter&) = delete;
    TPresenter& operator=(const TPresenter&) = delete;

    const TTextTable& Texts() const { return FTexts; }

    TLabelState* LStatus = nullptr;
    TLabelState* BWatt = nullptr;
    TLabelState* NWatt = nullptr;
    TLabelState* L1 = nullptr;
    TLabelState* LSec = nullptr;
    TLabelState* L2 = nullptr;
    TLabelState* R3OffCount = nullptr;
    TLabelState* Last1u2 = nullptr;
    TLabelState* Res1u2 = nullptr;
    TButtonState* K1Btn = nullptr;
    TButtonState* K2Btn = nullptr;
    TButtonState* K3Btn = nullptr;
    // the settings pages' captions
    TLabelState* LCOMPin1 = nullptr;
    TLabelState* LCOMPin2 = nullptr;
    TLabelState* LCOMPin3 = nullptr;
    TLabelState* LName = nullptr;
    TLabelState* LPasswort = nullptr;
    TLabelState* LSec1 = nullptr;
    TLabelState* LSec2 = nullptr;
    TLabelState* LBroker = nullptr;
    TLabelState* LTopic = nullptr;
    TLabelState* LPort = nullptr;
    // the inputs: they show the controller's settings and hand the user's changes to it
    TCheckState* CBSim = nullptr;
    TSliderState* TrackBar1 = nullptr;
    TComboState* CBCOMPort = nullptr;
    TCheckState* CBReverse = nullptr;
    TCheckState* Relais1 = nullptr;
    TComboState* COMPin1 = nullptr;
    TEditState* Last1 = nullptr;
    TComboState* Res1 = nullptr;
    TButtonState* Test1Btn = nullptr;
    TCheckState* Relais2 = nullptr;
    TComboState* COMPin2 = nullptr;
    TEditState* Last2 = nullptr;
    TComboState* Res2 = nullptr;
    TButtonState* Test2Btn = nullptr;
    TCheckState* Relais1u2 = nullptr;
    TCheckState* Relais3 = nullptr;
    TComboState* COMPin3 = nullptr;
    TComboState* Nachlauf = nullptr;
    TButtonState* Test3Btn = nullptr;
    TCheckState* RBPowerfox = nullptr;
    TEditState* EName = nullptr;
    TEditState* EPasswort = nullptr;
    TComboState* CBSec = nullptr;
    TCheckState* RBTasmota = nullptr;
    TEditState* EBroker = nullptr;
    TEditState* EPort = nullptr;
    TEditState* ETopic = nullptr;

    void StatusColour(TColor c) override;
    void Status(const TStatus& s) override;
    void NetColourOf(const QString& reading) override;
    void Net(std::optional<qint64> n) override;
    void NetFailed() override;
    void NetCorrected(std::optional<qint64> n) override;
    void Gross(std::optional<qint64> gross, std::optional<qint64> net) override;
    void SurplusCleared() override;
    void Countdown(int seconds) override;
    void CountdownShown(bool shown) override;
    void RunOnShown(bool shown) override;
    void RunOnLeft(int left) override;
    void Combined(bool inUse, qint64 load, qint64 reserve) override;
    void ManualAllowed(int relay, bool allowed) override;
    void SourceChosen(bool powerfox) override;
    void RelayFields(int relay, bool inUse, bool onDevice) override;
    void CombinedAllowed(bool allowed) override;
    void RunControls(bool enabled) override;
    void PortControls(bool open, const std::array<bool, 3>& onDevice) override;
    void OnDevice(int relay) override;
    void LineMarked(int relay) override;
    void LinesUnmarked() override;
    void LoadMarked(int relay) override;
    void LoadsUnmarked() override;
    void LoginUncarriable(int field, const QStringList& chars) override;
    void InputSet(TInput input) override;

  private:
    void CreateInputs();
    // The input's control, and whether the controller's value is being shown in it (its
    // change then goes nowhere).
    std::array<TControlState*, kInputCount> FInputs{};
    bool FShowing = false;
    TController& F;
    const TTextTable& FTexts;
};
