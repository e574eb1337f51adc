// COM1..COM9 to devices: the defaults, the [Ports] overrides of the settings file, and that
// reading them leaves the file untouched.
#include "com_ports.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// The default map is COMn to /dev/ttyUSB(n-1), so COM1 gives /dev/ttyUSB0 and COM9 gives
// /dev/ttyUSB8; each of the nine is also checked never to land on a /dev/ttyS device.
TEST(ComPorts, DefaultsAreTheUsbAdapters) {
    const TComPorts ports;
    for (int n = 1; n <= 9; ++n) {
        const QString path = ports.DevicePath(QStringLiteral("COM%1").arg(n));
        EXPECT_EQ(path, QStringLiteral("/dev/ttyUSB%1").arg(n - 1));
        EXPECT_FALSE(path.startsWith(QStringLiteral("/dev/ttyS"))) << "never the console";
    }
}

TEST(ComPorts, OnlyTheNinePortNamesMapToADevice) {
    // The lookup here answers every question with a device, so each empty result below must come
    // from the name check alone: only the exact, case-sensitive names COM1 to COM9 with no blanks
    // pass it.
    const TComPorts ports(
        [](const QString&, const QString&) { return QStringLiteral("/dev/serial/by-id/x"); });
    for (const char* name : {"", "COM0", "COM10", "com1", "COM", " COM1", "COM1 ", "/dev/ttyS0"})
        EXPECT_TRUE(ports.DevicePath(QString::fromLatin1(name)).isEmpty()) << name;
}

// Each test gets its own temporary directory; the settings file at path does not exist until Write
// creates it.
class PortsFile : public ::testing::Test {
  protected:
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("ventaro.ini"));
    void Write(const QByteArray& text) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }
    TComPorts Ports() {
        // The lambda captures this, so the TComPorts it builds reads the fixture's path and must
        // not outlive the fixture.
        return TComPorts(PortsFromSettingsFile([this] { return path; }));
    }
};

// The other sections, including a key COM=2 under [Settings], and the CRLF line ends must leave
// the [Ports] values intact; ports not named there keep the default.
TEST_F(PortsFile, OverridesPerPortOthersKeepTheDefault) {
    const QByteArray text =
        "[Window]\r\nTop=10\r\n"
        "[Ports]\r\n"
        "COM3=/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0\r\n"
        "COM4=ttyACM0\r\n"
        "COM5=\r\n"
        "[Settings]\r\nCOM=2\r\n";
    Write(text);
    // The modification time taken before any lookup; comparing it afterwards shows the lookups did
    // not rewrite the file.
    const QDateTime written = QFileInfo(path).lastModified();
    const TComPorts ports = Ports();
    const struct {
        const char* com;
        const char* device;
    } cases[] = {
        {"COM1", "/dev/ttyUSB0"},
        {"COM3", "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"},
        {"COM4", "/dev/ttyACM0"}, // a bare name lives below /dev
        {"COM5", "/dev/ttyUSB4"}, // empty value: the default
        {"COM9", "/dev/ttyUSB8"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ports.DevicePath(QString::fromLatin1(c.com)), QString::fromLatin1(c.device))
            << c.com;

    // Read only: the file keeps its bytes and its time.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), text);
    EXPECT_EQ(QFileInfo(path).lastModified(), written);
}

// The same TComPorts answers before and after the file is written, so the file is read at each
// lookup rather than once; no ventaro.ini.tmp may be left beside it.
TEST_F(PortsFile, AnEditTakesEffectAtTheNextLookUp) {
    const TComPorts ports = Ports();
    EXPECT_EQ(ports.DevicePath(QStringLiteral("COM2")), QStringLiteral("/dev/ttyUSB1"))
        << "no file yet";
    Write("[Ports]\nCOM2=/dev/ttyUSB7\n");
    EXPECT_EQ(ports.DevicePath(QStringLiteral("COM2")), QStringLiteral("/dev/ttyUSB7"));
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("ventaro.ini.tmp"))));
}

// An empty settings path gives the defaults, here COM6 to /dev/ttyUSB5.
TEST(ComPortsNoFile, EmptySettingsPathMeansDefaults) {
    const TComPorts ports(PortsFromSettingsFile([] { return QString(); }));
    EXPECT_EQ(ports.DevicePath(QStringLiteral("COM6")), QStringLiteral("/dev/ttyUSB5"));
}

} // namespace
