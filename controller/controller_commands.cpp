// The commands a face or a remote control gives: the same rules as the window's buttons and
// fields, with the reason when a command is refused.
#include "controller.h"

#include <algorithm>

using TResult = TController::TCommandResult;

namespace {
TResult Refused(TResult::TRefusal why, const QString& detail = {}, const TWording& w = {}) {
    return {why, detail, w};
}
} // namespace

// Runs the same start checks as the pause button. While faults or wordings are asked for,
// CheckReport collects each fault's message and wording instead of showing a dialog. A Start while
// already running is accepted without running the checks.
TResult TController::Start(QStringList* faults, QList<TWording>* wordings) {
    if (FEndBegun) return Refused(TResult::Ending);
    if (FRunning) return {};
    QStringList found;
    QList<TWording> worded;
    if (faults || wordings)
        CheckReport = [&found, &worded](const QString& message, const TWording& w) {
            found << message;
            worded << w;
        };
    // The guard's destructor clears CheckReport on every way out of Start, exceptions included, so
    // the lambda never outlives found and worded.
    struct TReportBack {
        TController& f;
        ~TReportBack() { f.CheckReport = nullptr; }
    } back{*this};
    // FRunning was false here, so this is a start attempt, and FRunning afterwards tells whether
    // the checks let it start.
    PauseBtnClick();
    if (faults) *faults = found;
    if (wordings) *wordings = worded;
    if (FRunning) return {};
    // The first fault reported becomes the refusal's detail; value(0) gives an empty string and
    // wording when nothing was reported.
    return Refused(TResult::ChecksFailed, found.value(0), worded.value(0));
}

TResult TController::Stop() {
    // Stop on a stopped controller does nothing and still reports success.
    if (FRunning) PauseBtnClick();
    return {};
}

TResult TController::SwitchByHand(int relay, bool on) {
    if (FEndBegun) return Refused(TResult::Ending);
    if (!FSettings.InUse(relay)) return Refused(TResult::NotInUse);
    // Without manual control the reason is chosen in this order: simulation, then running, then
    // for relay 3 whether relay 1 or 2 is on, else its run-on.
    if (!FManual[std::size_t(relay)]) {
        if (FSettings.Checked(TInput::Simulation)) return Refused(TResult::Simulating);
        if (FRunning) return Refused(TResult::Running);
        if (relay == kRelay3 && (K1s->On() || K2s->On())) return Refused(TResult::FollowsRelay);
        if (relay == kRelay3) return Refused(TResult::RunOnCounting);
        return Refused(TResult::Running);
    }
    // Already in the wanted state: success without calling the button handler.
    if (FRelays[relay].indicator->On() == on) return {};
    if (relay == kRelay1) K1BtnClick();
    if (relay == kRelay2) K2BtnClick();
    if (relay == kRelay3) K3BtnClick();
    return {};
}

TResult TController::SetLoad(int relay, const QString& text) {
    if (FEndBegun) return Refused(TResult::Ending);
    if (!FSettings.InUse(relay)) return Refused(TResult::NotInUse);
    // A load the start checks would refuse is never taken: saved, it would stop the next
    // unattended start. Only what this value brings counts: a fault that stood before is
    // mended one at a time.
    const bool first = relay == kRelay1;
    const auto before = LoadFaults(FSettings.Text(TInput::Load1), FSettings.Text(TInput::Load2));
    const auto after = LoadFaults(first ? text : FSettings.Text(TInput::Load1),
                                  first ? FSettings.Text(TInput::Load2) : text);
    // A fault counts only if its message is new. Example: with Load1 "0" and Load2 "3", setting
    // Load2 to "5" keeps only CheckLoad1Zero, which stood before, so the value is taken; with
    // Load1 "9" and Load2 "5" against a Load1 of "0", CheckLoadOrder is new and refused.
    const auto mine = std::find_if(after.begin(), after.end(), [&](const TLoadFault& f) {
        return std::none_of(before.begin(), before.end(),
                            [&](const TLoadFault& b) { return b.message == f.message; });
    });
    if (mine != after.end()) return Refused(TResult::LoadFault, mine->message, mine->wording);
    SetText(LoadOf(relay), text);
    return {};
}

TResult TController::ChooseText(TInput input, const QString& choice) {
    // The text must match an entry of the choice list exactly; anything else is refused before any
    // rule runs.
    const int i = int(InputInfo(input).choices->indexOf(choice));
    if (i < 0) return Refused(TResult::NotAChoice);
    // As the user's choice: the rules run.
    Choose(input, i);
    return {};
}

TResult TController::SetReserve(int relay, const QString& choice) {
    if (FEndBegun) return Refused(TResult::Ending);
    if (!FSettings.InUse(relay)) return Refused(TResult::NotInUse);
    return ChooseText(ReserveOf(relay), choice);
}

TResult TController::SetRunOn(const QString& choice) {
    if (FEndBegun) return Refused(TResult::Ending);
    if (!FSettings.Checked(TInput::Use3)) return Refused(TResult::NotInUse);
    return ChooseText(TInput::RunOn, choice);
}

TResult TController::UseRelay(int relay, bool use) {
    // While ending, a relay may still be taken out of use; only putting one in use is refused.
    if (FEndBegun && use) return Refused(TResult::Ending);
    SetChecked(UseOf(relay), use);
    return {};
}

// Each phrase reads after a relay's name; Running and any other refusal fall to the default.
QString TResult::SwitchRefusal() const {
    switch (refusal) {
    case Done:
        return {};
    case NotInUse:
        return QStringLiteral("is not in use");
    case Simulating:
        return QStringLiteral("is not switched by hand during a simulation");
    case FollowsRelay:
        return QStringLiteral("follows relay 1 or 2 while one of them is on");
    case RunOnCounting:
        return QStringLiteral("follows relay 1 or 2 until its run-on is over");
    case Ending:
        return QStringLiteral("is not switched: the program is ending");
    default:
        return QStringLiteral("is switched by hand only while stopped");
    }
}

TControllerState TController::State() const {
    TControllerState s;
    // Simulation wins over running: a simulating controller reports Simulating whatever FRunning
    // says.
    s.mode = FSettings.Checked(TInput::Simulation) ? TMode::Simulating
             : FRunning                            ? TMode::Running
                                                   : TMode::Stopped;
    s.portOpen = FPortOpen;
    s.reading = Daten;
    s.readingWatts = TTyped::Of(Daten).value;
    s.readingValid = DataIO;
    s.readingAt = FReadingTime;
    s.readingAfterSwitch = FReadingAfterSwitch;
    s.net = FNet;
    s.gross = FGross;
    s.corrected = FShownNet;
    for (std::size_t i = 0; i < 3; ++i) {
        const TRelay& r = FRelays[i];
        TRelayValues& v = s.relays[i];
        v.inUse = FSettings.InUse(int(i));
        v.on = r.indicator->On();
        v.driven = r.driven != -1;
        // deviceSays stays unset unless the device answered on or off.
        if (r.answer == TRelay::TAnswer::On || r.answer == TRelay::TAnswer::Off)
            v.deviceSays = r.answer == TRelay::TAnswer::On;
        v.fault = OutputFault(int(i));
        v.hold = Hold(int(i));
        v.reason = FLastReason[i];
        if (r.last) v.load = *r.last;
        v.time = TimeNow(int(i));
    }
    // runOnLeft and countdown stay unset while their displays are not shown.
    if (FRunOnShown) s.runOnLeft = FRunOnLeft;
    if (FCountdownShown) s.countdown = FCountdown;
    s.status = FStatus;
    return s;
}
