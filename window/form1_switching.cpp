/*
 * Turns the meter reading in Daten into the net and gross surplus captions, then switches relays 1
 * and 2 against load plus reserve, with relay 3 following them. DoNWattClick, DoBWattClick and
 * DoSwitchClick run in that order, each reading the captions the one before set. The On and Off
 * methods keep the indicator colour, the output line and K1Last or K2Last in step, and with
 * Correction set they show the net surplus as it stands after the switch. A changed FRunEpoch,
 * seen after a call that may let events run, ends the evaluation there.
 */
#include "form1.h"

#include "convert.h"

namespace {
const QString kNone = QStringLiteral("-");

// The red brush is the relay's on state; every switching decision here reads it from the
// indicator.
bool IsOn(const TShape* indicator) {
    return indicator->BrushColor() == clr::red;
}

// A surplus caption as a number; "-" (no value) counts as 0 where the caller says so.
qint64 Surplus(const TLabel* label) {
    return label->Caption() == kNone ? 0 : StrToInt(label->Caption());
}

// Load plus reserve of a relay, read from the controls at each evaluation.
qint64 Threshold(const QString& load, const QString& reserve) {
    return qint64{StrToInt(load)} + StrToInt(reserve);
}
} // namespace

void TForm1::PlaceUnit(TLabel* value, TLabel* unit, int gap) {
    unit->SetFontColor(value->FontColor());
    unit->SetLeft(value->Left() + value->Width() + gap);
}

// The colour comes from the raw reading before its sign is turned: "-350" gives a green net 350,
// "350" a maroon -350, and "0" or an empty reading the window text colour.
void TForm1::DoNWattClick() {
    const QString t = Daten;
    NWatt->SetFontColor(t.contains(QLatin1Char('-')) ? clr::green : clr::maroon);
    if (t == QLatin1String("0") || t.isEmpty()) NWatt->SetFontColor(clr::windowText());
    LNW->SetFontColor(NWatt->FontColor());

    const unsigned epoch = FRunEpoch;
    ProcessMessages();
    if (epoch != FRunEpoch) return; // stopped meanwhile: the Stop's "-" stays

    // The sign is turned in 64 bits: the lowest 32-bit reading has no 32-bit opposite.
    NWatt->SetCaption(t.isEmpty() ? kNone : QString::number(-qint64{StrToInt(t)}));
    PlaceUnit(NWatt, LNW, 2);
}

void TForm1::DoBWattClick() {
    const QString n = NWatt->Caption();
    if (n == kNone) {
        BWatt->SetCaption(kNone);
    } else {
        // Gross adds back the loads of relays that are on: net 200 with relay 1's 1000 W on gives
        // 1200, green.
        const qint64 g = qint64{StrToInt(n)} + K1Last + K2Last;
        BWatt->SetCaption(QString::number(g));
        BWatt->SetFontColor(g < 0 ? clr::maroon : clr::green);
    }
    // A net of "0" keeps the window text colour whatever the loads add.
    if (n == kNone || n == QLatin1String("0")) BWatt->SetFontColor(clr::windowText());
    PlaceUnit(BWatt, LBW, 4);
}

void TForm1::DoSwitchClick() {
    // A net "-" counts as gross 0, so no positive threshold is met.
    const qint64 a = NWatt->Caption() == kNone ? 0 : Surplus(NWatt) + K1Last + K2Last;
    if (!DataIO) {
        R2Off();
        R1Off();
        return;
    }
    // Opening the port or a line message may let events run (a modal box); a Stop handled
    // there ends the decision before anything more is switched on.
    const unsigned epoch = FRunEpoch;
    if (StartCOMPort->text() == QLatin1String("Start")) StartCOMPortClick();
    if (epoch != FRunEpoch) return;

    if (Relais1->isChecked()) {
        // With Last1 1000/Res1 100 and Last2 2000/Res2 100, gross 2500 meets both single
        // thresholds, so relay 1 yields to relay 2; at 3300 the combined 3200 is met and both go
        // on.
        bool on1 = a >= Threshold(Last1->Text(), Res1->Text());
        if (Relais2->isChecked() && a >= Threshold(Last2->Text(), Res2->Text())) on1 = false;
        if (Relais1u2->isChecked() && a >= Threshold(Last1u2->Caption(), Res1u2->Caption()))
            on1 = true;
        if (on1)
            R1On();
        else
            R1Off();
        if (epoch != FRunEpoch) return;
    }
    if (Relais2->isChecked()) {
        if (a < Threshold(Last2->Text(), Res2->Text()))
            R2Off();
        else
            R2On();
        if (epoch != FRunEpoch) return;
    }
    // R1On returns at once when relay 1 is already on.
    if (Relais1u2->isChecked() && a >= Threshold(Last1u2->Caption(), Res1u2->Caption())) R1On();
}

