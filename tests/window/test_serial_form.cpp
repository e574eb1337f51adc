// The window with the real serial class on a pseudo-terminal reached through a [Ports]
// entry of the settings file. The adapter is pulled out while the port is open: the line
// operations fail with EIO, the window shows nothing beyond what it always shows, the port
// closes, an open fails as for any missing adapter, and once it is back it opens and works.
#include "../services/pty.h"
#include "fakes.h"
#include "serial_lines.h"

#include <QFile>
#include <cerrno>
#include <gtest/gtest.h>
#include <sys/ioctl.h>

namespace {

// The system's calls, with every ioctl failing while eio is set, as a pulled adapter answers,
// and RTS and DTR carried as an adapter carries them.
class PullableTty : public ITtyCalls {
  public:
    std::shared_ptr<ITtyCalls> sys = SystemTtyCalls();
    bool eio = false;
    std::vector<unsigned long> requests; // ioctls that reached the device
    int Open(const char* path, int flags) override { return sys->Open(path, flags); }
    int Ioctl(int fd, unsigned long request, int* arg) override {
        if (eio) {
            errno = EIO;
            return -1;
        }
        requests.push_back(request);
        const int result = sys->Ioctl(fd, request, arg);
        // A pseudo-terminal has no modem lines; this one stands in for an adapter that has.
        if (result != 0 && errno == ENOTTY && (request == TIOCMBIS || request == TIOCMBIC))
            return 0;
        return result;
    }
    int SetFlags(int fd, int flags) override { return sys->SetFlags(fd, flags); }
    int GetFlags(int fd) override { return sys->GetFlags(fd); }
    int Lock(int fd) override { return sys->Lock(fd); }
    int Close(int fd) override { return sys->Close(fd); }
};

TEST(SerialForm, PulledAdapterChangesNothingVisibleAndTheWindowCarriesOn) {
    auto pty = std::make_unique<TTestPty>();
    auto files = std::make_shared<TTempFiles>();
    const QString link = files->dir.filePath(QStringLiteral("usb-relays"));
    ASSERT_TRUE(QFile::link(QString::fromStdString(pty->Slave()), link));
    {
        QFile ini(files->SettingsPath());
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[Ports]\nCOM2=" + QFile::encodeName(link) + "\n");
    }
    auto tty = std::make_shared<PullableTty>();
    auto dialog = std::make_shared<TFakeDialog>();
    TFormServices s;
    s.serial = std::make_shared<TSerialLines>(
        TComPorts(PortsFromSettingsFile([files] { return files->SettingsPath(); })), tty);
    s.dialog = dialog;
    s.files = files;
    s.http = std::make_shared<TFakeHttp>();
    s.processEvents = [] {};
    s.openUrl = [](const QString&, const std::function<void()>&) {};
    FillRealServices(s);
    TForm1 f(s);

    f.Relais1->setChecked(true);
    f.COMPin1->SetItemIndex(0);
    f.Last1->SetText(QStringLiteral("1000"));
    f.CBCOMPort->SetItemIndex(1);
    f.SetActivePage(f.TabSheet2);
    if (f.StartCOMPort->text() == QStringLiteral("Stopp")) f.StartCOMPortClick();
    f.StartCOMPortClick();
    ASSERT_EQ(f.StartCOMPort->text(), QStringLiteral("Stopp"));
    ASSERT_TRUE(dialog->shown.empty());

    // Pulled out: the device disappears and the open descriptor answers EIO.
    tty->eio = true;
    ASSERT_TRUE(QFile::remove(link));
    pty.reset();
    f.SetActivePage(f.TabSheet1);
    f.K1BtnClick();
    EXPECT_FALSE(RelayOn(f.K1s)) << "a line the system refuses is not shown switched";
    EXPECT_EQ(f.K1Last, 0);
    f.SetActivePage(f.TabSheet2);
    f.Test1BtnMouseDown();
    f.Test1BtnMouseUp();
    f.CBReverse->setChecked(true);
    f.CBReverse->setChecked(false);
    EXPECT_FALSE(RelayOn(f.K1s)) << "a change of inversion counts the relays off";
    EXPECT_TRUE(dialog->shown.empty()) << "line failures are not reported";
    EXPECT_EQ(f.StartCOMPort->text(), QStringLiteral("Stopp"));

    // The user closes the port and tries it while the adapter is still away.
    f.StartCOMPortClick();
    EXPECT_EQ(f.StartCOMPort->text(), QStringLiteral("Start"));
    f.StartCOMPortClick();
    EXPECT_EQ(f.StartCOMPort->text(), QStringLiteral("Start"));
    EXPECT_EQ(dialog->Texts(),
              QStringList{
                  QStringLiteral("Adapter konnte nicht gestartet werden, bitte COM-Port prüfen!")});

    // Back again (a new terminal behind the same name): it opens and the lines reach it.
    pty = std::make_unique<TTestPty>();
    ASSERT_TRUE(QFile::link(QString::fromStdString(pty->Slave()), link));
    tty->eio = false;
    f.StartCOMPortClick();
    EXPECT_EQ(f.StartCOMPort->text(), QStringLiteral("Stopp"));
    tty->requests.clear();
    f.SetActivePage(f.TabSheet1);
    f.K1BtnClick();
    EXPECT_TRUE(RelayOn(f.K1s));
    EXPECT_EQ(tty->requests, std::vector<unsigned long>{TIOCMBIS});
    f.StartCOMPortClick();

    // Saving the settings at the close keeps the [Ports] entry the program only reads.
    f.FormClose();
    QFile ini(files->SettingsPath());
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    const QByteArray saved = ini.readAll();
    EXPECT_TRUE(saved.contains("[Ports]"));
    EXPECT_TRUE(saved.contains("COM2=" + QFile::encodeName(link)));
    EXPECT_TRUE(saved.contains("[Settings]")) << "the settings were written";
}

} // namespace
