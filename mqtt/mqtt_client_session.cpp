// TMQTTClient: life cycle, timers, keep-alive, sending path and message IDs.
#include <bitset>

#include "mqtt_client.h"

TMQTTClient::TMQTTClient(std::unique_ptr<TMQTTLink> aLink, std::unique_ptr<TMQTTTimers> aTimers)
    : FLink(std::move(aLink)), FTimers(std::move(aTimers)) {
    Parser.OnSend = [this](TMQTTParser*, std::uint16_t anID, std::int32_t Retry,
                           TMemoryStream& aStream) { ParserSend(anID, Retry, aStream); };
    Parser.OnConnAck = [this](TMQTTParser*, std::uint8_t aCode) { ParserConnAck(aCode); };
    Parser.OnPublish = [this](TMQTTParser*, std::uint16_t anID, const std::string& aTopic,
                              const std::string& aMessage) {
        ParserPublish(anID, aTopic, aMessage);
    };
    Parser.OnPubAck = [this](TMQTTParser*, std::uint16_t anID) { ParserPubAck(anID); };
    Parser.OnPubRec = [this](TMQTTParser*, std::uint16_t anID) { ParserPubRec(anID); };
    Parser.OnPubRel = [this](TMQTTParser*, std::uint16_t anID) { ParserPubRel(anID); };
    Parser.OnPubComp = [this](TMQTTParser*, std::uint16_t anID) { ParserPubComp(anID); };
    Parser.OnSubAck = [this](TMQTTParser*, std::uint16_t anID, const TMQTTQosArray& Qoss) {
        ParserSubAck(anID, Qoss);
    };
    Parser.OnUnsubAck = [this](TMQTTParser*, std::uint16_t anID) { ParserUnsubAck(anID); };
    Parser.OnStreamError = [this](TMQTTParser*) { ParserStreamError(); };
    Parser.SetKeepAlive(10);
    FLink->SetEvents(this);
    FTimers->SetTarget(this);
}

TMQTTClient::~TMQTTClient() {
    Releasables.Clear();
    Subscriptions.clear();
    InFlight.Clear();
    FTimers->Cancel(tmConnect);
    FTimers->Cancel(tmKeepAlive);
    FTimers->Cancel(tmRetry);
    FTimers->Cancel(tmSilence);
    FTimers->SetTarget(nullptr);
    // Closed at once and without DISCONNECT; no event may reach a client being destroyed.
    FLink->SetEvents(nullptr);
    try {
        FLink->Close();
    } catch (...) {
    }
}

void TMQTTClient::Mon(const std::string& aStr) {
    if (OnMon) OnMon(this, aStr);
}

void TMQTTClient::Activate(bool Enable) {
    if (Enable == FEnable) return;
    FEnable = Enable;
    try {
        if (FLink->Connected()) {
            Parser.SendDisconnect();
            FGraceful = true;
        }
        FLink->CloseDelayed();
    } catch (...) {
    }
    if (Enable) {
        FTimers->Arm(tmConnect, 100);
    } else {
        FTimers->Cancel(tmConnect);
        FTimers->Cancel(tmKeepAlive);
        FTimers->Cancel(tmRetry);
        FTimers->Cancel(tmSilence);
    }
    if (OnEnableChange) OnEnableChange(this);
}

void TMQTTClient::TimerProc(int aTimer) {
    FTimers->Cancel(aTimer);
    switch (aTimer) {
    case tmConnect:
        ConnectTick();
        break;
    case tmKeepAlive:
        Ping();
        break;
    case tmRetry:
        RetryTick();
        break;
    case tmSilence:
        SilenceTick();
        break;
    default:
        break;
    }
}

void TMQTTClient::ConnectTick() {
    if (OnMon) Mon("Connecting to " + FHost + " on Port " + std::to_string(FPort));
    bool started = false;
    try {
        started = FLink->Connect(FHost, FPort);
    } catch (...) {
        started = false;
    }
    // An attempt that fails at once counts as a failed attempt: try again 6 s later.
    if (!started) {
        if (OnMon) Mon("Connecting to " + FHost + " failed.");
        if (FEnable) FTimers->Arm(tmConnect, 6000);
    }
}

void TMQTTClient::LinkSessionConnected(int ErrCode) {
    if (ErrCode != 0) return;
    FGraceful = false;
    FStreamBroken = false;
    HeardFromBroker(); // the silence counts from the connection until the first byte
    Parser.Reset();
    std::string id = Parser.ClientID;
    if (id.empty()) id = "CID" + FLink->LocalPort();
    if (OnClientID) OnClientID(this, id);
    Parser.ClientID = id;
    if (Parser.Clean) {
        InFlight.Clear();
        Releasables.Clear();
    }
    if (FBroker)
        Parser.SendBrokerConnect(Parser.ClientID, Parser.UserName, Parser.Password,
                                 Parser.KeepAlive(), Parser.Clean);
    else
        Parser.SendConnect(Parser.ClientID, Parser.UserName, Parser.Password, Parser.KeepAlive(),
                           Parser.Clean);
}

