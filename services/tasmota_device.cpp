#include "tasmota_device.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

#include "mqtt_client.h"

namespace {

// Tasmota's answers and last will: the topic's last level after stat/ or tele/.
constexpr const char* kLeaves[][2] = {{"stat/", "/POWER"}, {"stat/", "/RESULT"}, {"tele/", "/LWT"}};
constexpr qsizetype kMaxTopicBytes = 200;
// An odd answer goes into the detail text only this far.
constexpr qsizetype kShownAnswer = 40;

std::string LeafTopic(const QString& topic, int leaf) {
    return kLeaves[leaf][0] + topic.toStdString() + kLeaves[leaf][1];
}

// MQTT 3.1 allows client IDs of up to 23 characters: the process in hex, the rest random, so
// two outputs in one process do not throw each other off the broker.
std::string ClientId() {
    std::string id = "ventaro-out-" +
                     QString::number(QCoreApplication::applicationPid(), 16).toStdString() + "-";
    while (id.size() < 23)
        id += "0123456789abcdef"[QRandomGenerator::global()->bounded(16)];
    return id;
}

QString Shown(const QString& answer) {
    return answer.size() > kShownAnswer ? answer.left(kShownAnswer) + QStringLiteral("...")
                                        : answer;
}

} // namespace

QString TTasmotaDevice::TopicProblem(const QString& topic) {
    if (topic.isEmpty()) return QStringLiteral("is empty");
    if (topic.contains(u'+') || topic.contains(u'#'))
        return QStringLiteral("holds a wildcard (+ or #)");
    if (topic.contains(u'/')) return QStringLiteral("holds a slash (/)");
    if (topic.contains(QChar(0))) return QStringLiteral("holds a NUL character");
    if (topic.toUtf8().size() > kMaxTopicBytes)
        return QStringLiteral("is longer than %1 bytes").arg(kMaxTopicBytes);
    return {};
}

TTasmotaDevice::TTasmotaDevice(TTasmotaOutputs& outputs, const QString& topic)
    : FOutputs(outputs), FTopic(topic), FCommandTopic("cmnd/" + topic.toStdString() + "/POWER") {
    FLimit.setSingleShot(true);
    connect(&FLimit, &QTimer::timeout, this, &TTasmotaDevice::Expired);
}

QString TTasmotaDevice::Describe() const {
    return QStringLiteral("Tasmota ") + FTopic;
}

void TTasmotaDevice::Send(bool on) {
    Request(TRequest::Power, on);
}

// An empty POWER command asks Tasmota for its state without switching.
void TTasmotaDevice::Query() {
    Request(TRequest::Query, false);
}

void TTasmotaDevice::Request(TRequest what, bool on) {
    // A switch still waiting is not replaced by a query: its answer tells the state anyway.
    if (what == TRequest::Power || FQueued == TRequest::None) {
        FQueued = what;
        FQueuedOn = on;
    }
    FAnswered = false;
    FLimit.start(FOutputs.FAnswerLimit);
    if (FOutputs.FClient->Online()) Flush();
}

void TTasmotaDevice::Flush() {
    if (FQueued == TRequest::None) return;
    const char* payload = FQueued == TRequest::Query ? "" : FQueuedOn ? "ON" : "OFF";
    FQueued = TRequest::None;
    FPending = true;
    FOutputs.FClient->Publish(FCommandTopic, payload, qtAT_MOST_ONCE, false);
}

void TTasmotaDevice::Expired() {
    if (FQueued != TRequest::None && !FOutputs.FRefusal.isEmpty())
        Fail(TFailure::Login, FOutputs.FRefusal);
    else if (FQueued != TRequest::None)
        Fail(TFailure::NoAnswer, FOutputs.NoConnection(FLimit.interval()));
    else if (FPending)
        Fail(TFailure::NoAnswer, QStringLiteral("no answer within %1 ms").arg(FLimit.interval()));
}

void TTasmotaDevice::ConnectionLost() {
    // What has not gone out yet waits for the next connection within its limit.
    if (FPending)
        Fail(TFailure::NoAnswer,
             QStringLiteral("the connection to the broker %1 was lost before the answer came")
                 .arg(FOutputs.Broker()));
}

