/*
 * Turns the controller's signals into lines for the program's log, the service manager and a CSV
 * log file. The constructor connects each controller signal to a handler. Each handler builds a
 * text and a TLogEvent and passes both to Write, which sends the line to the log unless told not
 * to, and the event to the file when one exists. The file is created only in SettingsLoaded, so
 * earlier lines reach the log alone. Several handlers keep a flag (FReadingFailed, FPortFailing,
 * FFileFailing, the MQTT failing flag) so that a repeating failure is written once until it
 * clears.
 */
#include "controller_log.h"

#include "controller.h"
#include "convert.h"
#include "texts.h"

#include <QDir>
#include <QFileInfo>
#include <utility>

namespace {
// Written in place of a net or gross value that is absent, so the text keeps a value in that
// position.
const QString kNone = QStringLiteral("-");
// Milliseconds after Start during which a missing Tasmota reading is not reported; GrossSet
// compares it with NowMs() - FStartedMs.
constexpr qint64 kSettleMs = 10000;

// The text gives t.Sum() first, then in brackets whose threshold it is and its load and reserve
// parts.
QString Describe(const TThreshold& t, const QString& whose) {
    return QStringLiteral("threshold %1 W (%2: load %3 W + reserve %4 W)")
        .arg(t.Sum())
        .arg(whose)
        .arg(t.load)
        .arg(t.reserve);
}

// An empty optional gives "-", never an empty field.
QString Shown(const std::optional<qint64>& v) {
    return v ? QString::number(*v) : kNone;
}
} // namespace

// F is a reference, so the controller must outlive this object; FLog and FManager may be null, and
// every use checks them.
TControllerLog::TControllerLog(TController& controller, QObject* parent)
    : QObject(parent), F(controller), FLog(controller.Services().log),
      FManager(controller.Services().serviceManager) {
    // Connected also without a log or service manager: the log file may start after the load.
    FStatus = F.Status();
    // FStatus starts at the controller's current status, so only a real change after construction
    // gives a line.
    connect(&F, &TController::StatusSet, this, [this] { StatusSet(F.Status()); });
    // Every evaluation runs GrossSet, which tracks whether readings arrive.
    connect(&F, &TController::Evaluated, this, &TControllerLog::GrossSet);
    // The controller's relay index is zero-based; the lines count from 1, so index 0 becomes
    // "relay 1".
    connect(&F, &TController::RelaySwitched, this,
            [this](int relay, bool on, const TReason& why) { RelayChanged(relay + 1, on, why); });
    connect(&F, &TController::Started, this, &TControllerLog::Started);
    connect(&F, &TController::NotStarted, this, &TControllerLog::NotStarted);
    connect(&F, &TController::Stopped, this, &TControllerLog::Stopped);
    // The service manager's watchdog is fed once at each cycle start, only while cycles run.
    connect(&F, &TController::CycleBegins, this, [this] {
        if (FManager) FManager->Watchdog();
    });
    connect(&F, &TController::Held, this, &TControllerLog::Held);
    connect(&F, &TController::ReadingTooOld, this, &TControllerLog::ReadingTooOld);
    connect(&F, &TController::Note, this, &TControllerLog::Note);
    connect(&F, &TController::PortChanged, this, &TControllerLog::PortChanged);
    connect(&F, &TController::PortOpenTried, this, &TControllerLog::PortOpenTried);
    // Without any output the reading's client keeps the window's handlers only.
    if (FLog) WatchReadingClient();
}

// Called from both the constructor and SettingsLoaded; the flag stops the client's handlers from
// being wrapped twice, and without a client nothing is marked, so a later call can still watch it.
void TControllerLog::WatchReadingClient() {
    if (FReadingWatched || !F.TTClient) return;
    FReadingWatched = true;
    WatchMqtt(F.TTClient.get(), QStringLiteral("MQTT"));
}

void TControllerLog::Write(TLogPriority priority, const QString& line, TLogEvent event,
                           bool toLog) {
    if (FLog && toLog) FLog->Write(priority, line);
    if (!FFile) return;
    // The line becomes the event's text column in the file.
    event.text = line;
    const bool written = FFile->Write(event);
    // The file started afresh: said in the new file too, where a window's user looks.
    if (const QString note = FFile->TakeNote(); !note.isEmpty()) {
        // The file's note goes to the log as a warning and to the file as its own "note" row,
        // after the event that triggered it.
        if (FLog) FLog->Write(TLogPriority::Warning, note);
        TLogEvent e = TLogEvent::Of(QStringLiteral("note"));
        e.text = note;
        FFile->Write(e);
    }
    // A success clears the flag, so the next failure after it is reported again; consecutive
    // failures give one error only.
    if (written) {
        FFileFailing = false;
    } else if (!FFileFailing) {
        // Reported to the other outputs only; the controller goes on.
        FFileFailing = true;
        // Without a log the failure stays silent; the file is still tried again at each Write.
        if (FLog)
            FLog->Write(TLogPriority::Error,
                        QStringLiteral("log file %1 not written: %2; retrying at the next event")
                            .arg(OutsideText(FFile->Path()), FFile->Error()));
    }
}

