// Start checks: the eight checks in their order, each with its marking and message, several
// faults in one call, the settings tab they open, and how simulation and the settings
// pages interact with them.
#include "controller_fixture.h"

#include <functional>
#include <gtest/gtest.h>

namespace {

// M1 to M8 are the exact texts of the eight checks' messages, in the order the checks run. The
// expected lists below depend on that order; for example "many faults at once" expects M2, M3, M5,
// M8.
const QString M1 = QStringLiteral("Wert \"Last\" von Relais 1 kann nicht null sein!");
const QString M2 = QStringLiteral("Wert \"Last\" von Relais 2 kann nicht null sein!");
const QString M3 =
    QStringLiteral("Wert \"Last\" von Relais 1 muss kleiner seine als Wert von Relais 2!");
const QString M4 = QStringLiteral("Bitte mindestens ein Relais aktivieren!");
const QString M5 = QStringLiteral("Bitte COM-Port Ausgang für Relais 1 definieren!");
const QString M6 = QStringLiteral("Bitte COM-Port Ausgang für Relais 2 definieren!");
const QString M7 = QStringLiteral("Bitte COM-Port Ausgang für Relais 3 definieren!");
const QString M8 = QStringLiteral("COM-Port Ausgangspins doppelt belegt!");

// Which fields carry a marking afterwards.
struct Marks {
    // Each flag is true when the matching field shows the fault colour after a check run. All
    // flags default to false, so a designated initializer such as {.last1 = true} names only the
    // marked fields.
    bool last1 = false, last2 = false, pin1 = false, pin2 = false, pin3 = false;
    // The defaulted comparison lets EXPECT_EQ compare a whole set of markings in one step.
    bool operator==(const Marks&) const = default;
};
// gtest uses this printer on failure. The three pin flags print run together, so pins 1 and 3
// marked show as "pins 101".
std::ostream& operator<<(std::ostream& os, const Marks& m) {
    return os << "Last1 " << m.last1 << " Last2 " << m.last2 << " pins " << m.pin1 << m.pin2
              << m.pin3;
}

// A load field counts as marked only when its background is paleRed, and a pin caption only when
// its font is lightRed. Any other colour, such as window or gray, reads as unmarked.
Marks MarksOf(TController& f) {
    return {P(f).Last1->Color() == colour::paleRed, P(f).Last2->Color() == colour::paleRed,
            P(f).LCOMPin1->FontColor() == colour::lightRed,
            P(f).LCOMPin2->FontColor() == colour::lightRed,
            P(f).LCOMPin3->FontColor() == colour::lightRed};
}

// Valid settings: relays 1 (RTS, 1000 W) and 2 (DTR, 2000 W) in use, relay 3 not.
void Valid(TController& f) {
    P(f).Relais1->setChecked(true);
    P(f).Relais2->setChecked(true);
    P(f).Relais3->setChecked(false);
    // Following the comment above, index 0 is RTS and index 1 is DTR. Relay 3 is out of use, so
    // its line is not checked.
    P(f).COMPin1->SetItemIndex(0);
    P(f).COMPin2->SetItemIndex(1);
    P(f).COMPin3->SetItemIndex(2);
    P(f).Last1->SetText(QStringLiteral("1000"));
    P(f).Last2->SetText(QStringLiteral("2000"));
}

// Each test starts from Valid settings on the overview page, so a run that finds no fault leaves
// that page.
class Checks : public ::testing::Test {
  protected:
    TCoreFixture fx;
    TController& f = fx.f();
    void SetUp() override {
        Valid(f);
        fx.view.ShowPage(TPage::Overview);
    }
    void Run() {
        // Abbruch is cleared before each run because the checks only ever set it on a fault and
        // never reset it; ThePassingChecksNeverClearAnEarlierFault shows this.
        f.Abbruch = false;
        f.DoCheckClick();
    }
};

TEST_F(Checks, EachFaultWithItsMessagesInOrderAndItsMarkings) {
    const struct {
        const char* name;
        std::function<void(TController&)> change;
        QStringList messages;
        Marks marks;
    } cases[] = {
        {"all valid", [](TController&) {}, {}, {}},
        {"equal loads pass",
         [](TController& w) { P(w).Last1->SetText(QStringLiteral("2000")); },
         {},
         {}},
        {"zero test compares the text",
         [](TController& w) { P(w).Last1->SetText(QStringLiteral("00")); },
         {},
         {}},
        {"Last1 empty skips check 3",
         [](TController& w) { P(w).Last1->SetText(QString()); },
         {M1},
         {.last1 = true}},
        {"Last1 zero",
         [](TController& w) { P(w).Last1->SetText(QStringLiteral("0")); },
         {M1},
         {.last1 = true}},
        {"Last2 empty",
         [](TController& w) { P(w).Last2->SetText(QString()); },
         {M2},
         {.last2 = true}},
        {"Last2 zero is also smaller than Last1",
         [](TController& w) { P(w).Last2->SetText(QStringLiteral("0")); },
         {M2, M3},
         {.last1 = true, .last2 = true}},
        {"Last1 greater than Last2",
         [](TController& w) {
             // Reversed loads give only M3 and mark only Last1.
             P(w).Last1->SetText(QStringLiteral("2000"));
             P(w).Last2->SetText(QStringLiteral("1000"));
         },
         {M3},
         {.last1 = true}},
        {"loads are checked with their relay out of use",
         [](TController& w) {
             // Turning relay 2 off does not exempt its load, so an empty Last2 still gives M2. An
             // empty load also skips check 3, so no M3 follows.
             P(w).Relais2->setChecked(false);
             P(w).Last2->SetText(QString());
         },
         {M2},
         {.last2 = true}},
        {"Last1 empty, no relay in use: checks 4 to 8 still run",
         [](TController& w) {
             // One fault does not stop the run. An empty Last1 gives M1, then both relays off
             // still reaches check 4 and adds M4.
             P(w).Last1->SetText(QString());
             P(w).Relais1->setChecked(false);
             P(w).Relais2->setChecked(false);
         },
         {M1, M4},
         {.last1 = true}},
        {"only relay 3 in use",
         [](TController& w) {
             // Relay 3 alone does not pass check 4, so M4 appears even though a relay is checked.
             // Check 4 marks no field.
             P(w).Relais1->setChecked(false);
             P(w).Relais2->setChecked(false);
             P(w).Relais3->setChecked(true);
         },
         {M4},
         {}},
        {"relay 1 without line, relays 2 and 3 on one line",
         [](TController& w) {
             // Index -1 means no line is chosen. Relay 1 without a line gives M5 and marks pin1.
             // Relays 2 and 3 both on index 1 give M8 and mark pin2 and pin3.
             P(w).COMPin1->SetItemIndex(-1);
             P(w).Relais3->setChecked(true);
             P(w).COMPin3->SetItemIndex(1);
         },
         {M5, M8},
         {.pin1 = true, .pin2 = true, .pin3 = true}},
        {"relays 2 and 3 without line",
         [](TController& w) {
             // Each relay without a line gets its own message, M6 then M7, in relay order.
             P(w).COMPin2->SetItemIndex(-1);
             P(w).Relais3->setChecked(true);
             P(w).COMPin3->SetItemIndex(-1);
         },
         {M6, M7},
         {.pin2 = true, .pin3 = true}},
        {"a relay out of use needs no line",
         [](TController& w) {
             // Relay 1 is out of use, so its missing line raises no M5.
             P(w).Relais1->setChecked(false);
             P(w).COMPin1->SetItemIndex(-1);
         },
         {},
         {}},
        {"relays 1 and 3 on RTS",
         [](TController& w) {
             // Only the two relays sharing RTS are marked; pin2 on DTR stays plain.
             P(w).Relais3->setChecked(true);
             P(w).COMPin3->SetItemIndex(0);
         },
         {M8},
         {.pin1 = true, .pin3 = true}},
        {"all three on DTR: one message",
         [](TController& w) {
             // Three relays on one line still give a single M8, not one per pair.
             P(w).Relais3->setChecked(true);
             P(w).COMPin1->SetItemIndex(1);
             P(w).COMPin3->SetItemIndex(1);
         },
         {M8},
         {.pin1 = true, .pin2 = true, .pin3 = true}},
        {"a shared line with a relay out of use is no fault",
         [](TController& w) {
             // Relay 2 is out of use, so its RTS does not collide with relay 1's RTS.
             P(w).Relais2->setChecked(false);
             P(w).COMPin2->SetItemIndex(0);
         },
         {},
         {}},
        {"Last1 beyond 32 bits",
         [](TController& w) { P(w).Last1->SetText(QStringLiteral("99999999999")); },
         {M3},
         {.last1 = true}},
        {"Last2 beyond 32 bits",
         [](TController& w) { P(w).Last2->SetText(QStringLiteral("4294967296")); },
         {M3},
         {.last2 = true}},
        {"both beyond 32 bits",
         [](TController& w) {
             // Both values are above 2147483647, the signed 32-bit maximum. Although 2147483648 <
             // 2147483649, check 3 fails and marks both fields, as it does for the single
             // over-range or non-numeric load in the cases around this one.
             P(w).Last1->SetText(QStringLiteral("2147483648"));
             P(w).Last2->SetText(QStringLiteral("2147483649"));
         },
         {M3},
         {.last1 = true, .last2 = true}},
        {"a load that is no number at all (settings file edited by hand)",
         [](TController& w) { P(w).Last2->SetText(QStringLiteral("12a")); },
         {M3},
         {.last2 = true}},
        {"many faults at once",
         [](TController& w) {
             // Last2 "0" gives M2. 5000 against 0 gives M3. Relay 1 without a line gives M5, and
             // relays 2 and 3 sharing DTR give M8. All five fields end up marked.
             P(w).Last1->SetText(QStringLiteral("5000"));
             P(w).Last2->SetText(QStringLiteral("0"));
             P(w).COMPin1->SetItemIndex(-1);
             P(w).Relais3->setChecked(true);
             P(w).COMPin3->SetItemIndex(1);
         },
         {M2, M3, M5, M8},
         {.last1 = true, .last2 = true, .pin1 = true, .pin2 = true, .pin3 = true}},
    };
    // Each case builds a fresh fixture so that markings, recorded messages and Abbruch from one
    // case cannot carry into the next. For that reason the loop does not use the member f.
    for (const auto& c : cases) {
        TCoreFixture fresh;
        TController& g = fresh.f();
        Valid(g);
        c.change(g);
        fresh.view.ShowPage(TPage::Overview);
        g.Abbruch = false;
        g.DoCheckClick();
        EXPECT_EQ(fresh.dialog->Texts(), c.messages) << c.name;
        EXPECT_EQ(MarksOf(g), c.marks) << c.name;
        // Any message counts as a fault: Abbruch is set and the settings page opens at height 498.
        // A clean run stays on the overview at 236.
        const bool fault = !c.messages.isEmpty();
        EXPECT_EQ(g.Abbruch, fault) << c.name;
        EXPECT_EQ(fresh.view.page, fault ? TPage::Settings : TPage::Overview) << c.name;
        EXPECT_EQ(fresh.view.height, fault ? 498 : 236) << c.name;
        // Every message shown must be an error box with the same caption and only an OK button.
        for (const auto& m : fresh.dialog->shown) {
            EXPECT_EQ(m.caption, QStringLiteral("Ventaro"));
            EXPECT_EQ(m.kind, TMsgDlgType::mtError);
            EXPECT_EQ(m.buttons, TMsgDlgButtons{mbOK});
        }
    }
}

// With Abbruch already true and valid settings, no message appears and Abbruch stays true.
TEST_F(Checks, ThePassingChecksNeverClearAnEarlierFault) {
    f.Abbruch = true;
    f.DoCheckClick();
    EXPECT_TRUE(f.Abbruch);
    EXPECT_TRUE(fx.dialog->shown.empty());
}

TEST_F(Checks, EveryMessageFindsTheSettingsTabAlreadyShownWithItsMarking) {
    // 3000 > 2000 fails check 3. COMPin2 at index 0 puts relay 2 on RTS beside relay 1, which
    // fails check 8.
    P(f).Last1->SetText(QStringLiteral("3000"));
    P(f).COMPin2->SetItemIndex(0);
    struct Seen {
        TPage page;
        int height;
        Marks marks;
    };
    std::vector<Seen> seen;
    // whileOpen runs while each message box is open and records the page, height and markings at
    // that moment.
    fx.dialog->whileOpen = [&] { seen.push_back({fx.view.page, fx.view.height, MarksOf(f)}); };
    Run();
    ASSERT_EQ(fx.dialog->Texts(), QStringList({M3, M8}));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].page, TPage::Settings);
    EXPECT_EQ(seen[0].height, 498);
    // At the first message only Last1 is marked; the pin markings appear only by the second. Each
    // check therefore marks its fields and opens the settings tab before its own message, not all
    // checks at once.
    EXPECT_EQ(seen[0].marks, (Marks{.last1 = true}));
    EXPECT_EQ(seen[1].marks, (Marks{.last1 = true, .pin1 = true, .pin2 = true}));
}

