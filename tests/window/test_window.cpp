// The main window: start state, caption, tabs and heights, layout, wiring of the handlers,
// closing.
#include "fakes.h"
#include "real_services.h"
#include "user_guide.h"
#include "version_text.h"

#include <QAbstractTextDocumentLayout>
#include <QFile>
#include <QFontInfo>
#include <QPainter>
#include <QPointer>
#include <QProcess>
#include <QScrollBar>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextLayout>
#include <QTimer>
#include <QUrl>
#include <gtest/gtest.h>

namespace {

// Compares the shape's brush color exactly with clr::silver; StartState uses it for K1s, K2s and
// K3s, which begin in that color.
bool Silver(const TShape* s) {
    return s->BrushColor() == clr::silver;
}

// Relay settings that pass the start checks.
void ConfigureValid(TForm1& f) {
    // Index 0 of COMPin1 is "RTS", since DesignedControls lists that combo's items as RTS, DTR,
    // TxD, so relay 1 is tied to the RTS line.
    f.Relais1->setChecked(true);
    f.COMPin1->SetItemIndex(0);
    f.Last1->SetText("1000");
    f.Last2->SetText("2000");
}

// Each test gets a new TFormFixture. fx is declared before f, so fx is built first and the
// initializer of f can call fx.f() on it.
class Window : public ::testing::Test {
  protected:
    TFormFixture fx;
    TForm1& f = fx.f();

    // Sends a real mouse click to the centre of the tab's rectangle, so the page control's
    // user-driven change path runs. SetActivePage, as TabChangeFromCodeRunsNoHandler shows, runs
    // no handler.
    void ClickTab(int index) {
        QTabBar* bar = f.PageControl1->tabBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(index).center());
    }
};

// The form starts on TabSheet1 at height 247. That is not the 236 the overview tab gets once a
// user picks it, because no tab-change handler has run yet.
TEST_F(Window, StartState) {
    EXPECT_EQ(f.ActivePage(), f.TabSheet1);
    EXPECT_EQ(f.Height(), 247);
    EXPECT_EQ(f.NWatt->Caption(), "-");
    EXPECT_EQ(f.BWatt->Caption(), "-");
    EXPECT_TRUE(Silver(f.K1s));
    EXPECT_TRUE(Silver(f.K2s));
    EXPECT_TRUE(Silver(f.K3s));
    EXPECT_EQ(f.LStatus->Caption(), "Wartend");
    EXPECT_EQ(f.LStatus->FontColor(), clr::silver);
    EXPECT_EQ(f.PauseBtn->text(), " Start");
    EXPECT_EQ(f.LookUp->Interval(), 0);
    EXPECT_EQ(f.TR3Off->Interval(), 0);
    EXPECT_FALSE(f.AutoRun);
    EXPECT_FALSE(f.R3Counter);
    EXPECT_TRUE(f.Correction);
    EXPECT_FALSE(f.CBSim->isChecked());
    EXPECT_FALSE(f.CBSim->isHidden());
    // The caption is streamed with the failure, so a failing check names which of the four labels
    // is shown.
    for (TLabel* l : {f.L1, f.LSec, f.L2, f.R3OffCount})
        EXPECT_TRUE(l->isHidden()) << l->Caption().toStdString();
    // FormShow opened the port and drove the three lines off.
    EXPECT_EQ(f.StartCOMPort->text(), "Stopp");
    EXPECT_EQ(fx.serial->Level(TSerialLine::RTS), 0);
    EXPECT_EQ(fx.serial->Level(TSerialLine::DTR), 0);
    EXPECT_EQ(fx.serial->Level(TSerialLine::TxDBreak), 0);
    // No message box was recorded by the fake dialog while the form started.
    EXPECT_TRUE(fx.dialog->shown.empty());
}

TEST(WindowStart, NoAdapterShowsNoMessage) {
    // With failOpen set on the fake serial lines, FormShow cannot open the port. The button keeps
    // "Start" instead of turning to "Stopp", and still no dialog is recorded.
    TFormFixture fx(false);
    fx.serial->failOpen = true;
    fx.f().FormShow();
    EXPECT_EQ(fx.f().StartCOMPort->text(), "Start");
    EXPECT_TRUE(fx.dialog->shown.empty());
}

