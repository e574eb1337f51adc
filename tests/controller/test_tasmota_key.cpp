// The opt-in [Tasmota] section: the key a message is read by and the JSON reading, from the
// settings file through a message to the net surplus; the hint when messages lack the key.
#include "controller_fixture.h"
#include "ini_file.h"
#include "tasmota_payload.h"

#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {
// A controller whose settings file holds the given text, shown (the settings loaded).
struct TLoadedCore {
    std::shared_ptr<TLinesLog> log = std::make_shared<TLinesLog>();
    TCoreFixture fx{false, log};
    explicit TLoadedCore(const QByteArray& settings) {
        QFile ini(fx.files->SettingsPath());
        EXPECT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write(settings);
        ini.close();
        fx.FormShow();
    }
    TController& f() { return fx.f(); }
    void Message(const std::string& payload) {
        f().TTClientMsg(f().TTClient.get(), "tele/zaehler/SENSOR", payload, qtAT_MOST_ONCE, false);
    }
    // The evaluation's first step; a reading that is no whole number shows "-" and goes on to
    // the error report.
    QString NetSurplus() {
        try {
            f().DoNWattClick();
        } catch (const std::exception&) {
        }
        return P(f()).NWatt->Caption();
    }
    QString Tip() const { return fx.host->Reasons().SurplusText(); }
};

struct TKeyCase {
    const char* name;
    const char* section; // the [Tasmota] section's lines; empty: no section
    std::string payload;
    const char* daten;
    bool dataIO;
    const char* nwatt;
    bool hint; // the tooltip says the key is missing
};
void PrintTo(const TKeyCase& c, std::ostream* os) {
    *os << c.name;
}

class TasmotaKey : public ::testing::TestWithParam<TKeyCase> {};

TEST_P(TasmotaKey, PayloadGivesReadingAndNetSurplus) {
    const TKeyCase& c = GetParam();
    QByteArray settings = "[Settings]\nTasmota=1\nPowerfox=0\n";
    if (*c.section) settings += QByteArray("[Tasmota]\n") + c.section;
    TLoadedCore l(settings);
    l.Message(c.payload);
    EXPECT_EQ(l.f().Daten, QString::fromUtf8(c.daten));
    EXPECT_EQ(l.f().DataIO, c.dataIO);
    EXPECT_EQ(l.NetSurplus(), QString::fromUtf8(c.nwatt));
    EXPECT_EQ(l.Tip().contains(QStringLiteral("\nNachricht ohne ")), c.hint)
        << l.Tip().toStdString();
}

