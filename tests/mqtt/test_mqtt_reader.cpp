// Packet reader: event sequences for wire bytes fed in every chunking, the keep-alive
// countdown, Reset, broken length fields and throwing handlers.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "mqtt_parser.h"
#include "mqtt_test_util.h"

namespace {

using Log = std::vector<std::string>;

struct TReadCase {
    const char* Name;
    Bytes Wire;
    Log Events;
};

const Bytes Body200 = [] {
    Bytes b = {0x00, 0x01, 't'}; // topic
    b.resize(200, 'x');          // message fills the rest of a 200-byte body
    return b;
}();

const TReadCase ReadCases[] = {
    {"ConnAck",
     {0x20, 0x02, // CONNACK, length 2
      0x00,       // reserved
      0x00},      // return code 0
     {"Header 2 0 0 0", "ConnAck 0"}},
    {"PingRespThenPublishInOneChunk",
     {0xD0, 0x00,                            // PINGRESP
      0x30, 0x07, 0x00, 0x03, 'a', '/', 'b', // PUBLISH QoS 0, topic a/b
      '4', '2'},                             // message
     {"Header 13 0 0 0", "PingResp", "Header 3 0 0 0",
      "Publish 0 topic=a/b msg=42 qos=0 retain=0"}},
    {"PublishQos0",
     {0x30, 0x07,                // PUBLISH, QoS 0, length 7
      0x00, 0x03, 'a', '/', 'b', // topic
      '4', '2'},                 // message
     {"Header 3 0 0 0", "Publish 0 topic=a/b msg=42 qos=0 retain=0"}},
    {"PublishQos1Retain",
     {0x33, 0x09,                // PUBLISH, QoS 1, RETAIN, length 9
      0x00, 0x03, 'a', '/', 'b', // topic
      0x00, 0x0A,                // message ID 10
      '4', '2'},                 // message
     {"Header 3 0 1 1", "Publish 10 topic=a/b msg=42 qos=1 retain=1"}},
    {"PublishQos2Dup",
     {0x3C, 0x06,      // PUBLISH, DUP, QoS 2, length 6
      0x00, 0x01, 't', // topic
      0x01, 0x02,      // message ID 258
      'x'},            // message
     {"Header 3 1 2 0", "Publish 258 topic=t msg=x qos=2 retain=0"}},
    {"PublishReservedQosHasNoID",
     {0x36, 0x06,       // PUBLISH, QoS bits 11, length 6
      0x00, 0x01, 't',  // topic
      0x01, 0x02, 'x'}, // message: every byte after the topic
     {"Header 3 0 3 0", "Publish 0 topic=t msg=\x01\x02x qos=3 retain=0"}},
    {"PublishQos1EmptyMessage",
     {0x32, 0x05,      // PUBLISH QoS 1, length 5
      0x00, 0x01, 't', // topic
      0x00, 0x07},     // message ID 7, no message
     {"Header 3 0 1 0", "Publish 7 topic=t msg= qos=1 retain=0"}},
    {"PublishBodyOfThreeBytesIsDropped",
     {0x30, 0x03,       // PUBLISH, length 3
      0x00, 0x01, 'a'}, // one-character topic, empty message
     {"Header 3 0 0 0"}},
    {"PublishTopicLengthPastEnd",
     {0x30, 0x07,               // PUBLISH QoS 0, length 7
      0x00, 0x09,               // topic length 9, only 5 bytes follow
      'h', 'e', 'l', 'l', 'o'}, // taken as the message
     {"Header 3 0 0 0", "Publish 0 topic= msg=hello qos=0 retain=0"}},
    {"Publish200ByteBody",
     Cat({{0x30, 0xC8, 0x01}, Body200}), // PUBLISH, length 200 in two bytes, body
     {"Header 3 0 0 0", "Publish 0 topic=t msg=" + std::string(197, 'x') + " qos=0 retain=0"}},
    {"ConnAckThreeBytesDropped",
     {0x20, 0x03, 0x00, 0x00, 0x00}, // CONNACK with a 3-byte body
     {"Header 2 0 0 0"}},
    {"ConnAckNoBodyDropped",
     {0x20, 0x00}, // CONNACK, length 0
     {"Header 2 0 0 0"}},
    {"PublishAcks",
     {0x40, 0x02, 0x00, 0x01,  // PUBACK 1
      0x50, 0x02, 0x00, 0x02,  // PUBREC 2
      0x62, 0x02, 0x00, 0x03,  // PUBREL 3
      0x70, 0x02, 0x00, 0x04,  // PUBCOMP 4
      0xB0, 0x02, 0x01, 0x02}, // UNSUBACK 258
     {"Header 4 0 0 0", "PubAck 1", "Header 5 0 0 0", "PubRec 2", "Header 6 0 1 0", "PubRel 3",
      "Header 7 0 0 0", "PubComp 4", "Header 11 0 0 0", "UnsubAck 258"}},
    {"AckWithWrongSizeDropped",
     {0x40, 0x03, 0x00, 0x01, 0x00, // PUBACK with 3 bytes
      0x50, 0x01, 0x00,             // PUBREC with 1 byte
      0xB0, 0x00},                  // UNSUBACK with none
     {"Header 4 0 0 0", "Header 5 0 0 0", "Header 11 0 0 0"}},
    {"SubAckTwoQos",
     {0x90, 0x04,  // SUBACK, length 4
      0x00, 0x01,  // message ID 1
      0x00, 0x01}, // granted QoS 0, 1
     {"Header 9 0 0 0", "SubAck 1 [0,1]"}},
    {"SubAckEmptyAndMasked",
     {0x90, 0x02, 0x00, 0x05,        // SUBACK 5, no entries
      0x90, 0x03, 0x00, 0x06, 0x80}, // SUBACK 6, failure byte 80: low two bits 0
     {"Header 9 0 0 0", "SubAck 5 []", "Header 9 0 0 0", "SubAck 6 [0]"}},
    {"SubAckOneByteDropped", {0x90, 0x01, 0x00}, {"Header 9 0 0 0"}},
    {"PingReqPingRespDisconnect",
     {0xC0, 0x00,  // PINGREQ
      0xD0, 0x00,  // PINGRESP
      0xE0, 0x00}, // DISCONNECT
     {"Header 12 0 0 0", "Ping", "Header 13 0 0 0", "PingResp", "Header 14 0 0 0", "Disconnect"}},
    {"PingRespWithBodySkipped",
     {0xD0, 0x01, 0x00, // PINGRESP with a body: consumed, no event
      0xC0, 0x00},      // next packet is read normally
     {"Header 13 0 0 0", "Header 12 0 0 0", "Ping"}},
    {"Type15Skipped",
     {0xF0, 0x00,              // reserved type, no body
      0xF0, 0x02, 0x01, 0x02}, // reserved type with a body
     {"Header 15 0 0 0", "Header 15 0 0 0"}},
    {"TypesWithoutBodyRaiseOnlyHeader",
     {0x10, 0x00, 0x30, 0x00, 0x40, 0x00, 0x82, 0x00}, // CONNECT, PUBLISH, PUBACK, SUBSCRIBE
     {"Header 1 0 0 0", "Header 3 0 0 0", "Header 4 0 0 0", "Header 8 0 1 0"}},
    {"ConnectFull",
     {0x10, 0x1F,                               // CONNECT, length 31
      0x00, 0x06, 'M', 'Q', 'I', 's', 'd', 'p', // protocol name
      0x03,                                     // version
      0xF6,                      // flags: user, password, will retain, QoS 2, will, clean
      0x00, 0x3C,                // keep-alive 60
      0x00, 0x02, 'i', 'd',      // client ID
      0x00, 0x01, 'w',           // will topic
      0x00, 0x03, 'b', 'y', 'e', // will message
      0x00, 0x01, 'u',           // user name
      0x00, 0x02, 'p', 'w'},     // password
     {"Header 1 0 0 0", "SetWill w bye 2 1",
      "Connect MQIsdp 3 id=id user=u pass=pw ka=60 clean=1"}},
    {"BrokerConnectOtherProtocolPassedOn",
     {0x02, 0x0F,                     // type-0 connect, length 15
      0x00, 0x04, 'M', 'Q', 'T', 'T', // protocol name, not checked
      0x04,                           // version, not checked
      0x40,                           // flags: password only
      0x00, 0x00,                     // keep-alive 0
      0x00, 0x00,                     // client ID empty
      0x00, 0x01, 'p'},               // password
     {"Header 0 0 1 0", "BrokerConnect MQTT 4 id= user= pass=p ka=0 clean=0"}},
    {"ConnectShortBodyGivesEmptyFields",
     {0x10, 0x03,       // CONNECT, length 3
      0x00, 0x06, 'M'}, // protocol name runs past the end: empty; 'M' is read as version
     {"Header 1 0 0 0", "Connect  77 id= user= pass= ka=0 clean=0"}},
    {"Subscribe",
     {0x82, 0x0E,                // SUBSCRIBE, length 14
      0x00, 0x07,                // message ID 7
      0x00, 0x03, 'a', '/', '#', // filter
      0xFD,                      // QoS byte: low two bits 1
      0x00, 0x01, 'b',           // filter
      0x02,                      // QoS 2
      0x00, 0x00},               // two bytes left: below three, ignored
     {"Header 8 0 1 0", "Subscribe 7 [a/#:1,b:2]"}},
    {"SubscribeIDOnly", {0x82, 0x02, 0x00, 0x09}, {"Header 8 0 1 0", "Subscribe 9 []"}},
    {"Unsubscribe",
     {0xA2, 0x08,      // UNSUBSCRIBE, length 8
      0x00, 0x03,      // message ID 3
      0x00, 0x01, 'a', // filter
      0x00, 0x00,      // empty filter: two bytes are enough for an entry
      0x00},           // one byte left: ignored
     {"Header 10 0 1 0", "Unsubscribe 3 [a,]"}},
    {"UnsubscribeOneByteDropped", {0xA2, 0x01, 0x00}, {"Header 10 0 1 0"}},
};

// Feeds the bytes in chunks of the given size (0: one chunk through the stream form).
Log Feed(const Bytes& wire, std::size_t chunk, TMQTTParser& p) {
    TEventLog log;
    log.Attach(p);
    if (chunk == 0) {
        TMemoryStream s;
        s.Write(wire.data(), wire.size());
        s.SetPosition(0);
        p.Parse(s);
        EXPECT_EQ(s.Position(), wire.size());
    } else {
        for (std::size_t i = 0; i < wire.size(); i += chunk) {
            const std::size_t n = std::min(chunk, wire.size() - i);
            p.Parse(std::string(wire.begin() + static_cast<std::ptrdiff_t>(i),
                                wire.begin() + static_cast<std::ptrdiff_t>(i + n)));
        }
    }
    return log.Log;
}

class ReaderTest : public ::testing::TestWithParam<TReadCase> {};

TEST_P(ReaderTest, SameEventsForEveryChunking) {
    const TReadCase& c = GetParam();
    for (std::size_t chunk = 0; chunk <= c.Wire.size(); ++chunk) {
        TMQTTParser p;
        EXPECT_EQ(Feed(c.Wire, chunk, p), c.Events) << "chunk size " << chunk;
        EXPECT_EQ(p.RxState(), 0) << "chunk size " << chunk;
    }
}

INSTANTIATE_TEST_SUITE_P(Packets, ReaderTest, ::testing::ValuesIn(ReadCases),
                         [](const auto& p) { return std::string(p.param.Name); });

// Returns how many events have been logged after each one-byte chunk.
std::vector<std::size_t> EventsPerByte(const Bytes& wire) {
    TMQTTParser p;
    TEventLog log;
    log.Attach(p);
    std::vector<std::size_t> counts;
    for (std::uint8_t b : wire) {
        p.Parse(&b, 1);
        counts.push_back(log.Log.size());
    }
    return counts;
}

TEST(ReaderTest, ConnAckEventsAtFirstAndFourthByte) {
    EXPECT_EQ(EventsPerByte({0x20, 0x02, 0x00, 0x00}), (std::vector<std::size_t>{1, 1, 1, 2}));
}

TEST(ReaderTest, LongBodyDecodedAtItsLastByte) {
    const std::vector<std::size_t> counts = EventsPerByte(Cat({{0x30, 0xC8, 0x01}, Body200}));
    ASSERT_EQ(counts.size(), 203u);
    EXPECT_EQ(counts[201], 1u); // 199 body bytes in: header only
    EXPECT_EQ(counts[202], 2u);
}

TEST(ReaderTest, StreamFormStartsAtPosition) {
    TMemoryStream s;
    const Bytes wire = {0xFF, 0xFF, 0xC0, 0x00}; // two bytes before the position, then PINGREQ
    s.Write(wire.data(), wire.size());
    s.SetPosition(2);
    TMQTTParser p;
    TEventLog log;
    log.Attach(p);
    p.Parse(s);
    EXPECT_EQ(log.Log, (Log{"Header 12 0 0 0", "Ping"}));
    EXPECT_EQ(s.Position(), 4u);
}

TEST(ReaderTest, FixedHeaderStaysUntilNextPacket) {
    TMQTTParser p;
    p.Parse(std::string("\x3B\x00", 2)); // PUBLISH, DUP, QoS 1, RETAIN, no body
    EXPECT_EQ(p.RxMsg, mtPUBLISH);
    EXPECT_TRUE(p.RxDup);
    EXPECT_EQ(p.RxQos, qtAT_LEAST_ONCE);
    EXPECT_TRUE(p.RxRetain);
    p.Parse(std::string("\xC0", 1));
    EXPECT_EQ(p.RxMsg, mtPINGREQ);
    EXPECT_FALSE(p.RxDup || p.RxRetain);
}

TEST(ReaderTest, KeepAliveCountdown) {
    TMQTTParser p;
    p.SetKeepAlive(1);
    for (int i = 1; i <= 9; ++i)
        EXPECT_TRUE(p.CheckKeepAlive()) << i;
    EXPECT_FALSE(p.CheckKeepAlive());
    EXPECT_TRUE(p.CheckKeepAlive());
    EXPECT_TRUE(p.CheckKeepAlive());
}

TEST(ReaderTest, EveryReceivedPacketReloadsTheCountdown) {
    const Bytes packets[] = {
        {0x20, 0x03, 0x00, 0x00, 0x00}, // dropped CONNACK: no event, reloads all the same
        {0xD0, 0x00},                   // no body
        {0x30, 0x05, 0x00, 0x01, 't', 'x', 'y'},
    };
    for (const Bytes& wire : packets) {
        TMQTTParser p;
        p.SetKeepAlive(1);
        for (int i = 0; i < 5; ++i)
            p.CheckKeepAlive();
        p.Parse(wire.data(), wire.size());
        EXPECT_EQ(p.KeepAliveCount(), 10u) << Hex(wire);
        for (int i = 1; i <= 9; ++i)
            EXPECT_TRUE(p.CheckKeepAlive());
        EXPECT_FALSE(p.CheckKeepAlive());
    }
}

TEST(ReaderTest, KeepAliveZeroAlwaysTrue) {
    TMQTTParser p;
    p.SetKeepAlive(0);
    p.Parse(std::string("\xD0\x00", 2));
    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE(p.CheckKeepAlive());
}

TEST(ReaderTest, ResetDropsHalfPacketAndClearsBuffers) {
    TMQTTParser p;
    TEventLog log;
    log.Attach(p);
    TMemoryStream* tx = nullptr;
    p.OnSend = [&](TMQTTParser*, std::uint16_t, std::int32_t, TMemoryStream& s) { tx = &s; };
    p.SendPing();
    ASSERT_NE(tx, nullptr);
    p.Parse(std::string("\x3B\x07\x00\x03"
                        "a",
                        5)); // half a PUBLISH
    EXPECT_EQ(p.RxState(), 2);
    p.Reset();
    EXPECT_EQ(p.RxState(), 0);
    EXPECT_EQ(tx->Size(), 0u);
    EXPECT_EQ(p.RxMsg, mtReserved15);
    EXPECT_FALSE(p.RxDup || p.RxRetain);
    EXPECT_EQ(p.RxQos, qtAT_MOST_ONCE);
    p.Parse(std::string("\xD0\x00", 2)); // next byte is a fixed header
    EXPECT_EQ(log.Log, (Log{"Header 3 1 1 1", "Header 13 0 0 0", "PingResp"}));
}

TEST(ReaderTest, MonPrefixesAndSkipsWhenUnset) {
    TMQTTParser p;
    EXPECT_NO_THROW(p.Mon("quiet"));
    TEventLog log;
    log.Attach(p);
    p.Mon("hello");
    EXPECT_EQ(log.Log, (Log{"Mon P hello"}));
}

TEST(ReaderTest, HandlersMaySendWhileParsing) {
    // client-style: PUBACK from OnPublish, while the chunk goes on with the next packet
    TMQTTParser p;
    Log sent;
    p.OnSend = [&](TMQTTParser*, std::uint16_t, std::int32_t, TMemoryStream& s) {
        sent.push_back(Hex(s.Bytes()));
    };
    std::vector<std::uint16_t> ids;
    p.OnPublish = [&](TMQTTParser* s, std::uint16_t id, const std::string&, const std::string&) {
        ids.push_back(id);
        s->SendPubAck(id);
    };
    const Bytes wire = {0x32, 0x06, 0x00, 0x01, 't', 0x00, 0x01, 'a',  // PUBLISH QoS 1, ID 1
                        0x32, 0x06, 0x00, 0x01, 't', 0x00, 0x02, 'b'}; // PUBLISH QoS 1, ID 2
    p.Parse(wire.data(), wire.size());
    EXPECT_EQ(ids, (std::vector<std::uint16_t>{1, 2}));
    EXPECT_EQ(sent, (Log{"40 02 00 01", "40 02 00 02"}));
}

TEST(ReaderTest, HandlerMayResetDuringConnect) {
    // every field is read before the first event, so a Reset inside OnSetWill changes nothing
    TMQTTParser writer;
    Bytes wire;
    writer.OnSend = [&](TMQTTParser*, std::uint16_t, std::int32_t, TMemoryStream& s) {
        wire.assign(s.Data(), s.Data() + s.Size());
    };
    writer.SetWill("w", "m", qtAT_MOST_ONCE, false);
    writer.SendConnect("id", "u", "p", 10, false);
    for (std::size_t split : {std::size_t{0}, wire.size() - 1}) {
        TMQTTParser p;
        TEventLog log;
        log.Attach(p);
        auto setWill = p.OnSetWill;
        p.OnSetWill = [&](TMQTTParser* s, const std::string& t, const std::string& m,
                          TMQTTQOSType q, bool r) {
            setWill(s, t, m, q, r);
            s->Reset();
        };
        p.Parse(wire.data(), split);
        p.Parse(wire.data() + split, wire.size() - split);
        EXPECT_EQ(log.Log, (Log{"Header 1 0 1 0", "SetWill w m 0 0",
                                "Connect MQIsdp 3 id=id user=u pass=p ka=10 clean=0"}));
    }
}

TEST(ReaderTest, FourLengthBytesAreAccepted) {
    TMQTTParser p;
    TEventLog log;
    log.Attach(p);
    p.Parse(std::string("\x30\xFF\xFF\xFF\x7F\x00\x01", 7)); // the largest length, body starts
    EXPECT_EQ(p.RxState(), 2);
    EXPECT_EQ(log.Log, (Log{"Header 3 0 0 0"}));
}

TEST(ReaderTest, BufferGrowsOnlyWithArrivingBytesAndShrinksAfterLargeBody) {
    TMQTTParser p;
    std::size_t got = 0;
    p.OnPublish = [&](TMQTTParser*, std::uint16_t, const std::string&, const std::string& m) {
        got = m.size();
    };
    // announces 268,435,455 bytes, delivers 1,000
    p.Parse(std::string("\x30\xFF\xFF\xFF\x7F", 5));
    p.Parse(std::string(1000, 'x'));
    EXPECT_EQ(p.RxState(), 2);
    EXPECT_LT(p.RxBufferCapacity(), 4096u);
    p.Reset();

    // a 1 MB body split over chunks is collected, decoded, and its buffer given back
    const std::size_t body = 1000000;
    TMemoryStream wire;
    WriteHdr(wire, mtPUBLISH, false, qtAT_MOST_ONCE, false);
    WriteLength(wire, body);
    WriteStr(wire, "t");
    const std::string message(body - 3, 'm');
    wire.Write(message.data(), message.size());
    for (std::size_t pos = 0; pos < wire.Size(); pos += 1460)
        p.Parse(wire.Data() + pos, std::min<std::size_t>(1460, wire.Size() - pos));
    EXPECT_EQ(got, body - 3);
    EXPECT_EQ(p.RxState(), 0);
    EXPECT_LE(p.RxBufferCapacity(), 64u * 1024u);
}

TEST(ReaderTest, LengthLongerThanFourBytesIsAStreamError) {
    for (int form = 0; form < 2; ++form) {
        TMQTTParser p;
        TEventLog log;
        log.Attach(p);
        // PUBLISH, then four length bytes that all say "more follows", then a PINGREQ
        const Bytes wire = {0x30, 0x80, 0x80, 0x80, 0x80, 0x01, 0xC0, 0x00};
        if (form == 0) {
            TMemoryStream s;
            s.Write(wire.data(), wire.size());
            s.SetPosition(0);
            p.Parse(s);
            EXPECT_EQ(s.Position(), 5u); // the rest of the chunk is left unread
        } else {
            p.Parse(wire.data(), wire.size());
        }
        EXPECT_EQ(log.Log, (Log{"Header 3 0 0 0", "StreamError"}));
        EXPECT_EQ(p.RxState(), 0);
        p.Reset();
        p.Parse(std::string("\xC0\x00", 2));
        EXPECT_EQ(log.Log.back(), "Ping");
    }
}

TEST(ReaderTest, ThrowingHandlerLeavesStateZero) {
    // A handler throws at different points of a packet; the parser rethrows, drops the rest
    // of the chunk and reads the next chunk from a fixed header.
    const Bytes publish = {0x32, 0x06, 0x00, 0x01, 't', 0x00, 0x01, 'a'};
    struct {
        const char* Where;
        std::size_t Split; // first chunk length; the packet's rest comes in a second chunk
    } const cases[] = {{"header", 0}, {"publish", 0}, {"publish", 5}, {"ping", 0}};
    for (const auto& c : cases) {
        TMQTTParser p;
        TEventLog log;
        log.Attach(p);
        const std::string where = c.Where;
        bool armed = true; // throws once
        auto fire = [&](const char* at) {
            if (armed && where == at) {
                armed = false;
                throw std::runtime_error(at);
            }
        };
        auto header = p.OnHeader;
        p.OnHeader = [&](TMQTTParser* s, TMQTTMessageType t, bool d, TMQTTQOSType q, bool r) {
            header(s, t, d, q, r);
            fire("header");
        };
        p.OnPublish = [&](TMQTTParser*, std::uint16_t, const std::string&, const std::string&) {
            fire("publish");
        };
        p.OnPing = [&](TMQTTParser*) { fire("ping"); };
        Bytes wire = where == "ping" ? Bytes{0xC0, 0x00} : publish;
        wire.push_back(0xD0); // a PINGRESP after it in the same chunk is not consumed
        wire.push_back(0x00);
        if (c.Split) p.Parse(wire.data(), c.Split);
        TMemoryStream s;
        s.Write(wire.data() + c.Split, wire.size() - c.Split);
        s.SetPosition(0);
        EXPECT_THROW(p.Parse(s), std::runtime_error) << where;
        EXPECT_EQ(p.RxState(), 0) << where;
        const std::size_t consumed = where == "header" ? 1 : wire.size() - 2 - c.Split;
        EXPECT_EQ(s.Position(), consumed) << where;
        EXPECT_NE(log.Log.back(), "PingResp");
        p.Parse(std::string("\xD0\x00", 2));
        EXPECT_EQ(log.Log.back(), "PingResp") << where;
    }
}

} // namespace
