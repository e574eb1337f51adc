/*
 * Decides relays 1 and 2 by comparing the gross surplus with each relay's load plus reserve, and
 * with their combined sum. Decide treats relays outside their allowed time as not in use, lets
 * DecideOpen compare, then forces those relays off. DecideOpen reads the thresholds through
 * TReader in a fixed order and stops at the first text that is no number. Guard applies on-delay,
 * minimum-on and minimum-off through the TGuard each relay keeps. RunOnTick counts relay 3's
 * run-on once per tick and asks Guard whether a minimum on-time still holds it.
 */
#include "decision.h"

#include "whole_number.h"

TTyped TTyped::Of(const QString& text) {
    int v = 0;
    // The text is kept even when it is not a 32-bit whole number, so a failure can name it.
    if (!TryStrToInt(text, v)) return {std::nullopt, text};
    return {qint64{v}, text};
}

TThreshold TThreshold::Of(const TTyped& load, const TTyped& reserve) {
    TThreshold t;
    t.valid = load.value && reserve.value;
    if (t.valid) {
        t.load = *load.value;
        t.reserve = *reserve.value;
    }
    return t;
}

// wantOnSince is cleared when the relay is not wanted, and set only when it is wanted while off
// and not yet set. Of the holds that apply, the one ending latest is kept. Example: offSince 1,000
// with minOff 60 ends at 61,000, and wantOnSince 50,000 with onDelay 10 ends at 60,000; at now
// 55,000 the result is MinOff until 61,000. onSince and offSince are only read here.
bool Guard(TGuard& g, bool on, bool want, const TProtectTimes& t, qint64 now) {
    if (!want)
        g.wantOnSince.reset();
    else if (!on && !g.wantOnSince)
        g.wantOnSince = now;

    THold hold = THold::None;
    qint64 until = 0;
    auto consider = [&](THold h, const std::optional<qint64>& since, int seconds) {
        if (seconds <= 0 || !since) return;
        const qint64 end = *since + qint64{seconds} * 1000;
        if (now < end && end > until) {
            hold = h;
            until = end;
        }
    };
    if (on && !want) {
        consider(THold::MinOn, g.onSince, t.minOn);
    } else if (!on && want) {
        consider(THold::MinOff, g.offSince, t.minOff);
        consider(THold::OnDelay, g.wantOnSince, t.onDelay);
    }
    g.hold = hold;
    g.holdUntil = until;
    // A held relay keeps its present state; otherwise it gets what was wanted.
    return hold == THold::None ? want : on;
}

TSurplusReason ExplainSurplus(int relay, bool on, qint64 gross, const TThreshold& t1,
                              const TThreshold& t2, const TThreshold& t12, bool relay2InUse,
                              bool combined) {
    TSurplusReason r;
    r.relay = relay;
    r.gross = gross;
    r.relay2 = t2;
    r.both = t12;
    r.own = relay == 0 ? t1 : t2;
    // Only relay 1 gets a reason kind.
    if (relay != 0) return r;
    if (on && combined && t12.valid && gross >= t12.Sum())
        r.kind = TSurplusReason::Combined;
    else if (!on && relay2InUse && t2.valid && gross >= t2.Sum())
        r.kind = TSurplusReason::TakenOver;
    return r;
}

namespace {
// The thresholds are read in this order; the first text that is no number ends the reading.
class TReader {
  public:
    std::optional<QString> failed;
    std::optional<qint64> Sum(const TTyped& load, const TTyped& reserve) {
        if (failed) return std::nullopt;
        for (const TTyped* t : {&load, &reserve})
            if (!t->value) {
                failed = t->text;
                return std::nullopt;
            }
        return *load.value + *reserve.value;
    }
};
} // namespace

