// Home Assistant discovery against a real mosquitto: the configs field by field, settings that
// are refused before anything is published, configs cleared when no longer wanted, the configs
// sent again when Home Assistant comes online, and no surpluses while simulating.
#include "controller_fixture.h"
#include "ini_file.h"
#include "mosquitto_fixture.h"
#include "state_publisher.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTcpServer>
#include <QTest>
#include <gtest/gtest.h>

namespace {

const QString kId = QStringLiteral("0123abcd456789ef0123abcd456789ef");
const QString kOtherId = QStringLiteral("fedcba9876543210fedcba9876543210");

// What the broker keeps retained now: topic -> payload.
QMap<QString, QString> Retained(const TMosquittoBroker& broker) {
    std::string out;
    TMosquittoBroker::Run({"mosquitto_sub", "-h", "127.0.0.1", "-p", std::to_string(broker.Port()),
                           "-t", "#", "-F", "%t %p", "--retained-only", "-W", "1"},
                          &out);
    QMap<QString, QString> m;
    for (const QString& line : QString::fromStdString(out).split(u'\n', Qt::SkipEmptyParts))
        m[line.section(u' ', 0, 0)] = line.section(u' ', 1);
    return m;
}

// A live subscriber to everything: "retain-flag topic payload" lines.
class TLiveSub {
  public:
    explicit TLiveSub(int port) {
        FProc.start("mosquitto_sub",
                    {"-h", "127.0.0.1", "-p", QString::number(port), "-t", "#", "-F", "%r %t %p"});
    }
    ~TLiveSub() {
        FProc.kill();
        FProc.waitForFinished(5000);
    }
    bool Started() { return FProc.waitForStarted(5000); }
    QStringList Lines() {
        FOut += QString::fromUtf8(FProc.readAllStandardOutput());
        return FOut.split(u'\n', Qt::SkipEmptyParts);
    }
    // Lines on the topic so far.
    int Count(const QString& topic) {
        int n = 0;
        for (const QString& l : Lines())
            if (l.section(u' ', 1, 1) == topic) ++n;
        return n;
    }
    // An empty message came on the topic: a retained one cleared.
    bool Cleared(const QString& topic) {
        for (const QString& l : Lines())
            if (l.section(u' ', 1, 1) == topic && l.section(u' ', 2).isEmpty()) return true;
        return false;
    }
    bool WaitCount(const QString& topic, int n, int ms = 10000) {
        return QTest::qWaitFor([&] { return Count(topic) >= n; }, ms);
    }