const char* const kJson = "Json=1\n";
const char* const kCapitalJson = "Key=Power_curr\nJson=1\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, TasmotaKey,
    ::testing::Values(
        // Without the section: the cut after "power_curr" up to the first brace, as always.
        TKeyCase{"NoSectionCut", "", R"({"SML":{"power_curr":-734}})", "-734", true, "734", false},
        TKeyCase{"NoSectionCapitalKey", "", R"({"SML":{"Power_curr":-734}})", "", false, "-", true},
        TKeyCase{"NoSectionMemberAfter", "", R"({"SML":{"power_curr":-734,"Total_in":12.5}})",
                 R"(-734,"Total_in":12.5)", true, "-", false},
        TKeyCase{"NoSectionDecimals", "", R"({"SML":{"power_curr":-734.6}})", "-734.6", true, "-",
                 false},
        // Key alone: the same cut with the configured key.
        TKeyCase{"KeyCut", "Key=Power_curr\n", R"({"SML":{"Power_curr":-734}})", "-734", true,
                 "734", false},
        TKeyCase{"KeyCutIsExact", "Key=Power_curr\n", R"({"SML":{"power_curr":-734}})", "", false,
                 "-", true},
        TKeyCase{"SectionWithDefaults", "Key=power_curr\nJson=0\n",
                 R"({"SML":{"power_curr":-734}})", "-734", true, "734", false},
        // Json=1: the first member with the key, anywhere, a number rounded to whole watts.
        TKeyCase{"JsonCapitalKey", kCapitalJson, R"({"SML":{"Power_curr":-734}})", "-734", true,
                 "734", false},
        TKeyCase{"JsonMemberAfter", kCapitalJson,
                 R"({"Time":"2026-05-01T12:00:00","SML":{"Power_curr":-734,"Total_in":12.5}})",
                 "-734", true, "734", false},
        TKeyCase{"JsonDecimalsDown", kJson, R"({"SML":{"power_curr":-734.4}})", "-734", true, "734",
                 false},
        TKeyCase{"JsonHalfAwayFromZeroNegative", kJson, R"({"SML":{"power_curr":-734.5}})", "-735",
                 true, "735", false},
        TKeyCase{"JsonHalfAwayFromZeroPositive", kJson, R"({"SML":{"power_curr":12.5}})", "13",
                 true, "-13", false},
        TKeyCase{"JsonSmallNegativeIsZero", kJson, R"({"power_curr":-0.4})", "0", true, "0", false},
        TKeyCase{"JsonExponent", kJson, R"({"power_curr":-1.5e3})", "-1500", true, "1500", false},
        TKeyCase{"JsonNestedFirstInDocumentOrder", kJson,
                 R"({"a":{"b":[{"power_curr":42}]},"power_curr":7})", "42", true, "-42", false},
        TKeyCase{"JsonFirstOfTwoInOneObject", kJson, R"({"power_curr":1,"power_curr":2})", "1",
                 true, "-1", false},
        TKeyCase{"JsonEscapedKey", kJson, R"({"power\u005fcurr":5})", "5", true, "-5", false},
        TKeyCase{"JsonKeyMissing", kCapitalJson, R"({"SML":{"E_in":1.5,"E_out":2.5}})", "", false,
                 "-", true},
        TKeyCase{"JsonKeyInAStringValueOnly", kJson, R"({"note":"power_curr"})", "", false, "-",
                 true},
        TKeyCase{"JsonValueIsAString", kJson, R"({"SML":{"power_curr":"-734"}})", "", false, "-",
                 false},
        TKeyCase{"JsonFirstValueIsNoNumber", kJson, R"({"a":{"power_curr":null},"power_curr":5})",
                 "", false, "-", false},
        TKeyCase{"JsonValueIsAnObject", kJson, R"({"power_curr":{"power_curr":5}})", "", false, "-",
                 false},
        TKeyCase{"JsonBeyondAnyMeter", kJson, R"({"power_curr":1e300})", "", false, "-", false},
        TKeyCase{"NotJsonCut", kJson, R"({"SML":{"power_curr":-734})", "", false, "-", false},
        TKeyCase{"NotJsonTrailingText", kJson, R"({"power_curr":-734} x)", "", false, "-", false},
        TKeyCase{"NotJsonLeadingZero", kJson, R"({"power_curr":-0734})", "", false, "-", false},
        TKeyCase{"NotJsonPlainText", kJson, "power_curr=-734", "", false, "-", false},
        TKeyCase{"NotJsonDeepNesting", kJson,
                 std::string(200, '[') + R"({"power_curr":1})" + std::string(200, ']'), "", false,
                 "-", false}),
    [](const auto& p) { return std::string(p.param.name); });

// The reader sends, but under another key: the tooltip says so with the time of the last such
// message, the log once; a message with the key clears the hint.
TEST(TasmotaKeyHint, MessagesWithoutTheKeyAreNamedInTooltipAndLogOnce) {
    TLoadedCore l("[Settings]\nTasmota=1\nPowerfox=0\nTopic=tele/zaehler/SENSOR\n"
                  "[Tasmota]\nKey=Power_curr\n");
    QStringList tips;
    QObject::connect(&l.fx.host->Reasons(), &TReasons::SurplusTipChanged,
                     [&tips](const QString& t) { tips << t; });
    const int before = static_cast<int>(l.log->lines.size());
    for (int i = 0; i < 3; ++i)
        l.Message(R"({"SML":{"Leistung":-734}})");
    const QString tip = l.Tip();
    static const QRegularExpression hint(
        QStringLiteral("^Kein Messwert\nNachricht ohne \"Power_curr\" – Schlüssel im "
                       "Tasmota-Skript prüfen \\(zuletzt \\d\\d:\\d\\d:\\d\\d\\)$"));
    EXPECT_TRUE(hint.match(tip).hasMatch()) << tip.toStdString();
    ASSERT_FALSE(tips.isEmpty());
    EXPECT_EQ(tips.last(), tip);
    const QStringList said = l.log->lines.mid(before).filter(QStringLiteral("without"));
    EXPECT_EQ(said, QStringList{"Tasmota message on topic tele/zaehler/SENSOR without "
                                "\"Power_curr\": check the key in the Tasmota script"});

    l.Message(R"({"SML":{"Power_curr":-734}})");
    EXPECT_FALSE(l.Tip().contains(QStringLiteral("Nachricht ohne"))) << l.Tip().toStdString();
    EXPECT_EQ(tips.last(), l.Tip());
}

