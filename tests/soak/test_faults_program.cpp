// The program under faults of its other peers and of its files: a hanging HTTPS server, the
// relay adapter vanishing during a run, a settings directory that refuses writes, damaged
// settings and credential files. Each time the window carries on, and nothing the user had
// saved is lost.
#include "../services/pty.h"
#include "https_fixture.h"
#include "readings_form.h"
#include "serial_lines.h"

#include <QElapsedTimer>
#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <random>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kFetchFailed =
    QStringLiteral("Fehler beim Holen der Daten, Internetverbindung prüfen!");

QByteArray WattBody(int watts) {
    return QStringLiteral("{\"Outdated\":false,\"Watt\":%1,\"Timestamp\":1}").arg(watts).toUtf8();
}

// Runs the window's one-second ticks until the next cycle has run.
void TickToNextCycle(TForm1& f) {
    for (int i = 0; i < 200; ++i) {
        f.LookUpTimer();
        if (f.Zaehler == -1) return;
    }
    ADD_FAILURE() << "no cycle within 200 ticks";
}

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void WriteAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// The service stops answering: the request ends at the client's time limit, the cycle reports
// the failure and switches the relay off, and the next cycle reads normally again.
TEST(ProgramFaults, HangingHttpsServerEndsAtTheTimeLimit) {
    TTestPki pki;
    ASSERT_EQ(pki.Make(), QString());
    THttpsServer server;
    ASSERT_EQ(server.Start(pki.Trusted), QString());
    TFormServices real;
    UseServer(real, server, pki);
    TReadingsForm fx(real.http, false, real);
    TForm1& f = fx.f();
    fx.UseRelay1();
    f.CBSec->SetItemIndex(f.CBSec->findText(QStringLiteral("15")));
    f.EName->SetText(QStringLiteral("anna"));
    f.EPasswort->SetText(QStringLiteral("geheim"));

    server.SetAnswer(200, WattBody(-1500));
    f.PauseBtnClick();
    ASSERT_FALSE(f.Abbruch);
    TickToNextCycle(f);
    ASSERT_TRUE(fx.Relay1On()) << f.LStatus->Caption().toStdString();

    server.SetAnswer(200, WattBody(-1500), {}, 60); // holds every request for a minute
    QElapsedTimer took;
    took.start();
    TickToNextCycle(f);
    const qint64 ms = took.elapsed();
    std::printf("[ faults ] the cycle with the hanging server took %lld ms\n",
                static_cast<long long>(ms));
    EXPECT_GE(ms, 4500);
    EXPECT_LT(ms, 9000) << "the request must end at the time limit (5 s)";
    EXPECT_EQ(f.LStatus->Caption(), kFetchFailed);
    EXPECT_FALSE(f.DataIO);
    EXPECT_FALSE(fx.Relay1On());

    server.SetAnswer(200, WattBody(-1500));
    TickToNextCycle(f);
    EXPECT_EQ(f.LStatus->Caption(), QStringLiteral("Daten empfangen"));
    EXPECT_TRUE(fx.Relay1On());
    EXPECT_EQ(server.Requests().size(), 3u);
    EXPECT_TRUE(fx.dialog->shown.empty());
}

// The system's calls, recording each ioctl with its outcome.
class TRecordingTty : public ITtyCalls {
  public:
    struct TCall {
        unsigned long Request;
        int Error; // 0 on success
    };
    std::shared_ptr<ITtyCalls> Sys = SystemTtyCalls();
    std::vector<TCall> Calls;
    int FailedOpens = 0;
    int Open(const char* path, int flags) override {
        const int fd = Sys->Open(path, flags);
        if (fd < 0) ++FailedOpens;
        return fd;
    }
    int Ioctl(int fd, unsigned long request, int* arg) override {
        const int r = Sys->Ioctl(fd, request, arg);
        Calls.push_back({request, r == 0 ? 0 : errno});
        return r;
    }
    int SetFlags(int fd, int flags) override { return Sys->SetFlags(fd, flags); }
    int GetFlags(int fd) override { return Sys->GetFlags(fd); }
    int Lock(int fd) override { return Sys->Lock(fd); }
    int Close(int fd) override { return Sys->Close(fd); }
    // Outcome of the last break request (relay 1 sits on TxD here); -1 when none.
    int LastBreakError() const {
        for (auto it = Calls.rbegin(); it != Calls.rend(); ++it)
            if (it->Request == TIOCSBRK || it->Request == TIOCCBRK) return it->Error;
        return -1;
    }
    unsigned long LastBreakRequest() const {
        for (auto it = Calls.rbegin(); it != Calls.rend(); ++it)
            if (it->Request == TIOCSBRK || it->Request == TIOCCBRK) return it->Request;
        return 0;
    }
};

