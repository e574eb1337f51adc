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

} // namespace

TTasmotaSim::TTasmotaSim(int port, std::string topic) : FPort(port), FTopic(std::move(topic)) {}

TTasmotaSim::~TTasmotaSim() = default;

void TTasmotaSim::Start() {
    FClient = NewQtMQTTClient();
    TMQTTClient& c = *FClient;
    c.SetHost("127.0.0.1");
    c.SetPort(FPort);
    c.SetClean(true);
    c.SetKeepAlive(30);
    c.SetClientID(("sim-" + FTopic).substr(0, 23));
    c.SetWill("tele/" + FTopic + "/LWT", "Offline", qtAT_LEAST_ONCE, true);
    c.OnOnline = [this](TMQTTClient* client) {
        client->Subscribe(TTopicList{{"cmnd/" + FTopic + "/POWER", qtAT_MOST_ONCE}});
        client->Publish("tele/" + FTopic + "/LWT", "Online", qtAT_LEAST_ONCE, true);
    };
    c.OnMsg = [this](TMQTTClient*, const std::string& topic, const std::string& payload,
                     TMQTTQOSType, bool) {
        if (topic == "cmnd/" + FTopic + "/POWER") Command(payload);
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
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

void TTasmotaSim::Command(const std::string& payload) {
    FCommands.push_back(payload);
    if (FSilent) return;
    const std::string p = Upper(payload);
    if (FLocked) {
        Tell();
        return;
    }
    if (p == "ON" || p == "1")
        FPower = true;
    else if (p == "OFF" || p == "0")
        FPower = false;
    else if (p == "TOGGLE" || p == "2")
        FPower = !FPower;
    else if (!p.empty()) {
        PublishStat("RESULT", "{\"Command\":\"Error\"}");
        return;
    }
    Tell();
}

void TTasmotaSim::Tell() {
    const char* state = FPower ? "ON" : "OFF";
    if (FResult) PublishStat("RESULT", "{\"" + FKey + "\":\"" + state + "\"}");
    if (FPowerTopic) PublishStat("POWER", state);
}

void TTasmotaSim::Switch(bool on) {
    FPower = on;
    Tell();
}

void TTasmotaSim::Vanish() {
    // The destructor closes the socket without a DISCONNECT.
    FClient.reset();
}

void TTasmotaSim::PublishOffline() {
    if (FClient) FClient->Publish("tele/" + FTopic + "/LWT", "Offline", qtAT_LEAST_ONCE, true);
}

void TTasmotaSim::PublishOnline() {
    if (FClient) FClient->Publish("tele/" + FTopic + "/LWT", "Online", qtAT_LEAST_ONCE, true);
}

void TTasmotaSim::PublishStat(const std::string& leaf, const std::string& payload, bool retained) {
    if (FClient) FClient->Publish("stat/" + FTopic + "/" + leaf, payload, qtAT_MOST_ONCE, retained);
}

void TTasmotaSim::SetAnswers(bool result, bool power, std::string key) {
    FResult = result;
    FPowerTopic = power;
    FKey = std::move(key);
}
