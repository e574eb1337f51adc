// Relays on devices ([Outputs]) with devices the test speaks for: what the settings make, what
// the relays count while a device is out or says otherwise, and the port only for lines.
#include "controller_fixture.h"
#include "ini_file.h"
#include "reasons.h"

#include <QElapsedTimer>
#include <QFile>
#include <gtest/gtest.h>
#include <map>

namespace {

class TFakeDevice : public TRelayDevice {
  public:
    explicit TFakeDevice(QString name) : FName(std::move(name)) {}
    QStringList calls;       // "on", "off", "query"
    bool answersOff = false; // says "off" at once when switched off
    void Send(bool on) override {
        calls << (on ? "on" : "off");
        if (!on && answersOff) emit Reported(false);
    }
    void Query() override { calls << "query"; }
    bool WaitForAnswer(int) override { return true; }
    QString Describe() const override { return FName; }
    void Say(bool on) { emit Reported(on); }
    void Fail(TFailure why) { emit Failed(why, "test"); }
    void Back() { emit Available(); }
    QString Last() const { return calls.isEmpty() ? QString() : calls.last(); }

  private:
    QString FName;
};

// A controller whose settings file holds the text; its devices are the test's.
struct TDeviceCore {
    std::shared_ptr<TLinesLog> log = std::make_shared<TLinesLog>();
    std::map<QString, TFakeDevice*> devices; // by address
    std::unique_ptr<TCoreFixture> fx;
    explicit TDeviceCore(const QByteArray& settings) {
        TFormServices s;
        s.relayDeviceFactory = [this](const QString& kind, const QString& address, int) {
            auto d = std::make_unique<TFakeDevice>(kind + ' ' + address);
            devices[address] = d.get();
            return std::unique_ptr<TRelayDevice>(std::move(d));
        };
        fx = std::make_unique<TCoreFixture>(false, log, s);
        QFile ini(fx->files->SettingsPath());
        EXPECT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write(settings);
        ini.close();
        fx->FormShow();
    }
    TController& f() { return fx->f(); }
    TFakeDevice& Device(const char* address) {
        static TFakeDevice none{"none"};
        auto it = devices.find(QString::fromLatin1(address));
        EXPECT_NE(it, devices.end()) << address;
        return it == devices.end() ? none : *it->second;
    }
    // One reading cycle with the powerfox reading giving this net surplus.
    void Cycle(int net) {
        fx->http->body = QByteArray("{\"Watt\":") + QByteArray::number(-net) + ",\"x\":0}";
        f().Zaehler = 1000;
        f().LookUpTimer();
    }
    int LogCount(const QString& part) const { return int(log->lines.filter(part).size()); }
};

// Relay 1 (1000 W + 100) on RTS, relay 2 (2000 W + 100) on a Tasmota plug.
const QByteArray kLineAndPlug = "[Settings]\nRelais1=1\nCOMPin1=0\nLast1=1000\nRes1=7\nRelais2=1\n"
                                "COMPin2=1\nLast2=2000\nRes2=7\n[Outputs]\nRelay2=tasmota\n"
                                "Relay2Topic=plug2\n";

TEST(DeviceOutputs, SettingsPutARelayOnADeviceAndKeepItsLine) {
    TDeviceCore c(kLineAndPlug);
    TController& f = c.f();
    EXPECT_FALSE(f.OnDevice(0));
    EXPECT_TRUE(f.OnDevice(1));
    EXPECT_EQ(P(f).COMPin2->StandIn(), "WLAN");
    EXPECT_FALSE(P(f).COMPin2->isEnabled());
    EXPECT_TRUE(P(f).COMPin1->isEnabled());
    EXPECT_EQ(P(f).COMPin2->ItemIndex(), 1);
    // Off at the start, as the lines.
    EXPECT_EQ(c.Device("plug2").calls, QStringList{"off"});
    c.fx->host->FormClose();
    const TIniFile ini(c.fx->files->SettingsPath());
    EXPECT_EQ(ini.ReadInteger("Settings", "COMPin2", -1), 1);
    EXPECT_EQ(ini.ReadString("Outputs", "Relay2", ""), "tasmota");
    EXPECT_EQ(ini.ReadString("Outputs", "Relay2Topic", ""), "plug2");
    // At its default and not in the file: the opt-in section does not grow by it.
    EXPECT_FALSE(ini.ValueExists("Outputs", "Relay1"));
}

// Entries that cannot name a device: one log line, and the start check says so.
TEST(DeviceOutputs, UnusableEntriesAreRefused) {
    struct TCase {
        const char* outputs;
        const char* logged;
    };
    const TCase cases[] = {
        {"Relay2=tasmota\nRelay2Topic=a//b\n", "Relay2Topic \"a//b\""},
        {"Relay2=tasmota\n", "Relay2Topic \"\""},
        {"Relay2=shelly\n", "Relay2Host \"\""},
        {"Relay2=shelly\nRelay2Host=10.0.0.5/rpc?x\n", "Relay2Host \"10.0.0.5/rpc?x\""},
        {"Relay2=zigbee\n", "Relay2=zigbee is none of line, tasmota, shelly"},
        {"Relay2=tasmota\nRelay2Topic=p\nRelay2FullTopic=%topic%/\n",
         "Relay2FullTopic \"%topic%/\" lacks %prefix%"},
        {"Relay2=tasmota\nRelay2Topic=p\nRelay2FullTopic=%prefix%/%id%/%topic%\n",
         "Relay2FullTopic \"%prefix%/%id%/%topic%\" holds a token other than %prefix%, %topic%"},
        {"Relay2=tasmota\nRelay2Topic=p\nRelay2Switch=-1\n", "Relay2Switch -1 is below 0"},
    };
    for (const TCase& t : cases) {
        SCOPED_TRACE(t.outputs);
        TDeviceCore c(QByteArray("[Settings]\nRelais2=1\nCOMPin2=1\nLast1=1000\nLast2=2000\n"
                                 "[Outputs]\n") +
                      t.outputs);
        EXPECT_TRUE(c.devices.empty());
        EXPECT_EQ(c.LogCount(QString::fromLatin1(t.logged)), 1)
            << c.log->lines.join('\n').toStdString();
        c.f().PauseBtnClick();
        EXPECT_FALSE(c.f().Running());
        ASSERT_FALSE(c.fx->dialog->shown.empty());
        EXPECT_EQ(c.fx->dialog->shown.back().text,
                  "Relais 2: Gerät in [Outputs] nicht verwendbar, siehe Protokoll!");
    }
}

// With every relay in use on a device, the port is never opened, and the start checks want
// no line.
TEST(DeviceOutputs, NoPortWithoutALine) {
    TDeviceCore c("[Settings]\nRelais1=1\nRelais2=1\nLast1=1000\nLast2=2000\n[Outputs]\n"
                  "Relay1=shelly\nRelay1Host=10.0.0.5\nRelay2=tasmota\nRelay2Topic=plug2\n");
    TController& f = c.f();
    f.PauseBtnClick();
    EXPECT_TRUE(f.Running()) << (c.fx->dialog->shown.empty()
                                     ? std::string()
                                     : c.fx->dialog->shown.back().text.toStdString());
    c.Cycle(2500);
    EXPECT_TRUE(f.K2s->On());
    EXPECT_EQ(c.Device("plug2").Last(), "on");
    EXPECT_TRUE(c.fx->serial->opened.empty());
    // The test buttons work without the port.
    EXPECT_TRUE(P(f).Test1Btn->isEnabled());
}

// A device that does not answer counts as off while its indicator shows on; the tooltip, the
// status and one log line say so; each cycle sends the wanted state again until it answers.
TEST(DeviceOutputs, UnreachableDeviceCountsOffAndIsResent) {
    TDeviceCore c(kLineAndPlug);
    TController& f = c.f();
    TFakeDevice& plug = c.Device("plug2");
    f.PauseBtnClick();
    ASSERT_TRUE(f.Running());
    c.Cycle(2500); // gross 2500: relay 2
    ASSERT_TRUE(f.K2s->On());
    EXPECT_EQ(plug.Last(), "on");
    EXPECT_EQ(f.K2Last, 2000);
    plug.Say(true);

    plug.Fail(TRelayDevice::TFailure::NoAnswer);
    plug.Fail(TRelayDevice::TFailure::NoAnswer);
    EXPECT_TRUE(f.K2s->On()); // the indicator shows what was switched
    EXPECT_EQ(f.K2Last, 0);
    EXPECT_TRUE(c.fx->host->Reasons().RelayTip(1).startsWith("Relais 2: Gerät nicht erreichbar\n"));
    EXPECT_EQ(P(f).LStatus->Caption(), "Relais 2: Gerät nicht erreichbar");
    EXPECT_EQ(c.LogCount("relay 2: tasmota plug2 not reachable"), 1);

    // Nothing of the plug's load is in the reading: gross = net, still enough for relay 2.
    plug.calls.clear();
    c.Cycle(2500);
    EXPECT_EQ(P(f).BWatt->Caption(), "2500");
    EXPECT_EQ(plug.calls, QStringList{"on"});

    plug.Say(true);
    EXPECT_EQ(f.K2Last, 2000);
    EXPECT_EQ(c.LogCount("relay 2: tasmota plug2 answers again"), 1);
    EXPECT_TRUE(c.fx->host->Reasons().RelayTip(1).startsWith("Ein seit"));
    EXPECT_NE(P(f).LStatus->Caption(), "Relais 2: Gerät nicht erreichbar");
    plug.calls.clear();
    c.Cycle(2500); // answering and left as it is, it is asked for its state
    EXPECT_EQ(plug.calls, QStringList{"query"});
    plug.calls.clear();
    c.Cycle(-1600); // gross 400 W: switched off, and not asked as well
    EXPECT_EQ(plug.calls, QStringList{"off"});
}

// A device that says the other state is switched back at the end of the next cycle, never at
// once and never while its test button is held; one that reports off counts as off.
TEST(DeviceOutputs, DeviceSwitchedByHandIsSwitchedBack) {
    TDeviceCore c(kLineAndPlug);
    TController& f = c.f();
    TFakeDevice& plug = c.Device("plug2");
    f.PauseBtnClick();
    c.Cycle(2500);
    ASSERT_TRUE(f.K2s->On());
    plug.calls.clear();
    plug.Say(false);
    plug.Say(false); // the same change on a second topic
    EXPECT_TRUE(plug.calls.isEmpty());
    EXPECT_EQ(f.K2Last, 0);
    EXPECT_EQ(c.LogCount("relay 2: tasmota plug2 reported off, switched on again at the next "
                         "cycle"),
              1);
    c.Cycle(2500);
    EXPECT_EQ(plug.calls, QStringList{"on"});
    plug.Say(true);
    EXPECT_EQ(f.K2Last, 2000);

    f.PauseBtnClick(); // stop: relay 2 off
    EXPECT_EQ(plug.Last(), "off");
    plug.calls.clear();
    f.Test2BtnMouseDown();
    plug.Say(true);
    f.Test2BtnMouseUp();
    plug.Say(false);
    EXPECT_EQ(plug.calls, (QStringList{"on", "off"}));
    EXPECT_EQ(c.LogCount("switched"), 1);
}

// Close sends off to every device and waits for each; one that does not confirm is logged.
TEST(DeviceOutputs, CloseSwitchesDevicesOffAndWaits) {
    TDeviceCore c("[Settings]\nRelais1=1\nCOMPin1=0\nRelais3=1\n[Outputs]\nRelay3=shelly\n"
                  "Relay3Host=10.0.0.9:8080\nRelay3Switch=1\nRelay2=tasmota\nRelay2Topic=p\n");
    TFakeDevice& shelly = c.Device("10.0.0.9:8080");
    c.Device("p").answersOff = true;
    shelly.calls.clear();
    QElapsedTimer t;
    t.start();
    c.f().CloseBtnClick();
    EXPECT_GE(t.elapsed(), 1900); // waited for the Shelly, which says nothing
    EXPECT_EQ(shelly.calls, QStringList{"off"});
    EXPECT_EQ(c.Device("p").Last(), "off");
    EXPECT_EQ(c.LogCount("relay 3: shelly 10.0.0.9:8080 did not confirm off within 2 s"), 1);
    EXPECT_EQ(c.LogCount("relay 2:"), 0);
}

} // namespace