TEST(WindowStart, FormCreateSetsFieldsAndCaption) {
    TFormFixture fx(false);
    TForm1& f = fx.f();
    EXPECT_TRUE(f.Correction);
    EXPECT_FALSE(f.LoginMod);
    EXPECT_FALSE(f.Abbruch);
    EXPECT_FALSE(f.AutoRun);
    EXPECT_FALSE(f.DataIO);
    EXPECT_EQ(f.K1Last, 0);
    EXPECT_EQ(f.K2Last, 0);
    EXPECT_EQ(f.aQos, qtAT_MOST_ONCE);
    EXPECT_TRUE(f.Daten.isEmpty());
    // The title is "Ventaro", three spaces, then the version text; the next check also requires
    // that text to begin with "v".
    EXPECT_EQ(f.windowTitle(), "Ventaro   " + GetVersionText());
    EXPECT_TRUE(f.windowTitle().startsWith("Ventaro   v"));
    EXPECT_EQ(f.LVersion->Caption(), GetVersionText());
    EXPECT_TRUE(f.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    // Fixed size.
    EXPECT_EQ(f.minimumSize(), f.maximumSize());
    EXPECT_GE(f.width(), 360);
}

TEST_F(Window, HeightsPerTabChosenByTheUser) {
    f.show();
    struct Step {
        int tab;
        int height;
        bool simVisible;
    };
    // Traced: tab 1 gives 498, tab 0 gives 236, tab 2 gives 377 and tab 3 gives 360. CBSim is
    // shown only on tab 0. Returning to tab 0 last checks that the height is set again on every
    // change, not only the first.
    const Step steps[] = {
        {1, 498, false}, {0, 236, true}, {2, 377, false}, {3, 360, false}, {0, 236, true}};
    for (const Step& s : steps) {
        ClickTab(s.tab);
        ASSERT_EQ(f.PageControl1->currentIndex(), s.tab);
        EXPECT_EQ(f.Height(), s.height) << "tab " << s.tab;
        EXPECT_EQ(f.CBSim->isHidden(), !s.simVisible) << "tab " << s.tab;
    }
    // The relay settings must pass the start checks before CBSim is checked. With the simulation
    // on, the overview grows from 236 to 300 while the settings tab stays at 498.
    ConfigureValid(f);
    f.CBSim->setChecked(true);
    ClickTab(1);
    EXPECT_EQ(f.Height(), 498);
    ClickTab(0);
    EXPECT_EQ(f.Height(), 300);
}

TEST_F(Window, TabChangeFromCodeRunsNoHandler) {
    // The page changes but the height stays at 247; calling PageControl1Change by hand then
    // applies TabSheet2's 498.
    f.SetActivePage(f.TabSheet2);
    EXPECT_EQ(f.ActivePage(), f.TabSheet2);
    EXPECT_EQ(f.Height(), 247);
    f.PageControl1Change();
    EXPECT_EQ(f.Height(), 498);
}

TEST_F(Window, ClientAreaFollowsTheOuterHeight) {
    // Without a window manager the frame is an allowance; the row below the page control
    // stays anchored to the bottom edge.
    for (int outer : {236, 300, 498}) {
        // SetHeight takes the outer height. The client area is smaller by less than 60, and the
        // bottom row is placed from the client height. Example: a client height of 200 puts the
        // page control's last row at 164, PauseBtn and CloseBtn at y 171, and CBSim at y 174.
        f.SetHeight(outer);
        const int client = f.height();
        EXPECT_LT(client, outer);
        EXPECT_GT(client, outer - 60);
        EXPECT_EQ(f.PageControl1->geometry().bottom() + 1, client - 35);
        EXPECT_EQ(f.PauseBtn->y(), client - 29);
        EXPECT_EQ(f.CloseBtn->y(), client - 29);
        EXPECT_EQ(f.CBSim->y(), client - 26);
    }
    // The designed client area at the designed window: 367 by 349.
    EXPECT_EQ(f.width(), 367);
}

TEST_F(Window, TallTabsShowAllTheirControls) {
    ConfigureValid(f);
    f.show();
    // Selects the page, runs the change handler so the window takes that tab's height, lets the
    // page control lay out, then returns the page's height.
    auto visibleHeight = [&](QWidget* page) {
        f.SetActivePage(page);
        f.PageControl1Change();
        QCoreApplication::processEvents(); // the page control lays out its pages lazily
        return page->height();
    };
    // geometry().bottom() + 1 is the first row below the group box, so the page must reach at
    // least that far for the whole box to show.
    EXPECT_GE(visibleHeight(f.TabSheet2), f.GroupBox5->geometry().bottom() + 1);
    EXPECT_GE(visibleHeight(f.TabSheet3), f.GroupBox6->geometry().bottom() + 1);
    // The notice scrolls; most of it is in view.
    EXPECT_GE(visibleHeight(f.TabSheet4), f.Memo1->y() + 120);
    // The overview at 236 hides the slider's caption, at 300 shows slider and ticks.
    EXPECT_LE(visibleHeight(f.TabSheet1), f.Label22->y());
    // Checking CBSim runs its handler, which raises the overview to 300. The events processed
    // after that let the page's new height settle before the slider is measured.
    f.CBSim->setChecked(true);
    QCoreApplication::processEvents();
    EXPECT_GE(f.TabSheet1->height(), f.TrackBar1->y() + 30);
}

TEST_F(Window, FontIsTahomaWhereItsFileIsInstalled) {
    // Without that file another face would be matched, and the family and size checks would fail
    // for a reason unrelated to the form.
    if (!QFile::exists("/usr/share/wine/fonts/tahoma.ttf"))
        GTEST_SKIP() << "fonts-wine not installed";
    // QFontInfo reports the family actually matched on this system, not the one requested.
    EXPECT_EQ(QFontInfo(f.font()).family(), "Tahoma");
    EXPECT_EQ(f.font().pixelSize(), 11);
    EXPECT_EQ(f.Label1->font().pixelSize(), 13);
    EXPECT_TRUE(f.Label1->font().bold());
    EXPECT_TRUE(f.BWatt->font().bold());
    EXPECT_TRUE(f.RBPowerfox->font().bold());
}

TEST_F(Window, EveryTextIsWhole) {
    // Tabs fit the page control without scroll arrows.
    QTabBar* bar = f.PageControl1->tabBar();
    f.show();
    int tabs = 0;
    // Each tab must be at least its text's advance plus 8 pixels wide. Summed, the tabs must fit 4
    // pixels inside the page control, and the bar's size hint must equal that sum exactly.
    for (int i = 0; i < bar->count(); ++i) {
        tabs += bar->tabRect(i).width();
        EXPECT_GE(bar->tabRect(i).width(),
                  bar->fontMetrics().horizontalAdvance(bar->tabText(i)) + 8);
    }
    EXPECT_LE(tabs, f.PageControl1->width() - 4);
    EXPECT_EQ(bar->sizeHint().width(), tabs);
    EXPECT_FALSE(f.PageControl1->usesScrollButtons());
    // Labels of a fixed width hold their text; auto-sized ones end before their neighbour.
    for (TLabel* l : f.findChildren<TLabel*>()) {
        // Labels without a caption are skipped; each other label must be as wide as its text's
        // advance and as tall as its size hint.
        if (l->Caption().isEmpty()) continue;
        EXPECT_GE(l->width(), l->fontMetrics().horizontalAdvance(l->Caption()))
            << l->Caption().toStdString();
        EXPECT_GE(l->height(), l->sizeHint().height()) << l->Caption().toStdString();
    }
    // Pairs on one row, left before right. QRect::right() is x() + width() - 1, so each check
    // compares the left widget's last column with the right one's first column.
    const std::pair<QWidget*, QWidget*> neighbours[] = {
        {f.Label6, f.LStatus},       {f.Label1, f.BWatt},     {f.Label27, f.NWatt},
        {f.Label23, f.Last1u2},      {f.Label24, f.Res1u2},   {f.LName, f.EName},
        {f.LPasswort, f.EPasswort},  {f.LSec1, f.CBSec},      {f.LBroker, f.EBroker},
        {f.LTopic, f.ETopic},        {f.Label26, f.LVersion}, {f.Label20, f.Nachlauf},
        {f.LCOMPin1, f.Label9},      {f.Label9, f.Label10},   {f.Label10, f.Label11},
        {f.LProductName, f.Label26}, {f.LCredit, f.Label25},
    };
    // The "text" property is read instead of Caption so that pairs whose left member is not a
    // TLabel still name themselves on failure.
    for (auto [left, right] : neighbours)
        EXPECT_LE(left->geometry().right(), right->x())
            << left->property("text").toString().toStdString();
    // Buttons and check boxes hold their captions.
    for (QAbstractButton* b : f.findChildren<QAbstractButton*>()) {
        // Skips buttons with no text, and buttons whose parent is a QTabBar, such as its scroll
        // arrows.
        if (b->text().isEmpty() || qobject_cast<QTabBar*>(b->parentWidget())) continue;
        if (qobject_cast<QPushButton*>(b)) {
            // Push buttons need the text advance, plus the icon width and 4 when an icon is set,
            // plus 12 pixels of margin. Check boxes and radio buttons are held to their own size
            // hint instead.
            const int icon = b->icon().isNull() ? 0 : b->iconSize().width() + 4;
            EXPECT_LE(b->fontMetrics().horizontalAdvance(b->text()) + icon + 12, b->width())
                << b->text().toStdString();
        } else {
            EXPECT_LE(b->sizeHint().width(), b->width()) << b->text().toStdString();
        }
    }
    // The first check needs LVersion to be at least one pixel wide; the second ends it before the
    // Date label.
    EXPECT_GE(f.LVersion->geometry().right(), f.LVersion->x());
    EXPECT_LE(f.LVersion->geometry().right(), f.Date->x());
}

TEST_F(Window, DesignedControls) {
    // Gathers a combo box's item texts in order, so a whole list can be compared at once.
    auto items = [](const TComboBox* c) {
        QStringList l;
        for (int i = 0; i < c->count(); ++i)
            l << c->itemText(i);
        return l;
    };
    EXPECT_EQ(items(f.CBCOMPort), QStringList({"COM1", "COM2", "COM3", "COM4", "COM5", "COM6",
                                               "COM7", "COM8", "COM9"}));
    EXPECT_EQ(items(f.COMPin1), QStringList({"RTS", "DTR", "TxD"}));
    EXPECT_EQ(items(f.COMPin3), items(f.COMPin2));
    EXPECT_EQ(items(f.Res1),
              QStringList({"5", "10", "15", "20", "25", "50", "75", "100", "150", "200", "250",
                           "300", "350", "400", "500", "750", "1000"}));
    EXPECT_EQ(items(f.Res2), items(f.Res1));
    EXPECT_EQ(items(f.Nachlauf), QStringList({"0", "5", "10", "15", "20", "30", "60"}));
    EXPECT_EQ(items(f.CBSec), QStringList({"15", "30", "45", "60", "75", "90", "105", "120"}));
    // No combo box accepts typed text, so only the listed values can be chosen.
    for (TComboBox* c : f.findChildren<TComboBox*>())
        EXPECT_FALSE(c->isEditable());
    EXPECT_EQ(f.EPasswort->maxLength(), 25);
    EXPECT_EQ(f.EPasswort->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(f.Last1->BlockContextMenu);
    EXPECT_TRUE(f.Last2->BlockContextMenu);
    EXPECT_EQ(f.TrackBar1->minimum(), -3000);
    EXPECT_EQ(f.TrackBar1->maximum(), 6000);
    EXPECT_EQ(f.TrackBar1->tickInterval(), 500);
    EXPECT_EQ(f.TrackBar1->value(), 0);
    EXPECT_EQ(f.PageControl1->tabText(0), "Übersicht");
    EXPECT_EQ(f.PageControl1->tabText(1), "Einstellungen");
    EXPECT_EQ(f.PageControl1->tabText(2), "powerfox / MQTT (Tasmota)");
    EXPECT_EQ(f.PageControl1->tabText(3), "Über");
    EXPECT_EQ(f.Label1->Caption(), "Brutto Überschuss:");
    EXPECT_EQ(f.Relais3->text(), " Relais 3 (schaltet gemeinsam mit Relais 1 u./o. 2)");
    EXPECT_EQ(f.Date->Caption(), "Feb  2023");
    // Rectangles are in parent coordinates, as designed; K1s, TrackBar1 and GroupBox5 serve as
    // samples of the layout.
    EXPECT_EQ(f.K1s->geometry(), QRect(64, 107, 25, 19));
    EXPECT_EQ(f.TrackBar1->geometry(), QRect(0, 168, 345, 45));
    EXPECT_EQ(f.GroupBox5->geometry(), QRect(8, 324, 329, 73));
    EXPECT_EQ(f.Relais1->parentWidget(), f.GroupBox2);
    EXPECT_EQ(f.RBTasmota->parentWidget(), f.GroupBox6);
    // Neither radio button unchecks the other on its own; RadioHandlerRunsOnlyWhenChecked shows
    // RBTasmotaClick doing it in code.
    EXPECT_FALSE(f.RBPowerfox->autoExclusive());
    EXPECT_FALSE(f.RBTasmota->autoExclusive());
    EXPECT_TRUE(f.Memo1->isReadOnly());
    EXPECT_TRUE(f.Memo1->toPlainText().contains("Zustimmung des Autors"));
    EXPECT_TRUE(f.Memo1->toPlainText().contains("Haftung"));
    // Our pictures are compiled in.
    for (const char* name : {":/start", ":/stop", ":/close", ":/k1", ":/k2", ":/k3", ":/logo"})
        EXPECT_FALSE(QPixmap(name).isNull()) << name;
    EXPECT_FALSE(f.PauseBtn->icon().isNull());
    EXPECT_FALSE(f.Image1->pixmap().isNull());
}

TEST_F(Window, PauseButtonPictureFollowsTheState) {
    // QIcon has no equality, so 16-pixel renderings are compared. The ASSERT_NE makes sure the two
    // pictures differ; otherwise the later checks could not tell the states apart.
    const QImage start = QIcon(":/start").pixmap(16).toImage();
    const QImage stop = QIcon(":/stop").pixmap(16).toImage();
    ASSERT_NE(start, stop);
    EXPECT_EQ(f.PauseBtn->icon().pixmap(16).toImage(), start);
    ConfigureValid(f);
    f.PauseBtnClick();
    ASSERT_EQ(f.PauseBtn->text(), " Stopp");
    EXPECT_EQ(f.PauseBtn->icon().pixmap(16).toImage(), stop);
    f.PauseBtnClick();
    EXPECT_EQ(f.PauseBtn->icon().pixmap(16).toImage(), start);
}

// --- wiring of the handlers -------------------------------------------------------------------

TEST_F(Window, CheckBoxHandlerRunsOnEveryChangeOnly) {
    // Qt emits no change signal when the checked state stays the same, so the "x" caption
    // survives. The click at x 6 lands on the box at the left edge, unchecks it, and the handler
    // restores "Wartend".
    ConfigureValid(f);
    f.CBSim->setChecked(true);
    EXPECT_EQ(f.LStatus->Caption(), "Simulation");
    f.LStatus->SetCaption("x");
    f.CBSim->setChecked(true); // same state: nothing
    EXPECT_EQ(f.LStatus->Caption(), "x");
    QTest::mouseClick(f.CBSim, Qt::LeftButton, {}, QPoint(6, f.CBSim->height() / 2));
    EXPECT_FALSE(f.CBSim->isChecked());
    EXPECT_EQ(f.LStatus->Caption(), "Wartend");
}

TEST_F(Window, RadioHandlerRunsOnlyWhenChecked) {
    // A radio button's handler runs only on becoming checked; unchecking RBTasmota leaves EBroker
    // enabled and RBPowerfox unchecked.
    f.RBTasmota->setChecked(true);
    EXPECT_FALSE(f.RBPowerfox->isChecked()); // RBTasmotaClick excluded the other
    EXPECT_TRUE(f.EBroker->isEnabled());
    f.RBTasmota->setChecked(false); // unchecking runs nothing
    EXPECT_FALSE(f.RBPowerfox->isChecked());
    EXPECT_TRUE(f.EBroker->isEnabled());
}

TEST_F(Window, ComboHandlerRunsOnTheUsersChoiceOnly) {
    // SetItemIndex from code runs no handler, so the red stays. Key_Up on the focused combo is a
    // user's change from index 2 to 1, and that one turns LCOMPin1 gray.
    f.LCOMPin1->SetFontColor(clr::lightRed);
    f.COMPin2->SetItemIndex(2);
    EXPECT_EQ(f.LCOMPin1->FontColor(), clr::lightRed);
    f.COMPin2->setEnabled(true);
    f.show();
    f.SetActivePage(f.TabSheet2);
    f.COMPin2->setFocus();
    QTest::keyClick(f.COMPin2, Qt::Key_Up);
    EXPECT_EQ(f.COMPin2->ItemIndex(), 1);
    EXPECT_EQ(f.LCOMPin1->FontColor(), clr::gray);
}

TEST_F(Window, KeyFilterAndChangeHandlerOfTheLoadEdits) {
    f.Last1->setEnabled(true);
    f.Last1->SetText("");
    f.Last1->SetColor(clr::paleRed);
    // The key filter drops the "a", so "12a3" becomes "123". Backspace is not filtered, so "123"
    // becomes "12".
    QTest::keyClicks(f.Last1, "12a3");
    EXPECT_EQ(f.Last1->Text(), "123");
    EXPECT_EQ(f.Last1->Color(), clr::window()); // Last1Change ran
    QTest::keyClick(f.Last1, Qt::Key_Backspace);
    EXPECT_EQ(f.Last1->Text(), "12");
}

TEST_F(Window, SliderHandlerRunsOnEveryNewPosition) {
    // Traced: position -250 yields Daten "250". Setting the same position again emits no
    // valueChanged, so the marker string is left alone.
    f.TrackBar1->setValue(-250);
    EXPECT_EQ(f.Daten, "250");
    f.Daten = "unchanged";
    f.TrackBar1->setValue(-250);
    EXPECT_EQ(f.Daten, "unchanged");
}

TEST_F(Window, TestButtonsDriveTheLineWhileHeld) {
    // While Test2Btn is held the DTR line reads 1, and after release it reads 0 again, so the line
    // follows the button rather than toggling.
    f.COMPin2->SetItemIndex(1);
    ASSERT_TRUE(f.Test2Btn->isEnabled());
    QTest::mousePress(f.Test2Btn, Qt::LeftButton);
    EXPECT_EQ(fx.serial->Level(TSerialLine::DTR), 1);
    QTest::mouseRelease(f.Test2Btn, Qt::LeftButton);
    EXPECT_EQ(fx.serial->Level(TSerialLine::DTR), 0);
}

TEST_F(Window, ContextMenuOfTheLoadEditsIsEmpty) {
    f.show();
    f.SetActivePage(f.TabSheet2);
    f.Last1->setEnabled(true);
    // The event is sent straight to Last1, so the edit's own handling decides. No popup becomes
    // active, which matches BlockContextMenu being set in DesignedControls.
    QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(5, 5), f.Last1->mapToGlobal(QPoint(5, 5)));
    QCoreApplication::sendEvent(f.Last1, &e);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
}

// --- closing ----------------------------------------------------------------------------------

TEST_F(Window, CloseButtonDrivesOutputsOffAndClosesThePort) {
    f.Relais1->setChecked(true);
    f.COMPin1->SetItemIndex(0);
    f.Last1->SetText("1000");
    // R1On drives relay 1's line; with COMPin1 at index 0 that is RTS, as the ASSERT confirms
    // before the close.
    f.R1On();
    ASSERT_EQ(fx.serial->Level(TSerialLine::RTS), 1);
    f.show();
    QTest::mouseClick(f.CloseBtn, Qt::LeftButton);
    EXPECT_EQ(fx.serial->Level(TSerialLine::RTS), 0);
    EXPECT_EQ(fx.serial->Level(TSerialLine::DTR), 0);
    EXPECT_EQ(fx.serial->Level(TSerialLine::TxDBreak), 0);
    // Exactly one handle was closed, the one equal to the fake's nextHandle, and the port button
    // is back to "Start".
    EXPECT_EQ(fx.serial->closed, std::vector<int>{fx.serial->nextHandle});
    EXPECT_EQ(f.StartCOMPort->text(), "Start");
    EXPECT_FALSE(f.isVisible());
    EXPECT_TRUE(QFile::exists(fx.files->SettingsPath())); // FormClose saved the settings
}

TEST_F(Window, ClosingTheWindowSavesButLeavesTheOutputs) {
    f.Relais1->setChecked(true);
    f.COMPin1->SetItemIndex(0);
    f.Last1->SetText("1000");
    f.R1On();
    // Counts the recorded line events before closing, so the check afterwards proves that close()
    // drove no line and closed no port.
    const size_t lines = fx.serial->events.size();
    f.show();
    f.close();
    EXPECT_EQ(fx.serial->events.size(), lines);
    EXPECT_TRUE(fx.serial->closed.empty());
    EXPECT_TRUE(QFile::exists(fx.files->SettingsPath()));
}

// Services are built by hand. openUrl records each URL and never calls its failure callback;
// FillRealServices is called on what was set.
TEST(WindowAbout, LinkOpensTheUserGuide) {
    QStringList opened;
    TFormServices s;
    s.serial = std::make_shared<TFakeSerialLines>();
    s.dialog = std::make_shared<TFakeDialog>();
    s.http = std::make_shared<TFakeHttp>();
    auto files = std::make_shared<TTempFiles>();
    s.files = files;
    s.openUrl = [&](const QString& url, const std::function<void()>&) { opened << url; };
    FillRealServices(s);
    TForm1 f(s);
    f.show();
    f.SetActivePage(f.TabSheet4);
    QTest::mouseClick(f.Label25, Qt::LeftButton);
    QCoreApplication::processEvents();
    // The failure callback never runs, so no guide window of the form's own is made.
    EXPECT_TRUE(f.GuideWindow().isNull()); // a desktop program took it
    ASSERT_EQ(opened.size(), 1);
    const QUrl url(opened[0]);
    ASSERT_TRUE(url.isLocalFile()) << opened[0].toStdString();
    // The URL is the README.md beside the running test binary, found through applicationDirPath.
    EXPECT_EQ(url.toLocalFile(), QCoreApplication::applicationDirPath() + "/README.md");
    QFile guide(url.toLocalFile());
    ASSERT_TRUE(guide.open(QIODevice::ReadOnly));
    EXPECT_TRUE(guide.readLine().startsWith("# Ventaro"));
    EXPECT_EQ(f.Label25->Caption(), "Bedienungsanleitung");
    // The caption's advance must fit the label's fixed 159-pixel width.
    EXPECT_LE(f.Label25->fontMetrics().horizontalAdvance(f.Label25->Caption()), 159);
    EXPECT_EQ(f.Label25->width(), 159);
    EXPECT_EQ(f.Label25->FontColor(), clr::blue);
    EXPECT_TRUE(f.Label25->font().underline());
    EXPECT_EQ(f.Label25->cursor().shape(), Qt::PointingHandCursor);
}

// A desktop without a program for Markdown: the opener reports so (later, from the event
// loop), and the guide opens in a window of our own, in front of the main window; a second
// click brings that window forward instead of opening another.
TEST(WindowAbout, WithoutAProgramForMarkdownTheGuideOpensInAWindowOfOurOwn) {
    TFakes fakes;
    int asked = 0;
    TFormServices s = fakes.Services({});
    // The failure callback is posted with a zero-time single shot, so it runs only once the event
    // loop turns. That is why GuideWindow is still null right after the click.
    s.openUrl = [&](const QString&, std::function<void()> failed) {
        ++asked;
        QTimer::singleShot(0, qApp, std::move(failed));
    };
    FillRealServices(s);
    TForm1 f(s);
    f.show();
    f.SetActivePage(f.TabSheet4);
    QTest::mouseClick(f.Label25, Qt::LeftButton);
    EXPECT_TRUE(f.GuideWindow().isNull()); // not before the opener said so
    QCoreApplication::processEvents();
    QPointer<QTextBrowser> guide = f.GuideWindow();
    ASSERT_FALSE(guide.isNull());
    EXPECT_TRUE(guide->isWindow());
    EXPECT_TRUE(guide->isVisible());
    EXPECT_EQ(guide->parentWidget(), &f); // kept in front of the always-on-top main window
    EXPECT_EQ(guide->windowTitle(), QStringLiteral("Ventaro – Bedienungsanleitung"));
    // Rendered, not shown as source: the first line is a heading without its "#".
    const QTextBlock first = guide->document()->begin();
    EXPECT_EQ(first.blockFormat().headingLevel(), 1);
    EXPECT_TRUE(first.text().startsWith(QStringLiteral("Ventaro"))) << first.text().toStdString();
    QFile readme(QCoreApplication::applicationDirPath() + "/README.md");
    ASSERT_TRUE(readme.open(QIODevice::ReadOnly));
    // More characters than half the file's size shows that most of the README was rendered, not
    // only its start.
    EXPECT_GT(guide->document()->characterCount(), readme.size() / 2);

    // The second click asks the opener again, so asked becomes 2, yet the same browser is reused
    // and only one QTextBrowser exists.
    QTest::mouseClick(f.Label25, Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(f.GuideWindow(), guide);
    EXPECT_EQ(f.findChildren<QTextBrowser*>().size(), 1);
    guide->close(); // deleted when closed; the next click opens a new one
    // Closing schedules deletion; delivering the DeferredDelete events carries it out, so the
    // QPointer turns null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(guide.isNull());
}

// The guide's links to its own headings lead there, as on GitHub.
TEST(UserGuide, LinksToHeadingsLeadToThem) {
    const struct {
        const char* heading;
        const char* anchor;
    } cases[] = {
        {"Quick start", "quick-start"},
        {"Für Entwickler", "für-entwickler"},
        {"1. Install (package or ./scripts/run.sh)", "1-install-package-or-scriptsrunsh"},
        {"Status texts – a glossary", "status-texts--a-glossary"},
        {"`ventaro.ini`, complete", "ventaroini-complete"},
    };
    // Traced from the table: letters are lowercased and umlauts kept, punctuation such as ".",
    // "(", "/" and "`" is dropped, and each space becomes "-". So " – " between words leaves "--".
    for (const auto& c : cases)
        EXPECT_EQ(HeadingAnchor(QString::fromUtf8(c.heading)), QString::fromUtf8(c.anchor))
            << c.heading;

    QTemporaryDir dir;
    QFile file(dir.filePath("README.md"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The heading "Für Entwickler" appears twice with 200 paragraphs between. The link targets the
    // second one, whose anchor gets the suffix "-1" while the first keeps the plain name.
    QByteArray text = "# Ventaro\n\n[Ende](#für-entwickler-1)\n\n## Für Entwickler\n\n";
    for (int i = 0; i < 200; ++i)
        text += "Zeile " + QByteArray::number(i) + "\n\n";
    text += "## Für Entwickler\n\nzweimal\n";
    file.write(text);
    file.close();
    QWidget parent;
    QTextBrowser* guide = ShowGuideWindow(file.fileName(), &parent);
    // A 400 by 300 view is much shorter than the text, so jumping to the second heading must
    // scroll.
    guide->resize(400, 300);
    QCoreApplication::processEvents();
    QStringList anchors;
    for (QTextBlock b = guide->document()->begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            anchors << it.fragment().charFormat().anchorNames();
    EXPECT_EQ(anchors, (QStringList{"ventaro", "für-entwickler", "für-entwickler-1"}));
    EXPECT_EQ(guide->verticalScrollBar()->value(), 0);
    // As a click on the link does it: relative to the guide.
    guide->setSource(guide->source().resolved(QUrl(QStringLiteral("#für-entwickler-1"))));

    EXPECT_GT(guide->verticalScrollBar()->value(), 0);
}

// xdg-open picks the user's program; when it cannot be started or says that no program took
// the file, the caller hears of it. A stand-in script plays xdg-open's exit codes.
TEST(UserGuide, TheDesktopOpenerReportsWhenNoProgramTookTheFile) {
    QTemporaryDir dir;
    // Each script writes its first argument into a file named after itself plus ".url", then exits
    // with the given code. Only the owner may run it.
    auto script = [&](const char* name, int code) {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\nprintf '%s' \"$1\" > \"$0.url\"\nexit " + QByteArray::number(code) +
                "\n");
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    };
    const struct {
        const char* name;
        QString opener;
        bool failed;
    } cases[] = {
        {"no opener installed", dir.filePath("missing"), true},
        {"no program for the type (xdg-open exit 3)", script("none", 3), true},
        {"the program failed (xdg-open exit 4)", script("broken", 4), true},
        {"a program took it", script("took", 0), false},
    };
    const QString url = QStringLiteral("file:///usr/share/doc/ventaro/README.md");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int failed = 0;
        // The third argument replaces the opener program, so each case runs its own script or the
        // missing path.
        OpenWithDesktop(
            url, [&] { ++failed; }, c.opener);
        // Done when the stand-in has run and its process object is gone.
        QTest::qWait(0);
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return qApp->findChildren<QProcess*>().isEmpty(); }, 5000));
        EXPECT_EQ(failed, c.failed ? 1 : 0);
        // The missing opener leaves no ".url" file, so the URL it got is checked only for scripts
        // that exist.
        if (QFile::exists(c.opener)) {
            QFile seen(c.opener + ".url");
            ASSERT_TRUE(seen.open(QIODevice::ReadOnly));
            EXPECT_EQ(QString::fromUtf8(seen.readAll()), url);
        }
    }
}

