// The window's texts are only words: a presenter given another table draws other captions,
// while the switching, the log and the published state stay exactly as they were.
#include "controller_fixture.h"
#include "convert.h"
#include "mqtt_qt.h"
#include "state_publisher.h"

#include <gtest/gtest.h>

namespace {

class TRecordingLog : public ILog {
  public:
    QStringList lines;
    void Write(TLogPriority, const QString& line) override { lines << line; }
};

// What a run shows to everyone but the window's reader.
struct TSeen {
    QStringList log;
    std::vector<std::array<bool, 3>> relays; // after each cycle
    std::vector<QByteArray> states;          // the published state after each cycle
    QStringList captions;                    // the window's status line after each cycle
};

// Relays 1 to 3 in use, powerfox readings through a week's worth of weather in one minute:
// surpluses for each relay, the combined one, a failed request, a reading that is no number.
TSeen RunWith(const TTextTable& texts) {
    auto log = std::make_shared<TRecordingLog>();
    // Both runs see the same wall clock: a switch's time of day is part of its reason.
    TFormServices s;
    const qint64* nowMs = nullptr;
    s.wallClock = [&nowMs] {
        return QDateTime(QDate(2026, 6, 1), QTime(9, 0), Qt::UTC).addMSecs(nowMs ? *nowMs : 0);
    };
    TCoreFixture fx(true, log, s, texts);
    nowMs = &fx.nowMs;
    TController& f = fx.f();
    UseRelays(f, {.relay3 = true, .together = true, .runOn = "5"});
    TStatePublisher publisher(f, fx.host->Reasons(), fx.host->Log(), NewQtMQTTClient(),
                              [&fx]() -> const TRelayMeter& { return fx.host->Meter(); });
    TSeen seen;
    auto cycle = [&](const char* body, bool ok = true) {
        fx.http->ok = ok;
        fx.http->body = body;
        const std::size_t asked = fx.http->urls.size();
        for (int tick = 0; tick < 200 && fx.http->urls.size() == asked; ++tick) {
            fx.AdvanceSeconds(1);
            try {
                f.LookUpTimer();
            } catch (const EConvertError&) {
                // The reading that is no number goes on to the general error report.
            }
        }
        seen.relays.push_back({f.K1s->On(), f.K2s->On(), f.K3s->On()});
        seen.states.push_back(publisher.StateJson(false));
        seen.captions << P(f).LStatus->Caption();
    };
    f.PauseBtnClick();
    EXPECT_TRUE(f.Running());
    for (const char* body :
         {R"({"Watt":-1500,"x":0})", R"({"Watt":-2500,"x":0})", R"({"Watt":-4000,"x":0})",
          R"({"Watt":500,"x":0})", R"({"Watt":-1200,"x":0})", R"({"Watt":"12a","x":0})"})
        cycle(body);
    cycle("", false);
    cycle(R"({"Watt":-2200,"x":0})");
    for (int tick = 0; tick < 8; ++tick) {
        fx.AdvanceSeconds(1);
        f.TR3OffTimer();
    }
    f.PauseBtnClick();
    seen.relays.push_back({f.K1s->On(), f.K2s->On(), f.K3s->On()});
    seen.states.push_back(publisher.StateJson(false));
    seen.log = log->lines;
    return seen;
}

TEST(TextTable, AnotherTableChangesTheWindowsWordsAndNothingElse) {
    const TTextTable marked =
        TTextTable::German().Mapped([](const QString& t) { return u'«' + t + u'»'; });
    const TSeen german = RunWith(TTextTable::German());
    const TSeen other = RunWith(marked);
    // The run did switch, fail and stop, so that the comparison means something.
    ASSERT_GE(german.log.filter(QStringLiteral("relay 1 on")).size(), 1);
    ASSERT_GE(german.log.filter(QStringLiteral("relay 2 on")).size(), 1);
    ASSERT_GE(german.log.filter(QStringLiteral("reading failed")).size(), 1);
    EXPECT_EQ(german.log, other.log);
    EXPECT_EQ(german.relays, other.relays);
    EXPECT_EQ(german.states, other.states);
    // The window's words did change.
    ASSERT_EQ(german.captions.size(), other.captions.size());
    for (qsizetype i = 0; i < german.captions.size(); ++i)
        EXPECT_EQ(u'«' + german.captions[i] + u'»', other.captions[i]);
}

} // namespace