void TMQTTClient::LinkDataAvailable(int ErrCode) {
    if (ErrCode != 0) return;
    // The parser is not re-entrant; a handler that lets events run only marks more data.
    if (FParsing) {
        FMoreData = true;
        return;
    }
    FParsing = true;
    do {
        FMoreData = false;
        FLink->ReceiveAll(FRxBuf);
        if (!FRxBuf.empty()) HeardFromBroker();
        if (!FStreamBroken && !FRxBuf.empty()) Parser.Parse(FRxBuf.data(), FRxBuf.size());
    } while (FMoreData);
    FParsing = false;
}

void TMQTTClient::LinkSessionClosed(int) {
    FTimers->Cancel(tmKeepAlive);
    FTimers->Cancel(tmRetry);
    FTimers->Cancel(tmSilence);
    if (OnOffline && FOnline) OnOffline(this, FGraceful);
    FOnline = false;
    if (FEnable) FTimers->Arm(tmConnect, 6000);
}

void TMQTTClient::ParserStreamError() {
    Mon("Broken stream, closing the connection.");
    FStreamBroken = true;
    FLink->CloseDelayed();
}

void TMQTTClient::ParserConnAck(std::uint8_t aCode) {
    if (OnMon) Mon("Connection " + ConnAckText(aCode));
    if (aCode != 0) {
        Activate(false);
        return;
    }
    FOnline = true;
    FGraceful = false;
    FRetryResting = false;
    FTimers->Arm(tmRetry, 100);
    if (OnOnline) OnOnline(this);
    if (FAutoSubscribe) {
        // By index: a handler may have appended meanwhile.
        for (std::size_t i = 0; i < Subscriptions.size(); ++i) {
            const std::uint16_t id = NextMessageID();
            if (id == 0) {
                Mon("No free message ID, " + Subscriptions[i].Text + " not subscribed.");
                continue;
            }
            const TTopicEntry e = Subscriptions[i];
            Parser.SendSubscribe(id, e.Text, static_cast<TMQTTQOSType>(e.Tag & 3));
        }
    }
}

void TMQTTClient::Ping() {
    Parser.SendPing();
}

void TMQTTClient::HeardFromBroker() {
    FSilencePinged = false;
    if (Parser.KeepAlive() != 0)
        FTimers->Arm(tmSilence, static_cast<std::uint32_t>(Parser.KeepAlive()) * 1000u);
}

// A broker whose host lost power or network sends no close: without this the socket stays
// "connected" until the kernel gives up, a quarter of an hour later.
void TMQTTClient::SilenceTick() {
    const std::uint32_t keepAlive = Parser.KeepAlive();
    if (keepAlive == 0 || !FLink->Connected()) return;
    if (FParsing) {
        // A handler of ours runs the event loop; what arrives meanwhile is read when it returns.
        FTimers->Arm(tmSilence, keepAlive * 500u);
        return;
    }
    if (!FSilencePinged) {
        // Also when other packets went out meanwhile: those ask for no answer.
        FSilencePinged = true;
        FTimers->Arm(tmSilence, keepAlive * 500u);
        Ping();
        return;
    }
    // An answer may wait unread when the event loop was held up past the limit.
    LinkDataAvailable(0);
    if (!FSilencePinged) return;
    if (OnMon)
        Mon("Nothing received for " + std::to_string(keepAlive * 1500u) +
            " ms, closing the connection.");
    FLink->DropDelayed();
}

void TMQTTClient::SetWill(const std::string& aTopic, const std::string& aMessage, TMQTTQOSType aQos,
                          bool aRetain) {
    Parser.SetWill(aTopic, aMessage, aQos, aRetain);
}

void TMQTTClient::ParserSend(std::uint16_t anID, std::int32_t Retry, TMemoryStream& aStream) {
    if (!FLink->Connected() || aStream.Size() == 0) return;
    FTimers->Cancel(tmKeepAlive);
    if (Parser.KeepAlive() != 0)
        FTimers->Arm(tmKeepAlive, static_cast<std::uint32_t>(Parser.KeepAlive()) * 750u);
    const std::uint8_t first = aStream.Data()[0];
    const unsigned qos = (first >> 1) & 3u;
    const unsigned type = first >> 4;
    if ((qos == 1 || qos == 2) &&
        (type == mtPUBLISH || type == mtSUBSCRIBE || type == mtUNSUBSCRIBE) && anID != 0) {
        InFlight.AddPacket(anID, aStream.Data(), aStream.Size(), static_cast<std::uint32_t>(Retry),
                           Parser.RetryTime());
        if (OnMon) Mon("Message " + std::to_string(anID) + " created.");
        WakeRetry();
    }
    FLink->Send(aStream.Data(), aStream.Size());
}

std::uint16_t TMQTTClient::NextMessageID() {
    auto next = [](std::uint16_t id) -> std::uint16_t {
        return static_cast<std::uint16_t>(id == 65535 ? 1 : id + 1);
    };
    std::uint16_t id = next(FMessageID);
    if (InFlight.GetPacket(id) == nullptr) {
        FMessageID = id;
        return id;
    }
    // The next ID is taken: one pass over InFlight instead of one per candidate, and a bounded
    // search, so a store holding every ID ends with 0 instead of looping.
    std::bitset<65536> used;
    for (std::int32_t i = 0; i < InFlight.Count(); ++i)
        used.set(InFlight.GetItem(i)->ID);
    for (int n = 0; n < 65535; ++n, id = next(id))
        if (!used.test(id)) {
            FMessageID = id;
            return id;
        }
    return 0;
}
