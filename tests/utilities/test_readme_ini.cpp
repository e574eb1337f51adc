// Every ini example of the user guide, read by the program as a user who copies it would have
// it read: through the settings reader and the settings table.
#include "controller_fixture.h"
#include "ini_file.h"
#include "settings_keys.h"

#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {
struct TIniBlock {
    int line = 0; // line of the opening fence in the guide
    QString text;
};

// The ```ini blocks of the guide; a block indented inside a list loses its indent.
std::vector<TIniBlock> IniBlocks() {
    QFile f(QStringLiteral(VENTARO_README));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << VENTARO_README;
    const QStringList lines = QString::fromUtf8(f.readAll()).split(u'\n');
    std::vector<TIniBlock> blocks;
    TIniBlock* open = nullptr;
    qsizetype indent = 0;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString& l = lines[i];
        const QString t = l.trimmed();
        if (!open) {
            if (t == QLatin1String("```ini")) {
                blocks.push_back({int(i + 1), {}});
                open = &blocks.back();
                indent = l.indexOf(u'`');
            }
        } else if (t == QLatin1String("```")) {
            open = nullptr;
        } else {
            qsizetype lead = 0;
            while (lead < indent && lead < l.size() && l[lead] == u' ')
                ++lead;
            open->text += l.mid(lead) + u'\n';
        }
    }
    EXPECT_EQ(open, nullptr) << "an ini block is not closed";
    return blocks;
}

struct TKeyLine {
    QString section, key, value, line;
};

// The key lines of a block as the reader splits them: the key and the whole value after "=".
std::vector<TKeyLine> KeyLines(const TIniBlock& b) {
    std::vector<TKeyLine> keys;
    QString section;
    for (const QString& raw : b.text.split(u'\n')) {
        const QString t = raw.trimmed();
        if (t.isEmpty() || t.startsWith(u';') || t.startsWith(u'#')) continue;
        if (t.startsWith(u'[') && t.endsWith(u']')) {
            section = t.mid(1, t.size() - 2);
            continue;
        }
        const qsizetype eq = t.indexOf(u'=');
        EXPECT_GT(eq, 0) << "line " << b.line
                         << ": neither section, key nor comment: " << t.toStdString();
        if (eq > 0) keys.push_back({section, t.left(eq).trimmed(), t.mid(eq + 1).trimmed(), t});
    }
    return keys;
}

bool Same(const QString& a, const char* b) {
    return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
}

const TSettingKey* TableKey(const QString& section, const QString& key) {
    for (const TSettingKey& k : settings::kKeys)
        if (Same(section, k.section) && Same(key, k.key)) return &k;
    return nullptr;
}

// Keys the guide may show besides the settings table: the port names, and the reading's
// optional section.
bool KnownOutsideTable(const QString& section, const QString& key) {
    if (Same(section, "Ports"))
        return QRegularExpression(QStringLiteral("^COM[1-9]$"),
                                  QRegularExpression::CaseInsensitiveOption)
            .match(key)
            .hasMatch();
    if (Same(section, "Tasmota")) return Same(key, "Key") || Same(key, "Json");
    return false;
}

// The one block holding the key; fails when none or several do.
const TIniBlock* BlockWith(const std::vector<TIniBlock>& blocks, const char* section,
                           const char* key) {
    const TIniBlock* found = nullptr;
    for (const TIniBlock& b : blocks)
        for (const TKeyLine& k : KeyLines(b))
            if (Same(k.section, section) && Same(k.key, key)) {
                EXPECT_TRUE(found == nullptr || found == &b)
                    << section << "/" << key << " in more than one block";
                found = &b;
            }
    EXPECT_NE(found, nullptr) << "no ini block with " << section << "/" << key;
    return found;
}
} // namespace

// A comment after a value becomes part of it: the broker "192.168.1.10   ; default localhost".
// Every line of every block must also mean something to the program, and a key may stand only
// once in its section, since the reader takes the first.
// The block as the settings file, then the start that loads it.
void StartWith(TCoreFixture& fx, const QString& text) {
    QFile f(fx.files->SettingsPath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text.toUtf8());
    f.close();
    fx.FormShow();
}