  private:
    QProcess FProc;
    QString FOut;
};

QString PublishSection(int port, const QString& extra) {
    return QStringLiteral("[Publish]\nEnabled=1\nBroker=127.0.0.1\nPort=%1\n").arg(port) + extra;
}

// A controller whose settings file holds the text; started as the window's start does.
struct TRun {
    std::shared_ptr<TLinesLog> log = std::make_shared<TLinesLog>();
    TCoreFixture fx;
    explicit TRun(const QString& ini, TFormServices s = {}) : fx(false, log, std::move(s)) {
        QFile file(fx.f().Services().files->SettingsPath());
        if (file.open(QIODevice::WriteOnly)) file.write(ini.toUtf8());
        file.close();
        fx.FormShow();
    }
    QString Ini() {
        QFile file(fx.f().Services().files->SettingsPath());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
};

QString Config(const QString& component, const QString& id, const QString& key) {
    return QStringLiteral("homeassistant/%1/ventaro_%2/%3/config").arg(component, id, key);
}

struct TEntityCase {
    const char* component;
    const char* key;
    const char* category;    // entity_category, or empty
    const char* deviceClass; // or empty
    const char* stateClass;  // or empty
    int precision = -1;      // suggested_display_precision, -1 for none
};
const TEntityCase kEntities[] = {
    {"sensor", "net", "", "power", "measurement", 0},
    {"sensor", "gross", "", "power", "measurement", 0},
    {"sensor", "reading", "", "power", "measurement", 0},
    {"binary_sensor", "relay1", "", "power", ""},
    {"binary_sensor", "relay2", "", "power", ""},
    {"binary_sensor", "relay3", "", "power", ""},
    {"sensor", "status", "diagnostic", "", ""},
    {"binary_sensor", "simulation", "diagnostic", "", ""},
    {"sensor", "relay1_reason", "", "", ""},
    {"sensor", "relay2_reason", "", "", ""},
    {"sensor", "relay3_reason", "", "", ""},
    {"sensor", "relay1_energy", "", "energy", "total_increasing", 2},
    {"sensor", "relay2_energy", "", "energy", "total_increasing", 2},
    {"sensor", "relay1_on_today", "", "duration", "total_increasing"},
    {"sensor", "relay2_on_today", "", "duration", "total_increasing"},
    {"sensor", "relay3_on_today", "", "duration", "total_increasing"},
};

// With the web page on, the device links to it: its address, or the machine's name when it
// listens on every address.
TEST(HaDiscovery, TheDeviceLinksToTheWebPage) {
    const struct {
        const char* web;
        QString url;
    } cases[] = {
        {"Port=48123\n", "http://127.0.0.1:48123/"},
        {"Port=48124\nListen=::1\n", "http://[::1]:48124/"},
        {"Port=48125\nListen=0.0.0.0\n", "http://" + QSysInfo::machineHostName() + ":48125/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.web);
        TMosquittoBroker broker;
        ASSERT_TRUE(broker.Start());
        TLiveSub sub(broker.Port());
        ASSERT_TRUE(sub.Started());
        TFormServices services;
        services.webPassword = "s3cret";
        TRun run(PublishSection(broker.Port(), "Id=" + kId + "\n") + "[Web]\n" + c.web, services);
        ASSERT_TRUE(sub.WaitCount("ventaro/0123abcd/state", 1));
        const QMap<QString, QString> retained = Retained(broker);
        const QJsonObject config =
            QJsonDocument::fromJson(retained[Config("sensor", kId, "net")].toUtf8()).object();
        EXPECT_EQ(config["device"].toObject()["configuration_url"].toString(), c.url);
    }
}

// Each config as Home Assistant reads it today: default_entity_id (no object_id), the device
// with its version, the origin, availability on the status under ventaro/<first 8 digits>.
TEST(HaDiscovery, ConfigsCarryWhatHomeAssistantReadsToday) {
    TMosquittoBroker broker;
    ASSERT_TRUE(broker.Start());
    TLiveSub sub(broker.Port());
    ASSERT_TRUE(sub.Started());
    TRun run(PublishSection(broker.Port(), "Id=" + kId + "\n"));
    ASSERT_NE(run.fx.host->Publisher(), nullptr) << run.log->lines.join('\n').toStdString();
    ASSERT_TRUE(sub.WaitCount("ventaro/0123abcd/state", 1)) << sub.Lines().join('\n').toStdString();
    const QMap<QString, QString> retained = Retained(broker);
    EXPECT_EQ(retained.value("ventaro/0123abcd/status"), "online");
    const QString node = "ventaro_" + kId;
    for (const TEntityCase& e : kEntities) {
        SCOPED_TRACE(e.key);
        const QString topic = Config(e.component, kId, e.key);
        ASSERT_TRUE(retained.contains(topic)) << retained.keys().join('\n').toStdString();
        QJsonParseError error;
        const QJsonObject c = QJsonDocument::fromJson(retained[topic].toUtf8(), &error).object();
        ASSERT_EQ(error.error, QJsonParseError::NoError);
        EXPECT_EQ(c["default_entity_id"].toString(),
                  QString::fromLatin1(e.component) + ".ventaro_" + e.key);
        EXPECT_FALSE(c.contains("object_id"));
        EXPECT_EQ(c["unique_id"].toString(), node + "_" + e.key);
        EXPECT_FALSE(c["name"].toString().isEmpty());
        EXPECT_EQ(c["state_topic"].toString(), "ventaro/0123abcd/state");
        EXPECT_EQ(c["availability_topic"].toString(), "ventaro/0123abcd/status");
        EXPECT_EQ(c["payload_available"].toString(), "online");
        EXPECT_EQ(c["payload_not_available"].toString(), "offline");
        const QJsonObject device = c["device"].toObject();
        EXPECT_EQ(device["identifiers"].toArray(), QJsonArray{node});
        EXPECT_EQ(device["name"].toString(), "Ventaro");
        EXPECT_FALSE(device["sw_version"].toString().isEmpty());
        EXPECT_FALSE(device.contains("configuration_url")) << "no web page";
        const QJsonObject origin = c["o"].toObject();
        EXPECT_EQ(origin["name"].toString(), "Ventaro");
        EXPECT_EQ(origin["sw_version"].toString(), device["sw_version"].toString());
        EXPECT_EQ(c["entity_category"].toString(), QString::fromLatin1(e.category));
        EXPECT_EQ(c["device_class"].toString(), QString::fromLatin1(e.deviceClass));
        EXPECT_EQ(c["state_class"].toString(), QString::fromLatin1(e.stateClass));
        EXPECT_EQ(c["suggested_display_precision"].toInt(-1), e.precision);
        EXPECT_FALSE(c.contains("command_topic")); // nothing to steer without Control=1
    }
    // Home Assistant learns of one device only: no configs of another id.
    int configs = 0;
    for (const QString& t : retained.keys())
        if (t.startsWith("homeassistant/")) ++configs;
    EXPECT_EQ(configs, int(std::size(kEntities)));
    // The id published under is kept for the next start.
    EXPECT_TRUE(run.Ini().contains("PublishedId=" + kId)) << run.Ini().toStdString();
}

struct TRefusedCase {
    const char* name;
    QString extra; // lines of [Publish]
    QString line;  // the one log line
};
void PrintTo(const TRefusedCase& c, std::ostream* os) {
    *os << c.name;
}

class HaRefused : public ::testing::TestWithParam<TRefusedCase> {};

// A prefix that cannot carry our topics: one clear line, and the broker sees no client.
TEST_P(HaRefused, LogsOneLineAndPublishesNothing) {
    TMosquittoBroker broker;
    ASSERT_TRUE(broker.Start());
    TRun run(PublishSection(broker.Port(), "Id=" + kId + "\n" + GetParam().extra));
    EXPECT_EQ(run.fx.host->Publisher(), nullptr);
    EXPECT_EQ(run.log->lines.filter("MQTT publishing").join('\n'), GetParam().line);
    QTest::qWait(500);
    EXPECT_EQ(broker.Log().find("New client connected"), std::string::npos) << broker.Log();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HaRefused,
    ::testing::Values(
        TRefusedCase{"HomeAssistantsBirthTopic", "Topic=homeassistant\n",
                     "MQTT publishing off: [Publish] Topic \"homeassistant\" lies under the "
                     "discovery prefix \"homeassistant\""},
        TRefusedCase{"UnderTheDiscoveryPrefix", "Topic=homeassistant/ventaro\n",
                     "MQTT publishing off: [Publish] Topic \"homeassistant/ventaro\" lies under "
                     "the discovery prefix \"homeassistant\""},
        TRefusedCase{"UnderAnOwnDiscoveryPrefix", "Topic=ha/x\nDiscoveryPrefix=ha\n",
                     "MQTT publishing off: [Publish] Topic \"ha/x\" lies under the discovery "
                     "prefix \"ha\""},
        TRefusedCase{"Plus", "Topic=house/+/ventaro\n",
                     "MQTT publishing off: [Publish] Topic \"house/+/ventaro\" holds a wildcard "
                     "(+ or #)"},
        TRefusedCase{"Hash", "Topic=ventaro#\n",
                     "MQTT publishing off: [Publish] Topic \"ventaro#\" holds a wildcard (+ or #)"},
        TRefusedCase{"Dollar", "Topic=$SYS/ventaro\n",
                     "MQTT publishing off: [Publish] Topic \"$SYS/ventaro\" starts with $ "
                     "(reserved for the broker)"},
        TRefusedCase{"EmptyLevel", "Topic=house//ventaro\n",
                     "MQTT publishing off: [Publish] Topic \"house//ventaro\" has an empty level"},
        TRefusedCase{"LeadingSlash", "Topic=/ventaro\n",
                     "MQTT publishing off: [Publish] Topic \"/ventaro\" has an empty level"},
        TRefusedCase{"TrailingSlash", "Topic=ventaro/\n",
                     "MQTT publishing off: [Publish] Topic \"ventaro/\" has an empty level"},
        TRefusedCase{"TooLong", "Topic=" + QString(65500, u'x') + "\n",
                     "MQTT publishing off: [Publish] Topic \"" + QString(65500, u'x') +
                         "\" makes topics longer than 65535 bytes"},
        TRefusedCase{"DiscoveryWildcard", "DiscoveryPrefix=ha/#\n",
                     "MQTT publishing off: [Publish] DiscoveryPrefix \"ha/#\" holds a wildcard "
                     "(+ or #)"},
        TRefusedCase{"DiscoveryEmptyLevel", "DiscoveryPrefix=ha//d\n",
                     "MQTT publishing off: [Publish] DiscoveryPrefix \"ha//d\" has an empty "
                     "level"}),
    [](const auto& p) { return std::string(p.param.name); });

// The prefix is checked as the program holds it: a NUL cannot come from the file.
TEST(HaSettings, NulInThePrefixIsRefused) {
    TCoreFixture fx(false);
    fx.f().PublishId = kId;
    fx.f().PublishTopic = QStringLiteral("ven") + QChar(0) + QStringLiteral("taro");
    EXPECT_TRUE(TStatePublisher::SettingsFault(fx.f()).contains("holds a NUL character"));
    fx.f().PublishTopic.clear();
    EXPECT_EQ(TStatePublisher::SettingsFault(fx.f()), QString());
    EXPECT_EQ(TStatePublisher::Prefix(fx.f()), "ventaro/0123abcd");
}

struct TIdCase {
    const char* name;
    QString id;
};
void PrintTo(const TIdCase& c, std::ostream* os) {
    *os << c.name;
}
class HaBadId : public ::testing::TestWithParam<TIdCase> {};

// An id Home Assistant cannot use in a topic is replaced by a new one, saved before use.
TEST_P(HaBadId, IsReplacedByANewSavedOne) {
    TMosquittoBroker broker;
    ASSERT_TRUE(broker.Start());
    TRun run(PublishSection(broker.Port(), "Id=" + GetParam().id + "\n"));
    EXPECT_EQ(run.log->lines.filter("is not 32 hex digits").join('\n'),
              "MQTT publishing: [Publish] Id \"" + GetParam().id +
                  "\" is not 32 hex digits, a new one is made");
    const QString id = run.fx.f().PublishId;
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$").match(id).hasMatch()) << id.toStdString();
    EXPECT_EQ(TIniFile(run.fx.f().Services().files->SettingsPath()).ReadString("Publish", "Id", ""),
              id);
    ASSERT_NE(run.fx.host->Publisher(), nullptr);
    EXPECT_EQ(run.fx.host->Publisher()->StatusTopic(),
              "ventaro/" + id.left(8).toStdString() + "/status");
}

INSTANTIATE_TEST_SUITE_P(Cases, HaBadId,
                         ::testing::Values(TIdCase{"Space", "0123abcd 456789ef0123abcd456789e"},
                                           TIdCase{"Slash", "0123abcd/456789ef0123abcd456789e"},
                                           TIdCase{"Dot", "0123abcd.456789ef0123abcd456789e"},
                                           TIdCase{"Umlaut", "0123abcdä456789ef0123abcd456789e"},
                                           TIdCase{"Short", "0123abcd"},
                                           TIdCase{"NotHex", "0123abcdg456789ef0123abcd456789e"}),
                         [](const auto& p) { return std::string(p.param.name); });

// Read from one file, written to a folder that does not exist: every save fails.
class TUnwritableFiles : public TTempFiles {
  public:
    QString SettingsPath() const override { return dir.filePath("missing/ventaro.ini"); }
    QString SettingsSource() const override { return dir.filePath("ventaro.ini"); }
};

// A new id that cannot be saved would make a new device at every start: nothing is published.
TEST(HaSettings, NewIdThatCannotBeSavedKeepsPublishingOff) {
    TMosquittoBroker broker;
    ASSERT_TRUE(broker.Start());
    auto files = std::make_shared<TUnwritableFiles>();
    {
        QFile file(files->SettingsSource());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(PublishSection(broker.Port(), {}).toUtf8());
    }
    auto log = std::make_shared<TLinesLog>();
    TFormServices s;
    s.files = files;
    TCoreFixture fx(true, log, s);
    EXPECT_EQ(fx.host->Publisher(), nullptr);
    const QStringList lines = log->lines.filter("MQTT publishing");
    ASSERT_EQ(lines.size(), 1) << lines.join('\n').toStdString();
    EXPECT_TRUE(
        lines[0].startsWith("MQTT publishing off: the new installation id could not be saved: "))
        << lines[0].toStdString();
    QTest::qWait(500);
    EXPECT_EQ(broker.Log().find("New client connected"), std::string::npos) << broker.Log();
}

// Waits until the publisher is online and has sent its first state.
bool WaitState(TLiveSub& sub, const QString& id) {
    return sub.WaitCount("ventaro/" + id.left(8) + "/state", 1);
}

// After an id change the old device's configs are cleared; with Discovery=0 all are; the file
// keeps the id published under, so a later start clears nothing more.
TEST(HaDiscovery, ConfigsNoLongerWantedAreCleared) {
    TMosquittoBroker broker;
    ASSERT_TRUE(broker.Start());
    TLiveSub sub(broker.Port());
    ASSERT_TRUE(sub.Started());
    const QString relay1 = Config("binary_sensor", kId, "relay1");
    // The last config sent, and so the last cleared.
    const QString otherLast = Config("binary_sensor", kOtherId, "simulation");
    {
        TRun run(PublishSection(broker.Port(), "Id=" + kId + "\n"));
        ASSERT_TRUE(WaitState(sub, kId));
    }
    ASSERT_TRUE(Retained(broker).contains(relay1));
    {
        TRun run(PublishSection(broker.Port(), "Id=" + kOtherId + "\nPublishedId=" + kId + "\n"));
        ASSERT_TRUE(WaitState(sub, kOtherId));
        const QMap<QString, QString> retained = Retained(broker);
        for (const TEntityCase& e : kEntities) {
            EXPECT_FALSE(retained.contains(Config(e.component, kId, e.key))) << e.key;
            EXPECT_TRUE(retained.contains(Config(e.component, kOtherId, e.key))) << e.key;
        }
        EXPECT_TRUE(run.Ini().contains("PublishedId=" + kOtherId));
        // Cleared with an empty retained message, which Home Assistant reads as removal.
        EXPECT_TRUE(sub.Cleared(relay1)) << sub.Lines().join('\n').toStdString();
    }
    {
        const std::size_t logSeen = broker.Log().size();
        TRun run(PublishSection(
            broker.Port(), "Id=" + kOtherId + "\nDiscovery=0\nPublishedId=" + kOtherId + "\n"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return sub.Cleared(otherLast); }, 10000))
            << sub.Lines().join('\n').toStdString();
        int configs = 0;
        for (const QString& t : Retained(broker).keys())
            if (t.startsWith("homeassistant/")) ++configs;
        EXPECT_EQ(configs, 0);
        EXPECT_EQ(TIniFile(run.fx.f().Services().files->SettingsPath())
                      .ReadString("Publish", "PublishedId", "x"),
                  QString());
        // Without Discovery nothing listens for Home Assistant.
        EXPECT_EQ(
            QString::fromStdString(broker.Log().substr(logSeen)).count("homeassistant/status"), 0)
            << broker.Log();
    }
}

// Home Assistant restarts and says "online" on its birth topic: the configs go out again.
TEST(HaDiscovery, ConfigsAreSentAgainWhenHomeAssistantComesOnline) {
    TMosquittoBroker broker;
    ASSERT_TRUE(broker.Start());
    TLiveSub sub(broker.Port());
    ASSERT_TRUE(sub.Started());
    TRun run(PublishSection(broker.Port(), "Id=" + kId + "\n"));
    ASSERT_TRUE(WaitState(sub, kId));
    const QString net = Config("sensor", kId, "net");
    ASSERT_EQ(sub.Count(net), 1);
    // "offline" asks for nothing.
    for (const char* birth : {"offline", "online"})
        ASSERT_EQ(TMosquittoBroker::Run({"mosquitto_pub", "-h", "127.0.0.1", "-p",
                                         std::to_string(broker.Port()), "-t",
                                         "homeassistant/status", "-m", birth}),
                  0);
    ASSERT_TRUE(sub.WaitCount(net, 2)) << sub.Lines().join('\n').toStdString();
    QTest::qWait(300);
    EXPECT_EQ(sub.Count(net), 2);
    for (const TEntityCase& e : kEntities)
        EXPECT_EQ(sub.Count(Config(e.component, kId, e.key)), 2) << e.key;
    EXPECT_EQ(run.log->lines.filter("Home Assistant is online").size(), 1);
}

// While simulating, the slider's surplus is no power: the surpluses are null, and the
// simulation sensor says on.
TEST(HaDiscovery, SurplusesAreNullWhileSimulating) {
    TMosquittoBroker broker;
    ASSERT_TRUE(broker.Start());
    TLiveSub sub(broker.Port());
    ASSERT_TRUE(sub.Started());
    TRun run(PublishSection(broker.Port(), "Id=" + kId + "\n"));
    ASSERT_TRUE(WaitState(sub, kId));
    TController& f = run.fx.f();
    UseRelays(f);
    P(f).CBSim->setChecked(true);
    ASSERT_TRUE(P(f).CBSim->isChecked()) << run.fx.dialog->shown.size();
    P(f).TrackBar1->setValue(1500);
    ASSERT_NE(P(f).NWatt->Caption(), "-");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return QJsonDocument::fromJson(
                       Retained(broker).value("ventaro/0123abcd/state").toUtf8())
                .object()["simulation"]
                .toBool();
        },
        10000));
    const QJsonObject state =
        QJsonDocument::fromJson(Retained(broker).value("ventaro/0123abcd/state").toUtf8()).object();
    EXPECT_TRUE(state["net"].isNull());
    EXPECT_TRUE(state["gross"].isNull());
    const QJsonObject sim =
        QJsonDocument::fromJson(
            Retained(broker).value(Config("binary_sensor", kId, "simulation")).toUtf8())
            .object();
    EXPECT_EQ(sim["value_template"].toString(), "{{ 'ON' if value_json.simulation else 'OFF' }}");

    // Left: the slider's surpluses stay on screen, but never go out as real power.
    P(f).CBSim->setChecked(false);
    ASSERT_NE(P(f).NWatt->Caption(), "-");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return !QJsonDocument::fromJson(
                        Retained(broker).value("ventaro/0123abcd/state").toUtf8())
                        .object()["simulation"]
                        .toBool();
        },
        10000));
    const QJsonObject after =
        QJsonDocument::fromJson(Retained(broker).value("ventaro/0123abcd/state").toUtf8()).object();
    EXPECT_TRUE(after["net"].isNull()) << after["net"].toInt();
    EXPECT_TRUE(after["gross"].isNull());
    EXPECT_TRUE(after["reading"].isNull());
}

