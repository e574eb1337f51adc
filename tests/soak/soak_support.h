// Pieces of the long-run tests: a virtual clock that drives the window's timers and any other
// timed source deterministically, a reference model of the switching rules, a simulated
// household, lean fakes that keep no history, and a heap probe.
#pragma once

#include "decision.h"
#include "form1.h"

#include <QCoreApplication>
#include <QEvent>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <malloc.h>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// From the sanitizer runtime (its header does not come with every compiler).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace soak {

inline constexpr std::uint64_t kSecond = 1000;
inline constexpr std::uint64_t kMinute = 60 * kSecond;
inline constexpr std::uint64_t kHour = 60 * kMinute;
inline constexpr std::uint64_t kDay = 24 * kHour;

// Virtual time in milliseconds. Each source says when it is next due; the loop fires the
// earliest one (ties in the order the sources were added) and then runs the after-hooks,
// which is where the window timers notice interval changes made by the handler.
class TVirtualLoop {
  public:
    using TDue = std::function<std::optional<std::uint64_t>()>;
    using TFire = std::function<void()>;

    void Add(TDue due, TFire fire) { FSources.push_back({std::move(due), std::move(fire)}); }
    void AfterEach(std::function<void()> hook) { FAfter.push_back(std::move(hook)); }

    void RunUntil(std::uint64_t end) {
        for (;;) {
            std::size_t pick = FSources.size();
            std::uint64_t best = std::numeric_limits<std::uint64_t>::max();
            for (std::size_t i = 0; i < FSources.size(); ++i)
                if (const auto d = FSources[i].Due(); d && *d < best) {
                    best = *d;
                    pick = i;
                }
            if (pick == FSources.size() || best > end) break;
            Now = best;
            FSources[pick].Fire();
            ++Fired;
            for (const auto& h : FAfter)
                h();
        }
        Now = end;
    }

    std::uint64_t Now = 0;
    std::uint64_t Fired = 0;

  private:
    struct TSource {
        TDue Due;
        TFire Fire;
    };
    std::vector<TSource> FSources;
    std::vector<std::function<void()>> FAfter;
};

// One of the window's timers on the virtual clock, with the timer's rules: interval 0 stops
// it, the same value changes nothing, another value restarts the period.
class TWindowTimer {
  public:
    TWindowTimer(TVirtualLoop& loop, TTimer* timer, std::function<void()> handler)
        : FLoop(loop), FTimer(timer) {
        loop.Add([this]() -> std::optional<std::uint64_t> { return FDue; },
                 [this, handler = std::move(handler)] {
                     ++Ticks;
                     handler();
                     FInterval = FTimer->Interval();
                     FDue = FInterval > 0 ? std::optional(FLoop.Now + FInterval) : std::nullopt;
                 });
        loop.AfterEach([this] { Sync(); });
        Sync();
    }
    void Sync() {
        if (FTimer->Interval() == FInterval) return;
        FInterval = FTimer->Interval();
        FDue = FInterval > 0 ? std::optional(FLoop.Now + FInterval) : std::nullopt;
    }
    std::uint64_t Ticks = 0;

  private:
    TVirtualLoop& FLoop;
    TTimer* FTimer;
    int FInterval = 0;
    std::optional<std::uint64_t> FDue;
};

// Serial lines that keep only the present level of each line, so a week of switching
// allocates nothing.
class TLevelSerial : public ISerialLines {
  public:
    int OpenPort(const QString&) override { return ++Opens; }
    bool SetLine(int, TSerialLine line, bool asserted) override {
        Level[static_cast<int>(line)] = asserted ? 1 : 0;
        ++Calls;
        return true;
    }
    void ClosePort(int) override { ++Closes; }
    int Level[3] = {-1, -1, -1};
    long long Calls = 0;
    int Opens = 0;
    int Closes = 0;
};

