// Time rules: the hours and days a relay may run and the daily minimum run of relays 1 and 2.
// All off unless [Schedule] sets them; the decision then switches exactly as without them.
// Local wall time places windows and deadlines; the monotonic clock counts the on-time.
#include "controller.h"

#include "convert.h"

#include <algorithm>
#include <utility>

namespace {
// Gives b when a is empty or only blanks, otherwise a as it stands; ReadScheduleSettings uses it
// to read a blank DailyMinutes as "0" and a blank Deadline as "20:00".
QString Joined(const QString& a, const QString& b) {
    return a.trimmed().isEmpty() ? b : a;
}
} // namespace

// Rebuilds all three FSchedule entries from the [Schedule] texts, so a rule taken out of the
// settings no longer keeps its old value. Hours and days are taken or dropped each on its own, and
// a text that does not parse leaves that part at TSchedule's default and logs one warning. For
// relays 1 and 2, minutes and deadline are set only together. Example: DailyMinutes1 "90" with
// Deadline1 "8pm" keeps neither part, while DailyMinutes1 blank with Deadline1 "21:00" gives 0
// minutes and 21:00.
void TController::ReadScheduleSettings() {
    // Writes only when a log is present; the setting's text goes through OutsideText before it is
    // logged.
    auto bad = [this](const char* key, const QString& text, const char* why) {
        if (FServices.log)
            FServices.log->Write(
                TLogPriority::Warning,
                QStringLiteral("settings: [Schedule] %1=%2 %3, the rule is off")
                    .arg(QString::fromLatin1(key), OutsideText(text), QString::fromLatin1(why)));
    };
    // These pointer arrays and the key-name arrays below share one index per relay, so index i
    // pairs a setting's text with the name the warning shows.
    const QString* const hours[] = {&Hours1, &Hours2, &Hours3};
    const QString* const days[] = {&Days1, &Days2, &Days3};
    const QString* const minutes[] = {&DailyMinutes1, &DailyMinutes2};
    const QString* const deadlines[] = {&Deadline1, &Deadline2};
    static const char* const kHours[] = {"Hours1", "Hours2", "Hours3"};
    static const char* const kDays[] = {"Days1", "Days2", "Days3"};
    static const char* const kMinutes[] = {"DailyMinutes1", "DailyMinutes2"};
    static const char* const kDeadlines[] = {"Deadline1", "Deadline2"};
    for (std::size_t i = 0; i < 3; ++i) {
        TSchedule s;
        if (const auto h = ParseHours(*hours[i]))
            s.hours = *h;
        else
            bad(kHours[i], *hours[i], "is no list of windows like 08:00-12:00,13:00-20:00");
        if (const auto d = ParseDays(*days[i]))
            s.days = *d;
        else
            bad(kDays[i], *days[i], "is no list of days like Mo-Fr,So");
        // Only relays 1 and 2 have a daily minimum; relay 3 keeps TSchedule's defaults for it.
        if (i < 2) {
            const auto m = ParseDayMinutes(Joined(*minutes[i], QStringLiteral("0")));
            const auto at = ParseTimeOfDay(Joined(*deadlines[i], QStringLiteral("20:00")));
            // The warning shows the text as it was set, not the default that Joined put in its
            // place.
            if (!m) bad(kMinutes[i], *minutes[i], "is no whole number of minutes up to 1440");
            if (!at) bad(kDeadlines[i], *deadlines[i], "is no time of day like 20:00");
            if (m && at) {
                s.dailyMinutes = *m;
                s.deadline = *at;
            }
        }
        FSchedule[i] = s;
    }
}

bool TController::HasTimeRules() const {
    return std::any_of(FSchedule.begin(), FSchedule.end(),
                       [](const TSchedule& s) { return s.Any(); });
}

// Uses the injected clock when there is one, otherwise the current UTC time, and converts it to
// FZone so that dates, windows and deadlines fall in the configured zone.
QDateTime TController::WallNow() const {
    const QDateTime t =
        FServices.wallClock ? FServices.wallClock() : QDateTime::currentDateTimeUtc();
    return t.toTimeZone(FZone);
}

// Gives the meter the monotonic time for counting, the wall time for the day, the loads of relays
// 1 and 2 and the on-states of all three relays.
void TController::CountMeter() {
    FMeter.Update(NowMs(), WallNow(), {K1Last, K2Last}, {K1s->On(), K2s->On(), K3s->On()});
}

const TRelayMeter& TController::Meter() {
    CountMeter();
    return FMeter;
}

bool TController::TimeRulesSuspended(int relay) const {
    // FSuspendedOn holds the date the suspension was set; an invalid date means not suspended.
    const QDate on = FSuspendedOn[std::size_t(relay)];
    // Until the day's end; a clock set back to an earlier day does not end it.
    return on.isValid() && WallNow().date() <= on;
}

// Refuses while ending and for a relay that is not in use or has no time rules. Asking for the
// state already in force returns early, so no note or signal is repeated. Suspending stores
// today's wall date, and lifting stores an invalid date.
TController::TCommandResult TController::SuspendTimeRules(int relay, bool suspended) {
    if (FEndBegun) return {TCommandResult::Ending, {}, {}};
    if (!FSettings.InUse(relay) || !FSchedule[std::size_t(relay)].Any())
        return {TCommandResult::NotInUse, {}, {}};
    if (TimeRulesSuspended(relay) == suspended) return {};
    FSuspendedOn[std::size_t(relay)] = suspended ? WallNow().date() : QDate();
    emit Note(QStringLiteral("relay %1: time rules %2")
                  .arg(relay + 1)
                  .arg(suspended ? QStringLiteral("suspended until midnight")
                                 : QStringLiteral("in force again")));
    emit TimeRulesChanged(relay);
    emit HoldSet(relay);
    emit StateChanged();
    return {};
}

