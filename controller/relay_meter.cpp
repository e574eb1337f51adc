#include "relay_meter.h"

#include "schedule.h"

#include <algorithm>

void TRelayMeter::Update(qint64 nowMs, const QDateTime& localNow,
                         const std::array<qint64, 2>& loads, const std::array<bool, 3>& on) {
    const qint64 step = FLastMs ? std::max<qint64>(0, nowMs - *FLastMs) : 0;
    // The state since the last call ran for the whole step.
    for (std::size_t r = 0; r < FWattMs.size(); ++r)
        FWattMs[r] += double(FLoads[r]) * double(step);
    const QDate today = localNow.date();
    if (FDay.isValid() && today > FDay) {
        // A new day: only what ran since local midnight counts for it.
        const qint64 sinceMidnight = WallInstant(today, 0, localNow.timeZone()).msecsTo(localNow);
        for (std::size_t r = 0; r < FOnMsToday.size(); ++r)
            FOnMsToday[r] = FOn[r] ? std::clamp<qint64>(sinceMidnight, 0, step) : 0;
    } else {
        for (std::size_t r = 0; r < FOnMsToday.size(); ++r)
            if (FOn[r]) FOnMsToday[r] += step;
    }
    // A clock set back to an earlier day keeps the day it counts for.
    if (!FDay.isValid() || today > FDay) FDay = today;
    FLastMs = nowMs;
    FLoads = loads;
    FOn = on;
}

void TRelayMeter::Restore(const QDate& day, const std::array<qint64, 3>& onMs) {
    FDay = day;
    FOnMsToday = onMs;
}