// A message box that counts and remembers the first text only.
class TCountingDialog : public IMessageDialog {
  public:
    int MessageDlgNearCursor(const QString& text, const QString&, TMsgDlgType,
                             TMsgDlgButtons) override {
        if (Shown++ == 0) First = text;
        return 1;
    }
    int Shown = 0;
    QString First;
};

// Live heap bytes as the allocator counts them, and the resident set size.
struct TMemory {
    std::size_t Heap = 0;
    std::size_t Rss = 0;
    static TMemory Now() {
        TMemory m;
#if defined(__SANITIZE_ADDRESS__)
        m.Heap = __sanitizer_get_current_allocated_bytes();
#else
        m.Heap = HeapInUse();
#endif
        if (FILE* f = std::fopen("/proc/self/statm", "r")) {
            unsigned long size = 0;
            unsigned long resident = 0;
            if (std::fscanf(f, "%lu %lu", &size, &resident) == 2)
                m.Rss = resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
            std::fclose(f);
        }
        return m;
    }

#if !defined(__SANITIZE_ADDRESS__)
    // mallinfo2 counts freed chunks parked in this thread's cache (up to seven per size
    // class) as in use, and that cache fills up over a long run. Taking those chunks out
    // first and not counting what was taken gives the bytes really held.
    static std::size_t HeapInUse() {
        constexpr int kClasses = 64;
        constexpr int kPerClass = 16;
        std::array<void*, kClasses * kPerClass> held{};
        std::size_t heldBytes = 0;
        std::size_t n = 0;
        for (int c = 0; c < kClasses; ++c)
            for (int i = 0; i < kPerClass; ++i)
                if (void* p = std::malloc(static_cast<std::size_t>(24 + 16 * c))) {
                    held[n++] = p;
                    heldBytes += malloc_usable_size(p) + sizeof(std::size_t);
                }
        const struct mallinfo2 mi = mallinfo2();
        for (std::size_t i = 0; i < n; ++i)
            std::free(held[i]);
        return mi.uordblks + mi.hblkhd - heldBytes;
    }
#endif
};

// Puts every thread's allocations into the main arena. Threads of the libraries (libcurl's
// resolver) would otherwise open further arenas, whose bookkeeping the heap figure counts as
// in use; that would look like growth that is no allocation of anybody's.
inline void UseOneMallocArena() {
#if !defined(__SANITIZE_ADDRESS__)
    mallopt(M_ARENA_MAX, 1);
#endif
}

// What the event loop does with events posted meanwhile (repaint requests, deferred deletes),
// without timers or sockets, so nothing runs outside the virtual clock.
inline void FlushPostedEvents() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A client factory for the window: its client runs on the given link and timers, and the
// window gives it the settings and handlers it gives its own.
inline std::function<std::unique_ptr<TMQTTClient>()> ClientOn(std::unique_ptr<TMQTTLink> link,
                                                              std::unique_ptr<TMQTTTimers> timers) {
    auto parts =
        std::make_shared<std::pair<std::unique_ptr<TMQTTLink>, std::unique_ptr<TMQTTTimers>>>(
            std::move(link), std::move(timers));
    return [parts] {
        return std::make_unique<TMQTTClient>(std::move(parts->first), std::move(parts->second));
    };
}

// ---------------------------------------------------------------------------------------
// Reference model of the evaluation: net and gross surplus, the decision table of relays 1
// and 2, the net-surplus correction, relay 3 following with its run-on. Written from the
// rules, not from the window's code.

struct TRelayConfig {
    bool Relais1 = true;
    bool Relais2 = true;
    bool Relais1u2 = false;
    bool Relais3 = true;
    int Last1 = 1000;
    int Res1 = 100;
    int Last2 = 2000;
    int Res2 = 200;
    int RunOn = 10;
};

enum class TColour { WindowText, Green, Maroon };

class TRelayModel {
  public:
    explicit TRelayModel(TRelayConfig c) : C(c) {}

    // Rows of the decision table, for coverage.
    enum TRow { rBelowT1, rT1toT2, rT2toT12, rFromT12, rNoReading, kRows };

