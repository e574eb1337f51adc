/*
 * Holds the program's user-facing texts in a German and an English table, each built once. It
 * turns status, device fault, hold, time-rule and reason values into finished sentences of
 * whichever table is used. The formatting members only index texts by TText and fill %n
 * placeholders with QString::arg, so one value reads the same way in either language. Mapped
 * derives a whole new table by transforming every text, and TWording::In renders one text with up
 * to two arguments.
 */
#include "texts.h"

// Built on the first call by the lambda and kept for the program's life. C++ initialises a
// function-local static once, even with concurrent first calls, so the returned reference stays
// valid.
const TTextTable& TTextTable::German() {
    static const TTextTable table = [] {
        TTextTable t;
        // set stores the text at the slot of k. A later set for the same key replaces the earlier
        // one.
        auto set = [&t](TText k, const char* text) {
            // The literals hold non-ASCII characters such as ü, „ and –, so they are read as
            // UTF-8.
            t.F[std::size_t(k)] = QString::fromUtf8(text);
        };
        using enum TText;
        set(Waiting, "Wartend");
        set(Stopped, "Angehalten");
        set(Simulation, "Simulation");
        set(Fetching, "Daten werden abgeholt...");
        set(Received, "Daten empfangen");
        set(FetchFailed, "Fehler beim Holen der Daten, Internetverbindung prüfen!");
        set(MqttError, "MQTT Fehler");
        set(ClientId, "Client-ID: %1");
        set(Stale, "Keine aktuellen Daten");
        set(DeviceNotSetUp, "Relais %1: Gerät nicht eingerichtet");
        set(DeviceLoginRefused, "Relais %1: Gerät lehnt die Anmeldung ab");
        set(DeviceNoSwitch, "Relais %1: Gerät hat keinen Schalter %2");
        set(DeviceUnreachable, "Relais %1: Gerät nicht erreichbar");
        set(DeviceSelfSwitching, "Relais %1: Gerät schaltet selbst");
        set(DeviceLoginFrom, "Anmeldung aus %1");
        set(HoldOnDelay, "Einschalten in %1");
        set(HoldMinOn, "Mindestlaufzeit noch %1");
        set(HoldMinOff, "Mindestpause noch %1");
        set(TimeMinimum, "Mindestlaufzeit: noch %1 min bis %2");
        set(TimeHours, "Zeitfenster: erst ab %1");
        set(TimeDays, "heute nicht freigegeben");
        set(TimeSuspended, "Zeitregeln heute ausgesetzt");
        set(TimePlanHours, "Zeitfenster: %1");
        set(TimePlanDays, "Tage: %1");
        set(TimeProgress, "Mindestlaufzeit heute: %1 von %2 min bis %3");
        set(RelayOn, "Ein");
        set(RelayOff, "Aus");
        set(Since, " seit %1");
        set(Dash, " – ");
        set(WhyStopped, "Automatik angehalten");
        set(WhyPortOpened, "COM-Port geöffnet, alle Leitungen aus");
        set(WhyPortClosed, "COM-Port geschlossen");
        set(WhyInverted, "Leitungen invertiert, alle Leitungen aus");
        set(WhyClosing, "Programm beendet");
        set(WhySimulationEnded, "Simulation beendet, alle Ausgänge aus");
        set(WhyWithRelay, "mit Relais %1");
        set(WhyRunOnOver, "Nachlauf %1 s abgelaufen");
        set(WhyByHand, "von Hand");
        set(WhySimulated, "Simulation: ");
        set(WhyNoReading, "kein Messwert");
        set(WhyCompare, "Brutto %1 W %2 Last + Reserve%3 %4 W");
        set(WhyWhoseBoth, " Relais 1+2");
        set(WhyWhoseTwo, " Relais 2");
        set(WhyTakesOver, ", Relais 2 übernimmt");
        set(NoReading, "Kein Messwert");
        set(PowerfoxFailedAt, "\npowerfox um %1: %2");
        set(Reading, "Messwert %1 W");
        set(SimulatedReading, "Simulierter Messwert %1 W");
        set(ReadingAge, " von %1, %2 s alt");
        set(KeyCase, "\nNachricht ohne „%1“ – gefunden: „%2“, siehe [Tasmota] Key (zuletzt %3)");
        set(KeyMissing,
            "\nNachricht ohne \"%1\" – Schlüssel im Tasmota-Skript prüfen (zuletzt %2)");
        set(FailLogin, "Anmeldung abgelehnt (HTTP %1) – Anmeldename und Passwort prüfen");
        set(FailStatus, "Server antwortet mit HTTP %1");
        set(FailTimeout, "Zeitüberschreitung – keine Antwort vom Server");
        set(FailCertificate, "Zertifikat des Servers nicht anerkannt");
        set(FailNoHost, "Servername nicht gefunden");
        set(FailNoConnection, "keine Verbindung zum Server");
        set(FailTooLarge, "Antwort zu lang");
        set(FailOther, "Anfrage fehlgeschlagen");
        set(FailOtherDetail, "Anfrage fehlgeschlagen (%1)");
        set(CheckLoad1Zero, "Wert \"Last\" von Relais 1 kann nicht null sein!");
        set(CheckLoad2Zero, "Wert \"Last\" von Relais 2 kann nicht null sein!");
        set(CheckLoadOrder, "Wert \"Last\" von Relais 1 muss kleiner seine als Wert von Relais 2!");
        set(CheckNoRelay, "Bitte mindestens ein Relais aktivieren!");
        set(CheckDeviceUnusable,
            "Relais %1: Gerät in [Outputs] nicht verwendbar, siehe Protokoll!");
        set(CheckNoSwitch, "Relais %1: Gerät hat keinen Schalter %2, siehe [Outputs]!");
        set(CheckNoLine, "Bitte COM-Port Ausgang für Relais %1 definieren!");
        set(CheckLinesDoubled, "COM-Port Ausgangspins doppelt belegt!");
        set(CountdownBefore, "(Aktualisierung in ");
        set(CountdownAfter, "Sekunden)");
        set(FieldName, "Anmeldename");
        set(FieldPassword, "Passwort");
        set(BoxSettingsUnread, "Die Einstellungen konnten nicht gelesen werden:\n%1");
        set(BoxSettingsLineBreak, "Die Einstellungen konnten nicht gespeichert werden:\n%1: Der "
                                  "Wert von %2 enthält einen Zeilenumbruch.");
        set(BoxSettingsUnsaved, "Die Einstellungen konnten nicht gespeichert werden:\n%1");
        set(BoxLoginUnread, "Die Anmeldedaten konnten nicht gelesen werden:\n%1");
        set(LoginLineMissing, "Zeile %1 fehlt");
        set(LoginLineDamaged, "Zeile %1 ist beschädigt");
        set(BoxLoginIncomplete, "Die Anmeldedaten in %1 sind unvollständig (%2).");
        set(BoxLoginCharOne, "Die Anmeldedaten wurden nicht gespeichert: Das Feld „%1“ enthält das "
                             "Zeichen %2, das in %3 nicht abgelegt werden kann.");
        set(BoxLoginCharMany, "Die Anmeldedaten wurden nicht gespeichert: Das Feld „%1“ enthält "
                              "die Zeichen %2, die in %3 nicht abgelegt werden können.");
        set(BoxLoginUnsaved, "Die Anmeldedaten konnten nicht gespeichert werden:\n%1");
        set(HintCharOne, "Das Zeichen %1 kann in den gespeicherten Anmeldedaten nicht abgelegt "
                         "werden – bitte ein anderes Zeichen verwenden.");
        set(HintCharMany, "Die Zeichen %1 können in den gespeicherten Anmeldedaten nicht abgelegt "
                          "werden – bitte andere Zeichen verwenden.");
        set(StandInDevice, "WLAN");
        set(NotAWholeNumber, "'%1' ist kein gültiger Ganzzahlwert.");
        set(LabelLine, "COM Pin");
        set(LabelName, "Anmeldename:");
        set(LabelPassword, "Passwort:");
        set(LabelInterval, "Aktuallisierung alle");
        set(LabelSeconds, "Sekunden");
        set(LabelBroker, "MQTT-Broker:");
        set(LabelTopic, "Topic:");
        set(LabelPort, "Port");
        set(BoxPortFailed, "Adapter konnte nicht gestartet werden, bitte COM-Port prüfen!");
        set(BoxNoLine, "Bitte zuerst COM-Pin zuweisen!");
        set(BoxWebNoPassword,
            "Die Webseite bleibt aus: [Web] Listen=%1 erreicht auch andere Rechner, aber "
            "VENTARO_WEB_PASSWORD ist nicht gesetzt.\nAbhilfe: das Passwort in ventaro.env "
            "setzen, oder Listen=127.0.0.1.");
        set(BoxWebNotListening, "Die Webseite bleibt aus: %1 Port %2 kann nicht geöffnet "
                                "werden (%3).\nAbhilfe: in [Web] einen freien Port wählen.");
        set(RefusedEnding, "Das Programm wird beendet.");
        set(RefusedNotInUse, "Das Relais ist nicht aktiviert.");
        set(RefusedRunning, "Von Hand nur, solange die Automatik angehalten ist.");
        set(RefusedSimulating, "Nicht von Hand während der Simulation.");
        set(RefusedFollows, "Relais 3 folgt Relais 1 oder 2, solange eines davon ein ist.");
        set(RefusedRunOn, "Relais 3 folgt Relais 1 oder 2, bis sein Nachlauf abgelaufen ist.");
        set(RefusedNotAChoice, "Keiner der möglichen Werte.");
        set(RefusedNotALoad, "Keine Last von 0 bis 99999 W.");
        return t;
    }();
    return table;
}

