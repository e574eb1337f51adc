#include "mqtt_parser.h"

std::string ConnAckText(std::uint8_t aCode) {
    switch (aCode) {
    case 0:
        return "ACCEPTED";
    case 1:
        return "PROTOCOL UNACCEPTABLE";
    case 2:
        return "IDENTIFIER REJECTED";
    case 3:
        return "SERVER UNAVILABLE";
    case 4:
        return "BAD LOGIN";
    case 5:
        return "NOT AUTHORISED";
    default:
        return "RESERVED " + std::to_string(aCode);
    }
}

void WriteByte(TMemoryStream& aStream, std::uint8_t aByte) {
    aStream.WriteByte(aByte);
}

void WriteHdr(TMemoryStream& aStream, TMQTTMessageType aMsgType, bool aDup, TMQTTQOSType aQos,
              bool aRetain) {
    aStream.WriteByte(static_cast<std::uint8_t>(aMsgType * 16 + aDup * 8 + aQos * 2 + aRetain));
}

void WriteLength(TMemoryStream& aStream, std::uint32_t aLen) {
    do {
        std::uint8_t digit = aLen % 128;
        aLen /= 128;
        if (aLen > 0) digit |= 0x80;
        aStream.WriteByte(digit);
    } while (aLen > 0);
}

void WriteStr(TMemoryStream& aStream, const std::string& aStr) {
    aStream.WriteByte(static_cast<std::uint8_t>(aStr.size() >> 8));
    aStream.WriteByte(static_cast<std::uint8_t>(aStr.size() & 0xFF));
    aStream.Write(aStr.data(), aStr.size());
}

std::uint8_t ReadByte(TMemoryStream& aStream) {
    std::uint8_t b = 0;
    aStream.Read(&b, 1);
    return b;
}

void ReadHdr(TMemoryStream& aStream, TMQTTMessageType& aMsgType, bool& aDup, TMQTTQOSType& aQos,
             bool& aRetain) {
    const std::uint8_t b = ReadByte(aStream);
    aMsgType = static_cast<TMQTTMessageType>(b >> 4);
    aDup = (b & 0x08) != 0;
    aQos = static_cast<TMQTTQOSType>((b >> 1) & 3);
    aRetain = (b & 0x01) != 0;
}

std::string ReadStr(TMemoryStream& aStream) {
    const std::size_t hi = ReadByte(aStream);
    const std::size_t len = hi * 256 + ReadByte(aStream);
    if (aStream.Position() + len > aStream.Size()) return std::string();
    std::string s(len, '\0');
    aStream.Read(s.data(), len);
    return s;
}

TMQTTParser::TMQTTParser() {
    SetKeepAlive(10);
    FKeepAliveCount = 0;
}

TMQTTParser::~TMQTTParser() = default;

void TMQTTParser::SetKeepAlive(std::uint16_t Value) {
    FKeepAlive = Value;
    FKeepAliveCount = static_cast<std::uint32_t>(Value) * 10;
}

void TMQTTParser::SetWill(const std::string& aTopic, const std::string& aMessage, TMQTTQOSType aQos,
                          bool aRetain) {
    WillTopic = aTopic;
    WillMessage = aMessage;
    WillQos = aQos;
    WillRetain = aRetain;
    FWillFlag = !aTopic.empty() && !aMessage.empty();
}

void TMQTTParser::Parse(TMemoryStream& aStream) {
    const std::size_t pos = aStream.Position();
    aStream.SetPosition(pos + ParseBytes(aStream.Data() + pos, aStream.Size() - pos));
}

void TMQTTParser::Parse(const std::string& aStr) {
    ParseBytes(reinterpret_cast<const std::uint8_t*>(aStr.data()), aStr.size());
}

void TMQTTParser::Parse(const void* aData, std::size_t aLen) {
    ParseBytes(static_cast<const std::uint8_t*>(aData), aLen);
}

std::size_t TMQTTParser::ParseBytes(const std::uint8_t*, std::size_t aLen) {
    return aLen;
}

void TMQTTParser::DecodeBody(const std::uint8_t*, std::size_t) {}

void TMQTTParser::DropRx() {
    FRxState = 0;
    FRxStream.Clear();
}

void TMQTTParser::Reset() {
    DropRx();
    FTxStream.Clear();
    RxMsg = mtReserved15;
    RxDup = false;
    RxQos = qtAT_MOST_ONCE;
    RxRetain = false;
}

bool TMQTTParser::CheckKeepAlive() {
    if (FKeepAliveCount == 0) return true;
    --FKeepAliveCount;
    return FKeepAliveCount > 0;
}

void TMQTTParser::Mon(const std::string& aStr) {
    if (OnMon) OnMon(this, "P " + aStr);
}

void TMQTTParser::Transmit(std::uint16_t anID) {
    if (OnSend) OnSend(this, anID, 0, FTxStream);
}

void TMQTTParser::SendConnectOf(std::uint8_t, const std::string&, const std::string&,
                                const std::string&, std::uint16_t, bool) {}
void TMQTTParser::SendConnect(const std::string& aClientID, const std::string& aUsername,
                              const std::string& aPassword, std::uint16_t aKeepAlive, bool aClean) {
    SendConnectOf(0x12, aClientID, aUsername, aPassword, aKeepAlive, aClean);
}
void TMQTTParser::SendBrokerConnect(const std::string& aClientID, const std::string& aUsername,
                                    const std::string& aPassword, std::uint16_t aKeepAlive,
                                    bool aClean) {
    SendConnectOf(0x02, aClientID, aUsername, aPassword, aKeepAlive, aClean);
}
void TMQTTParser::SendIDPacket(std::uint8_t, std::uint16_t) {}
void TMQTTParser::SendEmptyPacket(std::uint8_t) {}
void TMQTTParser::SendConnAck(std::uint8_t) {}
void TMQTTParser::SendPublish(std::uint16_t, const std::string&, const std::string&, TMQTTQOSType,
                              bool, bool) {}
void TMQTTParser::SendPubAck(std::uint16_t) {}
void TMQTTParser::SendPubRec(std::uint16_t) {}
void TMQTTParser::SendPubRel(std::uint16_t, bool) {}
void TMQTTParser::SendPubComp(std::uint16_t) {}
void TMQTTParser::SendSubscribe(std::uint16_t, const std::string&, TMQTTQOSType) {}
void TMQTTParser::SendSubscribe(std::uint16_t, const TTopicList&) {}
void TMQTTParser::SendUnsubscribe(std::uint16_t, const std::string&) {}
void TMQTTParser::SendUnsubscribe(std::uint16_t, const TTopicList&) {}
void TMQTTParser::SendSubAck(std::uint16_t, const TMQTTQosArray&) {}
void TMQTTParser::SendUnsubAck(std::uint16_t) {}
void TMQTTParser::SendPing() {}
void TMQTTParser::SendPingResp() {}
void TMQTTParser::SendDisconnect() {}