// --- Home Assistant steers: [Publish] Control=1 ---

bool Pub(const TMosquittoBroker& broker, const QString& topic, const QString& payload,
         bool retain = false) {
    std::vector<std::string> args = {
        "mosquitto_pub",     "-h", "127.0.0.1",          "-p", std::to_string(broker.Port()), "-t",
        topic.toStdString(), "-m", payload.toStdString()};
    if (retain) args.push_back("-r");
    return TMosquittoBroker::Run(args) == 0;
}

// Stopped, relays 1 and 2 in use, online with the first state sent.
struct TControlRun {
    TMosquittoBroker broker;
    std::unique_ptr<TLiveSub> sub;
    std::unique_ptr<TRun> run;
    bool Start(const QString& extra = QStringLiteral("Control=1\n")) {
        if (!broker.Start()) return false;
        sub = std::make_unique<TLiveSub>(broker.Port());
        if (!sub->Started()) return false;
        run = std::make_unique<TRun>(PublishSection(broker.Port(), "Id=" + kId + "\n" + extra));
        UseRelays(f());
        return WaitState(*sub, kId);
    }
    TController& f() { return run->fx.f(); }
    QStringList Lines() const { return run->log->lines; }
    bool WaitLog(const QString& part, int ms = 10000) {
        return QTest::qWaitFor([&] { return !Lines().filter(part).isEmpty(); }, ms);
    }
};

