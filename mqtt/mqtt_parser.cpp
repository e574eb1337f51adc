/*
 * Encodes and decodes MQTT 3.1 control packets for TMQTTParser, with free helpers that write and
 * read the fixed header, the variable-length remaining-length field and length-prefixed strings on
 * a TMemoryStream. Receiving runs bytes through a three-state machine in ParseBytes: a fixed
 * header byte, then remaining-length digits, then the body. Each complete body goes through a
 * per-type decoder table that raises the matching event. A body split over chunks is collected in
 * FRxStream, while a whole one is decoded where the caller's bytes lie. Each Send method clears
 * FTxStream, writes one packet and passes it to OnSend through Transmit; completed lengths and
 * bodies reload the keep-alive countdown that CheckKeepAlive runs down.
 */
#include "mqtt_parser.h"

// Codes 0 to 5 get a fixed text; any other code gives "RESERVED" followed by its decimal value.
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

// Packs the type into the top four bits, dup into bit 3, QoS into bits 1 and 2 and retain into bit
// 0; type 3 with dup, QoS 1 and retain gives 48 + 8 + 2 + 1 = 0x3B.
void WriteHdr(TMemoryStream& aStream, TMQTTMessageType aMsgType, bool aDup, TMQTTQOSType aQos,
              bool aRetain) {
    aStream.WriteByte(static_cast<std::uint8_t>(aMsgType * 16 + aDup * 8 + aQos * 2 + aRetain));
}

// Writes seven bits per byte, lowest first, and sets the top bit while more follow: 321 gives 65 |
// 0x80 = 0xC1, then 0x02, and zero gives a single 0x00 byte.
void WriteLength(TMemoryStream& aStream, std::uint32_t aLen) {
    do {
        std::uint8_t digit = aLen % 128;
        aLen /= 128;
        if (aLen > 0) digit |= 0x80;
        aStream.WriteByte(digit);
    } while (aLen > 0);
}

// The length prefix is big-endian, high byte first, as ReadStr and TBodyReader::Str expect.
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

// Takes the bits apart in the same layout WriteHdr packs them.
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

// The countdown starts at zero, so CheckKeepAlive keeps returning true until a received length or
// a connect send loads it.
TMQTTParser::TMQTTParser() {
    SetKeepAlive(10);
    FKeepAliveCount = 0;
}

TMQTTParser::~TMQTTParser() = default;

// The countdown is ten ticks per keep-alive unit; a value of 10 loads 100.
void TMQTTParser::SetKeepAlive(std::uint16_t Value) {
    FKeepAlive = Value;
    FKeepAliveCount = static_cast<std::uint32_t>(Value) * 10;
}

// The will is sent with a CONNECT only when both topic and message are non-empty; QoS and retain
// are stored either way.
void TMQTTParser::SetWill(const std::string& aTopic, const std::string& aMessage, TMQTTQOSType aQos,
                          bool aRetain) {
    WillTopic = aTopic;
    WillMessage = aMessage;
    WillQos = aQos;
    WillRetain = aRetain;
    FWillFlag = !aTopic.empty() && !aMessage.empty();
}

namespace {

// Cursor over a complete packet body with the reading rules of ReadByte and ReadStr.
struct TBodyReader {
    const std::uint8_t* Data;
    std::size_t Size;
    std::size_t Pos = 0;

