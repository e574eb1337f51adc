// Relays carried by Tasmota or Shelly devices instead of serial lines: set up from [Outputs],
// switched through the one place a relay is driven, and held to what the rules say.
#include "controller.h"
#include "texts.h"

#include "convert.h"
#include "error_report.h"
#include "log.h"
#include "shelly_device.h"
#include "tasmota_device.h"

#include <QEventLoop>
#include <QRegularExpression>
#include <QTimer>
#include <algorithm>
#include <utility>

namespace {
// Time limit in milliseconds given to each TShellyDevice made here.
constexpr int kDeviceLimitMs = 2000;
// As often as a Tasmota reading comes.
constexpr int kDeviceWatchMs = 10000;

// Normalises an [Outputs] RelayN value, e.g. " Tasmota " gives "tasmota"; an empty result means
// the relay stays on a line.
QString Kind(const QString& setting) {
    return setting.trimmed().toLower();
}
} // namespace

// True when a relay in use sits on a line, or when no relay is on a device at all. Examples:
// relays 1 and 2 on devices with relay 3 unused give false; all relays on lines give true even if
// none is in use. The loop returns at the first relay in use on a line.
bool TController::NeedsPort() const {
    bool anyDevice = false;
    for (int i = 0; i < 3; ++i) {
        anyDevice = anyDevice || FRelays[i].onDevice;
        if (!FRelays[i].onDevice && FSettings.InUse(i)) return true;
    }
    return !anyDevice;
}

// Returns the topic or host even when it has a problem; why is written only on a problem and
// otherwise left as passed, so the caller passes it empty and checks it. An unknown kind returns
// an empty address.
QString TController::OutputAddress(int relay, const QString& kind, QString& why) const {
    const QString* const kinds[] = {&OutputRelay1, &OutputRelay2, &OutputRelay3};
    const QString* const topics[] = {&OutputTopic1, &OutputTopic2, &OutputTopic3};
    const QString* const hosts[] = {&OutputHost1, &OutputHost2, &OutputHost3};
    // One-based, as in the setting names Relay1Topic and so on.
    const int n = relay + 1;
    if (kind == u"tasmota") {
        const QString topic = topics[relay]->trimmed();
        if (const QString problem = TTasmotaDevice::TopicProblem(topic); !problem.isEmpty())
            why = QStringLiteral("Relay%1Topic \"%2\" %3").arg(n).arg(OutsideText(topic), problem);
        return topic;
    }
    if (kind == u"shelly") {
        const QString host = hosts[relay]->trimmed();
        // A host name or address with an optional port: nothing that would change the request.
        static const QRegularExpression kHost(
            QStringLiteral("^(\\[[0-9A-Fa-f:.]+\\]|[A-Za-z0-9._-]+)(:[0-9]{1,5})?$"));
        // A negative switch number is rejected here too, even with a valid host.
        if (!kHost.match(host).hasMatch() || DeviceSwitch(relay) < 0)
            why = QStringLiteral("Relay%1Host \"%2\" / Relay%1Switch %3 is no device address")
                      .arg(n)
                      .arg(OutsideText(host))
                      .arg(DeviceSwitch(relay));
        return host;
    }
    why = QStringLiteral("Relay%1=%2 is none of line, tasmota, shelly")
              .arg(n)
              .arg(OutsideText(*kinds[relay]));
    return {};
}