// Simulation ends first (status "Wartend", no port or line touched because the fault is
// already recorded), then come the marking, the settings tab and the message.
TEST_F(Checks, AFaultDuringSimulationEndsItBeforeTheMarking) {
    // Checking CBSim runs the checks itself. With valid settings this gives no message and starts
    // simulation: AutoRun is set, the status reads Simulation, and the height is 300.
    P(f).CBSim->setChecked(true);
    ASSERT_TRUE(fx.dialog->shown.empty()) << "valid settings enter simulation";
    ASSERT_TRUE(f.AutoRun);
    ASSERT_EQ(P(f).LStatus->Caption(), QStringLiteral("Simulation"));
    ASSERT_EQ(fx.view.height, 300);

    // The empty Last1 makes check 1 fail on the next run while simulation is active.
    P(f).Last1->SetText(QString());
    struct AtUncheck {
        bool seen = false;
        Marks marks;
        QString status;
        TPage page = TPage::Overview;
    } at;
    // As the window does: the box is drawn unchecked, its handler runs first, then others hear.
    QObject::connect(P(f).CBSim, &TCheckState::CheckedSet, P(f).CBSim, [&](bool on) {
        P(f).CBSim->RunPendingHandler();
        if (!on) at = {true, MarksOf(f), P(f).LStatus->Caption(), fx.view.page};
    });
    // The serial events are cleared and the open count is noted, so the test can show that ending
    // simulation opens no port and touches no line.
    fx.serial->events.clear();
    const auto opened = fx.serial->opened.size();
    Run();
    ASSERT_TRUE(at.seen);
    EXPECT_EQ(at.status, QStringLiteral("Wartend"));
    EXPECT_EQ(at.marks, Marks{}) << "unchecked before the marking";
    EXPECT_EQ(at.page, TPage::Overview);
    EXPECT_FALSE(P(f).CBSim->isChecked());
    EXPECT_FALSE(f.AutoRun);
    EXPECT_TRUE(fx.serial->events.empty());
    EXPECT_EQ(fx.serial->opened.size(), opened);
    EXPECT_EQ(fx.dialog->Texts(), QStringList{M1});
    EXPECT_EQ(fx.view.page, TPage::Settings);
    EXPECT_EQ(fx.view.height, 498);
}