    std::size_t Left() const { return Size - Pos; }
    // Reading past the end yields 0 and leaves Pos at Size, so a short body gives zero fields
    // instead of reading outside it.
    std::uint8_t Byte() { return Pos < Size ? Data[Pos++] : 0; }
    // Big-endian: bytes 0x12 0x34 give 0x1234.
    std::uint16_t ID() {
        const std::uint16_t hi = Byte();
        return static_cast<std::uint16_t>(hi << 8 | Byte());
    }
    // A length that runs past the end clears the output and leaves Pos just after the two length
    // bytes.
    void Str(std::string& aOut) {
        const std::size_t hi = Byte();
        const std::size_t len = hi * 256 + Byte();
        if (len > Left()) {
            aOut.clear();
            return;
        }
        aOut.assign(reinterpret_cast<const char*>(Data + Pos), len);
        Pos += len;
    }
    // Takes every byte left, which may be none, and leaves the reader at the end.
    void Rest(std::string& aOut) {
        aOut.assign(reinterpret_cast<const char*>(Data + Pos), Left());
        Pos = Size;
    }
};

// Remaining-length digits beyond this weight would make the field longer than four bytes.
constexpr std::int32_t LastLengthWeight = 128 * 128 * 128;

// The packets that carry nothing but a message ID, both ways: the QoS bits they are sent
// with and the event that reports one received.
struct TIDPacket {
    TMQTTMessageType Type;
    TMQTTQOSType Qos;
    TMQTTIDEvent TMQTTParser::*Event;
};
// PUBREL is the only one sent with QoS 1 in its header; the member pointer lets one decoder raise
// the right event for each type.
constexpr std::array<TIDPacket, 5> kIDPackets = {{
    {mtPUBACK, qtAT_MOST_ONCE, &TMQTTParser::OnPubAck},
    {mtPUBREC, qtAT_MOST_ONCE, &TMQTTParser::OnPubRec},
    {mtPUBREL, qtAT_LEAST_ONCE, &TMQTTParser::OnPubRel},
    {mtPUBCOMP, qtAT_MOST_ONCE, &TMQTTParser::OnPubComp},
    {mtUNSUBACK, qtAT_MOST_ONCE, &TMQTTParser::OnUnsubAck},
}};

// Only called with one of the types above.
const TIDPacket& IDPacketOf(TMQTTMessageType aType) {
    // A type not in the table falls back to the last entry, UNSUBACK.
    for (const TIDPacket& p : kIDPackets)
        if (p.Type == aType) return p;
    return kIDPackets.back();
}

} // namespace

// Parses from the current position to the end of the stream's data; used counts the bytes taken so
// the guard below can move the position past them.
void TMQTTParser::Parse(TMemoryStream& aStream) {
    const std::size_t start = aStream.Position();
    std::size_t used = 0;
    // The position follows what was consumed also when a handler throws.
    struct TAdvance {
        TMemoryStream& Stream;
        std::size_t Start;
        std::size_t& Used;
        // Runs on normal return and on a rethrown handler exception, so the stream's position
        // always ends just past the consumed bytes.
        ~TAdvance() { Stream.SetPosition(Start + Used); }
    } advance{aStream, start, used};
    ParseBytes(aStream.Data() + start, aStream.Size() - start, used);
}

// The consumed count is dropped: a string or buffer has no position to advance.
void TMQTTParser::Parse(const std::string& aStr) {
    std::size_t used = 0;
    ParseBytes(reinterpret_cast<const std::uint8_t*>(aStr.data()), aStr.size(), used);
}

void TMQTTParser::Parse(const void* aData, std::size_t aLen) {
    std::size_t used = 0;
    ParseBytes(static_cast<const std::uint8_t*>(aData), aLen, used);
}

