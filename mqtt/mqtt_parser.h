// MQTT 3.1 codec: builds every control packet into one transmit buffer and cuts a received
// byte stream into packets, raising one event per packet. No I/O and no Qt.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "memory_stream.h"
#include "mqtt_types.h"

class TMQTTParser;

using TMQTTQosArray = std::vector<TMQTTQOSType>;

// Event types of the parser; the sender is always the parser. Strings, lists and arrays handed
// to a handler belong to the parser and live only during the call: copy what you keep.
using TMQTTStreamEvent = std::function<void(TMQTTParser* Sender, std::uint16_t anID,
                                            std::int32_t Retry, TMemoryStream& aStream)>;
using TMQTTParserNotifyEvent = std::function<void(TMQTTParser* Sender)>;
using TMQTTParserMonEvent = std::function<void(TMQTTParser* Sender, const std::string& aStr)>;
using TMQTTIDEvent = std::function<void(TMQTTParser* Sender, std::uint16_t anID)>;
using TMQTTAckEvent = std::function<void(TMQTTParser* Sender, std::uint8_t aCode)>;
using TMQTTSubscribeEvent =
    std::function<void(TMQTTParser* Sender, std::uint16_t anID, const TTopicList& Topics)>;
using TMQTTUnsubscribeEvent =
    std::function<void(TMQTTParser* Sender, std::uint16_t anID, const TTopicList& Topics)>;
using TMQTTSubAckEvent =
    std::function<void(TMQTTParser* Sender, std::uint16_t anID, const TMQTTQosArray& Qoss)>;
using TMQTTPublishEvent =
    std::function<void(TMQTTParser* Sender, std::uint16_t anID, const std::string& aTopic,
                       const std::string& aMessage)>;
using TMQTTConnectEvent =
    std::function<void(TMQTTParser* Sender, const std::string& Protocol, std::uint8_t Version,
                       const std::string& ClientID, const std::string& UserName,
                       const std::string& Password, std::uint16_t KeepAlive, bool Clean)>;
using TMQTTWillEvent =
    std::function<void(TMQTTParser* Sender, const std::string& aTopic, const std::string& aMessage,
                       TMQTTQOSType aQos, bool aRetain)>;
using TMQTTHeaderEvent = std::function<void(TMQTTParser* Sender, TMQTTMessageType MsgType, bool Dup,
                                            TMQTTQOSType Qos, bool Retain)>;

// Monitor names of the QoS values, indexed by TMQTTQOSType.
inline constexpr std::array<const char*, 4> QosNames = {"AT_MOST_ONCE", "AT_LEAST_ONCE",
                                                        "EXACTLY_ONCE", "RESERVED"};

// Text of a CONNACK return code.
std::string ConnAckText(std::uint8_t aCode);

// Wire helpers: write at the stream's position, read from it.
void WriteByte(TMemoryStream& aStream, std::uint8_t aByte);
void WriteHdr(TMemoryStream& aStream, TMQTTMessageType aMsgType, bool aDup, TMQTTQOSType aQos,
              bool aRetain);
void WriteLength(TMemoryStream& aStream, std::uint32_t aLen);
void WriteStr(TMemoryStream& aStream, const std::string& aStr);
// Returns 0 and reads nothing at the end of the stream.
std::uint8_t ReadByte(TMemoryStream& aStream);
void ReadHdr(TMemoryStream& aStream, TMQTTMessageType& aMsgType, bool& aDup, TMQTTQOSType& aQos,
             bool& aRetain);
// A length that runs past the end gives an empty string; only the two length bytes are used.
std::string ReadStr(TMemoryStream& aStream);

class TMQTTParser {
  public:
    TMQTTParser();
    virtual ~TMQTTParser();
    TMQTTParser(const TMQTTParser&) = delete;
    TMQTTParser& operator=(const TMQTTParser&) = delete;

    // Receiving. Events are raised from inside Parse, synchronously, as packets complete.
    // Bodies that lie whole in the chunk are decoded in place: the bytes handed to Parse stay
    // unchanged until it returns. A handler that throws leaves the parser in state 0 with an
    // empty receive buffer; the rest of the chunk is not consumed and the error propagates.
    void Parse(TMemoryStream& aStream); // from the stream's position to its end
    void Parse(const std::string& aStr);
    void Parse(const void* aData, std::size_t aLen);
    void Reset();
    bool CheckKeepAlive();
    void Mon(const std::string& aStr);

    // Sending. Each operation builds one packet in the transmit buffer and hands it to OnSend.
    void SendConnect(const std::string& aClientID, const std::string& aUsername,
                     const std::string& aPassword, std::uint16_t aKeepAlive, bool aClean);
    void SendBrokerConnect(const std::string& aClientID, const std::string& aUsername,
                           const std::string& aPassword, std::uint16_t aKeepAlive, bool aClean);
    void SendConnAck(std::uint8_t aCode);
    void SendPublish(std::uint16_t anID, const std::string& aTopic, const std::string& aMessage,
                     TMQTTQOSType aQOS, bool aDup, bool aRetain);
    void SendPubAck(std::uint16_t anID);
    void SendPubRec(std::uint16_t anID);
    void SendPubRel(std::uint16_t anID, bool aDup = false);
    void SendPubComp(std::uint16_t anID);
    void SendSubscribe(std::uint16_t anID, const std::string& aTopic, TMQTTQOSType aQOS);
    void SendSubscribe(std::uint16_t anID, const TTopicList& Topics);
    void SendUnsubscribe(std::uint16_t anID, const std::string& aTopic);
    void SendUnsubscribe(std::uint16_t anID, const TTopicList& Topics);
    void SendSubAck(std::uint16_t anID, const TMQTTQosArray& Qoss);
    void SendUnsubAck(std::uint16_t anID);
    void SendPing();
    void SendPingResp();
    void SendDisconnect();