// A Tasmota plug's switch index and full topic are checked before any device exists; a problem
// gives a Note and nullptr. A relayDeviceFactory service, when present, makes the device for
// either kind, kept in FOwnDevices[relay]; otherwise a Shelly gets its own device there, and a
// plug is taken from the shared FTasmotaOutputs, not kept in FOwnDevices.
TRelayDevice* TController::MakeDevice(int relay, const QString& kind, const QString& address) {
    // Without the service's logins, default-constructed logins are used.
    const TOutputLogins logins = FServices.outputLogins.value_or(TOutputLogins{});
    TTasmotaAddress plug;
    if (kind == u"tasmota") {
        const QString* const fullTopics[] = {&OutputFullTopic1, &OutputFullTopic2,
                                             &OutputFullTopic3};
        const QString* const offs[] = {&OutputOff1, &OutputOff2, &OutputOff3};
        const QString* const ons[] = {&OutputOn1, &OutputOn2, &OutputOn3};
        plug.topic = address;
        // An empty full topic leaves plug.fullTopic as it was constructed, and FullTopicProblem
        // checks that value.
        if (!fullTopics[relay]->trimmed().isEmpty()) plug.fullTopic = fullTopics[relay]->trimmed();
        plug.index = DeviceSwitch(relay);
        plug.offText = offs[relay]->trimmed();
        plug.onText = ons[relay]->trimmed();
        // The index is checked first; the full topic is checked only for an index of 0 or more.
        const QString problem =
            plug.index < 0
                ? QStringLiteral("Relay%1Switch %2 is below 0").arg(relay + 1).arg(plug.index)
                : TTasmotaDevice::FullTopicProblem(plug.fullTopic);
        if (!problem.isEmpty()) {
            emit Note(QStringLiteral("relay %1: [Outputs] %2, the relay cannot be switched")
                          .arg(relay + 1)
                          .arg(plug.index < 0 ? problem
                                              : QStringLiteral("Relay%1FullTopic \"%2\" %3")
                                                    .arg(relay + 1)
                                                    .arg(OutsideText(plug.fullTopic), problem)));
            return nullptr;
        }
    }
    if (FServices.relayDeviceFactory) {
        FOwnDevices[relay] = FServices.relayDeviceFactory(kind, address, DeviceSwitch(relay));
        return FOwnDevices[relay].get();
    }
    if (kind == u"shelly") {
        FOwnDevices[relay] = std::make_unique<TShellyDevice>(
            address, DeviceSwitch(relay), QString::fromStdString(logins.ShellyUser),
            QString::fromStdString(logins.ShellyPassword), kDeviceLimitMs);
        return FOwnDevices[relay].get();
    }
    // Made at the first Tasmota relay and reused by later ones. Empty [Outputs] broker settings
    // fall back to the reading's; a port text that does not convert gives 1883, e.g. OutputPort
    // "abc" gives the reading's host on port 1883.
    if (!FTasmotaOutputs) {
        // One client for all plugs, on the reading's broker unless [Outputs] names another.
        const QString host = OutputBroker.trimmed().isEmpty() ? FSettings.Text(TInput::Broker)
                                                              : OutputBroker.trimmed();
        const int port =
            StrToIntDef(OutputPort.trimmed().isEmpty() ? FSettings.Text(TInput::BrokerPort)
                                                       : OutputPort.trimmed(),
                        1883);
        // Whether the outputs' broker equals the reading's decides which login Configure gets and
        // which source it names.
        const bool same = SameMqttBroker(host, port, FSettings.Text(TInput::Broker),
                                         StrToIntDef(FSettings.Text(TInput::BrokerPort), 1883));
        FTasmotaOutputs = std::make_unique<TTasmotaOutputs>(FServices.mqttClientFactory());
        FTasmotaOutputs->Configure(
            host, port, logins.Broker.For(FServices.mqttLogin.value_or(TMqttLogin{}), same),
            logins.Broker.Source("VENTARO_OUTPUTS_USER", "VENTARO_OUTPUTS_PASSWORD", same));
        // Started once, when it is made.
        FTasmotaOutputs->Start();
    }
    return FTasmotaOutputs->Device(plug);
}

