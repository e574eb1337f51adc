// What the relays ran: energy from the counted load and the on-time of the local day.
#include "relay_meter.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

constexpr qint64 kMinute = 60'000;

struct TStep {
    qint64 atMinutes;  // monotonic time
    const char* local; // local wall clock at that time
    qint64 load1;      // W counted for relay 1 from now on
    bool on1, on3;     // indicators from now on
};
struct TMeterCase {
    const char* name;
    std::vector<TStep> steps;
    double kWh1;
    qint64 onSeconds1, onSeconds3;
};
void PrintTo(const TMeterCase& c, std::ostream* os) {
    *os << c.name;
}
class Meter : public ::testing::TestWithParam<TMeterCase> {};

TEST_P(Meter, CountsWhatRan) {
    const TMeterCase& c = GetParam();
    TRelayMeter m;
    for (const TStep& s : c.steps)
        m.Update(s.atMinutes * kMinute, QDateTime::fromString(s.local, Qt::ISODate), {s.load1, 0},
                 {s.on1, false, s.on3});
    EXPECT_NEAR(m.EnergyKWh(0), c.kWh1, 1e-9);
    EXPECT_EQ(m.EnergyKWh(1), 0.0);
    EXPECT_EQ(m.OnSecondsToday(0), c.onSeconds1);
    EXPECT_EQ(m.OnSecondsToday(1), 0);
    EXPECT_EQ(m.OnSecondsToday(2), c.onSeconds3);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Meter,
    ::testing::Values(
        TMeterCase{"an hour at 1000 W",
                   {{0, "2026-06-01T10:00:00", 1000, true, true},
                    {60, "2026-06-01T11:00:00", 1000, true, true}},
                   1.0,
                   3600,
                   3600},
        TMeterCase{"off after half an hour",
                   {{0, "2026-06-01T10:00:00", 1000, true, false},
                    {30, "2026-06-01T10:30:00", 0, false, true},
                    {60, "2026-06-01T11:00:00", 0, false, true}},
                   0.5,
                   1800,
                   1800},
        // A device that does not answer counts no load, while its indicator shows on.
        TMeterCase{"shown on, counted off",
                   {{0, "2026-06-01T10:00:00", 0, true, false},
                    {60, "2026-06-01T11:00:00", 0, true, false}},
                   0.0,
                   3600,
                   0},
        // The day's on-time starts again at local midnight; the energy goes on.
        TMeterCase{"across midnight",
                   {{0, "2026-06-01T23:30:00", 2000, true, true},
                    {60, "2026-06-02T00:30:00", 2000, true, false},
                    {70, "2026-06-02T00:40:00", 2000, true, false}},
                   2000.0 * 70 / 60 / 1000,
                   40 * 60,
                   30 * 60},
        // The wall clock set back within the day changes nothing the monotonic time counted.
        TMeterCase{"wall clock set back",
                   {{0, "2026-06-01T10:00:00", 1000, true, false},
                    {60, "2026-06-01T09:30:00", 1000, true, false}},
                   1.0,
                   3600,
                   0}));

} // namespace