TEST_F(Checks, AFaultWhileEnteringSimulationLeavesItAgain) {
    // With no relay in use, check 4 fails as simulation is entered. The box is unchecked again,
    // the status returns to Wartend, the relay buttons are enabled again, and the settings page is
    // shown at height 498.
    P(f).Relais1->setChecked(false);
    P(f).Relais2->setChecked(false);
    P(f).CBSim->setChecked(true);
    EXPECT_EQ(fx.dialog->Texts(), QStringList{M4});
    EXPECT_FALSE(P(f).CBSim->isChecked());
    EXPECT_EQ(P(f).LStatus->Caption(), QStringLiteral("Wartend"));
    EXPECT_TRUE(P(f).K1Btn->isEnabled());
    EXPECT_TRUE(P(f).K2Btn->isEnabled());
    EXPECT_TRUE(P(f).K3Btn->isEnabled());
    EXPECT_FALSE(f.AutoRun);
    EXPECT_EQ(fx.view.height, 498);
}

// The settings tab takes the markings away: typing into either load clears both load
// fields, choosing any line turns all three captions gray.
TEST_F(Checks, TheSettingsPagesClearTheMarkings) {
    // Both loads "0" mark the load fields, and all three relays on DTR mark every pin caption.
    // Equal loads pass check 3.
    P(f).Last1->SetText(QStringLiteral("0"));
    P(f).Last2->SetText(QStringLiteral("0"));
    P(f).Relais3->setChecked(true);
    P(f).COMPin1->SetItemIndex(1);
    P(f).COMPin3->SetItemIndex(1);
    Run();
    ASSERT_EQ(MarksOf(f), (Marks{true, true, true, true, true}));

    // Appending "5" gives "05". Editing one load returns both load fields to the window colour,
    // while the pin markings stay.
    P(f).Last1->SetText(P(f).Last1->Text() + u'5'); // typed at the end
    EXPECT_EQ(P(f).Last1->Text(), QStringLiteral("05"));
    EXPECT_EQ(MarksOf(f), (Marks{false, false, true, true, true}));
    EXPECT_EQ(P(f).Last1->Color(), colour::window);
    EXPECT_EQ(P(f).Last2->Color(), colour::window);

    // A choice made by the user in one combo box.
    P(f).COMPin2->Choose(2);
    // Choose stands for a user's selection, unlike SetItemIndex. A single choice in COMPin2 turns
    // all three captions gray.
    EXPECT_EQ(MarksOf(f), Marks{});
    EXPECT_EQ(P(f).LCOMPin1->FontColor(), colour::gray);
    EXPECT_EQ(P(f).LCOMPin3->FontColor(), colour::gray);
}

} // namespace