TEST(ReadmeIni, EveryLineIsASectionAKeyOrAWholeLineComment) {
    const std::vector<TIniBlock> blocks = IniBlocks();
    ASSERT_FALSE(blocks.empty());
    for (const TIniBlock& b : blocks) {
        SCOPED_TRACE("README.md line " + std::to_string(b.line));
        QStringList seen;
        for (const TKeyLine& k : KeyLines(b)) {
            EXPECT_FALSE(k.value.contains(u';')) << k.line.toStdString();
            EXPECT_FALSE(k.value.contains(QRegularExpression(QStringLiteral("\\s#"))))
                << k.line.toStdString();
            EXPECT_FALSE(k.section.isEmpty()) << "key outside a section: " << k.line.toStdString();
            EXPECT_TRUE(TableKey(k.section, k.key) || KnownOutsideTable(k.section, k.key))
                << "unknown key " << k.section.toStdString() << "/" << k.key.toStdString();
            const QString id = (k.section + u'/' + k.key).toLower();
            EXPECT_FALSE(seen.contains(id)) << "repeated: " << k.line.toStdString();
            seen << id;
        }
    }
}

// Each block loaded through the settings table as the program loads its file: every key of the
// table reaches its control or field with the value as written, so that a number is a number,
// a list position lies inside its list, and no later key undoes an earlier one.
TEST(ReadmeIni, EveryTableKeyReachesTheProgramAsWritten) {
    for (const TIniBlock& b : IniBlocks()) {
        SCOPED_TRACE("README.md line " + std::to_string(b.line));
        TCoreFixture fx;
        const TIniFile ini = TIniFile::FromBytes(b.text.toUtf8());
        ApplySettings(fx.f(), ini, settings::kKeys);
        for (const TKeyLine& line : KeyLines(b)) {
            const TSettingKey* k = TableKey(line.section, line.key);
            if (!k) continue;
            SCOPED_TRACE(line.line.toStdString());
            const TSettingValue got = SettingValue(fx.f(), *k);
            if (k->kind == TSettingKind::Text) {
                EXPECT_EQ(got.text, line.value);
                continue;
            }
            int written = 0;
            ASSERT_TRUE(TIniFile::ParseInteger(line.value, written)) << "not a number";
            if (k->kind == TSettingKind::Boolean) {
                EXPECT_TRUE(written == 0 || written == 1) << "a switch is 0 or 1";
                EXPECT_EQ(got.number, written != 0 ? 1 : 0);
            } else {
                EXPECT_EQ(got.number, written);
            }
        }
    }
}

// The values the text around each example says it sets, read through the ini reader (which
// also reads the keys the settings table does not hold).
TEST(ReadmeIni, ExamplesSetWhatTheTextSays) {
    struct TValue {
        const char* section;
        const char* key;
        const char* value;
    };
    struct TCase {
        const char* section; // a key only this block has
        const char* key;
        std::vector<TValue> values;
    };
    const TCase cases[] = {
        {"Ports",
         "COM4",
         {{"Ports", "COM3", "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"},
          {"Ports", "COM4", "ttyACM0"}}},
        {"Protect",
         "OnDelay2",
         {{"Protect", "OnDelay2", "300"},
          {"Protect", "MinOn2", "1200"},
          {"Protect", "MinOff2", "600"},
          {"Protect", "MaxReadingAge", "60"}}},
        {"Publish",
         "Enabled",
         {{"Publish", "Enabled", "1"},
          {"Publish", "Broker", "192.168.1.10"},
          {"Publish", "Port", "1883"},
          {"Publish", "Discovery", "1"},
          {"Publish", "DiscoveryPrefix", "homeassistant"},
          {"Publish", "Interval", "60"},
          {"Publish", "Control", "0"}}},
        {"Log", "File", {{"Log", "File", "1"}}},
        {"Tasmota", "Json", {{"Tasmota", "Key", "Power_curr"}, {"Tasmota", "Json", "1"}}},
        {"Settings",
         "Relais1u2",
         {{"Settings", "Tasmota", "1"},
          {"Settings", "Powerfox", "0"},
          {"Settings", "Broker", "192.168.1.10"},
          {"Settings", "MQTTPort", "1883"},
          {"Settings", "Topic", "tele/stromzaehler/SENSOR"},
          {"Ports", "COM1", "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"},
          {"Protect", "MaxReadingAge", "60"},
          {"Outputs", "Relay1", "line"},
          {"Outputs", "Relay2", "line"},
          {"Outputs", "Relay3", "line"}}},
    };
    const std::vector<TIniBlock> blocks = IniBlocks();
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        const TIniBlock* b = BlockWith(blocks, c.section, c.key);
        if (!b) continue;
        const TIniFile ini = TIniFile::FromBytes(b->text.toUtf8());
        for (const TValue& v : c.values)
            EXPECT_EQ(ini.ReadString(QLatin1String(v.section), QLatin1String(v.key),
                                     QStringLiteral("<missing>")),
                      QString::fromUtf8(v.value))
                << v.section << "/" << v.key;
    }
}

