// The two meter readings: the powerfox request of each cycle and the Tasmota messages.
#include "controller.h"

#include "log.h"
#include "tasmota_payload.h"

namespace {
// The log's words for a failed powerfox request.
QString FailureLogText(const THttpFailure& f) {
    using K = THttpFailure::TKind;
    QString text;
    switch (f.Kind) {
    case K::Login:
        text = QStringLiteral("login refused (HTTP %1), check user name and password")
                   .arg(f.HttpStatus);
        break;
    case K::Status:
        text = QStringLiteral("the server answered HTTP %1").arg(f.HttpStatus);
        break;
    case K::Timeout:
        text = QStringLiteral("no answer in time (time-out)");
        break;
    case K::Certificate:
        text = QStringLiteral("the server's certificate was not accepted");
        break;
    case K::NoHost:
        text = QStringLiteral("the host name could not be resolved");
        break;
    case K::NoConnection:
        text = QStringLiteral("no connection to the server");
        break;
    case K::TooLarge:
        text = QStringLiteral("the answer was too long");
        break;
    case K::None:
    case K::Other:
        text = QStringLiteral("the request did not succeed");
        break;
    }
    if (!f.Detail.isEmpty()) text += QStringLiteral(" (") + OutsideText(f.Detail) + u')';
    return text;
}
} // namespace

void TController::PowerfoxFailed(const THttpFailure& failure) {
    // Once per cause while it lasts: a request is made every few seconds.
    const bool sameCause = FPowerfoxFailureTime.isValid() &&
                           failure.Kind == FPowerfoxFailure.Kind &&
                           failure.HttpStatus == FPowerfoxFailure.HttpStatus;
    FPowerfoxFailure = failure;
    FPowerfoxFailureTime = QDateTime::currentDateTime();
    if (!sameCause)
        emit Note(QStringLiteral("powerfox request failed: ") + FailureLogText(failure));
}

void TController::GetDataClick() {
    if (FSettings.Checked(TInput::Tasmota)) return;
    ShowStatusColour(colour::silver);
    ShowStatus(TStatus::Of(TStatus::Fetching));
    const unsigned epoch = FRunEpoch;
    ProcessMessages();
    // A Stop handled meanwhile: no request, and its status stands.
    if (epoch != FRunEpoch) return;

    Daten.clear();
    DataIO = true;
    QByteArray body;
    if (FServices.http->Get(FServices.powerfoxUrl, FSettings.Text(TInput::Name),
                            FSettings.Text(TInput::Password), body)) {
        Daten = CutAfterKey(QString::fromUtf8(body), QStringLiteral("\"Watt\""), u',');
        FPowerfoxFailure = {};
        FPowerfoxFailureTime = {};
    } else {
        DataIO = false;
        PowerfoxFailed(FServices.http->LastFailure());
    }

    if (DataIO) {
        ReadingArrived();
        ShowStatusColour(colour::silver);
        ShowStatus(TStatus::Of(TStatus::Received));
    } else {
        ShowStatusColour(colour::maroon);
        ShowStatus(TStatus::Of(TStatus::FetchFailed));
    }
}

std::unique_ptr<TMQTTClient> TController::CreateTTClient() {
    std::unique_ptr<TMQTTClient> c = FServices.mqttClientFactory();
    c->SetKeepAlive(10);
    c->SetMaxRetries(8);
    c->SetRetryTime(60);
    c->SetClean(true);
    c->SetBroker(false);
    c->SetAutoSubscribe(false);
    c->SetLocalBounce(false);
    c->SetClientID({}); // made from the local port at the first connection
    const TMqttLogin login = FServices.mqttLogin.value_or(TMqttLogin{});
    c->SetUsername(login.UserName);
    c->SetPassword(login.Password);
    c->SetHost("localhost"); // the start of a run sets the broker of the data-source tab
    c->SetPort(1883);
    c->OnOnline = [this](TMQTTClient* Sender) { TTClientOnline(Sender); };
    c->OnMsg = [this](TMQTTClient* Sender, const std::string& aTopic, const std::string& aMessage,
                      TMQTTQOSType qos,
                      bool aRetained) { TTClientMsg(Sender, aTopic, aMessage, qos, aRetained); };
    c->OnOffline = [this](TMQTTClient* Sender, bool graceful) {
        TTClientOffline(Sender, graceful);
    };
    c->OnFailure = [this](TMQTTClient* Sender, std::int32_t aReason, bool& CloseClient) {
        TTClientFailure(Sender, aReason, CloseClient);
    };
    return c;
}

void TController::TTClientOnline(TMQTTClient*) {
    ShowStatus(TStatus::Text(TStatus::ClientId, QString::fromStdString(TTClient->Parser.ClientID)));
    const TTopicList topics{{FSettings.Text(TInput::Topic).toStdString(), aQos}};
    TTClient->Subscribe(topics);
}

void TController::TTClientMsg(TMQTTClient*, const std::string&, const std::string& aMessage,
                              TMQTTQOSType, bool aRetained) {
    FReadingAt = NowMs();
    // Payloads are read as UTF-8; bytes that are not UTF-8 become replacement characters.
    const QString text =
        QString::fromUtf8(aMessage.data(), static_cast<qsizetype>(aMessage.size()));
    const TTasmotaReading r = ReadTasmotaPayload(text, ReadingKey(), TasmotaJson);
    DataIO = r.found;
    Daten = r.text;
    if (DataIO) {
        ReadingArrived();
        // A retained message is a stored copy of unknown age: shown, but it switches nothing
        // until a live one arrives.
        FReadingAfterSwitch = !aRetained;
        FReadingRetained = aRetained;
        if (!aRetained) FRetainedNoted = false;
        FPredatesNoted = false;
    }
    KeyMissingSeen(r.keyMissing, r.caseVariant);
}

QString TController::ReadingKey() const {
    return TasmotaKey.isEmpty() ? QStringLiteral("power_curr") : TasmotaKey;
}

void TController::KeyMissingSeen(bool missing, const QString& caseVariant) {
    const bool was = FKeyMissingAt.isValid();
    FKeyMissingAt = missing ? QDateTime::currentDateTime() : QDateTime();
    FKeyCaseVariant = missing ? caseVariant : QString();
    // One line per run and spelling: a script without the key sends every ten seconds.
    if (missing && !caseVariant.isEmpty() && caseVariant != FKeyCaseVariantLogged) {
        FKeyMissingLogged = true;
        FKeyCaseVariantLogged = caseVariant;
        emit Note(QStringLiteral("Tasmota message on topic %1 without \"%2\" – found \"%3\", see "
                                 "[Tasmota] Key")
                      .arg(OutsideText(FSettings.Text(TInput::Topic)), OutsideText(ReadingKey()),
                           OutsideText(caseVariant)));
    } else if (missing && !FKeyMissingLogged) {
        FKeyMissingLogged = true;
        emit Note(QStringLiteral("Tasmota message on topic %1 without \"%2\": check the key in "
                                 "the Tasmota script")
                      .arg(OutsideText(FSettings.Text(TInput::Topic)), OutsideText(ReadingKey())));
    }
    if (missing || was) emit KeyMissingChanged();
}

void TController::TTClientOffline(TMQTTClient*, bool) {
    // The last reading stays, but the status must not claim a connection.
    if (FRunning && FSettings.Checked(TInput::Tasmota)) ShowStatus(TStatus::Of(TStatus::MqttError));
}

void TController::TTClientFailure(TMQTTClient*, std::int32_t, bool&) {
    // CloseClient stays true: the client drops the connection and reconnects.
    ShowStatus(TStatus::Of(TStatus::MqttError));
}