// FRxState survives between calls, so a packet may arrive one byte at a time; aUsed is advanced as
// bytes are taken and tells the caller how far parsing got.
void TMQTTParser::ParseBytes(const std::uint8_t* aData, std::size_t aLen, std::size_t& aUsed) {
    try {
        while (aUsed < aLen) {
            switch (FRxState) {
            // State 0 takes the fixed header byte and fills the Rx fields before OnHeader, so the
            // handler sees the new packet's header.
            case 0: {
                const std::uint8_t b = aData[aUsed++];
                RxMsg = static_cast<TMQTTMessageType>(b >> 4);
                RxDup = (b & 0x08) != 0;
                RxQos = static_cast<TMQTTQOSType>((b >> 1) & 3);
                RxRetain = (b & 0x01) != 0;
                FRxState = 1;
                // FRxMult is the weight of the next length digit: 1, then 128, 16384, 2097152.
                FRxMult = 1;
                FRxVal = 0;
                if (OnHeader) OnHeader(this, RxMsg, RxDup, RxQos, RxRetain);
                break;
            }
            case 1: {
                const std::uint8_t b = aData[aUsed++];
                // A continuation bit on the fourth length byte would need a fifth; the rest of the
                // chunk is left unconsumed.
                if ((b & 0x80) && FRxMult == LastLengthWeight) {
                    DropRx();
                    if (OnStreamError) OnStreamError(this);
                    return;
                }
                // For bytes 0xC1 0x02: 65 * 1 = 65, then 2 * 128 = 256, giving a body of 321
                // bytes.
                FRxVal += (b & 0x7F) * FRxMult;
                FRxMult *= 128;
                if (b & 0x80) break;
                // Any complete length, including zero, counts as traffic and reloads the
                // keep-alive countdown.
                FKeepAliveCount = static_cast<std::uint32_t>(FKeepAlive) * 10;
                // Emptying here is what lets the body state tell a fresh body from one already
                // partly buffered.
                FRxStream.Clear();
                if (FRxVal != 0) {
                    FRxState = 2;
                    break;
                }
                // A zero-length packet is complete here; only PINGREQ, PINGRESP and DISCONNECT
                // raise an event, any other type with no body raises nothing beyond OnHeader.
                FRxState = 0;
                if (RxMsg == mtPINGREQ) {
                    if (OnPing) OnPing(this);
                } else if (RxMsg == mtPINGRESP) {
                    if (OnPingResp) OnPingResp(this);
                } else if (RxMsg == mtDISCONNECT) {
                    if (OnDisconnect) OnDisconnect(this);
                }
                break;
            }
            default: {
                // Body bytes are taken in bulk; a body that lies whole in this chunk is decoded
                // where it lies, one split over chunks is collected in FRxStream first.
                const std::size_t avail = aLen - aUsed;
                const std::size_t want = static_cast<std::size_t>(FRxVal);
                // The in-place path is taken only when none of this body was buffered by an
                // earlier chunk and all of it is present now.
                if (FRxStream.Size() == 0 && avail >= want) {
                    const std::uint8_t* body = aData + aUsed;
                    aUsed += want;
                    // The state is reset before decoding so a handler that parses more data or
                    // calls Reset finds the machine waiting for a header.
                    FRxVal = 0;
                    FRxState = 0;
                    DecodeBody(body, want);
                } else {
                    // Takes no more than the body still needs; bytes beyond it belong to the next
                    // packet. A 10-byte body arriving as 4 then 8 bytes leaves FRxVal at 6 after
                    // the first chunk and 2 bytes for the next header after the second.
                    const std::size_t n = avail < want ? avail : want;
                    FRxStream.Write(aData + aUsed, n);
                    aUsed += n;
                    FRxVal -= static_cast<std::int32_t>(n);
                    if (FRxVal > 0) break;
                    FRxState = 0;
                    // Rewinds the assembled body before it is decoded from its start.
                    FRxStream.SetPosition(0);
                    DecodeBody(FRxStream.Data(), FRxStream.Size());
                    // Reallocation happens only after the decode, so the body pointer stayed valid
                    // during it.
                    if (FRxStream.Capacity() > kKeepRxCapacity) FRxStream = TMemoryStream();
                }
                // Reached for both paths; a partial body breaks out earlier and does not reload
                // the countdown.
                FKeepAliveCount = static_cast<std::uint32_t>(FKeepAlive) * 10;
                break;
            }
            }
        }
    } catch (...) {
        // A throwing handler leaves the machine waiting for a fixed header; the packet in
        // progress and the rest of the chunk are dropped.
        DropRx();
        throw;
    }
}

void TMQTTParser::DecodeBody(const std::uint8_t* aBody, std::size_t aSize) {
    using TDecoder = void (TMQTTParser::*)(const std::uint8_t*, std::size_t);
    // Indexed by packet type; PINGREQ, PINGRESP and DISCONNECT have no body to decode, and
    // one that carries a body anyway is ignored like the reserved type.
    static constexpr std::array<TDecoder, 16> kDecoders = {
        &TMQTTParser::DecodeConnect,     // mtBROKERCONNECT
        &TMQTTParser::DecodeConnect,     // mtCONNECT
        &TMQTTParser::DecodeConnAck,     // mtCONNACK
        &TMQTTParser::DecodePublish,     // mtPUBLISH
        &TMQTTParser::DecodeIDPacket,    // mtPUBACK
        &TMQTTParser::DecodeIDPacket,    // mtPUBREC
        &TMQTTParser::DecodeIDPacket,    // mtPUBREL
        &TMQTTParser::DecodeIDPacket,    // mtPUBCOMP
        &TMQTTParser::DecodeSubscribe,   // mtSUBSCRIBE
        &TMQTTParser::DecodeSubAck,      // mtSUBACK
        &TMQTTParser::DecodeUnsubscribe, // mtUNSUBSCRIBE
        &TMQTTParser::DecodeIDPacket,    // mtUNSUBACK
        nullptr,                         // mtPINGREQ
        nullptr,                         // mtPINGRESP
        nullptr,                         // mtDISCONNECT
        nullptr,                         // mtReserved15
    };
    // RxMsg comes from the top four bits of the header byte, so it always indexes within the 16
    // entries.
    if (const TDecoder decode = kDecoders[RxMsg]) (this->*decode)(aBody, aSize);
}