// Relays with an empty kind or "line" are skipped. Every other relay is marked onDevice before any
// check, so a faulty setting leaves it without a device and never falls back to its line.
void TController::SetUpOutputs() {
    const QString* const kinds[] = {&OutputRelay1, &OutputRelay2, &OutputRelay3};
    for (int i = 0; i < 3; ++i) {
        TRelay& r = FRelays[i];
        const QString kind = Kind(*kinds[i]);
        if (kind.isEmpty() || kind == u"line") continue;
        // Never a line instead: that would drive a load nobody chose.
        r.onDevice = true;
        // The line box says what carries the relay; the saved line stays as it was.
        FDraw->OnDevice(i);
        QString fault;
        const QString address = OutputAddress(i, kind, fault);
        if (!fault.isEmpty()) {
            emit Note(QStringLiteral("relay %1: [Outputs] %2, the relay cannot be switched")
                          .arg(i + 1)
                          .arg(fault));
            continue;
        }
        // Two relays on one output would switch each other back and forth without end.
        const QString key = kind + u'\n' + (kind == u"shelly" ? address.toLower() : address) +
                            u'\n' + QString::number(DeviceSwitch(i));
        // The key lowers Shelly hosts only, so "Plug" and "plug" are one Shelly, while Tasmota
        // topics differing in case are two outputs. Only earlier relays that got a device are
        // compared; each match gives a Note, and this relay gets no device.
        bool shared = false;
        for (int j = 0; j < i; ++j)
            if (FRelays[j].device && FRelays[j].deviceKey == key) {
                emit Note(QStringLiteral("relay %1: [Outputs] names the device and switch of "
                                         "relay %2, the relay cannot be switched")
                              .arg(i + 1)
                              .arg(j + 1));
                shared = true;
            }
        if (shared) continue;
        // The key is kept even if MakeDevice fails; with r.device null, later relays never match
        // it.
        r.deviceKey = key;
        r.device = MakeDevice(i, kind, address);
        if (!r.device) continue;
        // The relay's index is captured, so each device's signals reach its own relay's handlers.
        connect(r.device, &TRelayDevice::Reported, this,
                [this, i](bool on) { RunHandler([&] { DeviceReported(i, on); }); });
        connect(r.device, &TRelayDevice::Failed, this,
                [this, i](TRelayDevice::TFailure why, const QString& detail) {
                    RunHandler([&] { DeviceFailed(i, why, detail); });
                });
        // A device that becomes available is sent the indicator's state only while the relay
        // counts as out of touch.
        connect(r.device, &TRelayDevice::Available, this, [this, i] {
            TRelay& d = FRelays[i];
            if (d.Out()) SendToDevice(d, d.indicator->On());
        });
        connect(r.device, &TRelayDevice::DeviceErrors, this, [this, i](const QStringList& errors) {
            RunHandler([&] { DeviceErrorsReported(i, errors); });
        });
        // As the lines at the start: off, whatever the device did before.
        SendToDevice(r, false);
        // Set whenever a device is connected, so the watch runs as soon as one relay is on a
        // device.
        DeviceWatch->SetInterval(kDeviceWatchMs);
    }
}

// The relay FollowDevice is currently following is skipped, so a state taken from the device is
// not sent back to it. sent limits CheckDevices to one command per cycle; a new command ends any
// pending correction.
void TController::SendToDevice(TRelay& r, bool on) {
    if (!r.device || (FFollowed >= 0 && &r == &FRelays[std::size_t(FFollowed)])) return;
    // What it says next tells whether this arrived; until then what was switched counts.
    if (!r.Out()) r.answer = TRelay::TAnswer::Pending;
    r.sent = true;
    r.correcting = false;
    r.device->Send(on);
}

// Three cases: a given-up relay reporting on follows the device on; a report matching the
// indicator clears counters and the mismatch note; a mismatch outside a relay test or the ending
// is left for CheckDevices. Each case ends with Recount and a status update.
void TController::DeviceReported(int relay, bool on) {
    TRelay& r = FRelays[relay];
    if (r.Out() && r.outNoted)
        emit Note(QStringLiteral("relay %1: %2 answers again")
                      .arg(relay + 1)
                      .arg(OutsideText(r.device->Describe())));
    r.outNoted = false;
    r.answer = on ? TRelay::TAnswer::On : TRelay::TAnswer::Off;
    const bool wanted = r.indicator->On();
    if (on && r.gaveUp && !FEnding) {
        // The device is on by itself again, as the rules wanted: the relay follows it.
        r.gaveUp = false;
        r.undone = 0;
        emit Note(QStringLiteral("relay %1: %2 reported on again, the relay counts as on")
                      .arg(relay + 1)
                      .arg(OutsideText(r.device->Describe())));
        FollowDevice(relay, true);
    } else if (on == wanted) {
        r.undone = 0;
        r.correcting = false;
        r.mismatchNoted = false;
    } else if (!r.testHeld && !FEnding) {
        // Switched by hand, restarted with its own power-on state, or its own timer or
        // protection: corrected once at the end of the cycle, never at once, so that a device
        // keeping its own state is not flooded.
        if (std::exchange(r.correcting, false)) ++r.undone;
        // One note per mismatch until a matching report clears mismatchNoted.
        if (!std::exchange(r.mismatchNoted, true))
            emit Note(QStringLiteral("relay %1: %2 reported %3, switched %4 again at the next "
                                     "cycle")
                          .arg(relay + 1)
                          .arg(OutsideText(r.device->Describe()), on ? "on" : "off",
                               wanted ? "on" : "off"));
    }
    Recount(relay);
    ShowOutputStatus();
    emit OutputChanged(relay);
}

