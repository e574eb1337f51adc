#include "tasmota_device.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

#include <algorithm>

#include "mqtt_client.h"

namespace {

constexpr qsizetype kMaxTopicBytes = 200;
// An odd answer goes into the detail text only this far.
constexpr qsizetype kShownAnswer = 40;
// Tasmota sends its answers to one command or change back to back: the same state in the other
// form (JSON or plain) within this long is the echo of the first.
constexpr qint64 kEchoMs = 1000;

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

// Problems any topic text shares; empty when there is none.
QString CommonProblem(const QString& text) {
    if (text.isEmpty()) return QStringLiteral("is empty");
    if (text.contains(u'+') || text.contains(u'#'))
        return QStringLiteral("holds a wildcard (+ or #)");
    if (text.contains(QChar(0))) return QStringLiteral("holds a NUL character");
    if (text.toUtf8().size() > kMaxTopicBytes)
        return QStringLiteral("is longer than %1 bytes").arg(kMaxTopicBytes);
    return {};
}

bool Same(const QString& a, QLatin1String b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

std::string CommandName(int index) {
    return index <= 0 ? std::string("POWER") : "POWER" + std::to_string(index + 1);
}

} // namespace

QString TTasmotaDevice::TopicProblem(const QString& topic) {
    if (QString problem = CommonProblem(topic); !problem.isEmpty()) return problem;
    // A slash makes more levels, which the full topic takes; an empty one no plug has.
    if (topic.startsWith(u'/') || topic.endsWith(u'/') || topic.contains(QLatin1String("//")))
        return QStringLiteral("has an empty level (/ at an end or //)");
    return {};
}

QString TTasmotaDevice::FullTopicProblem(const QString& fullTopic) {
    if (QString problem = CommonProblem(fullTopic); !problem.isEmpty()) return problem;
    if (!fullTopic.contains(QLatin1String("%prefix%"))) return QStringLiteral("lacks %prefix%");
    if (!fullTopic.contains(QLatin1String("%topic%"))) return QStringLiteral("lacks %topic%");
    QString rest = fullTopic;
    rest.remove(QLatin1String("%prefix%")).remove(QLatin1String("%topic%"));
    // Tasmota's other tokens (%hostname%, %id%) are the plug's own: not known here.
    if (rest.contains(u'%')) return QStringLiteral("holds a token other than %prefix%, %topic%");
    QString levels = fullTopic;
    if (levels.endsWith(u'/')) levels.chop(1);
    if (levels.startsWith(u'/') || levels.contains(QLatin1String("//")))
        return QStringLiteral("has an empty level (/ at the start or //)");
    return {};
}

std::string TTasmotaDevice::Full(const TTasmotaAddress& address, const char* prefix) {
    QString full = address.fullTopic;
    full.replace(QLatin1String("%prefix%"), QLatin1String(prefix))
        .replace(QLatin1String("%topic%"), address.topic);
    if (!full.endsWith(u'/')) full += u'/';
    return full.toStdString();
}

TTasmotaDevice::TTasmotaDevice(TTasmotaOutputs& outputs, const TTasmotaAddress& address)
    : FOutputs(outputs), FAddress(address), FCommand(CommandName(address.index)),
      FCommandTopic(Full(address, "cmnd") + FCommand) {
    FLimit.setSingleShot(true);
    connect(&FLimit, &QTimer::timeout, this, &TTasmotaDevice::Expired);
}

QString TTasmotaDevice::Describe() const {
    QString text = QStringLiteral("Tasmota ") + FAddress.topic;
    if (FAddress.index > 0) text += QStringLiteral(" switch %1").arg(FAddress.index);
    return text;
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
    FOdd.reset();
    FLimit.start(FOutputs.FAnswerLimit);
    if (FOutputs.FClient->Online()) Flush();
}

void TTasmotaDevice::Flush() {
    if (FQueued == TRequest::None) return;
    QString payload;
    if (FQueued == TRequest::Power) {
        // The plug takes its own state texts as well as ON and OFF.
        const QString& text = FQueuedOn ? FAddress.onText : FAddress.offText;
        payload = !text.isEmpty() ? text : FQueuedOn ? QStringLiteral("ON") : QStringLiteral("OFF");
    }
    FQueued = TRequest::None;
    FPending = true;
    // Answers that did not come within the limit are lost, not late.
    if (FSinceSent.isValid() && FSinceSent.elapsed() > FOutputs.FAnswerLimit) FOut = 0;
    FSinceSent.start();
    ++FOut;
    FTarget = payload.isEmpty() ? std::nullopt : std::optional<bool>(FQueuedOn);
    FOutputs.FClient->Publish(FCommandTopic, payload.toStdString(), qtAT_MOST_ONCE, false);
}

void TTasmotaDevice::Expired() {
    if (FQueued != TRequest::None && !FOutputs.FRefusal.isEmpty())
        Fail(TFailure::Login, FOutputs.FRefusal);
    else if (FQueued != TRequest::None)
        Fail(TFailure::NoAnswer, FOutputs.NoConnection(FLimit.interval()));
    else if (FPending && FOdd)
        // It answered, only not readably: that is no silence.
        Fail(FOdd->first, FOdd->second);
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
    // The detail may live in what is reset here (an odd answer kept for the limit's end).
    const QString said = detail;
    FQueued = TRequest::None;
    FPending = false;
    FOut = 0;
    FAnswered = true;
    FOdd.reset();
    FLimit.stop();
    emit Failed(why, said);
}

void TTasmotaDevice::OddAnswer(TFailure why, const QString& detail) {
    if (FPending && !FOdd) FOdd.emplace(why, detail);
}

void TTasmotaDevice::Answered(bool on, bool json) {
    const int form = json ? 1 : 2;
    if (FSinceReport.isValid() && FSinceReport.elapsed() < kEchoMs && (FReportForms & form) == 0 &&
        FReportState == static_cast<int>(on)) {
        FReportForms |= form;
        return;
    }
    FReportForms = form;
    FReportState = static_cast<int>(on);
    FSinceReport.start();
    if (FOut > 1 && FTarget && *FTarget != on) {
        --FOut;
        return;
    }
    FOut = std::max(0, FOut - 1);
    FPending = false;
    FAnswered = true;
    FOdd.reset();
    if (FQueued == TRequest::None) FLimit.stop();
    emit Reported(on);
}

void TTasmotaDevice::Message(const std::string& leaf, const std::string& payload, bool retained) {
    const QString text = QString::fromUtf8(payload).trimmed();
    if (leaf == "LWT") {
        // The retained will is how a plug that is off is known at the start.
        if (Same(text, QLatin1String("Offline")))
            Fail(TFailure::Offline, QStringLiteral("the device's last will says Offline"));
        else if (Same(text, QLatin1String("Online")))
            emit Available();
        return;
    }
    if (retained) {
        // A retained state may be old (left by another client or an earlier setting): ask.
        if (!FPending && FQueued == TRequest::None) Query();
        return;
    }
    const std::string where = Full(FAddress, "stat") + leaf;
    if (leaf != "RESULT" && !text.startsWith(u'{')) {
        PowerAnswer(text, where, false);
        return;
    }
    // RESULT answers every command; with SetOption4 the answer comes as JSON on the command's
    // own topic. Only the state of this one relay matters here.
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(payload), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        OddAnswer(TFailure::BadAnswer,
                  QStringLiteral("it answered \"%1\" on %2, which is no JSON object")
                      .arg(Shown(text), QString::fromStdString(where)));
        return;
    }
    const QJsonObject json = doc.object();
    const QString command = QString::fromStdString(FCommand);
    for (const QString& key : {command, QStringLiteral("POWER1")}) {
        if (key == u"POWER1" && FAddress.index != 0) break;
        const auto it = json.constFind(key);
        if (it == json.constEnd()) continue;
        PowerAnswer(it->isString() ? it->toString().trimmed() : Shown(text), where, true);
        return;
    }
    // A plug with fewer relays calls the command unknown; it may also be another client's.
    const QString said = json.value(QLatin1String("Command")).toString();
    if (Same(said, QLatin1String("Unknown")) && FAddress.index > 0)
        OddAnswer(TFailure::NoSwitch,
                  QStringLiteral("it knows no %1 (%2 on %3)")
                      .arg(command, Shown(text), QString::fromStdString(where)));
    else if (Same(said, QLatin1String("Error")))
        OddAnswer(TFailure::BadAnswer, QStringLiteral("it answered \"%1\" on %2")
                                           .arg(Shown(text), QString::fromStdString(where)));
}