// Fields are read in wire order into the reused FConnect strings: protocol name, version, flags,
// keep-alive, client ID, then will topic and message, user name and password as the flags
// announce.
void TMQTTParser::DecodeConnect(const std::uint8_t* aBody, std::size_t aSize) {
    TBodyReader r{aBody, aSize};
    TConnectFields& f = FConnect;
    r.Str(f.Protocol);
    const std::uint8_t version = r.Byte();
    const std::uint8_t flags = r.Byte();
    const std::uint16_t keepAlive = r.ID();
    r.Str(f.ClientID);
    const bool clean = (flags & 0x02) != 0;
    const bool will = (flags & 0x04) != 0;
    // Will QoS is bits 3 and 4: flags 0x2E give clean, will, QoS 0x08 / 8 = 1 and retain.
    const auto willQos = static_cast<TMQTTQOSType>((flags & 0x18) / 8);
    const bool willRetain = (flags & 0x20) != 0;
    if (will) {
        r.Str(f.WillTopic);
        r.Str(f.WillMessage);
    }
    // Cleared first, so a CONNECT without them does not pass on the previous packet's values.
    f.UserName.clear();
    f.Password.clear();
    if (flags & 0x80) r.Str(f.UserName);
    if (flags & 0x40) r.Str(f.Password);
    const TMQTTConnectEvent& event = RxMsg == mtCONNECT ? OnConnect : OnBrokerConnect;
    // OnSetWill is raised before the connect event, and only when the will flag is set.
    if (will && OnSetWill) OnSetWill(this, f.WillTopic, f.WillMessage, willQos, willRetain);
    if (event)
        event(this, f.Protocol, version, f.ClientID, f.UserName, f.Password, keepAlive, clean);
}

// Any body size other than two raises nothing.
void TMQTTParser::DecodeConnAck(const std::uint8_t* aBody, std::size_t aSize) {
    // Byte 0 is reserved; byte 1 is the return code.
    if (aSize == 2 && OnConnAck) OnConnAck(this, aBody[1]);
}

void TMQTTParser::DecodePublish(const std::uint8_t* aBody, std::size_t aSize) {
    // Four bytes is the smallest body that holds a topic length plus at least two more bytes;
    // shorter ones raise nothing.
    if (aSize < 4) return;
    TBodyReader r{aBody, aSize};
    r.Str(FPublish.Topic);
    // Only QoS 1 and 2 carry a message ID; for QoS 0 the event gets 0 and the message starts right
    // after the topic.
    const std::uint16_t id = (RxQos == qtAT_LEAST_ONCE || RxQos == qtEXACTLY_ONCE) ? r.ID() : 0;
    // The message is the rest of the body, so it may contain any bytes and may be empty.
    r.Rest(FPublish.Message);
    if (OnPublish) OnPublish(this, id, FPublish.Topic, FPublish.Message);
}

// Shared by PUBACK, PUBREC, PUBREL, PUBCOMP and UNSUBACK; a body of any size but two raises
// nothing.
void TMQTTParser::DecodeIDPacket(const std::uint8_t* aBody, std::size_t aSize) {
    if (aSize != 2) return;
    TBodyReader r{aBody, aSize};
    const std::uint16_t id = r.ID();
    // Looks up the event member for this type in kIDPackets and reads it from this parser.
    const TMQTTIDEvent& event = this->*IDPacketOf(RxMsg).Event;
    if (event) event(this, id);
}