const TTextTable& TTextTable::English() {
    static const TTextTable table = [] {
        // English starts as a copy of the finished German table, so any text not set below keeps
        // its German wording, e.g. LabelPort or the Box texts. Calling German() here builds that
        // table first if it does not exist yet.
        TTextTable t = German();
        auto set = [&t](TText k, const char* text) {
            t.F[std::size_t(k)] = QString::fromUtf8(text);
        };
        using enum TText;
        set(Waiting, "Waiting");
        set(TimeMinimum, "Minimum run: %1 min left until %2");
        set(TimeHours, "Hours: not before %1");
        set(TimeDays, "not allowed today");
        set(TimeSuspended, "Time rules suspended today");
        set(TimePlanHours, "Hours: %1");
        set(TimePlanDays, "Days: %1");
        set(TimeProgress, "Minimum run today: %1 of %2 min until %3");
        set(Stopped, "Stopped");
        set(Simulation, "Simulation");
        set(Fetching, "Fetching data...");
        set(Received, "Data received");
        set(FetchFailed, "Fetching the data failed, check the internet connection!");
        set(MqttError, "MQTT error");
        set(ClientId, "Client id: %1");
        set(Stale, "No current data");
        set(DeviceNotSetUp, "Relay %1: device not set up");
        set(DeviceLoginRefused, "Relay %1: device refuses the login");
        set(DeviceNoSwitch, "Relay %1: device has no switch %2");
        set(DeviceUnreachable, "Relay %1: device not reachable");
        set(DeviceSelfSwitching, "Relay %1: device switches by itself");
        set(DeviceLoginFrom, "Login from %1");
        set(HoldOnDelay, "Switching on in %1");
        set(HoldMinOn, "Minimum run time %1 left");
        set(HoldMinOff, "Minimum pause %1 left");
        set(RelayOn, "On");
        set(RelayOff, "Off");
        set(Since, " since %1");
        set(WhyStopped, "automatic operation stopped");
        set(WhyPortOpened, "COM port opened, all lines off");
        set(WhyPortClosed, "COM port closed");
        set(WhyInverted, "lines inverted, all lines off");
        set(WhyClosing, "program ended");
        set(WhySimulationEnded, "simulation ended, all outputs off");
        set(WhyWithRelay, "with relay %1");
        set(WhyRunOnOver, "run-on of %1 s over");
        set(WhyByHand, "by hand");
        set(WhySimulated, "Simulation: ");
        set(WhyNoReading, "no reading");
        set(WhyCompare, "Gross %1 W %2 load + reserve%3 %4 W");
        set(WhyWhoseBoth, " relays 1+2");
        set(WhyWhoseTwo, " relay 2");
        set(WhyTakesOver, ", relay 2 takes over");
        set(NoReading, "No reading");
        set(PowerfoxFailedAt, "\npowerfox at %1: %2");
        set(Reading, "Reading %1 W");
        set(SimulatedReading, "Simulated reading %1 W");
        set(ReadingAge, " of %1, %2 s old");
        set(KeyCase, "\nmessage without “%1” – found: “%2”, see [Tasmota] Key (last %3)");
        set(KeyMissing, "\nmessage without \"%1\" – check the key in the Tasmota script (last %2)");
        set(FailLogin, "login refused (HTTP %1) – check the user name and password");
        set(FailStatus, "server answers HTTP %1");
        set(FailTimeout, "timeout – no answer from the server");
        set(FailCertificate, "server certificate not accepted");
        set(FailNoHost, "server name not found");
        set(FailNoConnection, "no connection to the server");
        set(FailTooLarge, "answer too long");
        set(FailOther, "request failed");
        set(FailOtherDetail, "request failed (%1)");
        set(CheckLoad1Zero, "The \"load\" of relay 1 cannot be zero!");
        set(CheckLoad2Zero, "The \"load\" of relay 2 cannot be zero!");
        set(CheckLoadOrder, "The \"load\" of relay 1 must be smaller than that of relay 2!");
        set(CheckNoRelay, "Please turn on at least one relay!");
        set(CheckDeviceUnusable, "Relay %1: device in [Outputs] not usable, see the log!");
        set(CheckNoSwitch, "Relay %1: device has no switch %2, see [Outputs]!");
        set(CheckNoLine, "Please choose the COM port output for relay %1!");
        set(CheckLinesDoubled, "COM port output pins used twice!");
        set(RefusedEnding, "The program is ending.");
        set(RefusedNotInUse, "The relay is not in use.");
        set(RefusedRunning, "By hand only while automatic operation is stopped.");
        set(RefusedSimulating, "Not by hand during a simulation.");
        set(RefusedFollows, "Relay 3 follows relay 1 or 2 while one of them is on.");
        set(RefusedRunOn, "Relay 3 follows relay 1 or 2 until its run-on is over.");
        set(RefusedNotAChoice, "None of the possible values.");
        set(RefusedNotALoad, "Not a load of 0 to 99999 W.");
        return t;
    }();
    return table;
}

