// The message dialog next to the cursor, bringing the program to the front, the version text.
#include "message_dialog.h"
#include "ventaro_version.h"
#include "version_text.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QMessageBox>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

namespace {

// --- placement --------------------------------------------------------------------------------

struct TPlaceCase {
    const char* what;
    QPoint cursor;
    QSize box;
    QList<QSize> monitors;
    QSize primary;
    QPoint expected;
};

const QSize kFullHd{1920, 1080};

// Each row of the table gives cursor, box size, monitor sizes and primary size, with the expected
// top-left corner. Worked x values: the centre case gives 960 - 150 = 810. At the right edge, x is
// capped at the summed width minus box minus 15, so 1920 + 1280 - 300 - 15 = 2885. A third monitor
// is left out of that sum. The bottom is capped at primary height minus box minus 40, so 1080 -
// 120 - 40 = 920. Both caps win over the 15-pixel minimum, as the -5 and -140 rows show.
TEST(MessageDlgPlacement, EdgeCases) {
    const TPlaceCase cases[] = {
        {"centre of one monitor", {960, 540}, {300, 120}, {kFullHd}, kFullHd, {810, 420}},
        {"top-left corner", {0, 0}, {300, 120}, {kFullHd}, kFullHd, {15, 15}},
        {"bottom-right corner", {1910, 1075}, {300, 120}, {kFullHd}, kFullHd, {1605, 920}},
        {"onto the second monitor",
         {3000, 500},
         {300, 120},
         {kFullHd, {1280, 1024}},
         kFullHd,
         {2850, 380}},
        {"right end of two monitors",
         {3190, 500},
         {300, 120},
         {kFullHd, {1280, 1024}},
         kFullHd,
         {2885, 380}},
        {"a third monitor is not counted",
         {3500, 500},
         {300, 120},
         {kFullHd, {1280, 1024}, {1024, 768}},
         kFullHd,
         {2885, 380}},
        {"cursor left of and above the primary",
         {-500, -300},
         {300, 120},
         {kFullHd, kFullHd},
         kFullHd,
         {15, 15}},
        {"box wider than the desktop", {400, 300}, {790, 120}, {{800, 600}}, {800, 600}, {-5, 180}},
        {"box taller than the primary",
         {400, 300},
         {200, 700},
         {{800, 600}},
         {800, 600},
         {300, -140}},
        {"lower bound uses the primary's height",
         {960, 1200},
         {300, 120},
         {kFullHd, {1920, 1440}},
         kFullHd,
         {810, 920}},
        {"odd width, half rounds down to even",
         {960, 540},
         {301, 120},
         {kFullHd},
         kFullHd,
         {810, 420}},
        {"odd width, half rounds up to even",
         {960, 540},
         {303, 120},
         {kFullHd},
         kFullHd,
         {808, 420}},
        {"no monitor list: the primary's width", {1910, 10}, {300, 120}, {}, kFullHd, {1605, 15}},
    };
    // The case name is streamed into the failure message, so a failing row can be identified.
    for (const TPlaceCase& c : cases)
        EXPECT_EQ(MessageDlgPosition(c.cursor, c.box, c.monitors, c.primary), c.expected) << c.what;
}

// --- captions, sounds, version ----------------------------------------------------------------

TEST(MessageDlgButtons, GermanCaptionsBecomeEnglish) {
    // Only the German captions Ja, Nein and Abbrechen are mapped, with or without the ampersand,
    // and "Ja zu allen" also becomes "Yes". English captions, lowercase "ja", other German words
    // and the empty string pass through unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"&Ja", "Yes"},           {"Ja", "Yes"},        {"&Nein", "No"},  {"Nein", "No"},
        {"&Abbrechen", "Cancel"}, {"OK", "OK"},         {"&Yes", "&Yes"}, {"ja", "ja"},
        {"Ja zu allen", "Yes"},   {"&Hilfe", "&Hilfe"}, {"", ""},
    };
    for (auto [in, out] : cases)
        EXPECT_EQ(EnglishButtonCaption(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
}

// Only the warning and error types make a sound; the information, confirmation and custom types
// stay silent.
TEST(MessageDlgSound, OnlyWarningsAndErrorsBeep) {
    EXPECT_TRUE(MessageDlgBeeps(TMsgDlgType::mtWarning));
    EXPECT_TRUE(MessageDlgBeeps(TMsgDlgType::mtError));
    EXPECT_FALSE(MessageDlgBeeps(TMsgDlgType::mtInformation));
    EXPECT_FALSE(MessageDlgBeeps(TMsgDlgType::mtConfirmation));
    EXPECT_FALSE(MessageDlgBeeps(TMsgDlgType::mtCustom));
}

TEST(VersionText, Format) {
    EXPECT_EQ(FormatVersionText(2, 3, 4, 15), "v2.3 R4 Build 15");
    EXPECT_EQ(FormatVersionText(2, 0, 0, 0), "v2.0 R0 Build 0");
    EXPECT_EQ(FormatVersionText(10, 20, 300, 4000), "v10.20 R300 Build 4000");
}

// Ties the text to the build's version macros, and separately checks its shape, so the test holds
// whatever numbers the project currently carries.
TEST(VersionText, ComesFromTheProjectVersion) {
    EXPECT_EQ(GetVersionText(), FormatVersionText(VENTARO_VERSION_MAJOR, VENTARO_VERSION_MINOR,
                                                  VENTARO_VERSION_PATCH, VENTARO_VERSION_TWEAK));
    EXPECT_TRUE(
        QRegularExpression(R"(^v\d+\.\d+ R\d+ Build \d+$)").match(GetVersionText()).hasMatch());
}

// --- the real box -----------------------------------------------------------------------------

struct TSeen {
    bool found = false;
    // Starts true so that a false reading proves the inspection ran and saw the flag cleared.
    bool mainOnTop = true;
    // Starts false so that a true reading proves the box itself carried the stay-on-top hint.
    bool boxOnTop = false;
    QString title, text;
    QStringList buttons;
    QPoint pos;
    // The position computed from the live cursor, screens and frame while the box was open,
    // compared against pos.
    QPoint expected;
};

// Runs while the modal box waits: records what it sees and presses the given button.
void InspectOpenBox(QWidget* main, TSeen& seen, QMessageBox::StandardButton press) {
    // A zero-delay timer fires only once the modal box's own event loop is running, because
    // MessageDlgNearCursor blocks. That blocking keeps the caller's seen alive for the reference
    // capture.
    QTimer::singleShot(0, main, [main, &seen, press] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // When no modal box is active, nothing is recorded or clicked, and seen.found stays false.
        if (!box) return;
        seen.found = true;
        seen.mainOnTop = main->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
        seen.boxOnTop = box->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
        seen.title = box->windowTitle();
        seen.text = box->text();
        for (QAbstractButton* b : box->buttons())
            seen.buttons << b->text();
        seen.pos = box->pos();
        QList<QSize> monitors;
        for (QScreen* s : QGuiApplication::screens())
            monitors << s->geometry().size();
        QSize outer = box->frameGeometry().size();
        // When the frame size equals the client size, no decoration is reported yet, so 30 pixels
        // of height are added before computing the expected position.
        if (outer == box->size()) outer += QSize(0, 30);
        seen.expected = MessageDlgPosition(QCursor::pos(), outer, monitors,
                                           QGuiApplication::primaryScreen()->geometry().size());
        // QMessageBox::button returns null for a button the box does not offer, so press must be
        // one of the buttons requested from MessageDlgNearCursor.
        box->button(press)->click();
    });
}

class RealBox : public ::testing::Test {
  protected:
    QWidget main;
    void SetUp() override {
        // The main window starts as always-on-top, which the dialog must lift while it is open and
        // restore afterwards.
        main.setWindowFlags(Qt::Window | Qt::WindowStaysOnTopHint);
        main.resize(200, 100);
        main.show();
        // Moving the cursor may not take effect on every platform. The expected position is
        // therefore computed from QCursor::pos() at inspection time, not from these coordinates.
        QCursor::setPos(300, 250);
    }
};

TEST_F(RealBox, ShowsNextToTheCursorInFrontOfTheMainWindow) {
    TSeen seen;
    InspectOpenBox(&main, seen, QMessageBox::Ok);
    const int result = MessageDlgNearCursor("Bitte zuerst COM-Pin zuweisen!", "Ventaro",
                                            TMsgDlgType::mtError, mbOK, &main);
    ASSERT_TRUE(seen.found);
    EXPECT_EQ(result, mrOk);
    // While the box is open, the main window loses its stay-on-top hint and the box holds it, so
    // the box cannot sit behind the main window.
    EXPECT_FALSE(seen.mainOnTop);
    EXPECT_TRUE(seen.boxOnTop);
    EXPECT_EQ(seen.title, "Ventaro");
    EXPECT_EQ(seen.text, "Bitte zuerst COM-Pin zuweisen!");
    EXPECT_EQ(seen.buttons, QStringList{"OK"});
    EXPECT_EQ(seen.pos, seen.expected);
    // The main window is always-on-top again.
    EXPECT_TRUE(main.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    // The native window's flags are checked as well as the widget's, so the restore must reach the
    // platform window too.
    ASSERT_NE(main.windowHandle(), nullptr);
    EXPECT_TRUE(main.windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(main.isVisible());
}

TEST_F(RealBox, ReturnsTheButtonThatClosedIt) {
    TSeen seen;
    InspectOpenBox(&main, seen, QMessageBox::No);
    EXPECT_EQ(MessageDlgNearCursor("?", "Frage", TMsgDlgType::mtConfirmation, mbYes | mbNo, &main),
              mrNo);
    EXPECT_EQ(seen.buttons.size(), 2);
}

TEST_F(RealBox, KeepsANormalMainWindowNormal) {
    // Changing window flags on a visible widget hides it in Qt, hence the second show.
    main.setWindowFlag(Qt::WindowStaysOnTopHint, false);
    main.show();
    TSeen seen;
    InspectOpenBox(&main, seen, QMessageBox::Ok);
    MessageDlgNearCursor("x", "Ventaro", TMsgDlgType::mtInformation, mbOK, &main);
    ASSERT_TRUE(seen.found);
    EXPECT_FALSE(main.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
}

TEST_F(RealBox, FindsTheMainWindowByItself) {
    TSeen seen;
    InspectOpenBox(&main, seen, QMessageBox::Ok);
    // No parent is passed, so the stay-on-top window must be located by the function itself; its
    // flag is still lifted and restored.
    MessageDlgNearCursor("x", "Ventaro", TMsgDlgType::mtError, mbOK);
    ASSERT_TRUE(seen.found);
    EXPECT_FALSE(seen.mainOnTop);
    EXPECT_TRUE(main.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
}

TEST_F(RealBox, ForceForegroundActivatesTheMainWindow) {
    QWidget other;
    other.show();
    other.activateWindow();
    ForceForeground(&main);
    // Activation is asynchronous, so events are processed for up to 2000 ms until main becomes the
    // active window.
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &main; }, 2000));
}

} // namespace