    // Settings.
    void SetWill(const std::string& aTopic, const std::string& aMessage, TMQTTQOSType aQos,
                 bool aRetain);
    std::uint16_t KeepAlive() const { return FKeepAlive; }
    void SetKeepAlive(std::uint16_t Value);
    std::uint16_t RetryTime() const { return FRetryTime; }
    void SetRetryTime(std::uint16_t Value) { FRetryTime = Value; }
    std::uint16_t MaxRetries() const { return FMaxRetries; }
    void SetMaxRetries(std::uint16_t Value) { FMaxRetries = Value; }

    // Read-only views of internal state, for owners and tests.
    bool WillFlag() const { return FWillFlag; }
    std::int32_t RxState() const { return FRxState; }
    std::uint32_t KeepAliveCount() const { return FKeepAliveCount; }
    std::size_t RxBufferCapacity() const { return FRxStream.Capacity(); }

    // Events; an unset event is skipped.
    TMQTTStreamEvent OnSend;
    TMQTTAckEvent OnConnAck;
    TMQTTSubAckEvent OnSubAck;
    TMQTTIDEvent OnPubAck;
    TMQTTIDEvent OnPubRel;
    TMQTTIDEvent OnPubRec;
    TMQTTIDEvent OnPubComp;
    TMQTTIDEvent OnUnsubAck;
    TMQTTParserNotifyEvent OnPingResp;
    TMQTTConnectEvent OnBrokerConnect;
    TMQTTConnectEvent OnConnect;
    TMQTTPublishEvent OnPublish;
    TMQTTParserNotifyEvent OnPing;
    TMQTTParserNotifyEvent OnDisconnect;
    TMQTTSubscribeEvent OnSubscribe;
    TMQTTUnsubscribeEvent OnUnsubscribe;
    TMQTTWillEvent OnSetWill;
    TMQTTHeaderEvent OnHeader;
    TMQTTParserMonEvent OnMon;
    // A remaining-length field longer than four bytes: the stream cannot be cut into packets
    // any more. Parse stops consuming the chunk after that byte and returns to state 0 with an
    // empty receive buffer; the owner is expected to drop the connection and Reset before the
    // next one.
    TMQTTParserNotifyEvent OnStreamError;

    // Fixed header of the packet being received (valid during its events and until the next).
    TMQTTMessageType RxMsg = mtReserved15;
    TMQTTQOSType RxQos = qtAT_MOST_ONCE;
    bool RxDup = false;
    bool RxRetain = false;

    // Connection settings.
    std::string UserName;
    std::string Password;
    std::string WillTopic;
    std::string WillMessage;
    bool WillRetain = false;
    TMQTTQOSType WillQos = qtAT_LEAST_ONCE;
    std::string ClientID;
    bool Clean = false;

  private:
    void SendConnectOf(TMQTTMessageType aType, const std::string& aClientID,
                       const std::string& aUsername, const std::string& aPassword,
                       std::uint16_t aKeepAlive, bool aClean);
    void SendIDPacket(TMQTTMessageType aType, std::uint16_t anID, bool aDup = false);
    void SendEmptyPacket(TMQTTMessageType aType);
    void Transmit(std::uint16_t anID);
    void ParseBytes(const std::uint8_t* aData, std::size_t aLen, std::size_t& aUsed);
    void DropRx();

    // One decoder per packet type; each reads every field before its first event, so a
    // handler may even Reset the parser.
    void DecodeBody(const std::uint8_t* aBody, std::size_t aSize);
    void DecodeConnect(const std::uint8_t* aBody, std::size_t aSize);
    void DecodeConnAck(const std::uint8_t* aBody, std::size_t aSize);
    void DecodePublish(const std::uint8_t* aBody, std::size_t aSize);
    void DecodeIDPacket(const std::uint8_t* aBody, std::size_t aSize);
    void DecodeSubscribe(const std::uint8_t* aBody, std::size_t aSize);
    void DecodeSubAck(const std::uint8_t* aBody, std::size_t aSize);
    void DecodeUnsubscribe(const std::uint8_t* aBody, std::size_t aSize);

    TMemoryStream FTxStream;
    TMemoryStream FRxStream;
    std::uint32_t FKeepAliveCount = 0;
    std::uint16_t FKeepAlive = 10;
    bool FWillFlag = false;
    std::int32_t FRxState = 0;
    std::int32_t FRxMult = 0;
    std::int32_t FRxVal = 0;
    std::uint16_t FMaxRetries = 8;
    std::uint16_t FRetryTime = 60;

    // Receive buffer capacity kept between packets; a larger one is given back.
    static constexpr std::size_t kKeepRxCapacity = 64 * 1024;

    // The decoded fields, reused so that a steady stream of packets does not allocate.
    struct TConnectFields {
        std::string Protocol, ClientID, WillTopic, WillMessage, UserName, Password;
    };
    struct TPublishFields {
        std::string Topic, Message;
    };
    TConnectFields FConnect;
    TPublishFields FPublish;
    TTopicList FTopics;  // SUBSCRIBE, UNSUBSCRIBE
    TMQTTQosArray FQoss; // SUBACK
};