// Count means no wording and gives an empty text. Each non-null argument fills the lowest-numbered
// placeholder still left, so with only arg2 set it lands in %1. ClientId with arg1 "abc" gives
// "Client id: abc" in English.
QString TWording::In(const TTextTable& t) const {
    if (text == TText::Count) return {};
    QString s = t[text];
    if (!arg1.isNull()) s = s.arg(arg1);
    if (!arg2.isNull()) s = s.arg(arg2);
    return s;
}

// Builds a new table in which each text is f applied to the text in the same slot of this one;
// this table is left as it is.
TTextTable TTextTable::Mapped(const std::function<QString(const QString&)>& f) const {
    TTextTable t;
    for (std::size_t i = 0; i < F.size(); ++i)
        t.F[i] = f(F[i]);
    return t;
}

// Each fault fills the relay number into %1, and NoSwitch also fills number into %2. Relay 2 with
// number 1 gives "Relay 2: device has no switch 1". number is used only for NoSwitch, and None
// gives an empty text.
QString TTextTable::Device(int relay, TDeviceFault fault, int number) const {
    switch (fault) {
    case TDeviceFault::NotSetUp:
        return (*this)[TText::DeviceNotSetUp].arg(relay);
    case TDeviceFault::LoginRefused:
        return (*this)[TText::DeviceLoginRefused].arg(relay);
    case TDeviceFault::NoSwitch:
        return (*this)[TText::DeviceNoSwitch].arg(relay).arg(number);
    case TDeviceFault::Unreachable:
        return (*this)[TText::DeviceUnreachable].arg(relay);
    case TDeviceFault::SelfSwitching:
        return (*this)[TText::DeviceSelfSwitching].arg(relay);
    case TDeviceFault::None:
        break;
    }
    return {};
}

