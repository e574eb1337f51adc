// The buttons of the overview and the relay tests driven with real mouse events: any mouse
// button, a double click, a press whose release a message box took.
#include "fakes.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <gtest/gtest.h>

namespace {

constexpr auto RTS = TSerialLine::RTS;
constexpr auto DTR = TSerialLine::DTR;
constexpr auto TXD = TSerialLine::TxDBreak;

class Buttons : public ::testing::Test {
  protected:
    TFormFixture fx;
    TForm1& f = fx.f();
    TFakeSerialLines& lines = *fx.serial;

    void SetUp() override { UseRelays(f, {.runOn = "5"}); }
    void ClosePort() {
        if (f.StartCOMPort->text() == QStringLiteral("Stopp")) f.StartCOMPortClick();
    }
};

// Holding the test button drives the line on, releasing drives it off, even while the
// relay is on by the automatic decision: only the line changes.
TEST_F(Buttons, TestButtonDrivesTheLineWhileHeld) {
    f.SetActivePage(f.TabSheet2);
    f.AutoRun = true;
    f.R2On();
    const int k2Last = f.K2Last;
    lines.events.clear();
    QTest::mousePress(f.Test2Btn, Qt::LeftButton);
    EXPECT_EQ(lines.events, (std::vector<TLineEvent>{{7, DTR, true}}));
    QTest::mouseRelease(f.Test2Btn, Qt::LeftButton);
    EXPECT_EQ(lines.events, (std::vector<TLineEvent>{{7, DTR, true}, {7, DTR, false}}));
    EXPECT_TRUE(RelayOn(f.K2s));
    EXPECT_EQ(f.K2Last, k2Last);
    EXPECT_TRUE(fx.dialog->shown.empty());
}

TEST_F(Buttons, EachTestButtonUsesItsRelaysLine) {
    f.SetActivePage(f.TabSheet2);
    f.COMPin1->SetItemIndex(2);
    f.COMPin3->SetItemIndex(0);
    const std::pair<QPushButton*, TSerialLine> cases[] = {
        {f.Test1Btn, TXD}, {f.Test2Btn, DTR}, {f.Test3Btn, RTS}};
    // Any mouse button tests the wiring, not only the left one.
    for (const auto& [button, line] : cases) {
        for (const auto mouse : {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton}) {
            lines.events.clear();
            QTest::mousePress(button, mouse);
            QTest::mouseRelease(button, mouse);
            EXPECT_EQ(lines.events, (std::vector<TLineEvent>{{7, line, true}, {7, line, false}}))
                << "mouse button " << mouse;
        }
    }
    EXPECT_FALSE(RelayOn(f.K1s));
    EXPECT_FALSE(RelayOn(f.K3s));
    EXPECT_EQ(f.TR3Off->Interval(), 0);
}

TEST_F(Buttons, K1BtnOpensTheClosedPortAndSwitchesRelayOneWithoutCorrection) {
    ClosePort();
    f.NWatt->SetCaption(QStringLiteral("500"));
    lines.events.clear();
    f.K1Btn->click();
    EXPECT_EQ(f.StartCOMPort->text(), QStringLiteral("Stopp"));
    EXPECT_TRUE(RelayOn(f.K1s));
    EXPECT_EQ(lines.Level(RTS), 1);
    EXPECT_EQ(f.K1Last, 1000);
    EXPECT_EQ(f.NWatt->Caption(), QStringLiteral("500")) << "no net-surplus correction";
    EXPECT_TRUE(f.Correction) << "back on after the manual switch";

    f.K1Btn->click();
    EXPECT_FALSE(RelayOn(f.K1s));
    EXPECT_EQ(lines.Level(RTS), 0);
    EXPECT_EQ(f.K1Last, 0);
    EXPECT_EQ(f.NWatt->Caption(), QStringLiteral("500"));
}

TEST_F(Buttons, DoubleClickOnATestButtonIsTwoPresses) {
    f.SetActivePage(f.TabSheet2);
    f.show();
    lines.events.clear();
    const QPointF at(10, 10);
    auto send = [&](QEvent::Type type) {
        QMouseEvent e(type, at, f.Test1Btn->mapToGlobal(at), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                      Qt::NoModifier);
        QApplication::sendEvent(f.Test1Btn, &e);
    };
    // How a quick double click reaches a widget: the second press is a double-click event.
    for (auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                      QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease})
        send(type);
    EXPECT_EQ(lines.events, (std::vector<TLineEvent>{
                                {7, RTS, true}, {7, RTS, false}, {7, RTS, true}, {7, RTS, false}}));
    EXPECT_FALSE(f.Test1Btn->isDown());
}

TEST_F(Buttons, TestButtonLooksReleasedAfterTheMissingLineMessage) {
    f.SetActivePage(f.TabSheet2);
    f.show();
    f.COMPin3->SetItemIndex(-1);
    lines.events.clear();
    // The message box takes the release: only the press reaches the button.
    QTest::mousePress(f.Test3Btn, Qt::LeftButton);
    EXPECT_EQ(fx.dialog->Texts(), QStringList{"Bitte zuerst COM-Pin zuweisen!"});
    QCoreApplication::processEvents();
    EXPECT_FALSE(f.Test3Btn->isDown());
    EXPECT_TRUE(lines.events.empty());
    // The next press and release work as usual.
    f.COMPin3->SetItemIndex(2);
    QTest::mousePress(f.Test3Btn, Qt::LeftButton);
    EXPECT_TRUE(f.Test3Btn->isDown());
    QTest::mouseRelease(f.Test3Btn, Qt::LeftButton);
    EXPECT_FALSE(f.Test3Btn->isDown());
    EXPECT_EQ(lines.events, (std::vector<TLineEvent>{{7, TXD, true}, {7, TXD, false}}));
}

} // namespace