// The complete file, saved as ventaro.ini and loaded at the start: its comments name the
// choices the list positions stand for, and the start checks accept it.
TEST(ReadmeIni, CompleteFileLoadsAsItsCommentsSay) {
    const std::vector<TIniBlock> blocks = IniBlocks();
    const TIniBlock* b = BlockWith(blocks, "Settings", "Relais1u2");
    ASSERT_NE(b, nullptr);
    TCoreFixture fx(false);
    StartWith(fx, b->text);
    TController& f = fx.f();
    EXPECT_EQ(P(f).CBCOMPort->Text(), "COM1");
    ASSERT_FALSE(fx.serial->opened.empty());
    EXPECT_EQ(fx.serial->opened.back(), "COM1");
    EXPECT_FALSE(P(f).CBReverse->isChecked());
    EXPECT_TRUE(P(f).RBTasmota->isChecked());
    EXPECT_FALSE(P(f).RBPowerfox->isChecked());
    EXPECT_EQ(P(f).EBroker->Text(), "192.168.1.10");
    EXPECT_EQ(P(f).ETopic->Text(), "tele/stromzaehler/SENSOR");

    struct TRelay {
        TCheckState* used;
        TComboState* line;
        const char* lineName;
    };
    for (const TRelay& r :
         {TRelay{P(f).Relais1, P(f).COMPin1, "RTS"}, TRelay{P(f).Relais2, P(f).COMPin2, "DTR"},
          TRelay{P(f).Relais3, P(f).COMPin3, "TxD"}}) {
        EXPECT_TRUE(r.used->isChecked()) << r.lineName;
        EXPECT_EQ(r.line->Text(), r.lineName);
    }
    EXPECT_EQ(P(f).Last1->Text(), "1500");
    EXPECT_EQ(P(f).Res1->Text(), "100");
    EXPECT_EQ(P(f).Last2->Text(), "3000");
    EXPECT_EQ(P(f).Res2->Text(), "100");
    EXPECT_TRUE(P(f).Relais1u2->isChecked());
    EXPECT_EQ(P(f).Nachlauf->Text(), "30");
    EXPECT_EQ(P(f).Last1u2->Caption(), "4500");
    EXPECT_EQ(P(f).Res1u2->Caption(), "200");

    P(f).CBSim->setChecked(true);
    EXPECT_FALSE(f.Abbruch);
    EXPECT_TRUE(fx.dialog->Texts().isEmpty()) << fx.dialog->Texts().join(u'|').toStdString();
}

// The table "Two different loads" beside the complete file, at both sides of each bound, on
// the simulation slider, whose position is the gross surplus.
TEST(ReadmeIni, CompleteFileSwitchesAsItsTableSays) {
    const std::vector<TIniBlock> blocks = IniBlocks();
    const TIniBlock* b = BlockWith(blocks, "Settings", "Relais1u2");
    ASSERT_NE(b, nullptr);
    struct TRow {
        int gross;
        bool heatPump, heater;
    };
    const TRow rows[] = {
        {-3000, false, false}, {1599, false, false}, {1600, true, false}, {3099, true, false},
        {3100, false, true},   {4699, false, true},  {4700, true, true},  {6000, true, true},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE("gross " + std::to_string(row.gross));
        TCoreFixture fx(false);
        StartWith(fx, b->text);
        TController& f = fx.f();
        P(f).CBSim->setChecked(true);
        P(f).TrackBar1->setValue(row.gross);
        EXPECT_EQ(P(f).BWatt->Caption(), QString::number(row.gross));
        EXPECT_EQ(f.K1s->On(), row.heatPump);
        EXPECT_EQ(f.K2s->On(), row.heater);
        EXPECT_EQ(f.K3s->On(), row.heatPump || row.heater);
    }
}