QJsonObject State(const TMosquittoBroker& broker) {
    return QJsonDocument::fromJson(Retained(broker).value("ventaro/0123abcd/state").toUtf8())
        .object();
}

// Home Assistant's birth again and again (a restart loop, a flapping bridge): the configs go
// out once, and once more only when the quiet time has passed on the controller's clock.
TEST(HaDiscovery, ManyBirthsSendTheConfigsOnce) {
    TControlRun r;
    ASSERT_TRUE(r.Start());
    TLiveSub& sub = *r.sub;
    const QString net = Config("sensor", kId, "net");
    ASSERT_EQ(sub.Count(net), 1);
    const auto births = [&r](int n) {
        return TMosquittoBroker::Run({"mosquitto_pub", "-h", "127.0.0.1", "-p",
                                      std::to_string(r.broker.Port()), "-t", "homeassistant/status",
                                      "-m", "online", "--repeat", std::to_string(n)}) == 0;
    };
    // The publisher takes the messages in the order sent: once it has logged the command
    // sent after the births, it has seen every birth.
    int marks = 0;
    const auto allSeen = [&r, &marks] {
        const QString load = QString::number(1000 + ++marks);
        return Pub(r.broker, "ventaro/0123abcd/load1/set", load) &&
               r.WaitLog("MQTT command on ventaro/0123abcd/load1/set: " + load);
    };
    const auto answered = [&r] { return r.Lines().filter("Home Assistant is online").size(); };
    struct TStep {
        const char* what;
        qint64 advanceMs;
        int births;
        qsizetype answered; // births answered so far
    };
    const TStep steps[] = {
        {"a flood", 0, 500, 1},
        {"just before the quiet time ends", TStatePublisher::kBirthQuietMs - 1, 20, 1},
        {"the quiet time over", 1, 20, 2},
        {"and a flood again", 1000, 100, 2},
    };
    for (const TStep& step : steps) {
        SCOPED_TRACE(step.what);
        r.run->fx.nowMs += step.advanceMs;
        ASSERT_TRUE(births(step.births));
        ASSERT_TRUE(allSeen()) << r.Lines().join('\n').toStdString();
        EXPECT_EQ(answered(), step.answered);
    }
    // Each answer sent every config once: at the start and twice since.
    for (const TEntityCase& e : kEntities) {
        const QString topic = Config(e.component, kId, e.key);
        EXPECT_TRUE(sub.WaitCount(topic, 3)) << e.key;
        EXPECT_EQ(sub.Count(topic), 3) << e.key;
    }
}

