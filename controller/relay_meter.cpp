#include "relay_meter.h"

#include <algorithm>

void TRelayMeter::Update(qint64 nowMs, const QDateTime& localNow,
                         const std::array<qint64, 2>& loads, const std::array<bool, 3>& on) {
    const qint64 step = FLastMs ? std::max<qint64>(0, nowMs - *FLastMs) : 0;
    // The state since the last call ran for the whole step.
    for (std::size_t r = 0; r < FWattMs.size(); ++r)
        FWattMs[r] += double(FLoads[r]) * double(step);
    const QDate today = localNow.date();
    if (FDay.isValid() && today != FDay) {
        // A new day: only what ran since local midnight counts for it.
        const qint64 sinceMidnight = QDateTime(today, QTime(0, 0)).msecsTo(localNow);
        for (std::size_t r = 0; r < FOnMsToday.size(); ++r)
            FOnMsToday[r] = FOn[r] ? std::clamp<qint64>(sinceMidnight, 0, step) : 0;
    } else {
        for (std::size_t r = 0; r < FOnMsToday.size(); ++r)
            if (FOn[r]) FOnMsToday[r] += step;
    }
    FDay = today;
    FLastMs = nowMs;
    FLoads = loads;
    FOn = on;
}
