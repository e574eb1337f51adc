/*
 * Parses and evaluates the time rules: time windows within a day, allowed weekdays, and a daily
 * minimum run before a deadline. Times are minutes of the day, 0 to 1440. WallInstant turns them
 * into instants of a time zone, handling both repeated and skipped local times. AllowedAt and
 * MinimumAt use it to decide whether running is allowed now and whether the minimum is due. The
 * file also writes and reads a four-line text record of a day's on-times and suspended flags.
 */
#include "schedule.h"

#include <QList>
#include <QRegularExpression>
#include <QStringList>
#include <algorithm>

namespace {
constexpr int kDayMinutes = 1440;
// Day names with Monday first, so index i matches QDate::dayOfWeek() - 1.
const char* const kDayNames[] = {"mo", "di", "mi", "do", "fr", "sa", "so"};

// Case and surrounding spaces are ignored: " Di " gives 1.
std::optional<int> DayIndex(const QString& name) {
    const QString n = name.trimmed().toLower();
    for (int i = 0; i < 7; ++i)
        if (n == QLatin1String(kDayNames[i])) return i;
    return std::nullopt;
}

bool DayAllowed(const TSchedule& s, const QDate& d) {
    return s.days[std::size_t(d.dayOfWeek() - 1)];
}

// The start and end instants of window w on day d.
std::pair<QDateTime, QDateTime> Span(const TTimeWindow& w, const QDate& d, const QTimeZone& z) {
    // A window whose end is not after its start runs past midnight: 22:00-06:00 on Monday ends on
    // Tuesday at 06:00.
    const bool nextDay = w.to <= w.from;
    return {WallInstant(d, w.from, z), WallInstant(nextDay ? d.addDays(1) : d, w.to, z)};
}
} // namespace

// Any one rule counts as a schedule: a window, an excluded day, or a positive daily minimum.
bool TSchedule::Any() const {
    return !hours.empty() || std::find(days.begin(), days.end(), false) != days.end() ||
           dailyMinutes > 0;
}

// Accepts H:MM or HH:MM with spaces around it, and 24:00 as the end of a day: "7:30" gives 450,
// "24:00" gives 1440, and "24:01" or "7:60" give nothing.
std::optional<int> ParseTimeOfDay(const QString& text) {
    static const QRegularExpression re(QStringLiteral("^\\s*(\\d{1,2}):(\\d{2})\\s*$"));
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch()) return std::nullopt;
    const int h = m.captured(1).toInt(), min = m.captured(2).toInt();
    if (min > 59 || h > 24 || (h == 24 && min != 0)) return std::nullopt;
    return h * 60 + min;
}

// An optional plus and up to five digits, at most 1440: "+90" gives 90 and "1441" gives nothing.
std::optional<int> ParseDayMinutes(const QString& text) {
    const QString t = text.trimmed();
    static const QRegularExpression re(QStringLiteral("^\\+?\\d{1,5}$"));
    if (!re.match(t).hasMatch()) return std::nullopt;
    const int v = t.toInt();
    if (v > kDayMinutes) return std::nullopt;
    return v;
}

// Comma-separated from-to pairs. A blank text means no window at all, and any bad part rejects the
// whole text. "8:00-12:00, 22:00-6:00" gives two windows, the second running over midnight.
std::optional<std::vector<TTimeWindow>> ParseHours(const QString& text) {
    std::vector<TTimeWindow> windows;
    if (text.trimmed().isEmpty()) return windows;
    for (const QString& part : text.split(u',')) {
        const QStringList ends = part.split(u'-');
        if (ends.size() != 2) return std::nullopt;
        const std::optional<int> from = ParseTimeOfDay(ends[0]), to = ParseTimeOfDay(ends[1]);
        // A window needs a length; a start of 24:00 is the next day's 00:00.
        if (!from || !to || *from == kDayMinutes || *from == *to) return std::nullopt;
        windows.push_back({*from, *to});
    }
    return windows;
}

std::optional<std::array<bool, 7>> ParseDays(const QString& text) {
    std::array<bool, 7> days{};
    // A blank text allows every day.
    if (text.trimmed().isEmpty()) return std::array<bool, 7>{1, 1, 1, 1, 1, 1, 1};
    for (const QString& part : text.split(u',')) {
        const QStringList ends = part.split(u'-');
        if (ends.size() > 2) return std::nullopt;
        const std::optional<int> a = DayIndex(ends.front()), b = DayIndex(ends.back());
        if (!a || !b) return std::nullopt;
        // Ranges wrap around the week, so "fr-mo" sets Friday through Monday. A single name sets
        // one day, because its front and back are the same.
        for (int i = *a;; i = (i + 1) % 7) {
            days[std::size_t(i)] = true;
            if (i == *b) break;
        }
    }
    return days;
}

QDateTime WallInstant(const QDate& day, int minute, const QTimeZone& zone) {
    // The wall time read as if it were UTC, then each offset in force around it tried.
    const qint64 wall =
        QDateTime(day, QTime(0, 0), Qt::UTC).toSecsSinceEpoch() + qint64{minute} * 60;
    auto offsetAt = [&](qint64 utc) {
        return zone.offsetFromUtc(QDateTime::fromSecsSinceEpoch(utc, Qt::UTC));
    };
    // Offsets one day before and one day after cover both sides of any nearby transition. Each is
    // kept only if it really holds at its candidate instant, and the earlier candidate wins in a
    // repeated hour.
    const int before = offsetAt(wall - 86'400), after = offsetAt(wall + 86'400);
    std::optional<qint64> first;
    for (int offset : {before, after}) {
        const qint64 utc = wall - offset;
        if (offsetAt(utc) == offset && (!first || utc < *first)) first = utc;
    }
    if (first) return QDateTime::fromSecsSinceEpoch(*first, zone);
    // In a gap: the change itself is the first minute that exists after it.
    const qint64 early = wall - std::max(before, after);
    const QTimeZone::OffsetData change =
        zone.nextTransition(QDateTime::fromSecsSinceEpoch(early, Qt::UTC));
    if (change.atUtc.isValid()) return change.atUtc.toTimeZone(zone);
    // With no next transition known, the offset from the day before is used.
    return QDateTime::fromSecsSinceEpoch(wall - before, zone);
}