// Most kinds map to one fixed text. ClientId fills s.text into %1, and DeviceOut goes through
// Device. Message shows s.text as it is when no wording is set, and the worded text otherwise.
QString TTextTable::Status(const TStatus& s) const {
    switch (s.kind) {
    case TStatus::Waiting:
        return (*this)[TText::Waiting];
    case TStatus::Stopped:
        return (*this)[TText::Stopped];
    case TStatus::Simulation:
        return (*this)[TText::Simulation];
    case TStatus::Fetching:
        return (*this)[TText::Fetching];
    case TStatus::Received:
        return (*this)[TText::Received];
    case TStatus::FetchFailed:
        return (*this)[TText::FetchFailed];
    case TStatus::MqttError:
        return (*this)[TText::MqttError];
    case TStatus::ClientId:
        return (*this)[TText::ClientId].arg(s.text);
    case TStatus::Stale:
        return (*this)[TText::Stale];
    case TStatus::DeviceOut:
        return Device(s.relay, s.fault, s.number);
    case TStatus::Message:
        return s.wording.text == TText::Count ? s.text : s.wording.In(*this);
    }
    // An empty text for any kind value the switch does not list.
    return {};
}

// Uses the largest fitting unit: 45 gives "45 s", 125 gives "2:05" and 3725 gives "1:02:05".
// Fields after the first are padded to two digits, and hours are not capped. A negative count is
// below 60 and prints like "-5 s".
QString Remaining(qint64 s) {
    auto two = [](qint64 n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); };
    if (s < 60) return QStringLiteral("%1 s").arg(s);
    if (s < 3600) return QStringLiteral("%1:%2").arg(s / 60).arg(two(s % 60));
    // The two-argument arg fills %2 and %3 in one pass.
    return QStringLiteral("%1:%2:%3").arg(s / 3600).arg(two(s / 60 % 60), two(s % 60));
}

