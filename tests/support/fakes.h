// The window with the recording fakes of fake_services.h.
#pragma once

#include "fake_services.h"
#include "form1.h"
#include "presenter_of.h"

// Each bound control's value against the controller's state (enabled states are left out:
// tests enable a control to type into it).
inline void ExpectControlsShowTheController(const TForm1& f) {
    const TController& c = f.Core();
    for (auto [w, s] : {std::pair{f.NWatt, P(c).NWatt},
                        {f.BWatt, P(c).BWatt},
                        {f.LStatus, P(c).LStatus},
                        {f.LSec, P(c).LSec},
                        {f.R3OffCount, P(c).R3OffCount},
                        {f.Last1u2, P(c).Last1u2},
                        {f.Res1u2, P(c).Res1u2}}) {
        EXPECT_EQ(w->Caption(), s->Caption()) << w->objectName().toStdString();
        EXPECT_EQ(w->isHidden(), s->isHidden()) << s->Caption().toStdString();
    }
    for (auto [w, s] : {std::pair{f.Last1, P(c).Last1},
                        {f.Last2, P(c).Last2},
                        {f.EName, P(c).EName},
                        {f.EPasswort, P(c).EPasswort},
                        {f.EBroker, P(c).EBroker},
                        {f.EPort, P(c).EPort},
                        {f.ETopic, P(c).ETopic}})
        EXPECT_EQ(w->Text(), s->Text());
    for (auto [w, s] : {std::pair{f.CBCOMPort, P(c).CBCOMPort},
                        {f.COMPin1, P(c).COMPin1},
                        {f.COMPin2, P(c).COMPin2},
                        {f.COMPin3, P(c).COMPin3},
                        {f.Res1, P(c).Res1},
                        {f.Res2, P(c).Res2},
                        {f.Nachlauf, P(c).Nachlauf},
                        {f.CBSec, P(c).CBSec}}) {
        // A stand-in ("WLAN") is shown as the box's placeholder, with no entry chosen.
        EXPECT_EQ(w->ItemIndex(), s->StandIn().isEmpty() ? s->ItemIndex() : -1);
        if (!s->StandIn().isEmpty()) {
            EXPECT_EQ(w->placeholderText(), s->StandIn());
        }
    }
    for (auto [w, s] : std::initializer_list<std::pair<const QAbstractButton*, TCheckState*>>{
             {f.CBSim, P(c).CBSim},
             {f.CBReverse, P(c).CBReverse},
             {f.Relais1, P(c).Relais1},
             {f.Relais2, P(c).Relais2},
             {f.Relais1u2, P(c).Relais1u2},
             {f.Relais3, P(c).Relais3},
             {f.RBPowerfox, P(c).RBPowerfox},
             {f.RBTasmota, P(c).RBTasmota}})
        EXPECT_EQ(w->isChecked(), s->isChecked()) << w->text().toStdString();
    EXPECT_EQ(f.TrackBar1->value(), P(c).TrackBar1->value());
    for (auto [w, s] : {std::pair{f.K1s, c.K1s}, {f.K2s, c.K2s}, {f.K3s, c.K3s}})
        EXPECT_EQ(w->BrushColor() == clr::red, s->On());
    EXPECT_EQ(f.PauseBtn->text().contains(QLatin1String("Stopp")), c.Running());
    EXPECT_EQ(f.StartCOMPort->text() == QLatin1String("Stopp"), c.PortOpen());
}

// A real TForm1 on the offscreen platform with recording fakes.
struct TFormFixture : TFakes {
    std::unique_ptr<TForm1> form;

    // files: a location of the test's own in place of the plain temporary folder.
    explicit TFormFixture(bool show = true, std::shared_ptr<ILog> log = nullptr,
                          std::shared_ptr<TTempFiles> ownFiles = nullptr) {
        if (ownFiles) files = std::move(ownFiles);
        TFormServices s;
        s.log = std::move(log);
        s.openUrl = [](const QString&, const std::function<void()>&) {};
        s = Services(std::move(s));
        FillRealServices(s);
        form = std::make_unique<TForm1>(s);
        if (show) form->FormShow();
    }
    // What every control shows is what the controller holds: after each test, whatever it did.
    ~TFormFixture() {
        if (form) ExpectControlsShowTheController(*form);
    }
    TFormFixture(const TFormFixture&) = delete;
    TFormFixture& operator=(const TFormFixture&) = delete;
    TForm1& f() { return *form; }
    void AdvanceSeconds(qint64 s) { nowMs += s * 1000; }
};

// A relay indicator shows "on" (red).
inline bool RelayOn(const TShape* s) {
    return s->BrushColor() == clr::red;
}