// The relay adapter (a pseudo-terminal behind a by-id style link) vanishes during a run: the
// line calls fail, a relay whose line did not go off keeps counting as on, and no box shows. The
// user closes the port; while the adapter is away the cycle's attempt to open it fails
// quietly; once it is back the next cycle opens it and drives the line again.
TEST(ProgramFaults, RelayAdapterVanishesDuringARunAndComesBack) {
    auto pty = std::make_unique<TTestPty>();
    auto files = std::make_shared<TTempFiles>();
    const QString link = files->dir.filePath(QStringLiteral("usb-relays"));
    ASSERT_TRUE(QFile::link(QString::fromStdString(pty->Slave()), link));
    WriteAll(files->SettingsPath(), "[Ports]\nCOM2=" + QFile::encodeName(link) + "\n");
    auto tty = std::make_shared<TRecordingTty>();
    auto dialog = std::make_shared<TFakeDialog>();
    auto http = std::make_shared<TFakeHttp>();
    TFormServices s;
    s.serial = std::make_shared<TSerialLines>(
        TComPorts(PortsFromSettingsFile([files] { return files->SettingsPath(); })), tty);
    s.dialog = dialog;
    s.files = files;
    s.http = http;
    s.processEvents = [] {};
    s.openUrl = [](const QString&, const std::function<void()>&) {};
    FillRealServices(s);
    TForm1 f(s);
    f.FormShow();
    f.CBCOMPort->SetItemIndex(1); // COM2
    f.Relais1->setChecked(true);
    f.COMPin1->SetItemIndex(2); // TxD: the break state, which a pseudo-terminal carries
    f.Last1->SetText(QStringLiteral("1000"));
    f.Last2->SetText(QStringLiteral("2000"));
    f.Res1->SetItemIndex(f.Res1->findText(QStringLiteral("100")));
    f.CBSec->SetItemIndex(f.CBSec->findText(QStringLiteral("15")));
    auto on = [&] { return f.K1s->BrushColor() == clr::red; };
    auto cycle = [&](int watts) {
        http->body = WattBody(watts);
        TickToNextCycle(f);
    };

    f.PauseBtnClick();
    ASSERT_FALSE(f.Abbruch) << dialog->Texts().join(u'|').toStdString();
    ASSERT_EQ(f.StartCOMPort->text(), QStringLiteral("Stopp"));
    cycle(-1500);
    ASSERT_TRUE(on());
    EXPECT_EQ(tty->LastBreakRequest(), static_cast<unsigned long>(TIOCSBRK));
    EXPECT_EQ(tty->LastBreakError(), 0);

    // Pulled out.
    pty.reset();
    ASSERT_TRUE(QFile::remove(link));
    cycle(0);
    // The switch-off did not reach the line: the load may still run, so it keeps counting,
    // and the next cycle tries again.
    EXPECT_TRUE(on()) << "a refused switch-off is not shown done";
    EXPECT_EQ(tty->LastBreakRequest(), static_cast<unsigned long>(TIOCCBRK));
    EXPECT_EQ(tty->LastBreakError(), EIO);
    tty->Calls.clear();
    cycle(0);
    EXPECT_TRUE(on());
    EXPECT_EQ(tty->LastBreakRequest(), static_cast<unsigned long>(TIOCCBRK));
    EXPECT_TRUE(dialog->shown.empty());

    // The user closes the port on the settings tab and goes back to the overview; the next
    // cycles try to open it and carry on without it.
    f.SetActivePage(f.TabSheet2);
    f.StartCOMPortClick();
    f.SetActivePage(f.TabSheet1);
    ASSERT_EQ(f.StartCOMPort->text(), QStringLiteral("Start"));
    const int failedBefore = tty->FailedOpens;
    cycle(0);
    EXPECT_FALSE(on());
    EXPECT_EQ(f.StartCOMPort->text(), QStringLiteral("Start"));
    EXPECT_EQ(tty->FailedOpens, failedBefore + 1) << "the cycle tried to open the port";
    cycle(-1500);
    EXPECT_EQ(tty->FailedOpens, failedBefore + 2);
    EXPECT_FALSE(on()) << "no line driven, so no relay shown on";
    EXPECT_EQ(f.StartCOMPort->text(), QStringLiteral("Start"));
    EXPECT_TRUE(dialog->shown.empty()) << "no box while the overview is shown";

    // Plugged in again: the next cycle opens the port; the line follows the next switch.
    pty = std::make_unique<TTestPty>();
    ASSERT_TRUE(QFile::link(QString::fromStdString(pty->Slave()), link));
    cycle(0);
    EXPECT_EQ(f.StartCOMPort->text(), QStringLiteral("Stopp"));
    EXPECT_FALSE(on());
    EXPECT_EQ(tty->LastBreakRequest(), static_cast<unsigned long>(TIOCCBRK));
    EXPECT_EQ(tty->LastBreakError(), 0);
    cycle(-1500);
    EXPECT_TRUE(on());
    EXPECT_EQ(tty->LastBreakRequest(), static_cast<unsigned long>(TIOCSBRK));
    EXPECT_EQ(tty->LastBreakError(), 0);
    EXPECT_TRUE(dialog->shown.empty());
    f.PauseBtnClick();
    f.CloseBtnClick();
    EXPECT_TRUE(ReadAll(files->SettingsPath()).contains("COM2=" + QFile::encodeName(link)));
}