void TTasmotaDevice::PowerAnswer(const QString& value, const std::string& where, bool json) {
    // The plug's own state texts first: they may be anything, even ON for off.
    if (!FAddress.offText.isEmpty() && value.compare(FAddress.offText, Qt::CaseInsensitive) == 0)
        return Answered(false, json);
    if (!FAddress.onText.isEmpty() && value.compare(FAddress.onText, Qt::CaseInsensitive) == 0)
        return Answered(true, json);
    if (Same(value, QLatin1String("ON")) || value == u"1") return Answered(true, json);
    if (Same(value, QLatin1String("OFF")) || value == u"0") return Answered(false, json);
    // Nothing after it is the echo of an earlier state.
    FReportForms = json ? 1 : 2;
    FReportState = -1;
    FSinceReport.start();
    if (FPending)
        // Something unasked that is no state is not worth a failure; an answer is.
        Fail(TFailure::BadAnswer,
             QStringLiteral("it answered \"%1\" on %2, neither %3 nor %4")
                 .arg(Shown(value), QString::fromStdString(where),
                      FAddress.onText.isEmpty() ? QStringLiteral("ON") : FAddress.onText,
                      FAddress.offText.isEmpty() ? QStringLiteral("OFF") : FAddress.offText));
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
                     TMQTTQOSType, bool retained) { Message(topic, payload, retained); };
    c.OnMon = [this](TMQTTClient*, const std::string& text) {
        if (text.rfind("Connection ", 0) == 0)
            FLastConnAck = QString::fromStdString(text.substr(11));
    };
    c.OnEnableChange = [this](TMQTTClient*) { EnableChanged(); };
    // A failure drops the connection; the client reconnects by itself.
    c.OnFailure = [](TMQTTClient*, std::int32_t, bool&) {};
    FRefusedRetry.setSingleShot(true);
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