void TTasmotaDevice::Refused(const QString& detail) {
    if (FPending || FQueued != TRequest::None) Fail(TFailure::Login, detail);
}

void TTasmotaDevice::Fail(TFailure why, const QString& detail) {
    FQueued = TRequest::None;
    FPending = false;
    FAnswered = true;
    FLimit.stop();
    emit Failed(why, detail);
}

void TTasmotaDevice::Answered(bool on) {
    FPending = false;
    FAnswered = true;
    if (FQueued == TRequest::None) FLimit.stop();
    emit Reported(on);
}

// Retained answers replayed at the subscription count like fresh ones: they are what the
// device said last.
void TTasmotaDevice::Message(const std::string& leaf, const std::string& payload) {
    const QString text = QString::fromUtf8(payload).trimmed();
    if (leaf == "LWT") {
        if (text.compare(QLatin1String("Offline"), Qt::CaseInsensitive) == 0)
            Fail(TFailure::Offline, QStringLiteral("the device's last will says Offline"));
        else if (text.compare(QLatin1String("Online"), Qt::CaseInsensitive) == 0)
            emit Available();
        return;
    }
    if (leaf == "POWER") {
        PowerAnswer(text);
        return;
    }
    // RESULT answers every command; only the state of the one relay matters here.
    const QJsonObject json = QJsonDocument::fromJson(QByteArray::fromStdString(payload)).object();
    for (const QLatin1String key : {QLatin1String("POWER"), QLatin1String("POWER1")}) {
        const auto it = json.constFind(key);
        if (it == json.constEnd()) continue;
        PowerAnswer(it->isString() ? it->toString().trimmed() : QString::fromUtf8(payload));
        return;
    }
}

void TTasmotaDevice::PowerAnswer(const QString& value) {
    if (value.compare(QLatin1String("ON"), Qt::CaseInsensitive) == 0 || value == u"1")
        Answered(true);
    else if (value.compare(QLatin1String("OFF"), Qt::CaseInsensitive) == 0 || value == u"0")
        Answered(false);
    else if (FPending)
        // Something unasked that is no state is not worth a failure; an answer is.
        Fail(TFailure::BadAnswer,
             QStringLiteral("it answered \"%1\", neither ON nor OFF").arg(Shown(value)));
}

bool TTasmotaDevice::WaitForAnswer(int ms) {
    if (FAnswered || ms <= 0) return FAnswered;
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(this, &TRelayDevice::Reported, &loop, &QEventLoop::quit);
    connect(this, &TRelayDevice::Failed, &loop, &QEventLoop::quit);
    limit.start(ms);
    loop.exec();
    return FAnswered;
}

TTasmotaOutputs::TTasmotaOutputs(std::unique_ptr<TMQTTClient> client, QObject* parent)
    : QObject(parent), FClient(std::move(client)) {
    TMQTTClient& c = *FClient;
    SetUpOwnClient(c);
    c.SetClientID(ClientId());
    c.OnOnline = [this](TMQTTClient*) { ClientOnline(); };
    c.OnOffline = [this](TMQTTClient*, bool) { ClientOffline(); };
    c.OnMsg = [this](TMQTTClient*, const std::string& topic, const std::string& payload,
                     TMQTTQOSType, bool) { Message(topic, payload); };
    c.OnMon = [this](TMQTTClient*, const std::string& text) {
        if (text.rfind("Connection ", 0) == 0)
            FLastConnAck = QString::fromStdString(text.substr(11));
    };
    c.OnEnableChange = [this](TMQTTClient*) { EnableChanged(); };
    // A failure drops the connection; the client reconnects by itself.
    c.OnFailure = [](TMQTTClient*, std::int32_t, bool&) {};
    FRefusedRetry.setSingleShot(true);
    FRefusedRetry.setInterval(30000);
    connect(&FRefusedRetry, &QTimer::timeout, this, [this] {
        if (FStarted) FClient->Activate(true);
    });
}