// Relay 1 on for an hour of the controller's clock at 1000 W: 1 kWh and 3600 s today; the
// reason is the indicator's tooltip.
TEST(HaDiscovery, StateTellsWhatTheRelaysRanAndWhy) {
    TControlRun r;
    ASSERT_TRUE(r.Start(QString()));
    TController& f = r.f();
    const TMosquittoBroker& broker = r.broker;
    f.K1BtnClick();
    ASSERT_TRUE(f.K1s->On());
    ASSERT_TRUE(QTest::qWaitFor([&] { return State(broker)["relay1"] == "ON"; }, 10000));
    r.run->fx.nowMs += 3'600'000;
    f.K1BtnClick();
    ASSERT_FALSE(f.K1s->On());
    ASSERT_TRUE(QTest::qWaitFor([&] { return State(broker)["relay1"] == "OFF"; }, 10000));
    const QJsonObject state = State(broker);
    EXPECT_DOUBLE_EQ(state["relay1_energy"].toDouble(), 1.0);
    EXPECT_EQ(state["relay1_on_today"].toInt(), 3600);
    EXPECT_EQ(state["relay2_energy"].toDouble(-1), 0.0);
    EXPECT_EQ(state["relay3_on_today"].toInt(-1), 0);
    EXPECT_TRUE(state["relay1_reason"].toString().startsWith("Aus seit "))
        << state["relay1_reason"].toString().toStdString();
    EXPECT_EQ(state["relay1_reason"].toString(), r.run->fx.host->Reasons().RelayTip(0));
    const QJsonObject energy =
        QJsonDocument::fromJson(
            Retained(broker).value(Config("sensor", kId, "relay1_energy")).toUtf8())
            .object();
    EXPECT_EQ(energy["unit_of_measurement"].toString(), "kWh");
    EXPECT_EQ(energy["value_template"].toString(), "{{ value_json.relay1_energy }}");
}

struct TCommandCase {
    const char* name;
    bool running; // started at the window before the command
    bool noLoad1; // relay 1's load empty: the start check fails
    const char* key;
    const char* payload;
    bool runningAfter;
    bool relay1After;
    const char* logged; // a further log line, or empty
};
void PrintTo(const TCommandCase& c, std::ostream* os) {
    *os << c.name;
}
class HaCommand : public ::testing::TestWithParam<TCommandCase> {};

// Each command is logged with its topic and runs the rule a click runs; a failed start check
// goes to the log and the status, never into a box.
TEST_P(HaCommand, RunsTheClicksRule) {
    const TCommandCase& c = GetParam();
    TControlRun r;
    ASSERT_TRUE(r.Start());
    if (c.noLoad1) P(r.f()).Last1->SetText(QString());
    if (c.running) {
        r.f().PauseBtnClick();
        ASSERT_TRUE(r.f().Running());
    }
    const QString topic = QStringLiteral("ventaro/0123abcd/%1/set").arg(c.key);
    ASSERT_TRUE(Pub(r.broker, topic, c.payload));
    ASSERT_TRUE(r.WaitLog("MQTT command on " + topic + ": " + c.payload))
        << r.Lines().join('\n').toStdString();
    EXPECT_EQ(r.f().Running(), c.runningAfter);
    EXPECT_EQ(r.f().K1s->On(), c.relay1After);
    EXPECT_TRUE(r.run->fx.dialog->shown.empty());
    if (*c.logged) {
        EXPECT_EQ(r.Lines().filter(QString::fromUtf8(c.logged)).size(), 1)
            << r.Lines().join('\n').toStdString();
    }
    // The state follows at once, so that Home Assistant's switch shows what happened.
    const QJsonObject state =
        QJsonDocument::fromJson(Retained(r.broker).value("ventaro/0123abcd/state").toUtf8())
            .object();
    EXPECT_EQ(state["auto"].toBool(), c.runningAfter);
    EXPECT_EQ(state["relay1"].toString(), c.relay1After ? "ON" : "OFF");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HaCommand,
    ::testing::Values(
        TCommandCase{"AutoOnChecksPass", false, false, "auto", "ON", true, false, ""},
        TCommandCase{"AutoOnChecksFail", false, true, "auto", "ON", false, false,
                     "MQTT command: automatic operation not started: Wert \"Last\" von Relais 1 "
                     "kann nicht null sein!"},
        TCommandCase{"AutoOff", true, false, "auto", "OFF", false, false, ""},
        TCommandCase{"RelayWhileStopped", false, false, "relay1", "ON", false, true, ""},
        TCommandCase{"RelayWhileRunning", true, false, "relay1", "ON", true, false,
                     "MQTT command on ventaro/0123abcd/relay1/set refused: relay 1 is switched by "
                     "hand only while stopped"},
        TCommandCase{"RelayNotInUse", false, false, "relay3", "ON", false, false,
                     "MQTT command on ventaro/0123abcd/relay3/set refused: relay 3 is not in use"}),
    [](const auto& p) { return std::string(p.param.name); });

// The failed check's message is the status Home Assistant shows.
TEST(HaControl, FailedStartCheckShowsInTheStatus) {
    TControlRun r;
    ASSERT_TRUE(r.Start());
    P(r.f()).Last1->SetText(QString());
    ASSERT_TRUE(Pub(r.broker, "ventaro/0123abcd/auto/set", "ON"));
    ASSERT_TRUE(r.WaitLog("automatic operation not started"));
    EXPECT_EQ(P(r.f()).LStatus->Caption(), "Wert \"Last\" von Relais 1 kann nicht null sein!");
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return QJsonDocument::fromJson(
                       Retained(r.broker).value("ventaro/0123abcd/state").toUtf8())
                       .object()["status"]
                       .toString() == "Wert \"Last\" von Relais 1 kann nicht null sein!";
        },
        5000));
}

// The switches: Automatik with its command topic; one per relay in use, available exactly
// while the window's buttons are enabled (stopped).
TEST(HaControl, SwitchConfigsAndRelayAvailability) {
    TControlRun r;
    ASSERT_TRUE(r.Start());
    const QString avail1 = "ventaro/0123abcd/relay1/availability";
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto m = Retained(r.broker);
            return m.contains(Config("switch", kId, "relay1_switch")) &&
                   m.value(avail1) == "online";
        },
        10000));
    const QMap<QString, QString> retained = Retained(r.broker);
    const QJsonObject automatik =
        QJsonDocument::fromJson(retained.value(Config("switch", kId, "auto")).toUtf8()).object();
    EXPECT_EQ(automatik["command_topic"].toString(), "ventaro/0123abcd/auto/set");
    EXPECT_EQ(automatik["default_entity_id"].toString(), "switch.ventaro_auto");
    EXPECT_EQ(automatik["availability_topic"].toString(), "ventaro/0123abcd/status");
    const QJsonObject relay1 =
        QJsonDocument::fromJson(retained.value(Config("switch", kId, "relay1_switch")).toUtf8())
            .object();
    EXPECT_EQ(relay1["command_topic"].toString(), "ventaro/0123abcd/relay1/set");
    EXPECT_EQ(relay1["value_template"].toString(), "{{ value_json.relay1 }}");
    EXPECT_EQ(relay1["availability_mode"].toString(), "all");
    const QJsonArray availability = relay1["availability"].toArray();
    ASSERT_EQ(availability.size(), 2);
    EXPECT_EQ(availability[0].toObject()["topic"].toString(), "ventaro/0123abcd/status");
    EXPECT_EQ(availability[1].toObject()["topic"].toString(), avail1);
    EXPECT_TRUE(retained.contains(Config("switch", kId, "relay2_switch")));
    EXPECT_FALSE(retained.contains(Config("switch", kId, "relay3_switch"))); // not in use
    r.f().PauseBtnClick();
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return Retained(r.broker).value(avail1) == "offline"; }, 10000));
    r.f().PauseBtnClick();
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return Retained(r.broker).value(avail1) == "online"; }, 10000));
}