// Runs only when the log file is wanted, none exists yet and a files service gives the settings
// path; a second call does nothing.
void TControllerLog::SettingsLoaded() {
    if (!F.LogFile || FFile || !F.Services().files) return;
    const QFileInfo settings(F.Services().files->SettingsPath());
    FFile = std::make_unique<TCsvLog>(settings.dir().filePath(QStringLiteral("ventaro.log")));
    // The constructor skipped the client when there was no log; now that a file exists, the MQTT
    // lines reach it.
    WatchReadingClient();
    // Only the file hears of this: the other outputs stay as they were without it.
    Write(TLogPriority::Info, QStringLiteral("program started"),
          TLogEvent::Of(QStringLiteral("start")), false);
}

// An equal status returns before any output, so repeated signals give one line; the log and the
// service manager get the same German text.
void TControllerLog::StatusSet(const TStatus& status) {
    if (status == FStatus) return;
    FStatus = status;
    const QString text = TTextTable::German().Status(status);
    Write(TLogPriority::Info, QStringLiteral("status: ") + text,
          TLogEvent::Of(QStringLiteral("status")));
    if (FManager) FManager->Status(text);
}

// For powerfox the period shown is F.Countdown() in seconds.
void TControllerLog::Started() {
    QString source;
    if (F.Settings().Checked(TInput::Tasmota))
        source = QStringLiteral("Tasmota via MQTT broker %1:%2, topic %3")
                     .arg(OutsideText(F.Settings().Text(TInput::Broker)),
                          OutsideText(F.Settings().Text(TInput::BrokerPort)),
                          OutsideText(F.Settings().Text(TInput::Topic)));
    else
        source = QStringLiteral("powerfox every %1 s").arg(F.Countdown());
    Write(TLogPriority::Notice,
          QStringLiteral("automatic operation started, reading from ") + source,
          TLogEvent::Of(QStringLiteral("start")));
    // A new run reports its first missing reading again, and its start time opens the settling
    // window checked in GrossSet.
    FReadingFailed = false;
    FStartedMs = F.NowMs();
    // The manager hears the current status before Ready.
    if (FManager) {
        FManager->Status(TTextTable::German().Status(F.Status()));
        FManager->Ready();
    }
}

void TControllerLog::NotStarted() {
    Write(TLogPriority::Error,
          QStringLiteral("automatic operation not started: the start checks failed"),
          TLogEvent::Of(QStringLiteral("not started")));
}

void TControllerLog::Stopped() {
    Write(TLogPriority::Notice, QStringLiteral("automatic operation stopped"),
          TLogEvent::Of(QStringLiteral("stop")));
}

// The closing row goes to the file only (toLog false), and only when a file exists.
void TControllerLog::Closing() {
    if (FManager) FManager->Stopping();
    if (FFile)
        Write(TLogPriority::Info, QStringLiteral("program closing"),
              TLogEvent::Of(QStringLiteral("stop")), false);
}

// Without a files service the path is empty and the line names no file.
void TControllerLog::SettingsSaved(bool saved) {
    const QString path = F.Services().files ? F.Services().files->SettingsPath() : QString();
    if (saved)
        Write(TLogPriority::Notice, QStringLiteral("settings saved to %1").arg(OutsideText(path)),
              TLogEvent::Of(QStringLiteral("settings")));
    else
        Write(TLogPriority::Error,
              QStringLiteral("settings not saved to %1").arg(OutsideText(path)),
              TLogEvent::Of(QStringLiteral("settings")));
}