void TTasmotaOutputs::SetRefusedRetry(int first, int most) {
    FRetryFirst = first;
    FRetryMost = std::max(first, most);
    FRetryNext = first;
}

void TTasmotaOutputs::Configure(const QString& host, int port, const TMqttLogin& login,
                                const QString& loginSource) {
    FLoginSource = loginSource;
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

TRelayDevice* TTasmotaOutputs::Device(const TTasmotaAddress& address) {
    if (!TTasmotaDevice::TopicProblem(address.topic).isEmpty() ||
        !TTasmotaDevice::FullTopicProblem(address.fullTopic).isEmpty() || address.index < 0)
        return nullptr;
    for (const auto& d : FDevices) {
        const TTasmotaAddress& a = d->Address();
        if (a.topic == address.topic && a.fullTopic == address.fullTopic &&
            a.index == address.index)
            return d.get();
    }
    // The constructor is private to the outputs, so make_unique cannot reach it.
    FDevices.push_back(std::unique_ptr<TTasmotaDevice>(new TTasmotaDevice(*this, address)));
    TTasmotaDevice* device = FDevices.back().get();
    const std::string stat = TTasmotaDevice::Full(address, "stat");
    // With SetOption26 a lone relay answers as POWER1.
    std::vector<std::pair<std::string, std::string>> leaves = {
        {stat + device->FCommand, device->FCommand},
        {stat + "RESULT", "RESULT"},
        {TTasmotaDevice::Full(address, "tele") + "LWT", "LWT"}};
    if (address.index == 0) leaves.emplace_back(stat + "POWER1", "POWER1");
    std::vector<std::string> fresh;
    for (const auto& [topic, leaf] : leaves) {
        // Relays of one plug share its RESULT and LWT, subscribed once.
        if (FRoutes.find(topic) == FRoutes.end()) fresh.push_back(topic);
        FRoutes.emplace(topic, std::make_pair(device, leaf));
    }
    if (FClient->Online()) Subscribe(fresh);
    return device;
}

void TTasmotaOutputs::Subscribe(const std::vector<std::string>& topics) {
    TTopicList list;
    for (const std::string& t : topics)
        list.push_back({t, qtAT_MOST_ONCE});
    if (!list.empty()) FClient->Subscribe(list);
}

// A clean session starts without subscriptions: every connection subscribes anew, then sends
// what waited for it.
void TTasmotaOutputs::ClientOnline() {
    FRefusal.clear();
    FRetryNext = FRetryFirst;
    std::vector<std::string> topics;
    for (auto it = FRoutes.begin(); it != FRoutes.end(); it = FRoutes.upper_bound(it->first))
        topics.push_back(it->first);
    Subscribe(topics);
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
    if (!FLoginSource.isEmpty()) FRefusal += QStringLiteral("; login from ") + FLoginSource;
    // A broker that keeps refusing is asked less and less often.
    FRefusedRetry.start(FRetryNext);
    FRetryNext = std::min(FRetryNext * 2, FRetryMost);
    for (std::size_t i = 0; i < FDevices.size(); ++i)
        FDevices[i]->Refused(FRefusal);
}

void TTasmotaOutputs::Message(const std::string& topic, const std::string& payload, bool retained) {
    // Copied first: a receiver may make a device meanwhile.
    std::vector<std::pair<TTasmotaDevice*, std::string>> targets;
    const auto [from, to] = FRoutes.equal_range(topic);
    for (auto it = from; it != to; ++it)
        targets.push_back(it->second);
    for (const auto& [device, leaf] : targets)
        device->Message(leaf, payload, retained);
}

QString TTasmotaOutputs::Broker() const {
    return QStringLiteral("%1:%2")
        .arg(QString::fromStdString(FClient->Host()))
        .arg(FClient->Port());
}

QString TTasmotaOutputs::NoConnection(int ms) const {
    return QStringLiteral("no connection to the broker %1 within %2 ms").arg(Broker()).arg(ms);
}
