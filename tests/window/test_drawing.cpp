// What the window draws of the controller's state: the surplus values with their units, the
// relay indicators, the captions of the buttons that show the run and the port.
#include "fakes.h"

#include <gtest/gtest.h>

namespace {

// Relay 1: 1000 W + 100 W reserve on RTS.
void Configure(TForm1& f) {
    UseRelays(f, {.relay1 = true, .relay2 = false, .runOn = "5"});
}

struct SurplusCase {
    const char* daten;
    bool relay1On;
    const char* nwatt;
    QColor nwattColor;
    const char* bwatt;
    QColor bwattColor;
};

TEST(Drawing, NetAndGrossSurplusWithTheirColoursAndUnits) {
    const SurplusCase cases[] = {
        {"-1500", false, "1500", clr::green, "1500", clr::green},
        {"300", true, "-300", clr::maroon, "700", clr::green},
        {"0", true, "0", clr::windowText(), "1000", clr::windowText()},
        {"2500", false, "-2500", clr::maroon, "-2500", clr::maroon},
        {"", false, "-", clr::windowText(), "-", clr::windowText()},
        {" +42", false, "-42", clr::maroon, "-42", clr::maroon},
    };
    for (const SurplusCase& c : cases) {
        TFormFixture local;
        TForm1& g = local.f();
        Configure(g);
        if (c.relay1On) {
            g.Correction = false;
            g.R1On();
            g.Correction = true;
        }
        g.Daten = c.daten;
        g.DoNWattClick();
        g.DoBWattClick();
        SCOPED_TRACE(c.daten);
        EXPECT_EQ(g.NWatt->Caption(), c.nwatt);
        EXPECT_EQ(g.NWatt->FontColor(), c.nwattColor);
        EXPECT_EQ(g.LNW->FontColor(), c.nwattColor);
        EXPECT_EQ(g.BWatt->Caption(), c.bwatt);
        EXPECT_EQ(g.BWatt->FontColor(), c.bwattColor);
        EXPECT_EQ(g.LBW->FontColor(), c.bwattColor);
        // The unit labels follow their values.
        EXPECT_EQ(g.LNW->Left(), g.NWatt->Left() + g.NWatt->Width() + 2);
        EXPECT_EQ(g.LBW->Left(), g.BWatt->Left() + g.BWatt->Width() + 4);
    }
}

// The run and the port are values of the controller; the buttons show them, and the
// indicators show the relays.
TEST(Drawing, RunPortAndRelaysAsTheControllerHasThem) {
    TFormFixture fx;
    TForm1& f = fx.f();
    Configure(f);
    ASSERT_TRUE(f.Core().PortOpen()); // opened at the start
    EXPECT_EQ(f.StartCOMPort->text(), "Stopp");
    EXPECT_TRUE(f.StartCOMPort->font().bold());
    f.StartCOMPortClick();
    EXPECT_EQ(f.StartCOMPort->text(), "Start");
    EXPECT_FALSE(f.StartCOMPort->font().bold());

    f.PauseBtnClick();
    ASSERT_TRUE(f.Core().Running());
    EXPECT_EQ(f.PauseBtn->text(), " Stopp");
    f.R1On();
    EXPECT_TRUE(f.Core().K1s->On());
    EXPECT_EQ(f.K1s->BrushColor(), clr::red);
    f.PauseBtnClick();
    EXPECT_FALSE(f.Core().Running());
    EXPECT_EQ(f.PauseBtn->text(), " Start");
    EXPECT_EQ(f.K1s->BrushColor(), clr::silver);
}

// A control changed from code reaches the controller at once; a combo box set from code runs
// no handler there (the line captions keep a start check's marking), the user's choice does.
TEST(Drawing, ChangesOfTheControlsReachTheController) {
    TFormFixture fx;
    TForm1& f = fx.f();
    TController& c = f.Core();
    f.Relais1->setChecked(true);
    EXPECT_TRUE(P(c).Relais1->isChecked());
    EXPECT_TRUE(P(c).COMPin1->isEnabled()); // its handler ran
    f.Last1->SetText(QStringLiteral("1234"));
    EXPECT_EQ(P(c).Last1->Text(), "1234");
    P(c).LCOMPin1->SetFontColor(colour::lightRed);
    EXPECT_EQ(f.LCOMPin1->FontColor(), clr::lightRed);
    f.COMPin1->SetItemIndex(1);
    EXPECT_EQ(P(c).COMPin1->ItemIndex(), 1);
    EXPECT_EQ(P(c).LCOMPin1->FontColor(), colour::lightRed);
    emit f.COMPin1->activated(1);
    EXPECT_EQ(P(c).LCOMPin1->FontColor(), colour::gray);
    EXPECT_EQ(f.LCOMPin1->FontColor(), clr::gray);
    f.TrackBar1->setValue(700);
    EXPECT_EQ(P(c).TrackBar1->value(), 700);
    EXPECT_EQ(f.Daten, "-700");
}

// Only the settings tab counts as the settings shown: a failed open says nothing on the
// data-source and about tabs.
TEST(Drawing, OnlyTheSettingsTabAsksForAMessage) {
    TFormFixture fx;
    TForm1& f = fx.f();
    for (QWidget* page : {f.TabSheet1, f.TabSheet2, f.TabSheet3, f.TabSheet4}) {
        if (f.Core().PortOpen()) f.StartCOMPortClick();
        fx.serial->failOpen = true;
        fx.dialog->shown.clear();
        f.SetActivePage(page);
        f.StartCOMPortClick();
        EXPECT_EQ(fx.dialog->shown.size(), page == f.TabSheet2 ? 1u : 0u);
    }
}

// The countdown's end follows its number.
TEST(Drawing, CountdownEndFollowsItsNumber) {
    TFormFixture fx;
    TForm1& f = fx.f();
    Configure(f);
    fx.http->body = "{\"Watt\":-500,}";
    f.PauseBtnClick();
    for (int tick = 0; tick < 12; ++tick) {
        f.LookUpTimer();
        EXPECT_EQ(f.L2->Left(), f.LSec->Left() + f.LSec->Width() + 3) << tick;
    }
}

} // namespace