void TMQTTParser::DecodeSubscribe(const std::uint8_t* aBody, std::size_t aSize) {
    if (aSize < 2) return;
    TBodyReader r{aBody, aSize};
    const std::uint16_t id = r.ID();
    FTopics.clear();
    while (r.Left() >= 3) { // a topic length and a QoS byte at least
        TTopicEntry entry;
        r.Str(entry.Text);
        // Only the low two bits of the requested QoS byte are kept.
        entry.Tag = r.Byte() & 3;
        FTopics.push_back(std::move(entry));
    }
    if (OnSubscribe) OnSubscribe(this, id, FTopics);
}

// After the message ID every remaining byte is one granted QoS, masked to two bits; an ID with no
// codes gives an empty array.
void TMQTTParser::DecodeSubAck(const std::uint8_t* aBody, std::size_t aSize) {
    if (aSize < 2) return;
    TBodyReader r{aBody, aSize};
    const std::uint16_t id = r.ID();
    FQoss.clear();
    while (r.Left() > 0)
        FQoss.push_back(static_cast<TMQTTQOSType>(r.Byte() & 3));
    if (OnSubAck) OnSubAck(this, id, FQoss);
}

// Topics are read back to back with no QoS byte after each, until fewer than two bytes remain.
void TMQTTParser::DecodeUnsubscribe(const std::uint8_t* aBody, std::size_t aSize) {
    if (aSize < 2) return;
    TBodyReader r{aBody, aSize};
    const std::uint16_t id = r.ID();
    FTopics.clear();
    while (r.Left() >= 2) { // a topic length at least
        TTopicEntry entry;
        r.Str(entry.Text);
        FTopics.push_back(std::move(entry));
    }
    if (OnUnsubscribe) OnUnsubscribe(this, id, FTopics);
}

// Drops only the receive side; the header fields of the last packet stay as they were.
void TMQTTParser::DropRx() {
    FRxState = 0;
    FRxStream.Clear();
    // A large body is not worth keeping allocated between packets.
    if (FRxStream.Capacity() > kKeepRxCapacity) FRxStream = TMemoryStream();
}

// FRxMult and FRxVal are left as they are because state 0 sets them again on the next header byte.
void TMQTTParser::Reset() {
    DropRx();
    FTxStream.Clear();
    RxMsg = mtReserved15;
    RxDup = false;
    RxQos = qtAT_MOST_ONCE;
    RxRetain = false;
}

// Meant to be called once per tick: it returns false on the tick that takes the count from 1 to 0,
// and true while counting down or once the count is already zero.
bool TMQTTParser::CheckKeepAlive() {
    if (FKeepAliveCount == 0) return true;
    --FKeepAliveCount;
    return FKeepAliveCount > 0;
}

// The "P " prefix marks monitor lines that come from the parser.
void TMQTTParser::Mon(const std::string& aStr) {
    if (OnMon) OnMon(this, "P " + aStr);
}

// --- Sending -------------------------------------------------------------------------------

namespace {

// Wire size of a string: two length bytes plus its characters.
std::size_t StrSize(const std::string& aStr) {
    return 2 + aStr.size();
}

// Big-endian, as TBodyReader::ID reads it back.
void WriteID(TMemoryStream& aStream, std::uint16_t anID) {
    const std::uint8_t b[2] = {static_cast<std::uint8_t>(anID >> 8),
                               static_cast<std::uint8_t>(anID & 0xFF)};
    aStream.Write(b, 2);
}

} // namespace

// FTxStream holds exactly one packet at this point, because every send clears it first; the retry
// count passed is always 0.
void TMQTTParser::Transmit(std::uint16_t anID) {
    if (OnSend) OnSend(this, anID, 0, FTxStream);
}