void TControllerLog::GrossSet() {
    // The evaluation shows the gross surplus right before it decides; what it compares is
    // the net surplus plus the loads switched on.
    FHaveData = F.Evaluation().haveData;

    // FHaveData is set before this return, so relay rows outside a run still know whether the last
    // evaluation had a reading.
    if (!F.AutoRun || F.Settings().Checked(TInput::Simulation)) return;
    // The first cycle comes at once after Start: a broker connection needs a moment and a
    // reader sends every ten seconds, so no message yet is no failure then.
    const bool settling =
        F.Settings().Checked(TInput::Tasmota) && F.NowMs() - FStartedMs < kSettleMs;
    // Trace with Tasmota: Start at 0 ms, no data at 4000 ms is within settling and writes nothing;
    // no data at 14000 ms sets the flag and writes one warning; later cycles without data write
    // nothing until DataIO is true, which writes "readings arrive again" and clears the flag.
    if (!F.DataIO && !FReadingFailed && !settling) {
        FReadingFailed = true;
        Write(TLogPriority::Warning,
              F.Settings().Checked(TInput::Tasmota)
                  ? QStringLiteral("reading failed: no Tasmota message with %1 yet")
                        .arg(OutsideText(F.ReadingKey()))
                  : QStringLiteral("reading failed: the powerfox request did not succeed"),
              TLogEvent::Of(QStringLiteral("reading failed")));
    } else if (F.DataIO && FReadingFailed) {
        FReadingFailed = false;
        Write(TLogPriority::Notice, QStringLiteral("readings arrive again"),
              TLogEvent::Of(QStringLiteral("reading")));
    }
}

// Fixed reasons return at once without values; only NoReading and Surplus fall through to the
// texts below. The threshold out-parameter is set only by compare, so for other kinds it keeps
// what the caller put there.
QString TControllerLog::SwitchReason(const TReason& r, QString* threshold) const {
    switch (r.kind) {
    case TReason::Stopped:
        return QStringLiteral("automatic operation stopped");
    case TReason::PortOpened:
        return QStringLiteral("port opened, every line reset to off");
    case TReason::PortClosed:
        return QStringLiteral("port closed, no line driven");
    case TReason::Inverted:
        return QStringLiteral("lines inverted, every line reset to off");
    case TReason::Closing:
        return QStringLiteral("program closing, every output off");
    case TReason::SimulationEnded:
        return QStringLiteral("simulation ended, every output off");
    case TReason::WithRelay:
        return QStringLiteral("together with relay %1").arg(r.with);
    case TReason::RunOnOver:
        return QStringLiteral("run-on of %1 s over").arg(r.runOn);
    case TReason::None:
    case TReason::ByHand:
        return QStringLiteral("by hand");
    case TReason::NoReading:
    case TReason::Surplus:
        break;
    }
    // The simulation prefix is only ever added to the two reasons that reach this point.
    const QString prefix = r.simulated ? QStringLiteral("simulation, ") : QString();
    if (r.kind == TReason::NoReading) return prefix + QStringLiteral("no reading");
    const QString values =
        prefix + QStringLiteral("reading %1 W, net surplus %2 W, gross surplus %3 W")
                     .arg(OutsideText(r.reading), Shown(r.net), Shown(r.gross));
    const TSurplusReason& s = r.surplus;
    // The gross surplus of the decision, compared with the threshold sums below.
    const qint64 a = s.gross;
    // Example: a 1800 and Sum() 1500 give ", compared 1800 W >= threshold 1500 W (...)"; the sum
    // also goes to *threshold for the file's column.
    auto compare = [a, threshold](const TThreshold& t, const QString& whose) {
        if (threshold) *threshold = QString::number(t.Sum());
        return QStringLiteral(", compared %1 W %2 ")
                   .arg(a)
                   .arg(a >= t.Sum() ? QStringLiteral(">=") : QStringLiteral("<")) +
               Describe(t, whose);
    };
    // Combined compares with the joint threshold of relays 1 and 2.
    if (s.kind == TSurplusReason::Combined)
        return values + compare(s.both, QStringLiteral("relays 1+2"));
    // Relay 2 takes over only where relay 1 alone would have run.
    if (s.kind == TSurplusReason::TakenOver && s.own.valid && a >= s.own.Sum())
        return values + compare(s.relay2, QStringLiteral("relay 2")) +
               QStringLiteral(", relay 2 takes over");
    // Otherwise the relay's own threshold; s.relay is zero-based, hence the + 1.
    return values + compare(s.own, QStringLiteral("relay %1").arg(s.relay + 1));
}

// relay is already one-based here. SwitchReason fills the threshold column; reading, net and gross
// are filled only when the last evaluation had data during an automatic run, otherwise they stay
// as TLogEvent::Of left them.
void TControllerLog::RelayChanged(int relay, bool on, const TReason& why) {
    TLogEvent e =
        TLogEvent::Of(on ? QStringLiteral("relay on") : QStringLiteral("relay off"), relay);
    const QString reason = SwitchReason(why, &e.threshold);
    if (FHaveData && F.AutoRun) {
        e.reading = why.reading;
        e.net = Shown(why.net);
        e.gross = Shown(why.gross);
    }
    Write(TLogPriority::Notice,
          QStringLiteral("relay %1 %2: %3")
              .arg(relay)
              .arg(on ? QStringLiteral("on") : QStringLiteral("off"), reason),
          e);
}

