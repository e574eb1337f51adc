// Time rules of a relay as values: the hours and days it may run, and a minimum run per day
// before a deadline. Wall times are read in a time zone the caller gives; durations come from
// the caller's monotonic count. No clock of its own.
#pragma once

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTimeZone>
#include <array>
#include <optional>
#include <vector>

// A window of the day in minutes since midnight. An end at or before the start lies on the
// next day (the window crosses midnight and belongs to the day it starts on); 1440 is midnight
// at the end of the day.
struct TTimeWindow {
    int from = 0, to = 0;
    bool operator==(const TTimeWindow&) const = default;
};

struct TSchedule {
    std::vector<TTimeWindow> hours;                // empty: all day
    std::array<bool, 7> days{1, 1, 1, 1, 1, 1, 1}; // Monday first
    int dailyMinutes = 0;                          // 0: no minimum run
    int deadline = 20 * 60;                        // minutes since midnight
    // Some rule restricts or forces the relay.
    bool Any() const;
};

// "08:00-12:00,13:00-20:00"; none when a part is no window.
std::optional<std::vector<TTimeWindow>> ParseHours(const QString& text);
// "Mo-Fr,So" (Mo Di Mi Do Fr Sa So, a range may wrap); none when a part is no day.
std::optional<std::array<bool, 7>> ParseDays(const QString& text);
// "20:00" as minutes since midnight, "24:00" included; none otherwise.
std::optional<int> ParseTimeOfDay(const QString& text);
// Whole minutes of a day, 0 to 1440; none otherwise.
std::optional<int> ParseDayMinutes(const QString& text);

// The instant a wall time of a local day takes in zone: a time that does not exist (the hour
// skipped in spring) counts as the next minute that exists, one that occurs twice (the hour
// repeated in autumn) at its first occurrence. minute may be 1440 (the next day's midnight).
QDateTime WallInstant(const QDate& day, int minute, const QTimeZone& zone);

// Whether the hours and days let the relay run at now.
struct TAllowed {
    enum TKind {
        Yes,
        Hours, // outside its windows; next: when the next one opens
        Days,  // today is not one of its days
    } kind = Yes;
    QDateTime next;
    explicit operator bool() const { return kind == Yes; }
};
TAllowed AllowedAt(const TSchedule& s, const QDateTime& now, const QTimeZone& zone);

// The minimum run of the local day of now: how much is missing of it, until when, and whether
// the time left to the deadline is no more than what is missing (the relay must run now).
struct TMinimum {
    bool due = false;
    qint64 missingMs = 0;
    QDateTime deadline;
    // Whole minutes still missing, rounded up.
    qint64 MissingMinutes() const { return (missingMs + 59'999) / 60'000; }
};
TMinimum MinimumAt(const TSchedule& s, qint64 doneMs, const QDateTime& now, const QTimeZone& zone);

// What the day counted, kept across a restart: the local day it belongs to, each relay's
// on-time of that day and whether its time rules are suspended until that day ends.
struct TDayRecord {
    QDate day;
    std::array<qint64, 3> onMs{};
    std::array<bool, 3> suspended{};
    bool operator==(const TDayRecord&) const = default;
};
QByteArray DayRecordBytes(const TDayRecord& r);
// None for a file that is no record.
std::optional<TDayRecord> ParseDayRecord(const QByteArray& bytes);
// The record as it holds on today: dropped on a later day, kept on the same or an earlier one
// (a clock not set yet).
TDayRecord DayRecordOn(const TDayRecord& r, const QDate& today);
