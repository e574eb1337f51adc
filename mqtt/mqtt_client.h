// MQTT 3.1 client session over an abstract link and one-shot timers. No I/O and no Qt here:
// the program plugs in the Qt adapters (qt/mqtt_qt.h), tests a scripted link and a manual clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mqtt_parser.h"
#include "mqtt_stores.h"
#include "mqtt_types.h"

// What a link reports. Every call arrives from the event loop, never from inside a call the
// client made on the link.
class TMQTTLinkEvents {
  public:
    // Once per attempt: 0 when the connection is up; a failed attempt gives a non-zero code
    // and is followed by LinkSessionClosed.
    virtual void LinkSessionConnected(int ErrCode) = 0;
    virtual void LinkDataAvailable(int ErrCode) = 0;
    // Once when a connection, or a failed attempt, ends, whichever side closed it.
    virtual void LinkSessionClosed(int ErrCode) = 0;

  protected:
    ~TMQTTLinkEvents() = default;
};

// An asynchronous TCP connection.
class TMQTTLink {
  public:
    virtual ~TMQTTLink() = default;
    void SetEvents(TMQTTLinkEvents* anEvents) { FEvents = anEvents; }

    // Starts a connect and returns. false: the attempt failed at once (bad port, empty host,
    // immediate socket error) and no event follows for it. A connection still open is dropped
    // without an event.
    virtual bool Connect(const std::string& aHost, int aPort) = 0;
    // True from the moment the connection is up until it is closed.
    virtual bool Connected() const = 0;
    // Queues bytes for sending, in call order.
    virtual void Send(const std::uint8_t* aData, std::size_t aLen) = 0;
    // Replaces aBuf with every byte received and not yet read.
    virtual void ReceiveAll(std::string& aBuf) = 0;
    // Closes after the running handler has returned, queued bytes first; the close (or the end
    // of a pending attempt) is reported by LinkSessionClosed. Nothing happens on an idle link.
    virtual void CloseDelayed() = 0;
    // Like CloseDelayed, but what is still queued is dropped: a peer that answers nothing
    // would only hold the close up.
    virtual void DropDelayed() { CloseDelayed(); }
    // Closes at once, without any event.
    virtual void Close() = 0;
    // Bytes handed to Send that have not yet reached the network.
    virtual std::size_t Unsent() const { return 0; }
    // Local TCP port of the connection, in decimal.
    virtual std::string LocalPort() const = 0;

  protected:
    TMQTTLinkEvents* FEvents = nullptr;
};

class TMQTTTimerTarget {
  public:
    virtual void TimerProc(int aTimer) = 0;

  protected:
    ~TMQTTTimerTarget() = default;
};

// One-shot timers identified by number; a tick goes to the target's TimerProc.
class TMQTTTimers {
  public:
    virtual ~TMQTTTimers() = default;
    void SetTarget(TMQTTTimerTarget* aTarget) { FTarget = aTarget; }
    // Arming an armed timer starts it again with the new period.
    virtual void Arm(int aTimer, std::uint32_t aMs) = 0;
    virtual void Cancel(int aTimer) = 0;

  protected:
    TMQTTTimerTarget* FTarget = nullptr;
};

class TMQTTClient;

using TMQTTNotifyEvent = std::function<void(TMQTTClient* Sender)>;
using TMQTTDisconnectEvent = std::function<void(TMQTTClient* Sender, bool Graceful)>;
using TMQTTMsgEvent =
    std::function<void(TMQTTClient* Sender, const std::string& aTopic, const std::string& aMessage,
                       TMQTTQOSType aQos, bool aRetained)>;
using TMQTTFailureEvent =
    std::function<void(TMQTTClient* Sender, std::int32_t aReason, bool& CloseClient)>;
using TMQTTClientIDEvent = std::function<void(TMQTTClient* Sender, std::string& aClientID)>;
using TMQTTMonEvent = std::function<void(TMQTTClient* Sender, const std::string& aStr)>;

