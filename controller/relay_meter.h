// What the relays ran: energy of relays 1 and 2 estimated from their loads and on-times since
// the program started, and each relay's on-time of the current local day.
#pragma once

#include <QDate>
#include <QDateTime>
#include <array>
#include <optional>

class TRelayMeter {
  public:
    // The relays' state since the last call, up to now: load counted in W (0 while it counts
    // as off) and whether the indicator shows on. Monotonic milliseconds count the time; the
    // local wall clock only tells when a day begins.
    void Update(qint64 nowMs, const QDateTime& localNow, const std::array<qint64, 2>& loads,
                const std::array<bool, 3>& on);

    // Today's on-times as a record of the day kept them (restart).
    void Restore(const QDate& day, const std::array<qint64, 3>& onMs);
    QDate Day() const { return FDay; }
    qint64 OnMsToday(int relay) const { return FOnMsToday[std::size_t(relay)]; }

    double EnergyKWh(int relay) const { return FWattMs[relay] / 3.6e9; } // relay 0 or 1
    qint64 OnSecondsToday(int relay) const { return FOnMsToday[relay] / 1000; }

  private:
    std::optional<qint64> FLastMs;
    QDate FDay;
    std::array<qint64, 2> FLoads{};
    std::array<bool, 3> FOn{};
    std::array<double, 2> FWattMs{};
    std::array<qint64, 3> FOnMsToday{};
};