// The remaining time is formatted before the switch, even for None, which still gives an empty
// text.
QString TTextTable::Hold(THold hold, qint64 secondsLeft) const {
    const QString left = Remaining(secondsLeft);
    switch (hold) {
    case THold::OnDelay:
        return (*this)[TText::HoldOnDelay].arg(left);
    case THold::MinOn:
        return (*this)[TText::HoldMinOn].arg(left);
    case THold::MinOff:
        return (*this)[TText::HoldMinOff].arg(left);
    case THold::None:
        break;
    }
    return {};
}

// Times are written as 24-hour HH:mm. Minimum fills the minutes into %1 and the time into %2: 30
// and 18:00 give "Minimum run: 30 min left until 18:00". None gives an empty text.
QString TTextTable::Time(const TTimeRule& rule) const {
    const TTextTable& t = *this;
    switch (rule.kind) {
    case TTimeRule::Minimum:
        return t[TText::TimeMinimum].arg(rule.minutes).arg(rule.at.toString(u"HH:mm"));
    case TTimeRule::Hours:
        return t[TText::TimeHours].arg(rule.at.toString(u"HH:mm"));
    case TTimeRule::Days:
        return t[TText::TimeDays];
    case TTimeRule::Suspended:
        return t[TText::TimeSuspended];
    case TTimeRule::None:
        break;
    }
    return {};
}

// Kinds with a fixed text, and the time-rule text, return at once. NoReading and Surplus fall
// through to the worded comparison below.
QString TTextTable::Why(const TReason& r) const {
    const TTextTable& t = *this;
    switch (r.kind) {
    case TReason::TimeRule:
        return Time(r.time);
    case TReason::None:
        return {};
    case TReason::Stopped:
        return t[TText::WhyStopped];
    case TReason::PortOpened:
        return t[TText::WhyPortOpened];
    case TReason::PortClosed:
        return t[TText::WhyPortClosed];
    case TReason::Inverted:
        return t[TText::WhyInverted];
    case TReason::Closing:
        return t[TText::WhyClosing];
    case TReason::SimulationEnded:
        return t[TText::WhySimulationEnded];
    case TReason::WithRelay:
        return t[TText::WhyWithRelay].arg(r.with);
    case TReason::RunOnOver:
        return t[TText::WhyRunOnOver].arg(r.runOn);
    case TReason::ByHand:
        return t[TText::WhyByHand];
    case TReason::NoReading:
    case TReason::Surplus:
        break;
    }
    // A simulated reason puts the simulation prefix in front of either outcome below.
    const QString prefix = r.simulated ? t[TText::WhySimulated] : QString();
    // A comparison needs a current reading with a gross value. When readingNow is false or gross
    // tests false, even a Surplus reason is worded as no reading.
    if (r.kind == TReason::NoReading || !r.readingNow || !r.gross)
        return prefix + t[TText::WhyNoReading];
    const TSurplusReason& s = r.surplus;
    // A threshold that holds no number is not worded.
    auto compare = [&](const TThreshold& th, const QString& whose) -> QString {
        if (!th.valid) return {};
        // %2 becomes ≥ when the gross reaches the threshold's Sum and < otherwise. A gross of 1500
        // against an own threshold of 1200 gives "Gross 1500 W ≥ load + reserve 1200 W"; whose,
        // e.g. " relays 1+2", goes right after "reserve".
        return t[TText::WhyCompare]
            .arg(s.gross)
            .arg(s.gross >= th.Sum() ? QStringLiteral("≥") : QStringLiteral("<"))
            .arg(whose)
            .arg(th.Sum());
    };
    // Combined compares against the threshold of both relays. TakenOver compares against relay 2's
    // and adds the take-over note even when that threshold is invalid. Own, like any unlisted
    // kind, falls to the relay's own threshold. An invalid threshold leaves only the prefix.
    switch (s.kind) {
    case TSurplusReason::Combined:
        return prefix + compare(s.both, t[TText::WhyWhoseBoth]);
    case TSurplusReason::TakenOver:
        return prefix + compare(s.relay2, t[TText::WhyWhoseTwo]) + t[TText::WhyTakesOver];
    case TSurplusReason::Own:
        break;
    }
    return prefix + compare(s.own, QString());
}