namespace {
TDecision DecideOpen(const TDecisionInput& in, std::array<TGuard, 2>& guards) {
    TDecision d;
    TReader read;
    const qint64 a = in.gross;
    const auto& r1 = in.relays[0];
    const auto& r2 = in.relays[1];
    // Relay 1 compares all three thresholds before anything switches; relay 2 and the
    // combined relay read theirs when relay 1 is not in use.
    std::optional<qint64> t1, t2, t12;
    // While relay 1 is in use, relay 2's and the combined thresholds are read right after its own,
    // so a bad text in any of them stops the decision before anything switches.
    if (r1.inUse) {
        t1 = read.Sum(r1.load, r1.reserve);
        if (r2.inUse) t2 = read.Sum(r2.load, r2.reserve);
        if (in.combined) t12 = read.Sum(in.bothLoad, in.bothReserve);
    }
    if (r2.inUse && !t2) t2 = read.Sum(r2.load, r2.reserve);
    if (in.combined && !t12) t12 = read.Sum(in.bothLoad, in.bothReserve);
    if (read.failed) {
        d.failed = read.failed;
        return d;
    }
    d.combinedOn = in.combined && a >= *t12;
    if (r1.inUse) {
        // Example: gross 1500, relay 1 needs 1000 and relay 2 needs 1200, so relay 2 takes the
        // surplus and relay 1 goes off; with combined on and a sum of 1400, relay 1 is on again.
        bool on1 = a >= *t1;
        if (r2.inUse && a >= *t2) on1 = false;
        if (d.combinedOn) on1 = true;
        // Marks a due daily minimum that the surplus alone would not have switched on.
        d.forced[0] = r1.due && !on1;
        if (r1.due) on1 = true;
        d.want[0] = Guard(guards[0], r1.on, on1, r1.times, in.now);
    }
    if (r2.inUse) {
        d.forced[1] = r2.due && a < *t2;
        d.want[1] = Guard(guards[1], r2.on, r2.due || a >= *t2, r2.times, in.now);
    }

    const TThreshold th1 = TThreshold::Of(r1.load, r1.reserve);
    const TThreshold th2 = TThreshold::Of(r2.load, r2.reserve);
    const TThreshold th12 = TThreshold::Of(in.bothLoad, in.bothReserve);
    for (int i = 0; i < 2; ++i)
        d.reasons[std::size_t(i)] = ExplainSurplus(i, d.want[std::size_t(i)].value_or(false), a,
                                                   th1, th2, th12, r2.inUse, in.combined);
    return d;
}
} // namespace

TDecision Decide(const TDecisionInput& in, std::array<TGuard, 2>& guards) {
    // A relay outside its allowed time counts as not in use and cannot be due; the combined rule
    // needs both relays allowed.
    TDecisionInput open = in;
    for (auto& r : open.relays) {
        r.inUse = r.inUse && r.allowed;
        r.due = r.due && r.inUse;
    }
    open.combined = in.combined && in.relays[0].allowed && in.relays[1].allowed;
    TDecision d = DecideOpen(open, guards);
    if (d.failed) return d;
    for (std::size_t i = 0; i < 2; ++i) {
        const auto& r = in.relays[i];
        if (!r.inUse || r.allowed) continue;
        // The window's end beats a minimum on-time: say which one gave way.
        TGuard probe = guards[i];
        Guard(probe, r.on, false, r.times, in.now);
        if (r.on && probe.hold == THold::MinOn) d.yielded[i] = r.times.minOn;
        // The relay's guard is cleared, so on-delay starts again when its time opens.
        guards[i].wantOnSince.reset();
        guards[i].hold = THold::None;
        guards[i].holdUntil = 0;
        d.want[i] = false;
        d.closed[i] = true;
    }
    return d;
}

// An armed run-on starts counting from 0 and is shown; each tick while counting adds one second.
// Example: 30 seconds set, first tick gives 29 left.
TRunOnTick RunOnTick(TRunOn& r, TGuard& g, const TRunOnIn& in) {
    TRunOnTick t;
    // Relay 3 runs with the other relay again: the count stops where it stands.
    if (in.otherOn) {
        r.phase = TRunOn::Idle;
        t.show = TRunOnTick::Hide;
        return t;
    }
    if (r.phase == TRunOn::Armed) {
        t.show = TRunOnTick::Show;
        r.phase = TRunOn::Counting;
        r.counted = 0;
    }
    if (r.phase == TRunOn::Counting) {
        ++r.counted;
        t.left = in.seconds - r.counted;
    }
    if (r.counted < in.seconds) return t;
    t.guarded = in.mayHold;
    // At the end a relay still within its minimum on-time is held, and the count stays at the end
    // so the next tick asks again.
    if (in.mayHold && Guard(g, in.on, false, in.times, in.now)) {
        r.counted = in.seconds;
        t.held = true;
        return t;
    }
    t.off = true;
    return t;
}