// With no windows, only the day counts. Otherwise, a window from yesterday or today that contains
// now allows at once. If none does, a disallowed today gives Days; else Hours carries the next
// window start within the coming eight days, which stays invalid if none is found.
TAllowed AllowedAt(const TSchedule& s, const QDateTime& now, const QTimeZone& zone) {
    const QDate today = now.toTimeZone(zone).date();
    if (s.hours.empty()) {
        if (DayAllowed(s, today)) return {};
        return {TAllowed::Days, {}};
    }
    // A window that began yesterday may still be open.
    for (const QDate& d : {today.addDays(-1), today}) {
        if (!DayAllowed(s, d)) continue;
        for (const TTimeWindow& w : s.hours) {
            const auto [from, to] = Span(w, d, zone);
            if (from <= now && now < to) return {};
        }
    }
    if (!DayAllowed(s, today)) return {TAllowed::Days, {}};
    TAllowed a{TAllowed::Hours, {}};
    for (int i = 0; i <= 7; ++i) {
        const QDate d = today.addDays(i);
        if (!DayAllowed(s, d)) continue;
        for (const TTimeWindow& w : s.hours) {
            const QDateTime from = Span(w, d, zone).first;
            if (from > now && (!a.next.isValid() || from < a.next)) a.next = from;
        }
        if (a.next.isValid()) break;
    }
    a.next = a.next.toTimeZone(zone);
    return a;
}

// The minimum is due once the time left before today's deadline is no more than the run still
// missing. With 60 minutes required and 20 done, 40 minutes are missing, so it is due from 40
// minutes before the deadline. Once the deadline has passed, it is not due.
TMinimum MinimumAt(const TSchedule& s, qint64 doneMs, const QDateTime& now, const QTimeZone& zone) {
    TMinimum m;
    if (s.dailyMinutes <= 0) return m;
    m.deadline = WallInstant(now.toTimeZone(zone).date(), s.deadline, zone);
    m.missingMs = std::max<qint64>(0, qint64{s.dailyMinutes} * 60'000 - doneMs);
    const qint64 left = now.msecsTo(m.deadline);
    m.due = m.missingMs > 0 && left > 0 && left <= m.missingMs;
    return m;
}

namespace {
// The first line of a day record; the parser rejects any other.
constexpr char kRecordHead[] = "ventaro-day 1";
} // namespace

// Four lines: the head, the day in ISO form, three comma-separated on-times in ms, and three 0 or
// 1 flags.
QByteArray DayRecordBytes(const TDayRecord& r) {
    QByteArray b = QByteArray(kRecordHead) + '\n';
    b += "day=" + r.day.toString(Qt::ISODate).toLatin1() + '\n';
    b += "on_ms=";
    for (std::size_t i = 0; i < r.onMs.size(); ++i)
        b += (i ? "," : "") + QByteArray::number(r.onMs[i]);
    b += "\nsuspended=";
    for (std::size_t i = 0; i < r.suspended.size(); ++i)
        b += (i ? "," : "") + QByteArray(r.suspended[i] ? "1" : "0");
    return b + '\n';
}

std::optional<TDayRecord> ParseDayRecord(const QByteArray& bytes) {
    const QList<QByteArray> lines = bytes.split('\n');
    if (lines.size() < 4 || lines[0] != kRecordHead) return std::nullopt;
    auto value = [&](int i, const char* key) -> std::optional<QByteArray> {
        const QByteArray head = QByteArray(key) + '=';
        if (!lines[i].startsWith(head)) return std::nullopt;
        return lines[i].mid(head.size());
    };
    TDayRecord r;
    const auto day = value(1, "day");
    const auto on = value(2, "on_ms");
    const auto suspended = value(3, "suspended");
    if (!day || !on || !suspended) return std::nullopt;
    r.day = QDate::fromString(QString::fromLatin1(*day), Qt::ISODate);
    const QList<QByteArray> ons = on->split(','), sus = suspended->split(',');
    // Each list must hold exactly three values, one per relay.
    if (!r.day.isValid() || ons.size() != 3 || sus.size() != 3) return std::nullopt;
    for (std::size_t i = 0; i < 3; ++i) {
        bool ok = false;
        const qint64 ms = ons[qsizetype(i)].toLongLong(&ok);
        // More than a day's worth is no count of one day.
        if (!ok || ms < 0 || ms > qint64{26} * 3600'000) return std::nullopt;
        r.onMs[i] = ms;
        if (sus[qsizetype(i)] != "0" && sus[qsizetype(i)] != "1") return std::nullopt;
        r.suspended[i] = sus[qsizetype(i)] == "1";
    }
    return r;
}

// A record of an earlier day gives today with zero counts and no flags. A record of the same or a
// later day is kept as it is.
TDayRecord DayRecordOn(const TDayRecord& r, const QDate& today) {
    if (r.day.isValid() && today > r.day) return {today, {}, {}};
    return r;
}