TEST(UserGuide, BesideTheProgramElseInTheDocumentationDirectory) {
    // The documentation directory as an installation lays it out: <prefix>/share/doc/ventaro
    // beside <prefix>/bin.
    struct TCase {
        const char* name;
        bool beside, installed;
        const char* expected; // relative to the prefix, empty: none
    };
    const TCase cases[] = {
        {"beside only", true, false, "bin/README.md"},
        {"installed only", false, true, "share/doc/ventaro/README.md"},
        {"both: beside wins", true, true, "bin/README.md"},
        {"neither", false, false, ""},
    };
    for (const TCase& c : cases) {
        QTemporaryDir prefix;
        QDir(prefix.path()).mkpath("bin");
        QDir(prefix.path()).mkpath("share/doc/ventaro");
        auto touch = [&](const QString& rel) {
            QFile file(prefix.filePath(rel));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        };
        if (c.beside) touch("bin/README.md");
        if (c.installed) touch("share/doc/ventaro/README.md");
        // An empty expected path means no guide, that is an empty QString. Otherwise the path is
        // normalised with cleanPath to match what UserGuidePath returns.
        const QString expected =
            *c.expected ? QDir::cleanPath(prefix.filePath(c.expected)) : QString();
        EXPECT_EQ(UserGuidePath(prefix.filePath("bin")), expected) << c.name;
    }
    // A directory of that name is no guide.
    QTemporaryDir prefix;
    // Creating a directory named README.md checks that only a file counts as the guide.
    QDir(prefix.path()).mkpath("bin/README.md");
    EXPECT_EQ(UserGuidePath(prefix.filePath("bin")), QString());
}