    void Start(std::uint64_t now) {
        Now = now;
        AutoRun = true;
    }

    // One evaluation: net surplus, gross surplus, switching decision.
    void Evaluate(std::uint64_t now, const std::optional<long long>& reading, bool dataIO) {
        Now = now;
        // Net surplus.
        const std::string text = reading ? std::to_string(*reading) : std::string();
        NColour = text.find('-') != std::string::npos ? TColour::Green : TColour::Maroon;
        if (text.empty() || text == "0") NColour = TColour::WindowText;
        NWatt = reading ? std::optional(-*reading) : std::nullopt;
        // Gross surplus.
        if (NWatt) {
            BWatt = *NWatt + K1Last + K2Last;
            BColour = *BWatt < 0 ? TColour::Maroon : TColour::Green;
        } else {
            BWatt.reset();
        }
        if (!NWatt || *NWatt == 0) BColour = TColour::WindowText;
        // Decision, from the gross surplus taken before anything switches.
        const long long a = NWatt ? *NWatt + K1Last + K2Last : 0;
        if (!dataIO) {
            ++Rows[rNoReading];
            R2Off();
            R1Off();
            return;
        }
        // A Tasmota reading from before the last switch of relay 1 or 2 does not contain it.
        if (Tasmota && !FReadingAfterSwitch) {
            ++Waits;
            return;
        }
        const long long t1 = C.Last1 + C.Res1;
        const long long t2 = C.Last2 + C.Res2;
        const long long t12 = C.Last1 + C.Last2 + C.Res1 + C.Res2;
        const TRow row = a < t1 ? rBelowT1 : a < t2 ? rT1toT2 : a < t12 ? rT2toT12 : rFromT12;
        ++Rows[row];
        // The table: which relay is wanted on, for the relays in use.
        bool want1 = false;
        bool want2 = false;
        if (C.Relais1 && !C.Relais2) want1 = row != rBelowT1;
        if (C.Relais2 && !C.Relais1) want2 = row == rT2toT12 || row == rFromT12;
        if (C.Relais1 && C.Relais2) {
            want1 = row == rT1toT2 || (C.Relais1u2 && row == rFromT12);
            want2 = row == rT2toT12 || row == rFromT12;
        }
        CompareWithDecide(a, want1, want2);
        // Relay 1 is decided before relay 2.
        if (C.Relais1) want1 ? R1On() : R1Off();
        if (C.Relais2) want2 ? R2On() : R2Off();
    }

    void Stop(std::uint64_t now) {
        Now = now;
        AutoRun = false;
        NWatt.reset();
        BWatt.reset();
        NColour = BColour = TColour::WindowText;
        R1Off();
        R2Off();
        ArmRunOn();
    }

    // The run-on timer, on its own virtual schedule.
    std::optional<std::uint64_t> RunOnDue() const { return FTimerDue; }
    void RunOnTick() {
        Now = *FTimerDue;
        FTimerDue = Now + static_cast<std::uint64_t>(FInterval);
        if (!R3Counter) return;
        if (K1 || K2) {
            SetRunOnInterval(0);
            CountVisible = false;
            ++RunOnsCancelled;
            return;
        }
        if (FInterval == 25) {
            CountVisible = true;
            SetRunOnInterval(1000);
            R3Zaehler = 0;
        }
        if (FInterval == 1000) ++R3Zaehler;
        if (R3Zaehler >= C.RunOn) {
            K3 = false;
            SetRunOnInterval(0);
            CountVisible = false;
            R3Zaehler = 0;
            R3Counter = false;
            ++RunOnsEnded;
        }
    }

    static std::string Caption(const std::optional<long long>& v) {
        return v ? std::to_string(*v) : std::string("-");
    }