// A command the broker kept replays at the subscription: ignored, logged and cleared.
TEST(HaControl, RetainedCommandIsIgnoredAndCleared) {
    TMosquittoBroker broker;
    ASSERT_TRUE(broker.Start());
    ASSERT_TRUE(Pub(broker, "ventaro/0123abcd/auto/set", "ON", true));
    TRun run(PublishSection(broker.Port(), "Id=" + kId + "\nControl=1\n"));
    UseRelays(run.fx.f());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !run.log->lines.filter("ignored: retained; cleared").isEmpty(); }, 10000))
        << run.log->lines.join('\n').toStdString();
    EXPECT_EQ(run.log->lines
                  .filter("MQTT command on ventaro/0123abcd/auto/set ignored: retained; "
                          "cleared")
                  .size(),
              1);
    EXPECT_FALSE(run.fx.f().Running());
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return !Retained(broker).contains("ventaro/0123abcd/auto/set"); }, 5000));
    QTest::qWait(300);
    EXPECT_FALSE(run.fx.f().Running());
}

// Only Control=1 subscribes to a command topic: the broker's log shows it.
TEST(HaControl, NoCommandTopicWithoutControl) {
    for (const bool control : {false, true}) {
        SCOPED_TRACE(control);
        TControlRun r;
        ASSERT_TRUE(r.Start(control ? QStringLiteral("Control=1\n") : QString()));
        // Sent after the birth topic's subscription and the commands' subscriptions.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return Retained(r.broker).contains("ventaro/0123abcd/state"); }, 5000));
        QTest::qWait(300);
        EXPECT_EQ(QString::fromStdString(r.broker.Log()).contains("/set"), control)
            << r.broker.Log();
        int switches = 0;
        for (const QString& t : Retained(r.broker).keys())
            if (t.startsWith("homeassistant/switch/")) ++switches;
        EXPECT_EQ(switches, control ? 3 : 0);
    }
}

struct TSettingCase {
    const char* name;
    const char* key;
    const char* payload;
    const char* iniKey; // in [Settings]
    const char* saved;  // the value the window shows
    const char* file;   // as the file keeps it (an item's index for a choice)
    const char* logged; // a further log line, or empty
};
void PrintTo(const TSettingCase& c, std::ostream* os) {
    *os << c.name;
}
class HaSetting : public ::testing::TestWithParam<TSettingCase> {};

// A load or a choice from Home Assistant changes the window's control as the user would, and
// the close saves it; what the window could not take is refused.
TEST_P(HaSetting, ChangesTheControlAndTheSettingsFile) {
    const TSettingCase& c = GetParam();
    TControlRun r;
    ASSERT_TRUE(r.Start());
    if (std::string_view(c.key) == "run_on") P(r.f()).Relais3->setChecked(true);
    const QString topic = QStringLiteral("ventaro/0123abcd/%1/set").arg(c.key);
    ASSERT_TRUE(Pub(r.broker, topic, c.payload));
    ASSERT_TRUE(r.WaitLog("MQTT command on " + topic + ": " + c.payload))
        << r.Lines().join('\n').toStdString();
    if (*c.logged) {
        EXPECT_EQ(r.Lines().filter(QString::fromUtf8(c.logged)).size(), 1)
            << r.Lines().join('\n').toStdString();
    }
    const QString json = QString::fromLatin1(c.key);
    const QJsonValue shown =
        QJsonDocument::fromJson(Retained(r.broker).value("ventaro/0123abcd/state").toUtf8())
            .object()[json];
    EXPECT_EQ(shown.isDouble() ? QString::number(shown.toInt()) : shown.toString(), c.saved);
    r.run->fx.host->FormClose();
    EXPECT_EQ(TIniFile(r.f().Services().files->SettingsPath()).ReadString("Settings", c.iniKey, ""),
              c.file);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HaSetting,
    ::testing::Values(
        TSettingCase{"Load", "load1", "1500", "Last1", "1500", "1500", ""},
        TSettingCase{"LoadAsDecimal", "load2", "2500.0", "Last2", "2500", "2500", ""},
        TSettingCase{"LoadLargest", "load2", "2147483647", "Last2", "2147483647", "2147483647", ""},
        TSettingCase{"LoadNotANumber", "load1", "viel", "Last1", "1000", "1000",
                     "MQTT command on ventaro/0123abcd/load1/set ignored: not a load of 0 to "
                     "2147483647 W"},
        TSettingCase{"LoadTooLarge", "load2", "2147483648", "Last2", "2000", "2000",
                     "MQTT command on ventaro/0123abcd/load2/set ignored: not a load of 0 to "
                     "2147483647 W"},
        TSettingCase{"LoadZero", "load1", "0", "Last1", "1000", "1000",
                     "MQTT command on ventaro/0123abcd/load1/set refused: Wert \"Last\" von "
                     "Relais 1 kann nicht null sein!"},
        TSettingCase{"LoadAboveRelayTwos", "load1", "2001", "Last1", "1000", "1000",
                     "MQTT command on ventaro/0123abcd/load1/set refused: Wert \"Last\" von "
                     "Relais 1 muss kleiner seine als Wert von Relais 2!"},
        TSettingCase{"LoadBelowRelayOnes", "load2", "999", "Last2", "2000", "2000",
                     "MQTT command on ventaro/0123abcd/load2/set refused: Wert \"Last\" von "
                     "Relais 1 muss kleiner seine als Wert von Relais 2!"},
        TSettingCase{"Reserve", "reserve2", "250", "Res2", "250", "10", ""},
        TSettingCase{"ReserveNotAChoice", "reserve1", "99", "Res1", "100", "7",
                     "MQTT command on ventaro/0123abcd/reserve1/set ignored: not one of the "
                     "choices"},
        TSettingCase{"RunOn", "run_on", "30", "TimeOut", "30", "5", ""}),
    [](const auto& p) { return std::string(p.param.name); });