// A key that differs from the configured one only in case is named, with where to set it:
// in the tooltip and once in the log, for the cut and for the JSON reading.
TEST(TasmotaKeyHint, AKeyDifferingOnlyInCaseIsNamed) {
    struct TCase {
        const char* name;
        const char* section;
        std::string payload;
        const char* key;   // configured
        const char* found; // in the message
    };
    const TCase cases[] = {
        {"default key, reader's capital", "",
         R"({"Time":"2026-05-01T12:00:00","SML":{"Total_in":12345.678,"Power_curr":-734}})",
         "power_curr", "Power_curr"},
        {"capital key, reader's lower case", "Key=Power_curr\n", R"({"SML":{"power_curr":5}})",
         "Power_curr", "power_curr"},
        {"json, first variant in document order", "Json=1\n",
         R"({"a":{"POWER_CURR":1},"SML":{"Power_Curr":2}})", "power_curr", "POWER_CURR"},
        {"json, a string value is no key", "Json=1\n",
         R"({"note":"Power_curr","SML":{"Power_CURR":2}})", "power_curr", "Power_CURR"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray settings = "[Settings]\nTasmota=1\nPowerfox=0\nTopic=tele/zaehler/SENSOR\n";
        if (*c.section) settings += QByteArray("[Tasmota]\n") + c.section;
        TLoadedCore l(settings);
        const int before = static_cast<int>(l.log->lines.size());
        for (int i = 0; i < 3; ++i)
            l.Message(c.payload);
        EXPECT_FALSE(l.f().DataIO);
        const QString expected = QStringLiteral("Nachricht ohne „%1“ – gefunden: „%2“, siehe "
                                                "[Tasmota] Key")
                                     .arg(QString::fromLatin1(c.key), QString::fromLatin1(c.found));
        const QStringList tip = l.Tip().split(u'\n');
        ASSERT_EQ(tip.size(), 2) << l.Tip().toStdString();
        EXPECT_TRUE(tip[1].startsWith(expected + QStringLiteral(" (zuletzt ")))
            << tip[1].toStdString();
        EXPECT_EQ(l.log->lines.mid(before).filter(QStringLiteral("without")),
                  QStringList{QStringLiteral("Tasmota message on topic tele/zaehler/SENSOR without "
                                             "\"%1\" – found \"%2\", see [Tasmota] Key")
                                  .arg(QString::fromLatin1(c.key), QString::fromLatin1(c.found))});
    }
}

// What the payload reader reports besides the reading: whether the key is missing and which
// key differs from it only in case.
TEST(TasmotaKeyHint, PayloadNamesTheCaseVariant) {
    struct TCase {
        QString payload;
        QString key;
        bool json;
        bool missing;
        QString variant;
    };
    const TCase cases[] = {
        {R"({"SML":{"Power_curr":-734}})", "power_curr", false, true, "Power_curr"},
        {R"({"SML":{"power_curr":-734}})", "power_curr", false, false, ""},
        {R"({"SML":{"Leistung":-734}})", "power_curr", false, true, ""},
        {R"({"SML":{"Power_curr":-734}})", "power_curr", true, true, "Power_curr"},
        {R"({"SML":{"Power_curr":-734,"power_curr":1}})", "power_curr", true, false, ""},
        {R"({"SML":{"Power_curr":-734}})", "Power_curr", true, false, ""},
        {R"({"SML":{"power_curr_sum":-734}})", "power_curr", true, true, ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.payload.toStdString() + (c.json ? " json" : " cut"));
        const TTasmotaReading r = ReadTasmotaPayload(c.payload, c.key, c.json);
        EXPECT_EQ(r.keyMissing, c.missing);
        EXPECT_EQ(r.caseVariant, c.variant);
    }
}

// Written back only when the file has the section; then the keys it held, as read.
TEST(TasmotaKeySettings, SectionKeptOnlyWhenPresent) {
    struct TCase {
        const char* file;
        bool kept;
        const char* key;
        bool json;
    };
    const TCase cases[] = {
        {"[Settings]\nPort=2\n", false, "power_curr", false},
        {"[Settings]\nPort=2\n[Tasmota]\nJson=1\n", true, "power_curr", true},
        {"[Settings]\nPort=2\n[Tasmota]\nKey=Power_curr\n", true, "Power_curr", false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.file);
        TLoadedCore l(c.file);
        EXPECT_EQ(l.f().ReadingKey(), QString::fromLatin1(c.key));
        EXPECT_EQ(l.f().TasmotaJson, c.json);
        l.fx.host->FormClose();
        const TIniFile ini(l.fx.files->SettingsPath());
        EXPECT_EQ(ini.SectionExists("Tasmota"), c.kept);
        const QByteArray file(c.file);
        EXPECT_EQ(ini.ValueExists("Tasmota", "Key"), file.contains("Key="));
        EXPECT_EQ(ini.ValueExists("Tasmota", "Json"), file.contains("Json="));
        EXPECT_EQ(ini.ReadString("Tasmota", "Key", "power_curr"), QString::fromLatin1(c.key));
        EXPECT_EQ(ini.ReadBool("Tasmota", "Json", false), c.json);
    }
}
} // namespace