    TRelayConfig C;
    std::uint64_t Now = 0;
    bool AutoRun = false;
    bool K1 = false, K2 = false, K3 = false;
    long long K1Last = 0, K2Last = 0;
    std::optional<long long> NWatt, BWatt;
    TColour NColour = TColour::WindowText, BColour = TColour::WindowText;
    bool R3Counter = false;
    bool CountVisible = false;
    int R3Zaehler = 0;
    long long Rows[kRows] = {};
    long long SwitchesOn = 0, SwitchesOff = 0, RunOnsEnded = 0, RunOnsCancelled = 0;
    long long Waits = 0; // cycles that waited for a reading newer than the last switch
    // The rule on values, run with the model's figures at each of its decisions.
    long long DecideCompared = 0, DecideMismatches = 0;
    std::string FirstDecideMismatch;
    // Readings come as Tasmota messages; each one that holds a reading is announced.
    bool Tasmota = false;
    void ReadingArrived() { FReadingAfterSwitch = true; }

  private:
    // Decide without protection times must want what the table wants, for the relays in use.
    void CompareWithDecide(long long a, bool want1, bool want2) {
        auto typed = [](long long v) { return TTyped::Of(QString::number(v)); };
        TDecisionInput in;
        in.gross = a;
        in.relays[0].inUse = C.Relais1;
        in.relays[0].on = K1;
        in.relays[0].load = typed(C.Last1);
        in.relays[0].reserve = typed(C.Res1);
        in.relays[1].inUse = C.Relais2;
        in.relays[1].on = K2;
        in.relays[1].load = typed(C.Last2);
        in.relays[1].reserve = typed(C.Res2);
        in.combined = C.Relais1u2;
        in.bothLoad = typed(C.Last1 + C.Last2);
        in.bothReserve = typed(C.Res1 + C.Res2);
        in.now = static_cast<qint64>(Now);
        std::array<TGuard, 2> guards;
        const TDecision d = Decide(in, guards);
        ++DecideCompared;
        auto expected = [](bool inUse, bool want) {
            return inUse ? std::optional<bool>(want) : std::nullopt;
        };
        if (!d.failed && d.want[0] == expected(C.Relais1, want1) &&
            d.want[1] == expected(C.Relais2, want2))
            return;
        if (DecideMismatches++ > 0) return;
        auto text = [](const std::optional<bool>& w) {
            return std::string(!w ? "-" : *w ? "on" : "off");
        };
        FirstDecideMismatch =
            "at " + std::to_string(Now) + " ms, gross " + std::to_string(a) + ", relays on " +
            std::to_string(K1) + std::to_string(K2) + ": Decide " + text(d.want[0]) + "/" +
            text(d.want[1]) + (d.failed ? " failed on '" + d.failed->toStdString() + "'" : "") +
            ", model " + text(expected(C.Relais1, want1)) + "/" + text(expected(C.Relais2, want2));
    }
    void SetRunOnInterval(int ms) {
        if (ms == FInterval) return;
        FInterval = ms;
        FTimerDue = ms > 0 ? std::optional(Now + static_cast<std::uint64_t>(ms)) : std::nullopt;
    }
    void ArmRunOn() { SetRunOnInterval(25); }
    long long N() const { return NWatt ? *NWatt : 0; }
    void Corrected(long long n, bool off) {
        NWatt = off && !AutoRun ? std::nullopt : std::optional(n);
        NColour = TColour::Green;
    }
    void FollowOn() {
        if (!C.Relais3) return;
        K3 = true;
        R3Counter = true;
    }
    void FollowOff(bool otherOn) {
        if (!C.Relais3) return;
        if (otherOn)
            K3 = true;
        else if (!CountVisible)
            ArmRunOn();
    }
    void R1On() {
        if (K1) return;
        FReadingAfterSwitch = false;
        K1 = true;
        ++SwitchesOn;
        FollowOn();
        K1Last = C.Last1;
        Corrected(N() - C.Last1 - C.Res1, false);
    }
    void R1Off() {
        if (!K1) return;
        FReadingAfterSwitch = false;
        K1 = false;
        ++SwitchesOff;
        FollowOff(K2);
        K1Last = 0;
        Corrected(N() + C.Last1, true);
    }
    void R2On() {
        if (K2) return;
        FReadingAfterSwitch = false;
        K2 = true;
        ++SwitchesOn;
        FollowOn();
        K2Last = C.Last2;
        Corrected(N() - C.Last2 - C.Res2, false);
    }
    void R2Off() {
        if (!K2) return;
        FReadingAfterSwitch = false;
        K2 = false;
        ++SwitchesOff;
        FollowOff(K1);
        K2Last = 0;
        Corrected(N() + C.Last2, true);
    }