// One window session on the given files: created, shown (which loads), and handed back.
struct TSession {
    explicit TSession(std::shared_ptr<TTempFiles> files) {
        TFormServices s;
        s.serial = std::make_shared<TFakeSerialLines>();
        s.http = std::make_shared<TFakeHttp>();
        s.dialog = dialog;
        s.files = std::move(files);
        s.processEvents = [] {};
        s.openUrl = [](const QString&, const std::function<void()>&) {};
        FillRealServices(s);
        form = std::make_unique<TForm1>(s);
        form->FormShow();
        form->show();
    }
    TForm1& f() { return *form; }
    std::shared_ptr<TFakeDialog> dialog = std::make_shared<TFakeDialog>();
    std::unique_ptr<TForm1> form;
};

// A directory that refuses new entries: mode 0555 for an ordinary user; for root, whom modes
// do not stop, the immutable attribute. Ok() is false when neither works here.
class TReadOnlyDir {
  public:
    explicit TReadOnlyDir(const QString& path) : FPath(QFile::encodeName(path)) {
        if (::geteuid() != 0) {
            FByMode = ::chmod(FPath.constData(), 0555) == 0;
        } else {
            FFd = ::open(FPath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            int flags = 0;
            if (FFd >= 0 && ::ioctl(FFd, FS_IOC_GETFLAGS, &flags) == 0) {
                FOldFlags = flags;
                flags |= FS_IMMUTABLE_FL;
                FImmutable = ::ioctl(FFd, FS_IOC_SETFLAGS, &flags) == 0;
            }
        }
        // Proven by trying.
        const QByteArray probe = FPath + "/probe";
        const int fd = ::open(probe.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        FOk = fd < 0 && (FByMode || FImmutable);
        if (fd >= 0) {
            ::close(fd);
            ::unlink(probe.constData());
        }
    }
    ~TReadOnlyDir() { Lift(); }
    void Lift() {
        if (FByMode) ::chmod(FPath.constData(), 0700);
        if (FImmutable) ::ioctl(FFd, FS_IOC_SETFLAGS, &FOldFlags);
        if (FFd >= 0) ::close(FFd);
        FByMode = FImmutable = false;
        FFd = -1;
    }
    bool Ok() const { return FOk; }

  private:
    QByteArray FPath;
    int FFd = -1;
    int FOldFlags = 0;
    bool FByMode = false;
    bool FImmutable = false;
    bool FOk = false;
};

// The directory of the settings refuses writes at the close: the failure is reported, the
// window closes all the same, and both files keep what the last good close saved.
TEST(ProgramFaults, ReadOnlySettingsDirectoryKeepsTheSavedFiles) {
    auto files = std::make_shared<TTempFiles>();
    {
        TSession first(files);
        first.f().Relais1->setChecked(true);
        first.f().Last1->SetText(QStringLiteral("1234"));
        first.f().EName->SetText(QStringLiteral("anna"));
        first.f().EPasswort->SetText(QStringLiteral("geheim"));
        ASSERT_TRUE(first.f().close());
        ASSERT_TRUE(first.dialog->shown.empty());
    }
    const QByteArray ini = ReadAll(files->SettingsPath());
    const QByteArray dat = ReadAll(files->CredentialPath());
    ASSERT_FALSE(ini.isEmpty());
    ASSERT_FALSE(dat.isEmpty());
    {
        TReadOnlyDir readOnly(files->dir.path());
        if (!readOnly.Ok()) GTEST_SKIP() << "no way to make a directory read-only here";
        TSession second(files);
        EXPECT_EQ(second.f().Last1->Text(), QStringLiteral("1234"));
        EXPECT_EQ(second.f().EName->Text(), QStringLiteral("anna"));
        second.f().Last1->SetText(QStringLiteral("1500"));
        second.f().EName->SetText(QStringLiteral("bert"));
        EXPECT_TRUE(second.f().close());
        EXPECT_FALSE(second.f().isVisible());
        ASSERT_EQ(second.dialog->shown.size(), 1u);
        EXPECT_TRUE(second.dialog->shown[0].text.startsWith(
            QStringLiteral("Die Einstellungen konnten nicht gespeichert werden")))
            << second.dialog->shown[0].text.toStdString();
        EXPECT_EQ(ReadAll(files->SettingsPath()), ini);
        EXPECT_EQ(ReadAll(files->CredentialPath()), dat);
    }
    TSession third(files);
    EXPECT_EQ(third.f().Last1->Text(), QStringLiteral("1234"));
    EXPECT_EQ(third.f().EName->Text(), QStringLiteral("anna"));
    EXPECT_EQ(third.f().EPasswort->Text(), QStringLiteral("geheim"));
    EXPECT_TRUE(third.dialog->shown.empty());
}

// Lines "Key=Value" of the [Settings] section.
QStringList SettingsLines(const QByteArray& file) {
    QStringList out;
    bool inSettings = false;
    for (const QString& raw : QString::fromUtf8(file).split(u'\n')) {
        const QString line = raw.trimmed();
        if (line.startsWith(u'['))
            inSettings = line == QStringLiteral("[Settings]");
        else if (inSettings && line.contains(u'='))
            out << line;
    }
    return out;
}

// A settings file damaged in the ways files get damaged: no crash and no report at the start,
// the window works, and every line that survived the damage is still there after the next
// close.
TEST(ProgramFaults, DamagedSettingsFileLoadsWhatItCanAndLosesNothingMore) {
    auto files = std::make_shared<TTempFiles>();
    {
        TSession first(files);
        TForm1& f = first.f();
        f.Relais1->setChecked(true);
        f.Relais2->setChecked(true);
        f.COMPin1->SetItemIndex(0);
        f.COMPin2->SetItemIndex(1);
        f.Last1->SetText(QStringLiteral("1234"));
        f.Last2->SetText(QStringLiteral("2345"));
        f.RBTasmota->setChecked(true);
        f.EBroker->SetText(QStringLiteral("127.0.0.1"));
        f.ETopic->SetText(QStringLiteral("tele/ehz/SENSOR"));
        ASSERT_TRUE(f.close());
    }
    const QByteArray good = ReadAll(files->SettingsPath());
    ASSERT_TRUE(good.contains("Last2=2345"));
    std::mt19937 r(99);
    auto noise = [&r](int n) {
        QByteArray b;
        for (int i = 0; i < n; ++i)
            b += static_cast<char>(r() & 0xFF);
        return b;
    };
    struct TCase {
        const char* name;
        QByteArray file;
    };
    QByteArray overwritten = good;
    overwritten.replace(good.size() / 2, 24, noise(24));
    QByteArray wrongValues = good;
    wrongValues.replace("Interval=", "Interval=99\nX=");
    wrongValues.replace("COMPin1=0", "COMPin1=17");
    wrongValues.replace("Last1=1234", "Last1=12a4");
    wrongValues.replace("Relais2=1", "Relais2=yes");
    const TCase cases[] = {
        {"zero-filled after a power loss", QByteArray(good.size(), '\0')},
        {"cut off in the middle", good.left(good.size() / 2)},
        {"noise over the middle", overwritten},
        {"nothing but noise", noise(4096)},
        {"values of the wrong kind", wrongValues},
        {"a 2 MB line", QByteArray(2 << 20, 'x') + "\n" + good},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        WriteAll(files->SettingsPath(), c.file);
        QStringList kept = SettingsLines(good);
        const QStringList damaged = SettingsLines(c.file);
        kept.erase(std::remove_if(kept.begin(), kept.end(),
                                  [&](const QString& l) { return !damaged.contains(l); }),
                   kept.end());
        {
            TSession s(files);
            EXPECT_TRUE(s.dialog->shown.empty()) << "a file that can be read is not reported";
            // The window works: a start either runs or reports what the checks miss.
            s.f().PauseBtnClick();
            if (s.f().AutoRun) s.f().PauseBtnClick();
            EXPECT_FALSE(s.f().AutoRun);
            EXPECT_TRUE(s.f().close());
        }
        const QStringList after = SettingsLines(ReadAll(files->SettingsPath()));
        for (const QString& line : kept)
            EXPECT_TRUE(after.contains(line)) << line.toStdString();
        TSession again(files);
        EXPECT_TRUE(again.dialog->shown.empty());
        again.form->hide();
    }
}

// A damaged credential file: reported once, no crash; what could be read is shown, and the
// file is left as it is for the user to repair (its unread line is not written back empty).
TEST(ProgramFaults, DamagedCredentialFileIsReportedAndReadablePartsSurvive) {
    auto files = std::make_shared<TTempFiles>();
    {
        TSession first(files);
        first.f().EName->SetText(QStringLiteral("anna@example.org"));
        first.f().EPasswort->SetText(QStringLiteral("geheim"));
        ASSERT_TRUE(first.f().close());
    }
    const QByteArray good = ReadAll(files->CredentialPath());
    const qsizetype lineEnd = good.indexOf("\r\n");
    ASSERT_GT(lineEnd, 0);
    std::mt19937 r(5);
    QByteArray noise;
    for (int i = 0; i < 300; ++i)
        noise += static_cast<char>(r() & 0xFF);
    struct TCase {
        const char* name;
        QByteArray file;
        QString name1; // the login name that must survive; empty when nothing was readable
    };
    const TCase cases[] = {
        {"zero-filled after a power loss", QByteArray(good.size(), '\0'), {}},
        {"nothing but noise", noise, {}},
        {"cut off in the password line", good.left(lineEnd + 2 + 20), "anna@example.org"},
        {"password line overwritten", good.left(lineEnd + 2) + "0123456789\r\n",
         "anna@example.org"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        WriteAll(files->CredentialPath(), c.file);
        {
            TSession s(files);
            ASSERT_EQ(s.dialog->shown.size(), 1u);
            EXPECT_TRUE(s.dialog->shown[0].text.contains(files->CredentialPath()));
            EXPECT_FALSE(s.dialog->shown[0].text.contains(QStringLiteral("geheim")));
            EXPECT_EQ(s.f().EName->Text(), c.name1);
            EXPECT_TRUE(s.f().EPasswort->Text().isEmpty());
            EXPECT_TRUE(s.f().close());
        }
        EXPECT_EQ(ReadAll(files->CredentialPath()), c.file) << "left for the user to repair";
        if (!c.name1.isEmpty()) {
            TSession again(files);
            EXPECT_EQ(again.f().EName->Text(), c.name1);
            EXPECT_EQ(again.dialog->shown.size(), 1u) << "still damaged, so reported again";
            again.form->hide();
        }
        EXPECT_TRUE(ReadAll(files->SettingsPath()).contains("[Settings]"));
    }
}

} // namespace