// An unchanged list returns at once; each error is cut to 40 characters in the note.
void TController::DeviceErrorsReported(int relay, const QStringList& errors) {
    TRelay& r = FRelays[relay];
    if (r.errors == errors) return;
    const bool was = !r.errors.isEmpty();
    r.errors = errors;
    if (!errors.isEmpty()) {
        QStringList shown;
        for (const QString& e : errors)
            shown << OutsideText(e.left(40));
        emit Note(QStringLiteral("relay %1: %2 reports %3; it is not switched on while that "
                                 "stands")
                      .arg(relay + 1)
                      .arg(OutsideText(r.device->Describe()), shown.join(QStringLiteral(", "))));
        // Its own protection switched it off: the relay counts as what it says.
        if (r.indicator->On() && !FEnding) FollowDevice(relay, false);
    } else if (was) {
        emit Note(QStringLiteral("relay %1: %2 reports no error any more")
                      .arg(relay + 1)
                      .arg(OutsideText(r.device->Describe())));
    }
    ShowOutputStatus();
    emit OutputChanged(relay);
}

// The relay follows the device to off; gaveUp lets DeviceReported switch it on again when the
// device reports on.
void TController::GiveUp(int relay, const QString& why) {
    TRelay& r = FRelays[relay];
    r.gaveUp = true;
    r.correcting = false;
    emit Note(QStringLiteral("relay %1: %2 %3; the relay counts as off until the rules want it "
                             "off and on again or the device reports on")
                  .arg(relay + 1)
                  .arg(OutsideText(r.device->Describe()), why));
    FollowDevice(relay, false);
}

// FFollowed names this relay for the call and TBack restores the previous value on every way out,
// so SendToDevice skips it meanwhile. Relay 3 only gets its indicator and driven mark set; relays
// 1 and 2 go through SwitchRelay.
void TController::FollowDevice(int relay, bool on) {
    const int was = std::exchange(FFollowed, relay);
    struct TBack {
        int& followed;
        int value;
        ~TBack() { followed = value; }
    } back{FFollowed, was};
    if (relay == kRelay3) {
        K3s->SetOn(on);
        FRelays[kRelay3].driven = on ? kDeviceDriven : -1;
        return;
    }
    SwitchRelay(relay, on);
}