    int FInterval = 0;
    std::optional<std::uint64_t> FTimerDue;
    bool FReadingAfterSwitch = false;
};

// The window's run-on timer, the model's run-on and the window's cycle timer on the virtual
// clock, added in this order (the order they fire in when due at the same moment). Counts the
// window's cycles: LookUp ticks that end with the counter at -1.
class TWindowOnLoop {
  public:
    TWindowOnLoop(TVirtualLoop& loop, TForm1& f, TRelayModel& model,
                  std::function<void(const char*)> compare) {
        FTr3 = std::make_unique<TWindowTimer>(loop, f.TR3Off, [&f] { f.TR3OffTimer(); });
        loop.Add([&model] { return model.RunOnDue(); },
                 [&model, compare = std::move(compare)] {
                     model.RunOnTick();
                     compare("run-on tick");
                 });
        FLookUp = std::make_unique<TWindowTimer>(loop, f.LookUp, [this, &loop, &f] {
            f.LookUpTimer();
            if (f.Zaehler == -1) {
                CycleAt = loop.Now;
                ++Cycles;
            }
        });
    }
    // After the window changed its timers outside the loop.
    void Sync() {
        FTr3->Sync();
        FLookUp->Sync();
    }
    std::uint64_t CycleAt = 0;
    long long Cycles = 0;

  private:
    std::unique_ptr<TWindowTimer> FTr3, FLookUp;
};

// Delivers the events the window posts, once a virtual minute.
inline void FlushEveryMinute(TVirtualLoop& loop) {
    auto next = std::make_shared<std::uint64_t>(kMinute);
    loop.Add([next]() -> std::optional<std::uint64_t> { return *next; },
             [next] {
                 FlushPostedEvents();
                 *next += kMinute;
             });
}

inline void PrintRows(const TRelayModel& m) {
    std::printf("[ soak ] rows: <T1 %lld, T1..T2 %lld, T2..T12 %lld, >=T12 %lld, no reading %lld; "
                "%lld switched on, %lld off, %lld run-ons ended, %lld cancelled, %lld waited for a "
                "newer reading\n",
                m.Rows[0], m.Rows[1], m.Rows[2], m.Rows[3], m.Rows[4], m.SwitchesOn, m.SwitchesOff,
                m.RunOnsEnded, m.RunOnsCancelled, m.Waits);
    std::printf("[ soak ] Decide on the model's values: %lld decisions compared, %lld disagreed\n",
                m.DecideCompared, m.DecideMismatches);
}

