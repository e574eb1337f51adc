// The log file's port rows: each open, each close, and a failure once until the port opens
// again, with the system's reason; a real serial class on a pseudo-terminal and a missing path.
#include "../services/pty.h"
#include "controller_fixture.h"
#include "serial_lines.h"

#include <QDir>
#include <QFile>
#include <cstring>
#include <gtest/gtest.h>

namespace {
void WriteSettings(const QString& path, const QString& device) {
    QFile ini(path);
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ini.write(QStringLiteral("[Log]\nFile=1\n[Ports]\nCOM1=%1\n").arg(device).toUtf8());
}

// The event and text cells of the port rows.
QStringList PortRows(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QStringList rows;
    for (const QString& line : QString::fromUtf8(f.readAll()).split(u'\n'))
        if (line.section(u',', 1, 1).startsWith(QStringLiteral("port ")))
            rows << line.section(u',', 1, 1) + u'|' + line.section(u',', 2, 6) + u'|' +
                        line.section(u',', 7);
    return rows;
}

TEST(PortLog, OpenFailedOnceAndClosedRows) {
    TTestPty pty;
    TFakes fakes;
    const QString settings = fakes.files->SettingsPath();
    const QString missing = QDir(QFileInfo(settings).path()).filePath(QStringLiteral("no-tty"));
    WriteSettings(settings, missing);
    // The real serial class; its [Ports] come from the settings file.
    auto real = std::make_shared<TSerialLines>(
        TComPorts(PortsFromSettingsFile([settings] { return settings; })));
    auto log = std::make_shared<TLinesLog>();
    TFormServices own;
    own.serial = real;
    own.log = log;
    TFormServices services = fakes.Services(own);
    FillRealCoreServices(services);
    TControllerHost host(services);
    TRecordingView view;
    view.core = &host.Controller();
    host.Controller().SetView(&view);
    TController& f = host.Controller();

    host.FormShow(); // the first open fails
    f.OpenPortIfClosed();
    f.OpenPortIfClosed(); // a run retries: no second row
    WriteSettings(settings, QString::fromStdString(pty.Slave()));
    f.OpenPortIfClosed();
    ASSERT_TRUE(f.PortOpen());
    f.StartCOMPortClick(); // the button closes it
    WriteSettings(settings, missing);
    f.OpenPortIfClosed(); // failing again after an open: a row again
    f.OpenPortIfClosed();
    host.FormClose();
    host.Controller().SetView(nullptr);

    const QString reason =
        missing + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(ENOENT));
    const QStringList expected = {
        "port failed|,,,,|port COM1 could not be opened: " + reason,
        "port open|,,,,|port COM1 opened",
        "port closed|,,,,|port COM1 closed",
        "port failed|,,,,|port COM1 could not be opened: " + reason,
    };
    const QString csv = QFileInfo(settings).dir().filePath(QStringLiteral("ventaro.log"));
    EXPECT_EQ(PortRows(csv), expected);
    // The program's log has its port lines from the serial wrapper, not twice.
    EXPECT_TRUE(log->lines.filter(QStringLiteral("port COM1")).isEmpty())
        << log->lines.join('\n').toStdString();
}

// The reason comes from outside: its control characters are escaped and it is cut.
TEST(PortLog, ReasonIsEscapedAndCut) {
    class TOddReason : public TFakeSerialLines {
      public:
        QString OpenError() const override {
            return QStringLiteral("bad\ndevice,\"x\"") + QString(300, u'e');
        }
    };
    auto odd = std::make_shared<TOddReason>();
    odd->failOpen = true;
    TFormServices own;
    own.serial = odd;
    TCoreFixture fx(false, nullptr, own);
    QFile ini(fx.files->SettingsPath());
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[Log]\nFile=1\n");
    ini.close();
    fx.FormShow();
    const QStringList rows =
        PortRows(QFileInfo(fx.files->SettingsPath()).dir().filePath(QStringLiteral("ventaro.log")));
    ASSERT_EQ(rows.size(), 1);
    const QString text = rows[0].section(u'|', 2);
    EXPECT_TRUE(text.startsWith(
        QStringLiteral("\"port COM1 could not be opened: bad\\x0adevice,\"\"x\"\"eee")))
        << text.toStdString();
    EXPECT_TRUE(text.endsWith(QStringLiteral("e…\""))) << text.toStdString();
    EXPECT_LT(text.size(), 200);
}
} // namespace