// Computes the payload size first because the remaining length must precede the body on the wire.
void TMQTTParser::SendConnectOf(TMQTTMessageType aType, const std::string& aClientID,
                                const std::string& aUsername, const std::string& aPassword,
                                std::uint16_t aKeepAlive, bool aClean) {
    // Also reloads the keep-alive countdown from the value being sent.
    SetKeepAlive(aKeepAlive);
    std::size_t payload = StrSize(aClientID);
    if (FWillFlag) payload += StrSize(WillTopic) + StrSize(WillMessage);
    if (!aUsername.empty()) payload += StrSize(aUsername);
    if (!aPassword.empty()) payload += StrSize(aPassword);
    std::uint8_t flags = 0;
    if (!aUsername.empty()) flags |= 0x80;
    if (!aPassword.empty()) flags |= 0x40;
    if (FWillFlag) {
        if (WillRetain) flags |= 0x20;
        // Will QoS goes into bits 3 and 4: QoS 2 adds 16.
        flags = static_cast<std::uint8_t>(flags + WillQos * 8);
        flags |= 0x04;
    }
    if (aClean) flags |= 0x02;

    FTxStream.Clear();
    WriteHdr(FTxStream, aType, false, qtAT_LEAST_ONCE, false); // 12, or 02 for type 0
    // The fixed 12 bytes are the nine protocol bytes (name length, six name characters, version),
    // one flags byte and two keep-alive bytes; client ID "abc" alone gives 12 + 5 = 17.
    WriteLength(FTxStream, static_cast<std::uint32_t>(payload + 12));
    static constexpr std::uint8_t protocol[] = {0x00, 0x06, 'M', 'Q', 'I', 's', 'd', 'p', 0x03};
    FTxStream.Write(protocol, sizeof protocol);
    WriteByte(FTxStream, flags);
    WriteID(FTxStream, aKeepAlive);
    WriteStr(FTxStream, aClientID);
    if (FWillFlag) {
        WriteStr(FTxStream, WillTopic);
        WriteStr(FTxStream, WillMessage);
    }
    if (!aUsername.empty()) WriteStr(FTxStream, aUsername);
    if (!aPassword.empty()) WriteStr(FTxStream, aPassword);
    Transmit(0);
}

void TMQTTParser::SendConnect(const std::string& aClientID, const std::string& aUsername,
                              const std::string& aPassword, std::uint16_t aKeepAlive, bool aClean) {
    SendConnectOf(mtCONNECT, aClientID, aUsername, aPassword, aKeepAlive, aClean);
}

void TMQTTParser::SendBrokerConnect(const std::string& aClientID, const std::string& aUsername,
                                    const std::string& aPassword, std::uint16_t aKeepAlive,
                                    bool aClean) {
    SendConnectOf(mtBROKERCONNECT, aClientID, aUsername, aPassword, aKeepAlive, aClean);
}

// Every ID-only packet has a body of exactly the two ID bytes; the header QoS comes from
// kIDPackets.
void TMQTTParser::SendIDPacket(TMQTTMessageType aType, std::uint16_t anID, bool aDup) {
    FTxStream.Clear();
    WriteHdr(FTxStream, aType, aDup, IDPacketOf(aType).Qos, false);
    WriteLength(FTxStream, 2);
    WriteID(FTxStream, anID);
    Transmit(anID);
}

// An empty packet is just its header byte followed by a zero length byte.
void TMQTTParser::SendEmptyPacket(TMQTTMessageType aType) {
    FTxStream.Clear();
    WriteHdr(FTxStream, aType, false, qtAT_MOST_ONCE, false);
    WriteLength(FTxStream, 0);
    Transmit(0);
}

// The body is two bytes: a zero reserved byte, then the return code.
void TMQTTParser::SendConnAck(std::uint8_t aCode) {
    FTxStream.Clear();
    WriteHdr(FTxStream, mtCONNACK, false, qtAT_MOST_ONCE, false);
    WriteLength(FTxStream, 2);
    WriteByte(FTxStream, 0x00); // reserved
    WriteByte(FTxStream, aCode);
    Transmit(0);
}

void TMQTTParser::SendPublish(std::uint16_t anID, const std::string& aTopic,
                              const std::string& aMessage, TMQTTQOSType aQOS, bool aDup,
                              bool aRetain) {
    const bool withID = aQOS == qtAT_LEAST_ONCE || aQOS == qtEXACTLY_ONCE;
    FTxStream.Clear();
    WriteHdr(FTxStream, mtPUBLISH, aDup, aQOS, aRetain);
    // Topic "t", QoS 0 and message "hi" give 3 + 0 + 2 = 5.
    WriteLength(FTxStream,
                static_cast<std::uint32_t>(StrSize(aTopic) + (withID ? 2 : 0) + aMessage.size()));
    WriteStr(FTxStream, aTopic);
    if (withID) WriteID(FTxStream, anID);
    FTxStream.Write(aMessage.data(), aMessage.size());
    Transmit(anID);
}

void TMQTTParser::SendPubAck(std::uint16_t anID) {
    SendIDPacket(mtPUBACK, anID);
}