void TForm1::Relais1u2Click() {
    // Empty fields count as 0: loads 1000 and 2000 with reserves 100 and 100 give 3000 and 200;
    // unchecked, both captions read "---" instead.
    auto value = [](const TEdit* e) { return e->Text().isEmpty() ? 0 : StrToInt(e->Text()); };
    auto choice = [](const TComboBox* c) { return c->Text().isEmpty() ? 0 : StrToInt(c->Text()); };
    const qint64 load1 = value(Last1);
    const qint64 reserve1 = choice(Res1);
    const qint64 load2 = value(Last2);
    const qint64 reserve2 = choice(Res2);
    Last1u2->SetCaption(QString::number(load1 + load2));
    Res1u2->SetCaption(QString::number(reserve1 + reserve2));
    if (Relais1u2->isChecked()) {
        Last1u2->SetFontColor(clr::windowText());
        Res1u2->SetFontColor(clr::windowText());
    } else {
        Last1u2->SetFontColor(clr::silver);
        Res1u2->SetFontColor(clr::silver);
        Last1u2->SetCaption(QStringLiteral("---"));
        Res1u2->SetCaption(QStringLiteral("---"));
    }
}

// The net-surplus correction shows what remains for the grid right after a switch.
void TForm1::ShowCorrectedNWatt(qint64 n, bool switchedOff) {
    // After a switch-off outside automatic operation the net caption shows "-" rather than a
    // figure.
    NWatt->SetCaption(switchedOff && !AutoRun ? kNone : QString::number(n));
    NWatt->SetFontColor(clr::green);
    PlaceUnit(NWatt, LNW, 2);
}

void TForm1::R1On() {
    // Already on: no line message, no load update and no second correction.
    if (IsOn(K1s)) return;
    K1s->SetBrushColor(clr::red);
    Switch(COMPin1->ItemIndex(), 1);
    // Relay 3 goes on with relay 1, and R3Counter is set.
    if (Relais3->isChecked()) {
        Switch(COMPin3->ItemIndex(), 1);
        K3s->SetBrushColor(clr::red);
        R3Counter = true;
    }
    // The load counted into the gross surplus until R1Off sets it back to 0.
    K1Last = StrToInt(Last1->Text());
    if (Correction) {
        const qint64 n = Surplus(NWatt);
        // Net 1500 with load 1000 and reserve 100 shows 400.
        ShowCorrectedNWatt(n - StrToInt(Last1->Text()) - StrToInt(Res1->Text()), false);
    }
}

void TForm1::R1Off() {
    if (!IsOn(K1s)) return;
    K1s->SetBrushColor(clr::silver);
    Switch(COMPin1->ItemIndex(), 0);
    // Relay 3 stays on while relay 2 is on; otherwise its delayed off starts, unless R3OffCount is
    // already visible.
    if (Relais3->isChecked()) {
        if (IsOn(K2s))
            K3s->SetBrushColor(clr::red);
        else if (R3OffCount->isHidden())
            TR3Off->SetInterval(25);
    }
    K1Last = 0;
    if (Correction) {
        const qint64 n = Surplus(NWatt);
        // Only the load is added back, not the reserve: net 400 after relay 1's 1000 W goes off
        // shows 1400.
        ShowCorrectedNWatt(n + StrToInt(Last1->Text()), true);
    }
}

void TForm1::R2On() {
    if (IsOn(K2s)) return;
    K2s->SetBrushColor(clr::red);
    Switch(COMPin2->ItemIndex(), 1);
    if (Relais3->isChecked()) {
        Switch(COMPin3->ItemIndex(), 1);
        K3s->SetBrushColor(clr::red);
        R3Counter = true;
    }
    K2Last = StrToInt(Last2->Text());
    if (Correction) {
        const qint64 n = Surplus(NWatt);
        ShowCorrectedNWatt(n - StrToInt(Last2->Text()) - StrToInt(Res2->Text()), false);
    }
}

void TForm1::R2Off() {
    if (!IsOn(K2s)) return;
    K2s->SetBrushColor(clr::silver);
    Switch(COMPin2->ItemIndex(), 0);
    if (Relais3->isChecked()) {
        if (IsOn(K1s))
            K3s->SetBrushColor(clr::red);
        else if (R3OffCount->isHidden())
            TR3Off->SetInterval(25);
    }
    K2Last = 0;
    if (Correction) {
        const qint64 n = Surplus(NWatt);
        ShowCorrectedNWatt(n + StrToInt(Last2->Text()), true);
    }
}

// No early return here: the line message goes out even when K3s is already red.
void TForm1::R3On() {
    K3s->SetBrushColor(clr::red);
    Switch(COMPin3->ItemIndex(), 1);
}

void TForm1::R3Off() {
    K3s->SetBrushColor(clr::silver);
    Switch(COMPin3->ItemIndex(), 0);
}
