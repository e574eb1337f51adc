// Tooltips on the relay indicators and the surplus values: since when and why, and which
// reading, without changing what the window draws.
#include "fakes.h"

#include <QCoreApplication>
#include <QHelpEvent>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <map>

namespace {

// Relay 1: 1000 W + 100 W, relay 2: 2000 W + 100 W, together 3000 W + 200 W.
class Reasons : public ::testing::Test {
  protected:
    TFormFixture fx;
    TForm1& f = fx.f();

    // Marks the run as active with a valid reading, then shows a net value of gross minus the
    // loads already on, so the decision sees the intended gross: gross 2500 with relay 1 on
    // (K1Last 1000) passes net 1500.
    void Decide(qint64 gross) {
        f.AutoRun = true;
        f.DataIO = true;
        f.Core().ShowNet(gross - f.K1Last - f.K2Last);
        f.DoBWattClick();
        f.DoSwitchClick();
    }
};

// "Ein seit hh:mm:ss – why", the time being the present one (within a minute's turn).
void ExpectReason(const TShape* s, const QString& onOff, const QString& why) {
    const QString tip = s->toolTip();
    // Captures the state, the switch time and the reason, which follows an en dash.
    const QRegularExpression form(QStringLiteral("^(Ein|Aus) seit (\\d\\d:\\d\\d:\\d\\d) – (.*)$"));
    const auto m = form.match(tip);
    ASSERT_TRUE(m.hasMatch()) << tip.toStdString();
    EXPECT_EQ(m.captured(1), onOff);
    // The switch time must lie within 5 seconds of now, in either direction.
    EXPECT_LE(std::abs(QTime::fromString(m.captured(2), u"HH:mm:ss").secsTo(QTime::currentTime())),
              5)
        << tip.toStdString();
    EXPECT_EQ(m.captured(3), why);
}

TEST_F(Reasons, IndicatorsSayWhenAndWhyTheRelaySwitched) {
    UseRelays(f, {.relay1 = true, .relay2 = true, .relay3 = true, .runOn = "5"});
    EXPECT_EQ(f.K1s->toolTip(), QStringLiteral("Aus"));

    struct Step {
        qint64 gross;
        const TShape* shape;
        const char* onOff;
        const char* why;
    };
    // The steps depend on one another: at 2500 relay 1 goes off because relay 2 (2000 + 100 =
    // 2100) fits, and at 900 relay 2 goes off because 900 < 2100.
    const Step steps[] = {
        {1800, f.K1s, "Ein", "Brutto 1800 W ≥ Last + Reserve 1100 W"},
        {1800, f.K3s, "Ein", "mit Relais 1"},
        {2500, f.K1s, "Aus", "Brutto 2500 W ≥ Last + Reserve Relais 2 2100 W, Relais 2 übernimmt"},
        {2500, f.K2s, "Ein", "Brutto 2500 W ≥ Last + Reserve 2100 W"},
        {900, f.K2s, "Aus", "Brutto 900 W < Last + Reserve 2100 W"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.why);
        Decide(s.gross);
        ExpectReason(s.shape, QString::fromUtf8(s.onOff), QString::fromUtf8(s.why));
    }
}

TEST_F(Reasons, CombinedRelaysSimulationFailedReadingStopAndHand) {
    UseRelays(f, {.relay1 = true, .relay2 = true, .together = true});
    f.Relais1u2Click();
    f.CBSim->setChecked(true);
    // Together, the load is 3000 + 200 = 3200, so gross 3300 switches both relays, and K1s carries
    // the reason.
    Decide(3300);
    ExpectReason(f.K1s, QStringLiteral("Ein"),
                 QStringLiteral("Simulation: Brutto 3300 W ≥ Last + Reserve Relais 1+2 3200 W"));
    // Unticking the simulation switches every output off at once, without another decision.
    f.CBSim->setChecked(false);
    ExpectReason(f.K1s, QStringLiteral("Aus"),
                 QStringLiteral("Simulation beendet, alle Ausgänge aus"));

    // Gross 1500 turns relay 1 on (1500 ≥ 1100); a cycle without a reading then turns it off.
    Decide(1500);
    f.AutoRun = true;
    f.DataIO = false;
    f.DoSwitchClick();
    ExpectReason(f.K1s, QStringLiteral("Aus"), QStringLiteral("kein Messwert"));

    Decide(1500);
    ASSERT_TRUE(RelayOn(f.K1s));
    // The first click starts the run, the second stops it, and only the stop switches the relay
    // off.
    f.PauseBtnClick(); // starts; the start leaves the relays as they are
    ASSERT_TRUE(f.Core().Running());
    f.PauseBtnClick();
    ExpectReason(f.K1s, QStringLiteral("Aus"), QStringLiteral("Automatik angehalten"));

    // A manual switch gives the reason without any reading.
    f.K2BtnClick();
    ASSERT_TRUE(RelayOn(f.K2s));
    ExpectReason(f.K2s, QStringLiteral("Ein"), QStringLiteral("von Hand"));
}

// The window's and every child's place and size; the tooltip itself is a window of its own.
std::map<const QWidget*, QRect> Geometry(const TForm1& f) {
    // Leaves out top-level windows and the tooltip label, so a tooltip appearing does not count as
    // a layout change.
    std::map<const QWidget*, QRect> g{{&f, f.geometry()}};
    for (const QWidget* w : f.findChildren<QWidget*>())
        if (!w->isWindow() && !w->inherits("QTipLabel")) g[w] = w->geometry();
    return g;
}

TEST_F(Reasons, SurplusValuesNameTheirReadingAndItsAgeWithoutChangingTheLayout) {
    EXPECT_EQ(f.NWatt->toolTip(), QStringLiteral("Kein Messwert"));
    UseRelays(f, {.relay1 = true, .relay2 = false});
    f.CBSim->setChecked(true);
    f.TrackBar1->setValue(-800);
    const QRegularExpression form(
        QStringLiteral("^Simulierter Messwert 800 W von \\d\\d:\\d\\d:\\d\\d, \\d+ s alt$"));
    EXPECT_TRUE(form.match(f.NWatt->toolTip()).hasMatch()) << f.NWatt->toolTip().toStdString();
    EXPECT_EQ(f.BWatt->toolTip(), f.NWatt->toolTip());

    const auto before = Geometry(f);
    // Clearing the text and sending a ToolTip event shows that the text is rebuilt on request, not
    // only when the reading changes.
    f.NWatt->setToolTip({});
    QHelpEvent ask(QEvent::ToolTip, QPoint(1, 1), f.NWatt->mapToGlobal(QPoint(1, 1)));
    QCoreApplication::sendEvent(f.NWatt, &ask);
    EXPECT_TRUE(form.match(f.NWatt->toolTip()).hasMatch()) << f.NWatt->toolTip().toStdString();
    const auto after = Geometry(f);
    // A widget missing before is compared with an empty rect, so any child that shows up with a
    // size fails the test.
    for (const auto& [w, rect] : after)
        EXPECT_EQ(before.count(w) ? before.at(w) : QRect(), rect)
            << w->metaObject()->className() << " " << w->objectName().toStdString();
}

} // namespace