// Each new handler writes its line, then calls the handler it replaced, so handlers set before
// this keep working; each call on the same client adds one more layer.
void TControllerLog::WatchMqtt(TMQTTClient* c, const QString& what) {
    // Once until it connects again: the client retries every few seconds.
    auto failing = std::make_shared<bool>(false);
    // Host and port are read at each line, so the lines name the client's settings at that moment.
    auto where = [c] {
        return OutsideText(QString::fromStdString(c->Host())) + u':' + QString::number(c->Port());
    };
    TMQTTNotifyEvent online = c->OnOnline;
    c->OnOnline = [this, online, where, what, failing](TMQTTClient* sender) {
        *failing = false;
        Write(TLogPriority::Notice, QStringLiteral("%1 connected to %2").arg(what, where()),
              TLogEvent::Of(QStringLiteral("mqtt")));
        if (online) online(sender);
    };
    TMQTTDisconnectEvent offline = c->OnOffline;
    // A graceful close is a notice ("closed"), any other a warning ("lost").
    c->OnOffline = [this, offline, where, what](TMQTTClient* sender, bool graceful) {
        Write(graceful ? TLogPriority::Notice : TLogPriority::Warning,
              QStringLiteral("%1 connection to %2 %3")
                  .arg(what, where(), graceful ? QStringLiteral("closed") : QStringLiteral("lost")),
              TLogEvent::Of(QStringLiteral("mqtt")));
        if (offline) offline(sender, graceful);
    };
    TMQTTMonEvent mon = c->OnMon;
    // "Connection " followed by anything but ACCEPTED is logged as a refused login with the text
    // after that prefix, e.g. "Connection X" gives "X"; "Connecting to ..." ending in "failed." is
    // a failed attempt, logged once.
    c->OnMon = [this, mon, where, what, failing](TMQTTClient* sender, const std::string& text) {
        // The client's own notes; only the broker's answer and a failed connection matter.
        const QString t = QString::fromStdString(text);
        const QString answer = QStringLiteral("Connection ");
        if (t.startsWith(answer) && t != QStringLiteral("Connection ACCEPTED"))
            Write(TLogPriority::Error,
                  QStringLiteral("%1 login refused by %2: %3; the client is switched off")
                      .arg(what, where(), OutsideText(t.mid(answer.size()))),
                  TLogEvent::Of(QStringLiteral("mqtt")));
        else if (t.startsWith(QStringLiteral("Connecting to ")) && t.endsWith(u"failed.") &&
                 !*failing) {
            *failing = true;
            Write(TLogPriority::Warning,
                  QStringLiteral("%1 connection to %2 failed, retrying").arg(what, where()),
                  TLogEvent::Of(QStringLiteral("mqtt")));
        }
        // The replaced handler gets every text, whichever branch ran.
        if (mon) mon(sender, text);
    };
}

// A success clears the failing flag and keeps the port's name for PortChanged's closed row.
void TControllerLog::PortOpenTried(const QString& port, bool opened, const QString& reason) {
    if (opened) {
        FPortFailing = false;
        FOpenPort = port;
        PortRow(QStringLiteral("port open"),
                QStringLiteral("port %1 opened").arg(OutsideText(port)));
        return;
    }
    // Once until it opens: a run tries again at every cycle.
    if (FPortFailing) return;
    FPortFailing = true;
    QString line = QStringLiteral("port %1 could not be opened").arg(OutsideText(port));
    if (!reason.isEmpty()) line += QStringLiteral(": ") + OutsideText(reason);
    PortRow(QStringLiteral("port failed"), line);
}

// Only a close with a remembered port gives a row; std::exchange empties FOpenPort, so a second
// close signal writes nothing.
void TControllerLog::PortChanged(bool open) {
    if (open || FOpenPort.isEmpty()) return;
    PortRow(QStringLiteral("port closed"),
            QStringLiteral("port %1 closed").arg(OutsideText(std::exchange(FOpenPort, {}))));
}

void TControllerLog::PortRow(const QString& event, const QString& line) {
    // The program's log has these lines from the serial port's own wrapper already.
    Write(TLogPriority::Notice, line, TLogEvent::Of(event), false);
}
