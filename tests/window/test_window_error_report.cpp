// The general error report: a text that is not a whole number ends the running handler and is
// shown in one box by the application, whichever way the handler was reached.
#include "application.h"
#include "fakes.h"

#include <QTest>
#include <gtest/gtest.h>

namespace {

TApplication& App() {
    return *static_cast<TApplication*>(QCoreApplication::instance());
}

// Relay 1 (1000 W + 100 W on RTS) on; the Tasmota source, so a cycle evaluates Daten as it is.
void RunningWithRelayOneOn(TForm1& f) {
    f.Relais1->setChecked(true);
    f.COMPin1->SetItemIndex(0);
    f.Last1->SetText("1000");
    f.Last2->SetText("2000");
    f.Res1->SetItemIndex(f.Res1->findText("100"));
    f.RBTasmota->setChecked(true);
    f.Correction = false;
    f.R1On();
    f.Correction = true;
    f.AutoRun = true;
    f.NWatt->SetCaption("250");
}

// A Tasmota message as the reading's client delivers it.
void Message(TForm1& f, const std::string& payload) {
    f.TTClientMsg(f.TTClient.get(), "tele/ehz/SENSOR", payload, qtAT_MOST_ONCE, false);
}

// Runs the next cycle on the real timer: the countdown is at its end.
void NextCycleOnTheTimer(TForm1& f) {
    f.Zaehler = 9;
    f.LookUp->SetInterval(0);
    f.LookUp->SetInterval(25);
}

// An object whose events run a handler, for the posted-event road.
class HandlerTarget : public QObject {
  public:
    std::function<void()> run;
    bool event(QEvent* e) override {
        if (e->type() != QEvent::User) return QObject::event(e);
        run();
        return true;
    }
};

class ErrorReport : public ::testing::Test {
  protected:
    TFormFixture fx;
    TForm1& f = fx.f();
    QStringList reports;
    void SetUp() override {
        App().ShowReportBox = [this](const QString& m) { reports << m; };
    }
    void TearDown() override { App().ShowReportBox = nullptr; }
};

TEST_F(ErrorReport, TimerTickWithAReadingThatIsNotANumber) {
    RunningWithRelayOneOn(f);
    const size_t lines = fx.serial->events.size();
    Message(f, "{\"power_curr\":12a}");
    // The box is open while the run goes on: a good reading arrives meanwhile and the next
    // cycle switches relay 1 on again before anybody clicks OK.
    bool switchedWhileOpen = false;
    App().ShowReportBox = [&](const QString& m) {
        reports << m;
        EXPECT_FALSE(RelayOn(f.K1s));
        Message(f, "{\"power_curr\":-1500}");
        NextCycleOnTheTimer(f);
        switchedWhileOpen = QTest::qWaitFor([&] { return RelayOn(f.K1s); }, 5000);
    };
    NextCycleOnTheTimer(f);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !reports.isEmpty(); }, 5000));
    EXPECT_EQ(reports.size(), 1);
    EXPECT_TRUE(reports[0].contains("'12a'")) << reports[0].toStdString();
    // The evaluation counted as a failed reading: relay 1 and its line off before the report.
    ASSERT_GT(fx.serial->events.size(), lines);
    EXPECT_EQ(fx.serial->events[lines],
              (TLineEvent{fx.serial->nextHandle, TSerialLine::RTS, false}));
    EXPECT_TRUE(switchedWhileOpen);
    EXPECT_EQ(f.BWatt->Caption(), "1500");
    EXPECT_EQ(f.NWatt->Caption(), "400"); // 1500 - 1000 - 100
    EXPECT_EQ(fx.serial->Level(TSerialLine::RTS), 1);
    EXPECT_EQ(f.LookUp->Interval(), 1000); // the run goes on
    EXPECT_EQ(reports.size(), 1);
}

TEST_F(ErrorReport, ReportsDoNotPileUpWhileOneIsShown) {
    HandlerTarget target;
    target.run = [this] {
        f.Daten = "x";
        f.DoNWattClick();
    };
    QStringList logged;
    App().LogReport = [&](const QString& m) { logged << m; };
    int nestedFailures = 0;
    App().ShowReportBox = [&](const QString& m) {
        reports << m;
        // While the box waits, the loop runs on and the same fault happens again.
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::postEvent(&target, new QEvent(QEvent::User));
            QCoreApplication::processEvents();
            ++nestedFailures;
        }
    };
    QCoreApplication::postEvent(&target, new QEvent(QEvent::User));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !reports.isEmpty(); }, 5000));
    EXPECT_EQ(nestedFailures, 3);
    EXPECT_EQ(reports, QStringList{"'x' ist kein gültiger Ganzzahlwert."});
    EXPECT_EQ(logged, QStringList(3, "'x' ist kein gültiger Ganzzahlwert."));
    // After the box closed, a new fault is reported again.
    QCoreApplication::postEvent(&target, new QEvent(QEvent::User));
    EXPECT_TRUE(QTest::qWaitFor([&] { return reports.size() == 2; }, 5000));
    App().LogReport = nullptr;
}

TEST_F(ErrorReport, SliderMoveWithALoadThatIsNotANumber) {
    RunningWithRelayOneOn(f);
    f.Last1->SetText("1k"); // its change handler sums the loads and fails first
    ASSERT_TRUE(QTest::qWaitFor([&] { return reports.size() == 1; }, 5000));
    reports.clear();
    f.TrackBar1->setValue(3000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return reports.size() == 1; }, 5000));
    EXPECT_TRUE(reports[0].contains("'1k'")) << reports[0].toStdString();
    // The evaluation failed: relay 1 went off before the report.
    EXPECT_FALSE(RelayOn(f.K1s));
    EXPECT_EQ(fx.serial->Level(TSerialLine::RTS), 0);
    // The slider handler ended; the window goes on taking events.
    f.Last1->SetText("1000");
    f.TrackBar1->setValue(2000);
    EXPECT_EQ(f.Daten, "-2000");
    EXPECT_EQ(reports.size(), 1);
    EXPECT_TRUE(RelayOn(f.K1s));
}

TEST_F(ErrorReport, ClickOnAButtonWhoseHandlerFails) {
    // Stop with relay 1 on and its load field emptied: the switch-off's correction fails.
    RunningWithRelayOneOn(f);
    f.show();
    f.AutoRun = false;
    QTest::mouseClick(f.PauseBtn, Qt::LeftButton); // Start
    ASSERT_EQ(f.PauseBtn->text(), " Stopp");
    f.Last1->SetText("");
    QTest::mouseClick(f.PauseBtn, Qt::LeftButton); // Stop
    ASSERT_TRUE(QTest::qWaitFor([&] { return reports.size() == 1; }, 5000));
    EXPECT_EQ(reports[0], "'' ist kein gültiger Ganzzahlwert.");
    EXPECT_EQ(f.PauseBtn->text(), " Start");
    EXPECT_FALSE(RelayOn(f.K1s));
    EXPECT_EQ(fx.serial->Level(TSerialLine::RTS), 0);
    // The button is usable again: no mouse grab is left behind by the failure.
    f.Last1->SetText("1000");
    QTest::mouseClick(f.PauseBtn, Qt::LeftButton);
    EXPECT_EQ(f.PauseBtn->text(), " Stopp");
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    TApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