// The state after Close says what holds once the program is gone (every relay off, automatic
// operation off), and it goes out before "offline".
TEST(HaControl, LastStateBeforeOfflineSaysEverythingIsOff) {
    TControlRun r;
    ASSERT_TRUE(r.Start());
    TController& f = r.f();
    r.run->fx.http->body = "{\"Watt\":-1500,\"x\":0}";
    f.PauseBtnClick();
    ASSERT_TRUE(f.Running());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return State(r.broker)["relay1"] == "ON" && State(r.broker)["auto"].toBool(); },
        10000))
        << r.Lines().join('\n').toStdString();
    f.CloseBtnClick();
    r.run.reset();
    ASSERT_TRUE(r.sub->WaitCount("ventaro/0123abcd/status", 2));
    const QStringList lines = r.sub->Lines();
    qsizetype lastState = -1, offline = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i].section(u' ', 1, 1) == "ventaro/0123abcd/state") lastState = i;
        if (lines[i].section(u' ', 1) == "ventaro/0123abcd/status offline") offline = i;
    }
    ASSERT_GE(lastState, 0);
    ASSERT_GT(offline, lastState);
    const QJsonObject state =
        QJsonDocument::fromJson(lines[lastState].section(u' ', 2).toUtf8()).object();
    EXPECT_EQ(state["relay1"].toString(), "OFF");
    EXPECT_EQ(state["relay1_load"].toInt(-1), 0);
    EXPECT_FALSE(state["auto"].toBool());
    EXPECT_EQ(State(r.broker)["relay1"].toString(), "OFF");
}

// A relay command that arrives while Close waits for a device is refused: nothing switches on
// once the end has begun.
TEST(HaControl, CommandDuringTheEndIsRefused) {
    TMosquittoBroker broker;
    ASSERT_TRUE(broker.Start());
    TLiveSub sub(broker.Port());
    ASSERT_TRUE(sub.Started());
    // Relay 2 on a device that takes the connection and never answers: Close waits for it.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    TRun run(PublishSection(broker.Port(), "Id=" + kId + "\nControl=1\n") +
             "[Outputs]\nRelay2=shelly\nRelay2Host=127.0.0.1:" +
             QString::number(silent.serverPort()) + "\n");
    TController& f = run.fx.f();
    UseRelays(f);
    ASSERT_TRUE(WaitState(sub, kId));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return Retained(broker).value("ventaro/0123abcd/relay1/availability") == "online"; },
        10000));
    QProcess late;
    late.start("sh", {"-c", QStringLiteral("sleep 0.4; mosquitto_pub -h 127.0.0.1 -p %1 -t "
                                           "ventaro/0123abcd/relay1/set -m ON")
                                .arg(broker.Port())});
    ASSERT_TRUE(late.waitForStarted(5000));
    f.CloseBtnClick();
    late.waitForFinished(5000);
    QTest::qWait(100);
    EXPECT_EQ(run.log->lines
                  .filter("MQTT command on ventaro/0123abcd/relay1/set refused: the program is "
                          "ending")
                  .size(),
              1)
        << run.log->lines.join('\n').toStdString();
    EXPECT_FALSE(f.K1s->On());
    EXPECT_NE(run.fx.serial->Level(TSerialLine::RTS), 1);
}

// Relay 3 follows relay 1 while it is on: a command for relay 3 is refused with that reason.
TEST(HaControl, RelayThreeRefusalNamesTheRealReason) {
    TControlRun r;
    ASSERT_TRUE(r.Start());
    TController& f = r.f();
    P(f).Relais3->setChecked(true);
    P(f).COMPin3->SetItemIndex(2);
    f.K1BtnClick();
    ASSERT_TRUE(f.K3s->On());
    ASSERT_TRUE(Pub(r.broker, "ventaro/0123abcd/relay3/set", "OFF"));
    EXPECT_TRUE(r.WaitLog("MQTT command on ventaro/0123abcd/relay3/set refused: relay 3 follows "
                          "relay 1 or 2 while one of them is on"))
        << r.Lines().join('\n').toStdString();
    EXPECT_TRUE(f.K3s->On());
}

} // namespace

namespace {

// With time rules: per relay with a minimum the minutes still missing, and with Control=1 a
// switch per relay with time rules that suspends them until midnight.
TEST(HaDiscovery, TimeRulesMinutesMissingAndTheirSwitch) {
    TControlRun r;
    ASSERT_TRUE(r.Start("Control=1\n[Schedule]\nDailyMinutes1=30\nHours2=00:00-00:01\n"));
    const QString minimum = Config("sensor", kId, "relay1_minimum_left");
    const QString rules2 = Config("switch", kId, "relay2_time_rules");
    ASSERT_TRUE(QTest::qWaitFor([&] { return Retained(r.broker).contains(rules2); }, 10000));
    const QMap<QString, QString> retained = Retained(r.broker);
    const QJsonObject m = QJsonDocument::fromJson(retained.value(minimum).toUtf8()).object();
    EXPECT_EQ(m["device_class"].toString(), "duration");
    EXPECT_EQ(m["unit_of_measurement"].toString(), "min");
    EXPECT_EQ(m["state_class"].toString(), "measurement");
    EXPECT_EQ(m["value_template"].toString(), "{{ value_json.relay1_minimum_left }}");
    EXPECT_EQ(m["state_topic"].toString(), "ventaro/0123abcd/state");
    const QJsonObject s = QJsonDocument::fromJson(retained.value(rules2).toUtf8()).object();
    EXPECT_EQ(s["name"].toString(), "Zeitregeln Relais 2");
    EXPECT_EQ(s["command_topic"].toString(), "ventaro/0123abcd/relay2_time_rules/set");
    EXPECT_EQ(s["payload_on"].toString(), "ON");
    EXPECT_EQ(s["payload_off"].toString(), "OFF");
    EXPECT_EQ(s["value_template"].toString(), "{{ value_json.relay2_time_rules }}");
    // Only relays with a minimum, or with time rules.
    EXPECT_FALSE(retained.contains(Config("sensor", kId, "relay2_minimum_left")));
    EXPECT_TRUE(retained.contains(Config("switch", kId, "relay1_time_rules")));
    EXPECT_FALSE(retained.contains(Config("switch", kId, "relay3_time_rules")));
    QJsonObject state = State(r.broker);
    EXPECT_EQ(state["relay1_minimum_left"].toInt(-1), 30);
    EXPECT_EQ(state["relay2_time_rules"].toString(), "ON");

    ASSERT_TRUE(Pub(r.broker, "ventaro/0123abcd/relay2_time_rules/set", "OFF"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return State(r.broker)["relay2_time_rules"].toString() == "OFF"; }, 10000));
    EXPECT_TRUE(r.f().TimeRulesSuspended(1));
    EXPECT_TRUE(State(r.broker)["relay2_reason"].toString().contains("Zeitregeln heute ausgesetzt"))
        << State(r.broker)["relay2_reason"].toString().toStdString();
    ASSERT_TRUE(Pub(r.broker, "ventaro/0123abcd/relay2_time_rules/set", "ON"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return State(r.broker)["relay2_time_rules"].toString() == "ON"; }, 10000));
    EXPECT_FALSE(r.f().TimeRulesSuspended(1));
}

} // namespace