// Gathers what the rules say now for display. A relay without rules gives only ruled false. A
// suspended relay skips the window check and reports the kind Suspended. Otherwise the rule shown
// is, in this order, an hours window that keeps it off, a day that keeps it off, then a due daily
// minimum; a minimum counts as due only inside an allowed time.
TRelayTime TController::TimeNow(int relay) const {
    const TSchedule& s = FSchedule[std::size_t(relay)];
    const QString* const hours[] = {&Hours1, &Hours2, &Hours3};
    const QString* const days[] = {&Days1, &Days2, &Days3};
    TRelayTime t;
    t.ruled = s.Any();
    if (!t.ruled) return t;
    t.hours = *hours[relay];
    t.days = *days[relay];
    t.suspended = TimeRulesSuspended(relay);
    const QDateTime now = WallNow();
    t.requiredMinutes = s.dailyMinutes;
    // Whole minutes, rounded down: 5,399,999 ms of on-time gives 89.
    t.doneMinutes = FMeter.OnMsToday(relay) / 60'000;
    const TMinimum m = MinimumAt(s, FMeter.OnMsToday(relay), now, FZone);
    t.missingMinutes = m.MissingMinutes();
    if (m.deadline.isValid()) t.deadline = m.deadline.time();
    if (t.suspended) {
        t.now.kind = TTimeRule::Suspended;
        return t;
    }
    const TAllowed a = AllowedAt(s, now, FZone);
    t.allowed = bool(a);
    t.due = t.allowed && m.due;
    if (a.kind == TAllowed::Hours)
        t.now = {TTimeRule::Hours, 0, a.next.time(), 0};
    else if (a.kind == TAllowed::Days)
        t.now = {TTimeRule::Days, 0, {}, 0};
    else if (t.due)
        t.now = {TTimeRule::Minimum, t.missingMinutes, t.deadline, 0};
    return t;
}

// Counts the meter first only when a daily minimum is set, since only the minimum reads the
// on-time. HoldSet is emitted only when the rule shown changes from the one in FTimeShown.
TRelayTime TController::TimeRules(int relay) {
    const std::size_t i = std::size_t(relay);
    if (!FSchedule[i].Any()) return {};
    if (FSchedule[i].dailyMinutes > 0) CountMeter();
    TRelayTime t = TimeNow(relay);
    // Suspended relays run by the surplus alone.
    if (t.suspended) t.allowed = true;
    // The tooltip follows what the rules do now.
    if (!(t.now == FTimeShown[i])) {
        FTimeShown[i] = t.now;
        emit HoldSet(relay);
    }
    return t;
}

// In manual mode the time rules do not hold relay 3. A refusal is remembered in FRelay3HeldByTime
// so that Relay3ByTime can switch relay 3 on once its window opens.
bool TController::Relay3Allowed() {
    if (!AutoRun) return true;
    const TRelayTime t = TimeRules(kRelay3);
    if (t.allowed) return true;
    FRelay3HeldByTime = true;
    return false;
}

// Runs only when relay 3 has rules and is in use. Outside its time a running relay 3 loses a
// min-on hold, a running run-on timer or a shown run-on before it goes off. FTimeReason is set
// only while R3Off runs. Relay 3 is marked held again when relay 1 or 2 still runs, so it can
// follow them later.
void TController::Relay3ByTime() {
    if (!FSchedule[kRelay3].Any() || !FSettings.Checked(TInput::Use3)) return;
    const TRelayTime t = TimeRules(kRelay3);
    if (!t.allowed) {
        if (!K3s->On()) return;
        // The window's end ends the run-on too, and beats a minimum on-time.
        FTimeReason[kRelay3] = t.now;
        if (FGuard[kRelay3].hold == THold::MinOn || TR3Off->Interval() != 0 || FRunOnShown)
            ClearGuard(kRelay3);
        EndRunOn();
        R3Off();
        FTimeReason[kRelay3] = {};
        FRelay3HeldByTime = K1s->On() || K2s->On();
        return;
    }
    // Its window opened while relay 1 or 2 runs: it follows now.
    if (!std::exchange(FRelay3HeldByTime, false) || K3s->On() || !(K1s->On() || K2s->On())) return;
    // The indicator and R3Counter are set only after the line or device took the switch.
    if (LineDrivable(FRelays[kRelay3]) && Relay3MayFollow() &&
        DriveRelayLine(FRelays[kRelay3], true)) {
        K3s->SetOn(true);
        R3Counter = true;
    }
}

// The day and each relay's on-time today, with whether its time rules are suspended.
TDayRecord TController::DayRecord() const {
    TDayRecord r;
    r.day = FMeter.Day();
    for (int i = 0; i < 3; ++i) {
        r.onMs[std::size_t(i)] = FMeter.OnMsToday(i);
        r.suspended[std::size_t(i)] = TimeRulesSuspended(i);
    }
    return r;
}

// Counts the meter first so the on-time up to now is not lost. The record goes through DayRecordOn
// with today's wall date, and a relay marked suspended there is suspended until the end of that
// record's day.
void TController::RestoreDay(const TDayRecord& record) {
    CountMeter();
    const TDayRecord r = DayRecordOn(record, WallNow().date());
    FMeter.Restore(r.day, r.onMs);
    for (std::size_t i = 0; i < 3; ++i)
        FSuspendedOn[i] = r.suspended[i] ? r.day : QDate();
}