// Compares the window with the model; returns an empty text when they agree.
inline std::string Differences(const TForm1& f, const TRelayModel& m, const TLevelSerial& lines) {
    std::string d;
    auto check = [&d](bool ok, const std::string& what) {
        if (!ok) d += what + "; ";
    };
    auto on = [](const TShape* s) { return s->BrushColor() == clr::red; };
    auto colour = [](TColour c) {
        return c == TColour::Green    ? clr::green
               : c == TColour::Maroon ? clr::maroon
                                      : clr::windowText();
    };
    check(on(f.K1s) == m.K1, "K1s " + std::to_string(on(f.K1s)));
    check(on(f.K2s) == m.K2, "K2s " + std::to_string(on(f.K2s)));
    check(on(f.K3s) == m.K3, "K3s " + std::to_string(on(f.K3s)));
    check(f.K1Last == m.K1Last, "K1Last " + std::to_string(f.K1Last));
    check(f.K2Last == m.K2Last, "K2Last " + std::to_string(f.K2Last));
    check(f.NWatt->Caption().toStdString() == TRelayModel::Caption(m.NWatt),
          "NWatt " + f.NWatt->Caption().toStdString() + " want " + TRelayModel::Caption(m.NWatt));
    check(f.BWatt->Caption().toStdString() == TRelayModel::Caption(m.BWatt),
          "BWatt " + f.BWatt->Caption().toStdString() + " want " + TRelayModel::Caption(m.BWatt));
    check(f.NWatt->FontColor() == colour(m.NColour), "NWatt colour");
    check(f.BWatt->FontColor() == colour(m.BColour), "BWatt colour");
    check(lines.Level[0] == (m.K1 ? 1 : 0), "RTS line");
    check(lines.Level[1] == (m.K2 ? 1 : 0), "DTR line");
    check(lines.Level[2] == (m.K3 ? 1 : 0), "TxD line");
    check(!f.R3OffCount->isHidden() == m.CountVisible, "R3OffCount");
    return d;
}

// Puts the configuration into the window's controls, as the user would on the settings tab.
inline void Configure(TForm1& f, const TRelayConfig& c) {
    f.CBCOMPort->SetItemIndex(0);
    f.Relais1->setChecked(c.Relais1);
    f.Relais2->setChecked(c.Relais2);
    f.Relais3->setChecked(c.Relais3);
    f.COMPin1->SetItemIndex(0);
    f.COMPin2->SetItemIndex(1);
    f.COMPin3->SetItemIndex(2);
    f.Last1->SetText(QString::number(c.Last1));
    f.Last2->SetText(QString::number(c.Last2));
    f.Res1->SetItemIndex(f.Res1->findText(QString::number(c.Res1)));
    f.Res2->SetItemIndex(f.Res2->findText(QString::number(c.Res2)));
    f.Relais1u2->setChecked(c.Relais1u2);
    f.Nachlauf->SetItemIndex(f.Nachlauf->findText(QString::number(c.RunOn)));
}

// ---------------------------------------------------------------------------------------
// A household with a solar plant: sunshine from 6 to 20 h with passing clouds, a base load
// with occasional large appliances, and the loads the relays have switched on. Seeded, so
// every run sees the same week.
class THousehold {
  public:
    explicit THousehold(std::uint32_t seed) : FRandom(seed) {}

    // Grid power in watts at virtual time t (import positive), given the relay loads on.
    long long GridPower(std::uint64_t t, long long loadsOn) {
        const double hour = static_cast<double>(t % kDay) / static_cast<double>(kHour);
        if (t >= FNextWeather) {
            FCloud = std::uniform_real_distribution<double>(0.15, 1.0)(FRandom);
            FNextWeather =
                t + std::uniform_int_distribution<std::uint64_t>(5, 40)(FRandom) * kMinute;
        }
        if (t >= FApplianceEnd && std::uniform_int_distribution<int>(0, 999)(FRandom) < 3) {
            FAppliance = std::uniform_int_distribution<int>(800, 2500)(FRandom);
            FApplianceEnd =
                t + std::uniform_int_distribution<std::uint64_t>(2, 30)(FRandom) * kMinute;
        }
        if (t >= FApplianceEnd) FAppliance = 0;
        double sun = 0;
        if (hour > 6 && hour < 20) sun = std::sin((hour - 6) / 14 * 3.14159265358979) * 5200;
        const double noise = std::normal_distribution<double>(0, 120)(FRandom);
        return static_cast<long long>(260 + FAppliance + static_cast<double>(loadsOn) -
                                      sun * FCloud + noise);
    }

  private:
    std::mt19937 FRandom;
    double FCloud = 1;
    std::uint64_t FNextWeather = 0;
    int FAppliance = 0;
    std::uint64_t FApplianceEnd = 0;
};

inline std::string Kib(std::size_t bytes) {
    return std::to_string((bytes + 512) / 1024) + " KiB";
}

} // namespace soak