void TMQTTParser::SendPubRec(std::uint16_t anID) {
    SendIDPacket(mtPUBREC, anID);
}

void TMQTTParser::SendPubRel(std::uint16_t anID, bool aDup) {
    SendIDPacket(mtPUBREL, anID, aDup);
}

void TMQTTParser::SendPubComp(std::uint16_t anID) {
    SendIDPacket(mtPUBCOMP, anID);
}

// SUBSCRIBE headers carry QoS 1 bits; the body is the ID, one topic and one QoS byte.
void TMQTTParser::SendSubscribe(std::uint16_t anID, const std::string& aTopic, TMQTTQOSType aQOS) {
    FTxStream.Clear();
    WriteHdr(FTxStream, mtSUBSCRIBE, false, qtAT_LEAST_ONCE, false);
    // Topic size plus 2 ID bytes, 2 length bytes and 1 QoS byte.
    WriteLength(FTxStream, static_cast<std::uint32_t>(aTopic.size() + 5));
    WriteID(FTxStream, anID);
    WriteStr(FTxStream, aTopic);
    WriteByte(FTxStream, aQOS);
    Transmit(anID);
}

// Starts at 2 for the ID and adds each topic's prefixed size plus its QoS byte; each tag is masked
// to two bits when written.
void TMQTTParser::SendSubscribe(std::uint16_t anID, const TTopicList& Topics) {
    std::size_t len = 2;
    for (const TTopicEntry& e : Topics)
        len += StrSize(e.Text) + 1;
    FTxStream.Clear();
    WriteHdr(FTxStream, mtSUBSCRIBE, false, qtAT_LEAST_ONCE, false);
    WriteLength(FTxStream, static_cast<std::uint32_t>(len));
    WriteID(FTxStream, anID);
    for (const TTopicEntry& e : Topics) {
        WriteStr(FTxStream, e.Text);
        WriteByte(FTxStream, static_cast<std::uint8_t>(e.Tag & 3));
    }
    Transmit(anID);
}

void TMQTTParser::SendUnsubscribe(std::uint16_t anID, const std::string& aTopic) {
    FTxStream.Clear();
    WriteHdr(FTxStream, mtUNSUBSCRIBE, false, qtAT_LEAST_ONCE, false);
    // Topic size plus 2 ID bytes and 2 length bytes, with no QoS byte.
    WriteLength(FTxStream, static_cast<std::uint32_t>(aTopic.size() + 4));
    WriteID(FTxStream, anID);
    WriteStr(FTxStream, aTopic);
    Transmit(anID);
}

// As the list SUBSCRIBE but with no QoS byte after each topic; an empty list sends just the ID.
void TMQTTParser::SendUnsubscribe(std::uint16_t anID, const TTopicList& Topics) {
    std::size_t len = 2;
    for (const TTopicEntry& e : Topics)
        len += StrSize(e.Text);
    FTxStream.Clear();
    WriteHdr(FTxStream, mtUNSUBSCRIBE, false, qtAT_LEAST_ONCE, false);
    WriteLength(FTxStream, static_cast<std::uint32_t>(len));
    WriteID(FTxStream, anID);
    for (const TTopicEntry& e : Topics)
        WriteStr(FTxStream, e.Text);
    Transmit(anID);
}

// One QoS byte per entry after the ID, in the order given.
void TMQTTParser::SendSubAck(std::uint16_t anID, const TMQTTQosArray& Qoss) {
    FTxStream.Clear();
    WriteHdr(FTxStream, mtSUBACK, false, qtAT_MOST_ONCE, false);
    WriteLength(FTxStream, static_cast<std::uint32_t>(Qoss.size() + 2));
    WriteID(FTxStream, anID);
    for (TMQTTQOSType q : Qoss)
        WriteByte(FTxStream, q);
    Transmit(anID);
}

void TMQTTParser::SendUnsubAck(std::uint16_t anID) {
    SendIDPacket(mtUNSUBACK, anID);
}

void TMQTTParser::SendPing() {
    SendEmptyPacket(mtPINGREQ);
}

void TMQTTParser::SendPingResp() {
    SendEmptyPacket(mtPINGRESP);
}

void TMQTTParser::SendDisconnect() {
    SendEmptyPacket(mtDISCONNECT);
}