TTasmotaOutputs::~TTasmotaOutputs() {
    // Nothing may reach the devices or their receivers from here on.
    FClient->OnOnline = nullptr;
    FClient->OnOffline = nullptr;
    FClient->OnMsg = nullptr;
    FClient->OnMon = nullptr;
    FClient->OnEnableChange = nullptr;
    FClient->OnFailure = nullptr;
    FClient->Activate(false);
}

void TTasmotaOutputs::Configure(const QString& host, int port, const TMqttLogin& login) {
    FClient->SetHost(host.toStdString());
    FClient->SetPort(port);
    FClient->SetUsername(login.UserName);
    FClient->SetPassword(login.Password);
}

void TTasmotaOutputs::Start() {
    FStarted = true;
    FClient->Activate(true);
}

void TTasmotaOutputs::Stop() {
    FStarted = false;
    FRefusedRetry.stop();
    // By index: a receiver may make a device meanwhile.
    for (std::size_t i = 0; i < FDevices.size(); ++i) {
        TTasmotaDevice& d = *FDevices[i];
        if (d.FPending || d.FQueued != TTasmotaDevice::TRequest::None)
            d.Fail(
                TRelayDevice::TFailure::NoAnswer,
                QStringLiteral("the connection to the broker was closed before the answer came"));
    }
    FClient->Activate(false);
}

bool TTasmotaOutputs::Online() const {
    return FClient->Online();
}

TRelayDevice* TTasmotaOutputs::Device(const QString& topic) {
    if (!TTasmotaDevice::TopicProblem(topic).isEmpty()) return nullptr;
    for (const auto& d : FDevices)
        if (d->Topic() == topic) return d.get();
    // The constructor is private to the outputs, so make_unique cannot reach it.
    FDevices.push_back(std::unique_ptr<TTasmotaDevice>(new TTasmotaDevice(*this, topic)));
    TTasmotaDevice* device = FDevices.back().get();
    for (int leaf = 0; leaf < 3; ++leaf) {
        const std::string t = LeafTopic(topic, leaf);
        FRoutes[t] = {device, t.substr(t.rfind('/') + 1)};
    }
    if (FClient->Online()) Subscribe(*device);
    return device;
}

void TTasmotaOutputs::Subscribe(const TTasmotaDevice& device) {
    TTopicList list;
    for (int leaf = 0; leaf < 3; ++leaf)
        list.push_back({LeafTopic(device.Topic(), leaf), qtAT_MOST_ONCE});
    FClient->Subscribe(list);
}

// A clean session starts without subscriptions: every connection subscribes anew, then sends
// what waited for it.
void TTasmotaOutputs::ClientOnline() {
    FRefusal.clear();
    for (std::size_t i = 0; i < FDevices.size(); ++i)
        Subscribe(*FDevices[i]);
    for (std::size_t i = 0; i < FDevices.size(); ++i)
        FDevices[i]->Flush();
}

void TTasmotaOutputs::ClientOffline() {
    for (std::size_t i = 0; i < FDevices.size(); ++i)
        FDevices[i]->ConnectionLost();
}

// The client switches itself off only when the broker refused the connection.
void TTasmotaOutputs::EnableChanged() {
    if (!FStarted || FClient->Enabled()) return;
    FRefusal = QStringLiteral("the broker %1 refused the connection: %2")
                   .arg(Broker(),
                        FLastConnAck.isEmpty() ? QStringLiteral("no reason given") : FLastConnAck);
    FRefusedRetry.start();
    for (std::size_t i = 0; i < FDevices.size(); ++i)
        FDevices[i]->Refused(FRefusal);
}

void TTasmotaOutputs::Message(const std::string& topic, const std::string& payload) {
    const auto it = FRoutes.find(topic);
    if (it != FRoutes.end()) it->second.first->Message(it->second.second, payload);
}

QString TTasmotaOutputs::Broker() const {
    return QStringLiteral("%1:%2")
        .arg(QString::fromStdString(FClient->Host()))
        .arg(FClient->Port());
}

QString TTasmotaOutputs::NoConnection(int ms) const {
    return QStringLiteral("no connection to the broker %1 within %2 ms").arg(Broker()).arg(ms);
}
