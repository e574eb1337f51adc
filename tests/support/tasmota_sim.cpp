/*
 * Simulates a Tasmota plug on an MQTT client. Start sets a retained Offline will, and on each
 * connection the plug subscribes to its command wildcard and says Online. Command messages reach
 * Command, which parses the relay from the upper-cased leaf, changes FPower unless the plug is
 * silent or locked, and lets Tell publish answers shaped by the setup options and SetAnswers.
 * Nothing arrives unless the test's Qt event loop runs, as WaitReady does.
 */
#include "tasmota_sim.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <algorithm>
#include <cctype>

#include "mqtt_qt.h"

namespace {

std::string Upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

// The search resumes after the inserted text, so a replacement that itself contains the token is
// not expanded again.
void Replace(std::string& s, const std::string& token, const std::string& by) {
    for (std::size_t at = s.find(token); at != std::string::npos;
         at = s.find(token, at + by.size()))
        s.replace(at, token.size(), by);
}

} // namespace

TTasmotaSim::TTasmotaSim(int port, std::string topic, TTasmotaSimSetup setup)
    : FPort(port), FTopic(std::move(topic)), FSetup(std::move(setup)),
      FPower(static_cast<std::size_t>(std::max(1, FSetup.relays)), false) {}

TTasmotaSim::~TTasmotaSim() = default;

// With the default pattern, prefix "cmnd" and topic "plug" give "cmnd/plug/"; a pattern without a
// trailing slash gets one.
std::string TTasmotaSim::Full(const std::string& prefix) const {
    std::string full = FSetup.fullTopic;
    Replace(full, "%prefix%", prefix);
    Replace(full, "%topic%", FTopic);
    if (full.empty() || full.back() != '/') full += '/';
    return full;
}

void TTasmotaSim::Start() {
    FClient = NewQtMQTTClient();
    TMQTTClient& c = *FClient;
    c.SetHost("127.0.0.1");
    c.SetPort(FPort);
    c.SetClean(true);
    c.SetKeepAlive(30);
    std::string id = "sim-" + FTopic;
    std::replace(id.begin(), id.end(), '/', '-');
    // The ID has slashes turned into dashes and is cut to 23 characters, the length every MQTT
    // broker must accept.
    c.SetClientID(id.substr(0, 23));
    c.SetWill(Full("tele") + "LWT", "Offline", qtAT_LEAST_ONCE, true);
    // This runs on every connection, including reconnects, so the retained Online replaces the
    // will's Offline each time.
    c.OnOnline = [this](TMQTTClient* client) {
        client->Subscribe(TTopicList{{Full("cmnd") + "+", qtAT_MOST_ONCE}});
        client->Publish(Full("tele") + "LWT", "Online", qtAT_LEAST_ONCE, true);
    };
    c.OnMsg = [this](TMQTTClient*, const std::string& topic, const std::string& payload,
                     TMQTTQOSType, bool) {
        const std::string cmnd = Full("cmnd");
        // rfind at position 0 is a prefix test; upper-casing the leaf lets "power2" match like
        // "POWER2".
        if (topic.rfind(cmnd, 0) == 0) Command(Upper(topic.substr(cmnd.size())), payload);
    };
    c.Activate(true);
}

bool TTasmotaSim::Ready() const {
    return FClient && FClient->Online() && !FClient->Subscriptions.empty() &&
           (FClient->Subscriptions[0].Tag & 0xFF00u) == 0xFF00u;
}

bool TTasmotaSim::WaitReady(int ms) {
    QElapsedTimer t;
    t.start();
    while (!Ready()) {
        if (t.elapsed() > ms) return false;
        // This waits up to 20 ms for events instead of spinning, so the timeout is checked at
        // least that often.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

std::string TTasmotaSim::Key(int relay) const {
    // The override applies only to relay 0. With one relay and no SetOption26 the key is "POWER";
    // with two relays, relay 1 is "POWER2".
    if (relay == 0 && !FKey.empty()) return FKey;
    if (FPower.size() == 1 && !FSetup.setOption26) return "POWER";
    return "POWER" + std::to_string(relay + 1);
}

void TTasmotaSim::Command(const std::string& name, const std::string& payload) {
    if (name.rfind("POWER", 0) != 0) return;
    // Logged before the silence check, so a silent plug still records what it was sent.
    FCommands.push_back(payload);
    if (FSilent) return;
    // POWER and POWER1 are the first relay.
    const std::string number = name.substr(5);
    // "POWER2" gives relay 1; a non-numeric suffix or "POWER0" gives -1 and is answered Unknown.
    const int relay = number.empty() ? 0 : std::atoi(number.c_str()) - 1;
    if (relay < 0 || relay >= static_cast<int>(FPower.size())) {
        PublishStat("RESULT", "{\"Command\":\"Unknown\"}");
        return;
    }
    const auto index = static_cast<std::size_t>(relay);
    // The state texts count as well as the fixed words.
    const std::string p = Upper(payload);
    // A locked plug reports its kept state without looking at the payload.
    if (FLocked) {
        Tell(relay);
        return;
    }
    // An empty payload is a query: it changes nothing and falls through to Tell.
    if (p == "ON" || p == "1" || p == Upper(FSetup.onText))
        FPower[index] = true;
    else if (p == "OFF" || p == "0" || p == Upper(FSetup.offText))
        FPower[index] = false;
    else if (p == "TOGGLE" || p == "2")
        FPower[index] = !FPower[index];
    else if (!p.empty()) {
        PublishStat("RESULT", "{\"Command\":\"Error\"}");
        return;
    }
    Tell(relay);
}

void TTasmotaSim::Tell(int relay) {
    const std::string key = Key(relay);
    const std::string& state =
        FPower[static_cast<std::size_t>(relay)] ? FSetup.onText : FSetup.offText;
    // SetOption4 moves the JSON answer from RESULT to stat/<t>/POWER<n>; SetOption90 drops the
    // plain-text one.
    if (FResult)
        PublishStat(FSetup.setOption4 ? key : "RESULT", "{\"" + key + "\":\"" + state + "\"}");
    if (FPowerTopic && !FSetup.setOption90) PublishStat(key, state);
}

void TTasmotaSim::Switch(bool on, int relay) {
    // at() throws for a relay number outside the plug.
    FPower.at(static_cast<std::size_t>(relay)) = on;
    Tell(relay);
}

void TTasmotaSim::Vanish() {
    // The destructor closes the socket without a DISCONNECT.
    FClient.reset();
}

void TTasmotaSim::PublishOffline() {
    if (FClient) FClient->Publish(Full("tele") + "LWT", "Offline", qtAT_LEAST_ONCE, true);
}

void TTasmotaSim::PublishOnline() {
    if (FClient) FClient->Publish(Full("tele") + "LWT", "Online", qtAT_LEAST_ONCE, true);
}

void TTasmotaSim::PublishStat(const std::string& leaf, const std::string& payload, bool retained) {
    if (FClient) FClient->Publish(Full("stat") + leaf, payload, qtAT_MOST_ONCE, retained);
}

void TTasmotaSim::SetAnswers(bool result, bool power, std::string key) {
    FResult = result;
    FPowerTopic = power;
    FKey = std::move(key);
}