// The one reason OnFailure gives: a packet used up its retries.
inline constexpr std::int32_t frRetriesExhausted = 1;

class TMQTTClient : private TMQTTLinkEvents, private TMQTTTimerTarget {
  public:
    enum : int { tmConnect = 1, tmKeepAlive = 2, tmRetry = 3, tmSilence = 4 };

    TMQTTClient(std::unique_ptr<TMQTTLink> aLink, std::unique_ptr<TMQTTTimers> aTimers);
    virtual ~TMQTTClient();
    TMQTTClient(const TMQTTClient&) = delete;
    TMQTTClient& operator=(const TMQTTClient&) = delete;

    // Life cycle.
    void Activate(bool Enable);
    bool Enabled() const { return FEnable; }
    bool Online() const { return FOnline; }

    // 1 .. 65535, skipping the IDs held in InFlight. 0 when all 65535 are held; the caller then
    // sends nothing.
    std::uint16_t NextMessageID();

    // Flows. Each returns false when nothing was built: an empty topic or list, or no free
    // message ID. true does not mean sent: while the link is down packets are dropped.
    bool Subscribe(const std::string& aTopic, TMQTTQOSType aQos);
    bool Subscribe(const TTopicList& Topics);
    bool Unsubscribe(const std::string& aTopic);
    bool Unsubscribe(const TTopicList& Topics);
    // At QoS 0 a message goes out even when no ID is free; it carries none on the wire.
    bool Publish(const std::string& aTopic, const std::string& aMessage, TMQTTQOSType aQos,
                 bool aRetain);
    void Ping();
    void SetWill(const std::string& aTopic, const std::string& aMessage, TMQTTQOSType aQos,
                 bool aRetain);
    void Mon(const std::string& aStr);

    // Topic filter against topic, both UTF-8; "+" and "#" only as whole levels.
    static bool TopicMatches(std::string_view aFilter, std::string_view aTopic);

    // Settings; those of the codec live in Parser only.
    const std::string& ClientID() const { return Parser.ClientID; }
    void SetClientID(const std::string& Value) { Parser.ClientID = Value; }
    std::uint16_t KeepAlive() const { return Parser.KeepAlive(); }
    void SetKeepAlive(std::uint16_t Value) { Parser.SetKeepAlive(Value); }
    std::int32_t MaxRetries() const { return Parser.MaxRetries(); }
    void SetMaxRetries(std::int32_t Value) {
        Parser.SetMaxRetries(static_cast<std::uint16_t>(Value));
    }
    // In retry ticks of 100 ms.
    std::uint32_t RetryTime() const { return Parser.RetryTime(); }
    void SetRetryTime(std::uint32_t Value) {
        Parser.SetRetryTime(static_cast<std::uint16_t>(Value));
    }
    bool Clean() const { return Parser.Clean; }
    void SetClean(bool Value) { Parser.Clean = Value; }
    const std::string& Username() const { return Parser.UserName; }
    void SetUsername(const std::string& Value) { Parser.UserName = Value; }
    void SetPassword(const std::string& Value) { Parser.Password = Value; }
    bool Broker() const { return FBroker; }
    void SetBroker(bool Value) { FBroker = Value; }
    bool AutoSubscribe() const { return FAutoSubscribe; }
    void SetAutoSubscribe(bool Value) { FAutoSubscribe = Value; }
    bool LocalBounce() const { return FLocalBounce; }
    void SetLocalBounce(bool Value) { FLocalBounce = Value; }
    const std::string& Host() const { return FHost; }
    void SetHost(const std::string& Value) { FHost = Value; }
    std::int32_t Port() const { return FPort; }
    void SetPort(std::int32_t Value) { FPort = Value; }

    TMQTTLink& Link() { return *FLink; }
    TMQTTTimers& Timers() { return *FTimers; }