void TController::DeviceFailed(int relay, TRelayDevice::TFailure why, const QString& detail) {
    TRelay& r = FRelays[relay];
    const bool login = why == TRelayDevice::TFailure::Login;
    const bool noSwitch = why == TRelayDevice::TFailure::NoSwitch;
    // A bad answer never marks the relay out of touch; an unreachable relay goes back to pending,
    // since it did answer.
    if (why == TRelayDevice::TFailure::BadAnswer) {
        // It answers, only not in a way we read: named once, never called unreachable.
        if (r.answer == TRelay::TAnswer::Unreachable) {
            r.answer = TRelay::TAnswer::Pending;
            r.outNoted = false;
            ShowOutputStatus();
            emit OutputChanged(relay);
        }
        if (!std::exchange(r.outNoted, true))
            emit Note(QStringLiteral("relay %1: %2 gave an answer that tells no state (%3)")
                          .arg(relay + 1)
                          .arg(OutsideText(r.device->Describe()), OutsideText(detail)));
        return;
    }
    const TRelay::TAnswer answer = login      ? TRelay::TAnswer::Login
                                   : noSwitch ? TRelay::TAnswer::NoSwitch
                                              : TRelay::TAnswer::Unreachable;
    // Kept for OutputLoginSource, which shows it while the login stays refused.
    if (login) {
        // A plug's login is the one of its broker, not a Shelly's.
        const QString* const kinds[] = {&OutputRelay1, &OutputRelay2, &OutputRelay3};
        r.loginSource = Kind(*kinds[relay]) != u"tasmota"
                            ? QStringLiteral("VENTARO_SHELLY_PASSWORD")
                        : FTasmotaOutputs && !FTasmotaOutputs->LoginSource().isEmpty()
                            ? FTasmotaOutputs->LoginSource()
                            : QStringLiteral("VENTARO_OUTPUTS_USER and VENTARO_OUTPUTS_PASSWORD");
    }
    // A note when the relay was not out yet or the kind of failure changed: unreachable twice
    // gives one note, unreachable then login refused gives two.
    if (!r.outNoted || r.answer != answer) {
        if (login)
            emit Note(
                QStringLiteral("relay %1: %2 refused the login (%3); check %4; the relay "
                               "counts as off")
                    .arg(relay + 1)
                    .arg(OutsideText(r.device->Describe()), OutsideText(detail), r.loginSource));
        else if (noSwitch)
            emit Note(QStringLiteral("relay %1: %2 has no switch %3 (%4); check "
                                     "[Outputs] Relay%1Switch; the relay counts as off")
                          .arg(relay + 1)
                          .arg(OutsideText(r.device->Describe()))
                          .arg(DeviceSwitch(relay))
                          .arg(OutsideText(detail)));
        else
            emit Note(QStringLiteral("relay %1: %2 not reachable (%3); the relay counts as "
                                     "off, the wanted state is sent again at each cycle")
                          .arg(relay + 1)
                          .arg(OutsideText(r.device->Describe()), OutsideText(detail)));
    }
    r.outNoted = true;
    r.answer = answer;
    r.correcting = false;
    Recount(relay);
    ShowOutputStatus();
    emit OutputChanged(relay);
}

// *r.last gets the load in watts when the indicator is on and the relay counts, otherwise 0; a
// load text that does not convert also gives 0. A relay without last changes nothing and emits
// nothing.
void TController::Recount(int relay) {
    TRelay& r = FRelays[relay];
    if (!r.last) return;
    *r.last = r.indicator->On() && r.Counts() ? StrToIntDef(FSettings.Load(r.index), 0) : 0;
    emit Counted();
}

// Checked in this order, so a refused login is shown before a missing switch, unreachability or
// self-switching.
TDeviceFault TController::OutputFault(int relay) const {
    const TRelay& r = FRelays[relay];
    if (!r.onDevice) return TDeviceFault::None;
    if (!r.device) return TDeviceFault::NotSetUp;
    if (r.answer == TRelay::TAnswer::Login) return TDeviceFault::LoginRefused;
    if (r.answer == TRelay::TAnswer::NoSwitch) return TDeviceFault::NoSwitch;
    if (r.answer == TRelay::TAnswer::Unreachable) return TDeviceFault::Unreachable;
    if (r.SelfSwitching()) return TDeviceFault::SelfSwitching;
    return TDeviceFault::None;
}

QString TController::OutputLoginSource(int relay) const {
    const TRelay& r = FRelays[relay];
    if (!r.onDevice || r.answer != TRelay::TAnswer::Login) return {};
    return r.loginSource;
}

int TController::DeviceSwitch(int relay) const {
    const int switches[] = {OutputSwitch1, OutputSwitch2, OutputSwitch3};
    return switches[relay];
}

// The first relay in use with a fault decides, e.g. faults on relays 2 and 3 show relay 2. The
// status before the first fault is saved once and restored only while running and still showing a
// device fault; a status set meanwhile stays.
void TController::ShowOutputStatus() {
    std::optional<TStatus> out;
    for (int i = 0; i < 3 && !out; ++i)
        if (FSettings.InUse(i) && OutputFault(i) != TDeviceFault::None)
            out = TStatus::Device(i + 1, OutputFault(i), DeviceSwitch(i));
    if (out && FRunning) {
        if (!FStatusBeforeOut) FStatusBeforeOut = std::make_pair(FStatus, FStatusColour);
        ShowStatus(*out);
        ShowStatusColour(colour::red);
    } else if (FStatusBeforeOut) {
        // Every device answers again (or the run ended): the status as it was.
        if (FRunning && FStatus.kind == TStatus::DeviceOut) {
            ShowStatus(FStatusBeforeOut->first);
            ShowStatusColour(FStatusBeforeOut->second);
        }
        FStatusBeforeOut.reset();
    }
}