// --- drawing ----------------------------------------------------------------------------------

// Ink of the text drawn black on white: the sum of every pixel's darkness (0 to 1).
double Ink(const QFont& font, const QString& text) {
    // The image is the text's width plus 4 and its height plus 6, with the baseline at 3 plus the
    // ascent. Black adds 1 per pixel and white adds 0; for example 10 black pixels plus 20 pixels
    // of gray 128 give about 19.96.
    const QFontMetrics fm(font);
    QImage image(fm.horizontalAdvance(text) + 4, fm.height() + 6, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setFont(font);
    p.setPen(Qt::black);
    p.drawText(2, 3 + fm.ascent(), text);
    p.end();
    double ink = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ink += (255 - qGray(image.pixel(x, y))) / 255.0;
    return ink;
}

TEST_F(Window, BoldCaptionsAreDrawnBoldAtTheirDesignedWidths) {
    if (!QFile::exists("/usr/share/wine/fonts/tahomabd.ttf"))
        GTEST_SKIP() << "fonts-wine not installed";
    for (int size : {11, 13}) {
        const QString text = "Brutto Überschuss: Relais Tasmota";
        const QFont plain = WindowFont(size), bold = WindowFont(size, true);
        // Heavier strokes: a bold face drawn with the strokes of the plain one has about the
        // same ink.
        EXPECT_GT(Ink(bold, text), 1.3 * Ink(plain, text)) << size << " px";
        // The bold face's own advances: wider than plain, as the layout was designed for.
        EXPECT_GT(QFontMetrics(bold).horizontalAdvance(text),
                  QFontMetrics(plain).horizontalAdvance(text) * 11 / 10)
            << size << " px";
    }
    // The designed places still hold: the gross value follows its caption closely.
    EXPECT_LE(f.Label1->geometry().right(), f.BWatt->x());
    // BWatt must begin no more than 8 pixels after Label1's last column.
    EXPECT_GE(f.Label1->geometry().right(), f.BWatt->x() - 8);
}

TEST(FontFile, SemiBoldFaceLosesItsBoldFlags) {
    QFile file("/usr/share/wine/fonts/tahomabd.ttf");
    if (!file.open(QIODevice::ReadOnly)) GTEST_SKIP() << "fonts-wine not installed";
    const QByteArray data = file.readAll();
    // The face keeps its length, so bytes can be compared position by position.
    const QByteArray semi = AsSemiBoldFace(data);
    ASSERT_EQ(semi.size(), data.size());
    int changed = 0;
    for (qsizetype i = 0; i < data.size(); ++i)
        changed += data[i] != semi[i];
    EXPECT_GE(changed, 3); // macStyle, usWeightClass, fsSelection
    EXPECT_LE(changed, 4);
    // Input that is not a font, or a font cut after 100 bytes, gives an empty result.
    EXPECT_TRUE(AsSemiBoldFace(QByteArray("not a font")).isEmpty());
    EXPECT_TRUE(AsSemiBoldFace(data.left(100)).isEmpty()); // tables cut off
}

// The notice's last line can be read: the memo ends within its page whatever frame the window
// manager gives the window, and Ctrl+End brings the last line into view.
TEST_F(Window, EveryLineOfTheNoticeCanBeReached) {
    f.show();
    f.SetActivePage(f.TabSheet4);
    f.PageControl1Change();
    const int designed = f.Height();
    // A taller title bar than the allowance leaves a shorter page.
    for (int outer : {designed, designed - 20, designed - 60}) {
        SCOPED_TRACE(outer);
        f.SetHeight(outer);
        QCoreApplication::processEvents();
        QWidget* page = f.TabSheet4;
        // The memo, its scroll bar and its viewport must each end within the page, so no part is
        // cut off at the bottom.
        EXPECT_LE(f.Memo1->geometry().bottom(), page->height() - 1);
        QScrollBar* bar = f.Memo1->verticalScrollBar();
        EXPECT_LE(bar->mapTo(page, QPoint(0, bar->height())).y(), page->height());
        QWidget* viewport = f.Memo1->viewport();
        EXPECT_LE(viewport->mapTo(page, QPoint(0, viewport->height())).y(), page->height());
        // Ctrl+End: the caret on the last line, and that line in view.
        f.Memo1->setFocus();
        QTest::keyClick(f.Memo1, Qt::Key_End, Qt::ControlModifier);
        EXPECT_TRUE(f.Memo1->textCursor().atEnd());
        // The caret rectangle is in viewport coordinates, so it lies within 0 and the viewport's
        // height when the last line is in view.
        const QRect caret = f.Memo1->cursorRect();
        EXPECT_GE(caret.top(), 0);
        EXPECT_LE(caret.bottom(), viewport->height());
        // The scroll bar at its end: the last line's bottom in view.
        bar->setValue(bar->maximum());
        const QTextDocument* doc = f.Memo1->document();
        // The block's rectangle is in document coordinates; subtracting the scroll value turns it
        // into viewport coordinates.
        const QRectF last = doc->documentLayout()->blockBoundingRect(doc->lastBlock());
        EXPECT_LE(last.bottom() - bar->value(), viewport->height());
        // Scrolling back to the top gives the next, shorter height the same starting point.
        bar->setValue(0);
    }
}

TEST_F(Window, NoticeLinesKeepDescendersOffTheAccentsBelow) {
    const QFontMetrics fm(f.Memo1->font());
    // boundingRect().top() is negative above the baseline, so accents is the height of the
    // accented capitals. Example: accents 12 and descent 3 require a line distance of at least 16.
    const int accents = -fm.boundingRect("ÄÖÜÂäöü").top();
    EXPECT_GE(f.Memo1->LineDistance(), accents + fm.descent() + 1);
    f.show();
    f.SetActivePage(f.TabSheet4);
    f.PageControl1Change();
    QCoreApplication::processEvents();
    // Every line of the laid-out notice is that far from the one before.
    int lines = 0;
    for (QTextBlock b = f.Memo1->document()->begin(); b.isValid(); b = b.next()) {
        const QTextLayout* layout = b.layout();
        // Only lines within one block are compared, each with the line before it, within half a
        // pixel. lines counts these pairs and must reach 3 for the check to mean anything.
        for (int i = 1; i < layout->lineCount(); ++i, ++lines)
            EXPECT_NEAR(layout->lineAt(i).y() - layout->lineAt(i - 1).y(), f.Memo1->LineDistance(),
                        0.5);
    }
    EXPECT_GE(lines, 3);
    EXPECT_TRUE(f.Memo1->toPlainText().contains("Gewährleistung"));
}

} // namespace