    TMQTTClientIDEvent OnClientID;
    TMQTTMonEvent OnMon;
    TMQTTNotifyEvent OnOnline;
    TMQTTDisconnectEvent OnOffline;
    TMQTTNotifyEvent OnEnableChange;
    TMQTTFailureEvent OnFailure;
    TMQTTMsgEvent OnMsg;

    TMQTTParser Parser;
    TMQTTPacketStore InFlight;     // packets sent and not yet acknowledged
    TMQTTMessageStore Releasables; // received QoS 2 messages waiting for PUBREL
    TTopicList Subscriptions;      // tag: ID << 16 | position << 8 | QoS

  private:
    // TMQTTLinkEvents
    void LinkSessionConnected(int ErrCode) override;
    void LinkDataAvailable(int ErrCode) override;
    void LinkSessionClosed(int ErrCode) override;
    // TMQTTTimerTarget
    void TimerProc(int aTimer) override;

    void ConnectTick();
    void RetryTick();
    void SilenceTick();
    void HeardFromBroker();
    void WakeRetry();
    void ParserSend(std::uint16_t anID, std::int32_t Retry, TMemoryStream& aStream);
    void ParserConnAck(std::uint8_t aCode);
    void ParserStreamError();
    void ParserPublish(std::uint16_t anID, const std::string& aTopic, const std::string& aMessage);
    void ParserPubAck(std::uint16_t anID);
    void ParserPubRec(std::uint16_t anID);
    void ParserPubRel(std::uint16_t anID);
    void ParserPubComp(std::uint16_t anID);
    void ParserSubAck(std::uint16_t anID, const TMQTTQosArray& Qoss);
    void ParserUnsubAck(std::uint16_t anID);
    void DeleteSubscription(const std::string& aTopic);
    void SetSubscriptionTag(const std::string& aTopic, std::uint32_t aTag);

    // Session rules (the code below relies on them and does not repeat them):
    // - FEnable is the wish, FOnline the fact (CONNACK 0 on the present connection). States:
    //   Off (!FEnable), Waiting (timer 1 armed), Connecting, Connected (CONNECT sent), Online.
    // - Timer 1 connects: 100 ms after Activate(true), 6 s after every close or failed attempt
    //   while enabled. Timer 2 pings: re-armed by every packet sent (KeepAlive x 750 ms).
    //   Timer 3 is the 100 ms retry pass, running only while online; it rests while no stored
    //   packet has a countdown running and wakes when one starts (an idle client then wakes
    //   once a second instead of ten times).
    //   Timer 4 watches the broker, counted from the connection and from every byte received:
    //   after KeepAlive x 1000 ms of silence a PINGREQ goes out whatever was sent meanwhile,
    //   after KeepAlive x 1500 ms the connection is dropped as if lost. Not with KeepAlive 0.
    // - Every packet leaves through ParserSend: dropped unless the link is connected; QoS 1/2
    //   PUBLISH, SUBSCRIBE and UNSUBSCRIBE with an ID are stored in InFlight, which therefore
    //   never holds two packets with one ID (NextMessageID skips them).
    // - InFlight and Releasables survive a close; they are emptied at a connection with Clean
    //   set, by the handshakes, and by the destructor. Subscriptions survive everything.
    // - Closes are always delayed (Link.CloseDelayed), so no handler of ours is re-entered by
    //   a close while it runs.
    std::unique_ptr<TMQTTLink> FLink;
    std::unique_ptr<TMQTTTimers> FTimers;
    std::uint16_t FMessageID = 0;
    std::string FHost;
    std::int32_t FPort = 1883;
    bool FEnable = false;
    bool FOnline = false;
    bool FGraceful = false;
    bool FRetryResting = false;
    bool FSilencePinged = false; // timer 4's PINGREQ went out and nothing came back yet
    bool FLocalBounce = false;
    bool FAutoSubscribe = false;
    bool FBroker = false;
    bool FStreamBroken = false; // the present connection's byte stream can no longer be cut
    bool FParsing = false;
    bool FMoreData = false;
    std::string FRxBuf;
};