// Called per cycle with ask true and from DeviceWatchTimer with ask false. sent is cleared for
// every relay before any skip.
void TController::CheckDevices(bool ask) {
    for (int i = 0; i < 3; ++i) {
        TRelay& r = FRelays[i];
        const bool sent = std::exchange(r.sent, false);
        if (!r.device || r.testHeld) continue;
        const bool wanted = r.indicator->On();
        if (r.answer == TRelay::TAnswer::NoSwitch) continue; // asking again changes nothing
        // A relay out of touch gets the wanted state at every call; with ask false, a pending
        // relay that got no command since the last check gets it too.
        if (r.Out() || (!ask && r.answer == TRelay::TAnswer::Pending && !sent)) {
            r.device->Send(wanted);
            continue;
        }
        if (sent) continue; // at most one switching command per cycle
        const bool mismatch = (r.answer == TRelay::TAnswer::On && !wanted) ||
                              (r.answer == TRelay::TAnswer::Off && wanted);
        if (!mismatch) {
            if (ask) r.device->Query();
            continue;
        }
        if (!wanted) {
            // Off is never given up: the load must not run against the rules.
            r.device->Send(false);
            r.correcting = true;
        } else if (!r.errors.isEmpty()) {
            if (ask) r.device->Query(); // the hold ends when it no longer lists the error
        } else if (r.undone >= kMaxUndone) {
            GiveUp(i, QStringLiteral("switched itself off after %1 corrections in a row")
                          .arg(kMaxUndone));
        } else {
            r.device->Send(true);
            r.correcting = true;
        }
    }
}

// Between runs only: during a run the cycle calls CheckDevices itself, and during the ending
// nothing may be corrected.
void TController::DeviceWatchTimer() {
    if (FRunning || FEnding) return;
    CheckDevices(false);
}

// Blocks until every device confirms off or its wait ends. The epoch bump stops a cycle at its
// next epoch check, and the timers stop so no new one starts. Each device waits up to ms in turn,
// so three slow devices can take three times ms. FEnding is left set.
void TController::DevicesOff(int ms) {
    if (std::none_of(FRelays.begin(), FRelays.end(), [](const TRelay& r) { return r.device; }))
        return;
    // What the devices say now is the end's answer, not something to correct; no cycle may
    // switch anything on while the answers are awaited.
    FEnding = true;
    ++FRunEpoch;
    LookUp->SetInterval(0);
    TR3Off->SetInterval(0);
    DeviceWatch->SetInterval(0);
    for (TRelay& r : FRelays) {
        if (!r.device) continue;
        r.testHeld = false;
        r.answer = TRelay::TAnswer::Pending;
        r.device->Send(false);
    }
    for (int i = 0; i < 3; ++i) {
        TRelay& r = FRelays[i];
        if (!r.device) continue;
        // Only "off" ends the wait: an answer to an earlier switch may still be on its way.
        if (r.answer == TRelay::TAnswer::Pending || r.answer == TRelay::TAnswer::On) {
            // The nested loop keeps handling events, so DeviceReported updates r.answer while it
            // waits; the loop ends on an off report, a failure or the time limit, and its
            // connections end with the loop at the block's end.
            QEventLoop loop;
            QTimer limit;
            limit.setSingleShot(true);
            connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
            connect(r.device, &TRelayDevice::Reported, &loop, [&loop](bool on) {
                if (!on) loop.quit();
            });
            connect(r.device, &TRelayDevice::Failed, &loop, &QEventLoop::quit);
            limit.start(ms);
            loop.exec();
        }
        // ms / 1000 is an integer division, e.g. 2500 ms shows as 2 s.
        if (r.answer != TRelay::TAnswer::Off)
            emit Note(QStringLiteral("relay %1: %2 did not confirm off within %3 s")
                          .arg(i + 1)
                          .arg(OutsideText(r.device->Describe()))
                          .arg(ms / 1000));
    }
}
