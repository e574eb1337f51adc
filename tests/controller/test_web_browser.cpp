// The web page in a real browser: Debian's Chromium, headless, driven by tests/node/web_page.js.
// The program's side is the controller with its fakes (serial lines, powerfox answers); the
// page, the server and the browser are the real ones.
#include "controller_fixture.h"
#include "web_server.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTimer>
#include <cmath>
#include <gtest/gtest.h>

namespace {

// The script drives the page and the test answers its lines, so every switch the page shows comes
// from the controller and its fakes. A port is taken free by listening on port 0 and closing the
// probe before the server is started on it.
TEST(WebBrowser, LogsInSeesASwitchWithinTwoSecondsAndSwitchesByHand) {
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();

    TFormServices s;
    s.webPassword = "s3cret";
    TCoreFixture fx(false, std::make_shared<TLinesLog>(), s);
    // The settings file is written before FormShow, so the web server reads this port when it
    // starts.
    QFile ini(fx.files->SettingsPath());
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write(QStringLiteral("[Web]\nPort=%1\n").arg(port).toUtf8());
    ini.close();
    fx.FormShow();
    TController& f = fx.f();
    UseRelays(f, {.relay3 = true, .runOn = "60"});
    ASSERT_NE(fx.host->Web(), nullptr);

    // A day behind us for the chart: a sunny noon with relay 1 on for the hours around it.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Minute steps from a day back up to two minutes before now. Hours since the window's start go
    // through sin((hours − 6) / 12 · π), clamped at 0: at 6 h the sun is 0 and the grid draws 600
    // W; at 12 h it is 1 and the grid gives 600 − 4200 = −3600 W. Relay 1 counts as on where the
    // sun is above 0.6, roughly 8.5 h to 15.5 h.
    for (qint64 at = now - TDayHistory::kSpanMs + 60000; at < now - 120000; at += 60000) {
        const double hours = double(at - (now - TDayHistory::kSpanMs)) / 3.6e6;
        const double sun = std::max(0.0, std::sin((hours - 6) / 12 * 3.14159));
        const auto grid = qint32(600 - 4200 * sun);
        fx.host->Web()->History().Add({at, grid, qint32(-grid), quint8(sun > 0.6 ? 1 : 0)});
    }

    // Sets the fake powerfox answer. Every later request gets this body until the next call.
    auto reading = [&](int watt) {
        fx.http->ok = true;
        fx.http->body =
            QStringLiteral("{\"timestamp\":1,\"outdated\":false,\"Watt\":%1,\"A_Plus\":2}")
                .arg(watt)
                .toUtf8();
    };
    // A 200 W draw is no surplus, so the first cycle leaves relay 1 off. The page checks for this
    // with "relay1 before: Aus".
    reading(200);
    f.SetChecked(TInput::Powerfox, true);
    f.SetIndex(TInput::Interval,
               int(InputInfo(TInput::Interval).choices->indexOf(QStringLiteral("15"))));
    if (!f.PortOpen()) f.StartCOMPortClick();
    ASSERT_TRUE(f.PortOpen());
    ASSERT_TRUE(f.Start());
    // One cycle by hand, so the page's first look already has a reading.
    f.LookUpTimer();
    ASSERT_FALSE(RelayOn(f.K1s));

    QProcess node;
    node.setWorkingDirectory(QStringLiteral(VENTARO_NODE_DIR));
    QStringList printed;
    QEventLoop loop;
    // Two commands from the script. "reading N" sets N, runs cycles until relay 1 is on or 40
    // calls have passed, then answers with the requests made, relay 1's state and the gross value,
    // or −1 when there is none. "check relay2" is answered with on or off.
    QObject::connect(&node, &QProcess::readyReadStandardOutput, &loop, [&] {
        while (node.canReadLine()) {
            const QString line = QString::fromUtf8(node.readLine()).trimmed();
            printed << line;
            if (line.startsWith(QStringLiteral("reading "))) {
                // mid(8) drops the 8 characters of "reading ".
                reading(line.mid(8).toInt());
                // The run's ticks until a reading is taken and relay 1 switched on by it.
                const std::size_t asked = fx.http->urls.size();
                // Not every LookUpTimer call asks for a reading. So the number of new URLs, not
                // the number of calls, tells the script how many readings it took.
                for (int tick = 0; tick < 40 && !RelayOn(f.K1s); ++tick)
                    f.LookUpTimer();
                node.write(QStringLiteral("readings %1, relay 1 %2, gross %3\n")
                               .arg(fx.http->urls.size() - asked)
                               .arg(RelayOn(f.K1s))
                               .arg(f.State().gross.value_or(-1))
                               .toUtf8());
            } else if (line == u"check relay2") {
                node.write(RelayOn(f.K2s) ? "on\n" : "off\n");
            }
        }
    });
    // The loop ends when node ends or cannot start, or after 120 s at most. A node still running
    // then is killed.
    QObject::connect(&node, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&node, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    node.start(QStringLiteral("node"),
               {QStringLiteral("web_page.js"), QStringLiteral("http://127.0.0.1:%1/").arg(port),
                QStringLiteral("s3cret"), QStringLiteral(VENTARO_SHOT_DIR)});
    loop.exec();
    if (node.state() != QProcess::NotRunning) node.kill();
    node.waitForFinished(5000);
    // The error output is capped at 4000 bytes so a failing run's message stays readable.
    const std::string out = printed.join(u'\n').toStdString() + "\n" +
                            node.readAllStandardError().left(4000).toStdString();
    EXPECT_EQ(node.exitStatus(), QProcess::NormalExit) << out;
    EXPECT_EQ(node.exitCode(), 0) << out;
    EXPECT_TRUE(printed.contains(QStringLiteral("relay1 before: Aus"))) << out;
    EXPECT_TRUE(printed.contains(QStringLiteral("relay2 switched by hand"))) << out;
    EXPECT_TRUE(printed.contains(QStringLiteral("done"))) << out;
    // Exactly one line, so a repeated or missing switch both fail.
    EXPECT_TRUE(printed.filter(QStringLiteral("relay1 on shown after")).size() == 1) << out;
    EXPECT_TRUE(RelayOn(f.K2s)) << "switched from the page";
    EXPECT_FALSE(f.Running()) << "stopped from the page";
    // Printed on success too, so the script's timings can be read.
    std::cout << out << std::endl;
}

} // namespace