namespace {

QJsonObject ConfigOf(const TMosquittoBroker& broker, const char* component, const char* key) {
    return QJsonDocument::fromJson(
               Retained(broker)
                   .value(Config(QString::fromLatin1(component), kId, QString::fromLatin1(key)))
                   .toUtf8())
        .object();
}

// The topics of a config's availability list, or its one availability topic.
QStringList AvailabilityOf(const QJsonObject& c) {
    if (c.contains("availability_topic")) return {c["availability_topic"].toString()};
    QStringList topics;
    for (const QJsonValue& a : c["availability"].toArray())
        topics << a.toObject()["topic"].toString();
    if (c["availability_mode"].toString() != "all") topics << "(mode not all)";
    return topics;
}

// A plug the test speaks for: switched, it says nothing until told.
class TPlug : public TRelayDevice {
  public:
    void Send(bool) override {}
    void Query() override {}
    bool WaitForAnswer(int) override { return true; }
    QString Describe() const override { return QStringLiteral("tasmota plug2"); }
    void Say(bool on) { emit Reported(on); }
    void Fail() { emit Failed(TFailure::NoAnswer, QStringLiteral("test")); }
};

// Relay 2 on a plug: its binary sensor, energy and on-time are available only while the plug
// answers; its reason and relay 1 on a line follow the status alone.
TEST(HaDiscovery, RelayOnADeviceIsUnavailableWhileTheDeviceIsOut) {
    TMosquittoBroker broker;
    ASSERT_TRUE(broker.Start());
    TLiveSub sub(broker.Port());
    ASSERT_TRUE(sub.Started());
    TPlug* plug = nullptr;
    TFormServices s;
    s.relayDeviceFactory = [&plug](const QString&, const QString&, int) {
        auto d = std::make_unique<TPlug>();
        plug = d.get();
        return std::unique_ptr<TRelayDevice>(std::move(d));
    };
    TRun run(PublishSection(broker.Port(), "Id=" + kId + "\n") +
                 "[Settings]\nRelais1=1\nCOMPin1=0\nLast1=1000\nRes1=7\nRelais2=1\nCOMPin2=1\n"
                 "Last2=2000\nRes2=7\n[Outputs]\nRelay2=tasmota\nRelay2Topic=plug2\n",
             s);
    ASSERT_NE(plug, nullptr);
    ASSERT_TRUE(WaitState(sub, kId));
    const QString status = "ventaro/0123abcd/status";
    const QString device = "ventaro/0123abcd/relay2/device";
    struct TCase {
        const char* component;
        const char* key;
        QStringList availability;
    };
    const TCase cases[] = {
        {"binary_sensor", "relay2", {status, device}},
        {"sensor", "relay2_energy", {status, device}},
        {"sensor", "relay2_on_today", {status, device}},
        {"sensor", "relay2_reason", {status}},
        {"binary_sensor", "relay1", {status}},
        {"sensor", "relay1_energy", {status}},
        {"sensor", "relay1_on_today", {status}},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(AvailabilityOf(ConfigOf(broker, c.component, c.key)), c.availability) << c.key;
    // A relay on a line has no device topic.
    EXPECT_FALSE(Retained(broker).contains("ventaro/0123abcd/relay1/device"));
    EXPECT_EQ(Retained(broker).value(device), "online");

    plug->Fail();
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return Retained(broker).value(device) == "offline"; }, 10000));
    plug->Fail(); // the same again sends nothing
    plug->Say(false);
    EXPECT_TRUE(QTest::qWaitFor([&] { return Retained(broker).value(device) == "online"; }, 10000));
    QTest::qWait(300);
    EXPECT_EQ(sub.Count(device), 3) << sub.Lines().join('\n').toStdString();
}

// The loads, reserves and run-on are available while their relay is in use; a load takes what
// the field takes, in a box.
TEST(HaControl, SettingsAreAvailableWhileTheirRelayIsInUse) {
    TControlRun r;
    ASSERT_TRUE(r.Start());
    const QString status = "ventaro/0123abcd/status";
    struct TCase {
        const char* component;
        const char* key;
        int relay;
    };
    const TCase cases[] = {{"number", "load1", 1},
                           {"number", "load2", 2},
                           {"select", "reserve1", 1},
                           {"select", "reserve2", 2},
                           {"select", "run_on", 3}};
    for (const TCase& c : cases)
        EXPECT_EQ(
            AvailabilityOf(ConfigOf(r.broker, c.component, c.key)),
            QStringList({status, QStringLiteral("ventaro/0123abcd/relay%1/in_use").arg(c.relay)}))
            << c.key;
    const QJsonObject load = ConfigOf(r.broker, "number", "load1");
    EXPECT_EQ(load["max"].toDouble(), 2147483647.0);
    EXPECT_EQ(load["min"].toInt(-1), 0);
    EXPECT_EQ(load["mode"].toString(), "box");
    const auto inUse = [&r](int relay) {
        return Retained(r.broker).value(
            QStringLiteral("ventaro/0123abcd/relay%1/in_use").arg(relay));
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return inUse(1) == "online"; }, 10000));
    EXPECT_EQ(inUse(2), "online");
    EXPECT_EQ(inUse(3), "offline");
    r.f().SetChecked(TInput::Use2, false);
    EXPECT_TRUE(QTest::qWaitFor([&] { return inUse(2) == "offline"; }, 10000));
    r.f().SetChecked(TInput::Use3, true);
    EXPECT_TRUE(QTest::qWaitFor([&] { return inUse(3) == "online"; }, 10000));
    EXPECT_EQ(inUse(1), "online");
}

// The signed reading as a power sensor, its age and relay 3's run-on left as attributes.
TEST(HaDiscovery, GridReadingWithItsAgeAndRunOnLeft) {
    TControlRun r;
    ASSERT_TRUE(r.Start(QString()));
    const QJsonObject c = ConfigOf(r.broker, "sensor", "reading");
    EXPECT_EQ(c["unit_of_measurement"].toString(), "W");
    EXPECT_EQ(c["value_template"].toString(),
              "{{ value_json.reading if value_json.reading is number else None }}");
    EXPECT_EQ(c["json_attributes_topic"].toString(), "ventaro/0123abcd/state");
    EXPECT_EQ(c["json_attributes_template"].toString(),
              "{{ {'reading_age': value_json.reading_age, 'relay3_run_on_left': "
              "value_json.relay3_run_on_left} | tojson }}");
    EXPECT_TRUE(State(r.broker)["reading"].isNull());
    r.run->fx.http->body = "{\"Watt\":-1500,\"x\":0}";
    r.f().PauseBtnClick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return State(r.broker)["reading"].toInt() == -1500; }, 10000))
        << r.Lines().join('\n').toStdString();
    const QJsonObject state = State(r.broker);
    EXPECT_TRUE(state["reading_age"].isDouble());
    EXPECT_TRUE(state["relay3_run_on_left"].isDouble());
}

} // namespace
