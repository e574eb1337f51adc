// Packet writer: every send operation against hand-written wire bytes.
#include <gtest/gtest.h>

#include <functional>

#include "mqtt_parser.h"
#include "mqtt_test_util.h"

namespace {

struct TSent {
    int Calls = 0;
    std::uint16_t ID = 0;
    std::int32_t Retry = -1;
    Bytes Packet;
    std::size_t Position = 0;
};

void Capture(TMQTTParser& p, TSent& sent) {
    p.OnSend = [&sent](TMQTTParser*, std::uint16_t anID, std::int32_t Retry, TMemoryStream& s) {
        ++sent.Calls;
        sent.ID = anID;
        sent.Retry = Retry;
        sent.Packet.assign(s.Data(), s.Data() + s.Size());
        sent.Position = s.Position();
    };
}

struct TWriteCase {
    const char* Name;
    std::function<void(TMQTTParser&)> Build;
    Bytes Wire;
    std::uint16_t ID;
};

const std::string Topic200(200, 't');

const TWriteCase WriteCases[] = {
    {"ConnectWorkedExample",
     [](TMQTTParser& p) { p.SendConnect("abc", "", "", 10, true); },
     {
         0x12,                                     // CONNECT, QoS bits 01
         0x11,                                     // remaining length 17
         0x00, 0x06, 'M', 'Q', 'I', 's', 'd', 'p', // protocol name
         0x03,                                     // protocol version
         0x02,                                     // flags: clean session
         0x00, 0x0A,                               // keep-alive 10 s
         0x00, 0x03, 'a', 'b', 'c',                // client ID
     },
     0},
    {"ConnectEmptyClientID",
     [](TMQTTParser& p) { p.SendConnect("", "", "", 10, false); },
     {
         0x12,                                     // CONNECT
         0x0E,                                     // remaining length 14
         0x00, 0x06, 'M', 'Q', 'I', 's', 'd', 'p', // protocol name
         0x03,                                     // protocol version
         0x00,                                     // flags: none
         0x00, 0x0A,                               // keep-alive 10 s
         0x00, 0x00,                               // client ID, empty but present
     },
     0},
    {"ConnectAllFlags",
     [](TMQTTParser& p) {
         p.SetWill("w/t", "bye", qtAT_LEAST_ONCE, true);
         p.SendConnect("c", "u", "pw", 0x1234, true);
     },
     {
         0x12,                                     // CONNECT
         0x20,                                     // remaining length 32
         0x00, 0x06, 'M', 'Q', 'I', 's', 'd', 'p', // protocol name
         0x03,                                     // protocol version
         0xEE,            // flags: user 80, password 40, will 2C (QoS 1, retain), clean 02
         0x12, 0x34,      // keep-alive 0x1234
         0x00, 0x01, 'c', // client ID
         0x00, 0x03, 'w', '/', 't', // will topic
         0x00, 0x03, 'b', 'y', 'e', // will message
         0x00, 0x01, 'u',           // user name
         0x00, 0x02, 'p', 'w',      // password
     },
     0},
    {"ConnectPasswordWithoutUser",
     [](TMQTTParser& p) { p.SendConnect("c", "", "pw", 5, false); },
     {
         0x12,                                     // CONNECT
         0x13,                                     // remaining length 19
         0x00, 0x06, 'M', 'Q', 'I', 's', 'd', 'p', // protocol name
         0x03,                                     // protocol version
         0x40,                                     // flags: password only
         0x00, 0x05,                               // keep-alive 5 s
         0x00, 0x01, 'c',                          // client ID
         0x00, 0x02, 'p', 'w',                     // password
     },
     0},
    {"ConnectUserWithoutPassword",
     [](TMQTTParser& p) { p.SendConnect("c", "admin", "", 10, false); },
     {
         0x12,                                     // CONNECT
         0x16,                                     // remaining length 22
         0x00, 0x06, 'M', 'Q', 'I', 's', 'd', 'p', // protocol name
         0x03,                                     // protocol version
         0x80,                                     // flags: user name only
         0x00, 0x0A,                               // keep-alive 10 s
         0x00, 0x01, 'c',                          // client ID
         0x00, 0x05, 'a', 'd', 'm', 'i', 'n',      // user name
     },
     0},
    {"ConnectWillWithEmptyMessageIsNoWill",
     [](TMQTTParser& p) {
         p.SetWill("w/t", "", qtEXACTLY_ONCE, true);
         p.SendConnect("c", "", "", 10, true);
     },
     {
         0x12,                                     // CONNECT
         0x0F,                                     // remaining length 15
         0x00, 0x06, 'M', 'Q', 'I', 's', 'd', 'p', // protocol name
         0x03,                                     // protocol version
         0x02,                                     // flags: clean only, no will bits
         0x00, 0x0A,                               // keep-alive 10 s
         0x00, 0x01, 'c',                          // client ID, no will strings follow
     },
     0},
    {"ConnectWillQos2NoRetain",
     [](TMQTTParser& p) {
         p.SetWill("t", "m", qtEXACTLY_ONCE, false);
         p.SendConnect("", "", "", 10, false);
     },
     {
         0x12,                                     // CONNECT
         0x14,                                     // remaining length 20
         0x00, 0x06, 'M', 'Q', 'I', 's', 'd', 'p', // protocol name
         0x03,                                     // protocol version
         0x14,                                     // flags: will QoS 2 (10) + will (04)
         0x00, 0x0A,                               // keep-alive 10 s
         0x00, 0x00,                               // client ID
         0x00, 0x01, 't',                          // will topic
         0x00, 0x01, 'm',                          // will message
     },
     0},
    {"BrokerConnect",
     [](TMQTTParser& p) { p.SendBrokerConnect("abc", "", "", 10, true); },
     {
         0x02,                                     // type-0 connect, QoS bits 01
         0x11,                                     // remaining length 17
         0x00, 0x06, 'M', 'Q', 'I', 's', 'd', 'p', // protocol name
         0x03,                                     // protocol version
         0x02,                                     // flags: clean session
         0x00, 0x0A,                               // keep-alive 10 s
         0x00, 0x03, 'a', 'b', 'c',                // client ID
     },
     0},
    {"ConnAck",
     [](TMQTTParser& p) { p.SendConnAck(5); },
     {
         0x20, // CONNACK
         0x02, // remaining length 2
         0x00, // reserved
         0x05, // return code: not authorised
     },
     0},
    {"PublishQos1WorkedExample",
     [](TMQTTParser& p) { p.SendPublish(10, "a/b", "42", qtAT_LEAST_ONCE, false, false); },
     {
         0x32,                      // PUBLISH, QoS 1
         0x09,                      // remaining length 9
         0x00, 0x03, 'a', '/', 'b', // topic
         0x00, 0x0A,                // message ID 10
         '4', '2',                  // message
     },
     10},
    {"PublishQos0HasNoIDButHandsItOut",
     [](TMQTTParser& p) { p.SendPublish(77, "a/b", "42", qtAT_MOST_ONCE, false, false); },
     {
         0x30,                      // PUBLISH, QoS 0
         0x07,                      // remaining length 7
         0x00, 0x03, 'a', '/', 'b', // topic, no message ID
         '4', '2',                  // message
     },
     77},
    {"PublishQos2DupRetain",
     [](TMQTTParser& p) { p.SendPublish(0x0102, "t", "x", qtEXACTLY_ONCE, true, true); },
     {
         0x3D,            // PUBLISH, DUP 08, QoS 2 (04), RETAIN 01
         0x06,            // remaining length 6
         0x00, 0x01, 't', // topic
         0x01, 0x02,      // message ID 258
         'x',             // message
     },
     0x0102},
    {"PublishReservedQosWritesNoID",
     [](TMQTTParser& p) { p.SendPublish(9, "t", "x", qtReserved3, false, false); },
     {
         0x36,            // PUBLISH, both QoS bits
         0x04,            // remaining length 4
         0x00, 0x01, 't', // topic, no message ID
         'x',             // message
     },
     9},
    {"PublishEmptyMessageQos1",
     [](TMQTTParser& p) { p.SendPublish(10, "a/b", "", qtAT_LEAST_ONCE, false, false); },
     {
         0x32,                      // PUBLISH, QoS 1
         0x07,                      // remaining length 7
         0x00, 0x03, 'a', '/', 'b', // topic
         0x00, 0x0A,                // message ID, nothing after it
     },
     10},
    {"PublishEmptyMessageQos0",
     [](TMQTTParser& p) { p.SendPublish(0, "a/b", "", qtAT_MOST_ONCE, false, true); },
     {
         0x31,                      // PUBLISH, QoS 0, RETAIN
         0x05,                      // remaining length 5
         0x00, 0x03, 'a', '/', 'b', // topic, nothing after it
     },
     0},
    {"PublishRawBytesUnchanged",
     [](TMQTTParser& p) {
         p.SendPublish(0, "t", std::string("\x00\xFF\x80", 3), qtAT_MOST_ONCE, false, false);
     },
     {
         0x30,             // PUBLISH, QoS 0
         0x06,             // remaining length 6
         0x00, 0x01, 't',  // topic
         0x00, 0xFF, 0x80, // message bytes as given
     },
     0},
    {"PubAck", [](TMQTTParser& p) { p.SendPubAck(10); }, {0x40, 0x02, 0x00, 0x0A}, 10},
    {"PubRec", [](TMQTTParser& p) { p.SendPubRec(0xFFFF); }, {0x50, 0x02, 0xFF, 0xFF}, 0xFFFF},
    {"PubRel", [](TMQTTParser& p) { p.SendPubRel(3, false); }, {0x62, 0x02, 0x00, 0x03}, 3},
    {"PubRelDup", [](TMQTTParser& p) { p.SendPubRel(3, true); }, {0x6A, 0x02, 0x00, 0x03}, 3},
    {"PubComp", [](TMQTTParser& p) { p.SendPubComp(0x1234); }, {0x70, 0x02, 0x12, 0x34}, 0x1234},
    {"SubscribeOneTopicWorkedExample",
     [](TMQTTParser& p) { p.SendSubscribe(1, "a/b", qtAT_MOST_ONCE); },
     {
         0x82,                      // SUBSCRIBE, QoS bits 01
         0x08,                      // remaining length 8
         0x00, 0x01,                // message ID 1
         0x00, 0x03, 'a', '/', 'b', // topic
         0x00,                      // requested QoS 0
     },
     1},
    {"SubscribeOneTopic200Bytes",
     [](TMQTTParser& p) { p.SendSubscribe(2, Topic200, qtAT_LEAST_ONCE); },
     Cat({{
              0x82,       // SUBSCRIBE
              0xCD, 0x01, // remaining length 205
              0x00, 0x02, // message ID 2
              0x00, 0xC8, // topic length 200
          },
          Text(Topic200), // topic
          {0x01}}),       // requested QoS 1
     2},
    {"SubscribeList",
     [](TMQTTParser& p) {
         p.SendSubscribe(7, TTopicList{{"a/#", 0x0105}, {"ü", 0xFE}});
     },
     {
         0x82,                      // SUBSCRIBE
         0x0D,                      // remaining length 13
         0x00, 0x07,                // message ID 7
         0x00, 0x03, 'a', '/', '#', // first filter
         0x01,                      // QoS: low two bits of tag 0x0105
         0x00, 0x02, 0xC3, 0xBC,    // second filter, two UTF-8 bytes
         0x02,                      // QoS: low two bits of tag 0xFE
     },
     7},
    {"SubscribeEmptyList",
     [](TMQTTParser& p) { p.SendSubscribe(5, TTopicList{}); },
     {
         0x82,       // SUBSCRIBE
         0x02,       // remaining length 2
         0x00, 0x05, // message ID 5, no filters
     },
     5},
    {"UnsubscribeOneTopic",
     [](TMQTTParser& p) { p.SendUnsubscribe(2, "a/b"); },
     {
         0xA2,                      // UNSUBSCRIBE, QoS bits 01
         0x07,                      // remaining length 7
         0x00, 0x02,                // message ID 2
         0x00, 0x03, 'a', '/', 'b', // topic
     },
     2},
    {"UnsubscribeList",
     [](TMQTTParser& p) {
         p.SendUnsubscribe(3, TTopicList{{"a", 1}, {"b/c", 2}});
     },
     {
         0xA2,                      // UNSUBSCRIBE
         0x0A,                      // remaining length 10
         0x00, 0x03,                // message ID 3
         0x00, 0x01, 'a',           // first filter (tag ignored)
         0x00, 0x03, 'b', '/', 'c', // second filter
     },
     3},
    {"UnsubscribeEmptyList",
     [](TMQTTParser& p) { p.SendUnsubscribe(4, TTopicList{}); },
     {0xA2, 0x02, 0x00, 0x04}, // UNSUBSCRIBE, length 2, message ID 4
     4},
    {"SubAck",
     [](TMQTTParser& p) {
         p.SendSubAck(
             1, {qtAT_MOST_ONCE, qtAT_LEAST_ONCE, qtReserved3, static_cast<TMQTTQOSType>(0x80)});
     },
     {
         0x90,       // SUBACK
         0x06,       // remaining length 6
         0x00, 0x01, // message ID 1
         0x00, 0x01, // granted QoS 0, 1
         0x03, 0x80, // values written in full, not masked
     },
     1},
    {"SubAckEmpty", [](TMQTTParser& p) { p.SendSubAck(9, {}); }, {0x90, 0x02, 0x00, 0x09}, 9},
    {"UnsubAck", [](TMQTTParser& p) { p.SendUnsubAck(258); }, {0xB0, 0x02, 0x01, 0x02}, 258},
    {"PingReq", [](TMQTTParser& p) { p.SendPing(); }, {0xC0, 0x00}, 0},
    {"PingResp", [](TMQTTParser& p) { p.SendPingResp(); }, {0xD0, 0x00}, 0},
    {"Disconnect", [](TMQTTParser& p) { p.SendDisconnect(); }, {0xE0, 0x00}, 0},
};

class WriterTest : public ::testing::TestWithParam<TWriteCase> {};

TEST_P(WriterTest, BuildsExactBytesAndHandsThemOutOnce) {
    const TWriteCase& c = GetParam();
    TMQTTParser p;
    TSent sent;
    Capture(p, sent);
    c.Build(p);
    EXPECT_EQ(sent.Calls, 1);
    EXPECT_EQ(Hex(sent.Packet), Hex(c.Wire));
    EXPECT_EQ(sent.ID, c.ID);
    EXPECT_EQ(sent.Retry, 0);
    EXPECT_EQ(sent.Position, c.Wire.size());
}

TEST_P(WriterTest, WithoutOnSendNothingFails) {
    TMQTTParser p;
    EXPECT_NO_THROW(GetParam().Build(p));
}

INSTANTIATE_TEST_SUITE_P(Packets, WriterTest, ::testing::ValuesIn(WriteCases),
                         [](const auto& p) { return std::string(p.param.Name); });

TEST(WriterTest, SecondSendHoldsOnlySecondPacket) {
    TMQTTParser p;
    std::vector<Bytes> packets;
    p.OnSend = [&](TMQTTParser*, std::uint16_t, std::int32_t, TMemoryStream& s) {
        packets.emplace_back(s.Data(), s.Data() + s.Size());
    };
    p.SendPublish(1, "long/topic/name", "payload", qtAT_LEAST_ONCE, false, false);
    p.SendPing();
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(Hex(packets[1]), "C0 00");
}

TEST(WriterTest, ConnectTakesOverTheKeepAlive) {
    TMQTTParser p;
    p.SendConnect("c", "", "", 3, false);
    EXPECT_EQ(p.KeepAlive(), 3);
    EXPECT_EQ(p.KeepAliveCount(), 30u);
    p.SendBrokerConnect("c", "", "", 0, false);
    EXPECT_EQ(p.KeepAlive(), 0);
    EXPECT_EQ(p.KeepAliveCount(), 0u);
}

TEST(WriterTest, InitialValues) {
    TMQTTParser p;
    EXPECT_EQ(p.KeepAlive(), 10);
    EXPECT_EQ(p.KeepAliveCount(), 0u);
    EXPECT_EQ(p.MaxRetries(), 8);
    EXPECT_EQ(p.RetryTime(), 60);
    EXPECT_FALSE(p.WillFlag());
    EXPECT_EQ(p.WillQos, qtAT_LEAST_ONCE);
    EXPECT_FALSE(p.WillRetain);
    EXPECT_FALSE(p.Clean);
    EXPECT_EQ(p.RxMsg, mtReserved15);
    EXPECT_EQ(p.RxQos, qtAT_MOST_ONCE);
    EXPECT_FALSE(p.RxDup);
    EXPECT_FALSE(p.RxRetain);
    EXPECT_EQ(p.RxState(), 0);
    EXPECT_TRUE(p.ClientID.empty() && p.UserName.empty() && p.Password.empty());
}

TEST(WriterTest, SetWillNeedsTopicAndMessageAndKeepsValues) {
    struct {
        const char* Topic;
        const char* Message;
        bool Flag;
    } const cases[] = {{"t", "m", true}, {"t", "", false}, {"", "m", false}, {"", "", false}};
    for (const auto& c : cases) {
        TMQTTParser p;
        p.SetWill("x", "y", qtAT_MOST_ONCE, false); // an earlier will is switched off or kept
        p.SetWill(c.Topic, c.Message, qtEXACTLY_ONCE, true);
        EXPECT_EQ(p.WillFlag(), c.Flag) << c.Topic << "/" << c.Message;
        EXPECT_EQ(p.WillTopic, c.Topic);
        EXPECT_EQ(p.WillMessage, c.Message);
        EXPECT_EQ(p.WillQos, qtEXACTLY_ONCE);
        EXPECT_TRUE(p.WillRetain);
    }
}

TEST(WriterTest, SettersStoreValues) {
    TMQTTParser p;
    p.SetKeepAlive(7);
    p.SetRetryTime(3);
    p.SetMaxRetries(2);
    EXPECT_EQ(p.KeepAlive(), 7);
    EXPECT_EQ(p.KeepAliveCount(), 70u);
    EXPECT_EQ(p.RetryTime(), 3);
    EXPECT_EQ(p.MaxRetries(), 2);
    p.SetKeepAlive(0xFFFF);
    EXPECT_EQ(p.KeepAliveCount(), 655350u); // no 16-bit overflow
}

TEST(WireTest, WriteLengthForms) {
    const std::pair<std::uint32_t, const char*> cases[] = {
        {0, "00"},
        {127, "7F"},
        {128, "80 01"},
        {321, "C1 02"},
        {16383, "FF 7F"},
        {16384, "80 80 01"},
        {2097151, "FF FF 7F"},
        {2097152, "80 80 80 01"},
        {268435455, "FF FF FF 7F"},
    };
    for (const auto& [value, wire] : cases) {
        TMemoryStream s;
        WriteLength(s, value);
        EXPECT_EQ(Hex(s.Bytes()), wire) << value;
    }
}

TEST(WireTest, WriteHdrPacksBits) {
    TMemoryStream s;
    WriteHdr(s, mtPUBLISH, true, qtEXACTLY_ONCE, true);
    WriteHdr(s, mtDISCONNECT, false, qtAT_MOST_ONCE, false);
    WriteHdr(s, mtReserved15, true, qtReserved3, true);
    WriteByte(s, 0xA5);
    EXPECT_EQ(Hex(s.Bytes()), "3D E0 FF A5");
}

TEST(WireTest, WriteStrLengthFirstNoTerminator) {
    TMemoryStream s;
    WriteStr(s, "");
    WriteStr(s, "ab");
    WriteStr(s, std::string(256, 'x'));
    EXPECT_EQ(Hex(s.Bytes()).substr(0, 29), "00 00 00 02 61 62 01 00 78 78");
    EXPECT_EQ(s.Size(), 2u + 4u + 258u);
}

TEST(WireTest, ReadFunctionsAndTheirEnds) {
    TMemoryStream s;
    const Bytes b = {0x3B, 0x00, 0x02, 'h', 'i', 0x00, 0x09, 'a', 'b'};
    s.Write(b.data(), b.size());
    s.SetPosition(0);
    TMQTTMessageType t{};
    bool dup = false, retain = false;
    TMQTTQOSType q{};
    ReadHdr(s, t, dup, q, retain);
    EXPECT_EQ(t, mtPUBLISH);
    EXPECT_TRUE(dup);
    EXPECT_EQ(q, qtAT_LEAST_ONCE);
    EXPECT_TRUE(retain);
    EXPECT_EQ(ReadStr(s), "hi");
    EXPECT_EQ(ReadStr(s), ""); // says 9, only 2 left: empty, only the length bytes read
    EXPECT_EQ(s.Position(), 7u);
    EXPECT_EQ(ReadByte(s), 'a');
    EXPECT_EQ(ReadByte(s), 'b');
    EXPECT_EQ(ReadByte(s), 0); // at the end: 0, nothing read
    EXPECT_EQ(s.Position(), 9u);
    EXPECT_EQ(ReadStr(s), "");
    EXPECT_EQ(s.Position(), 9u);
}

TEST(TextTest, ConnAckText) {
    const std::pair<int, const char*> cases[] = {
        {0, "ACCEPTED"},
        {1, "PROTOCOL UNACCEPTABLE"},
        {2, "IDENTIFIER REJECTED"},
        {3, "SERVER UNAVILABLE"},
        {4, "BAD LOGIN"},
        {5, "NOT AUTHORISED"},
        {6, "RESERVED 6"},
        {255, "RESERVED 255"},
    };
    for (const auto& [code, text] : cases)
        EXPECT_EQ(ConnAckText(static_cast<std::uint8_t>(code)), text);
}

TEST(TextTest, QosNames) {
    EXPECT_STREQ(QosNames[qtAT_MOST_ONCE], "AT_MOST_ONCE");
    EXPECT_STREQ(QosNames[qtAT_LEAST_ONCE], "AT_LEAST_ONCE");
    EXPECT_STREQ(QosNames[qtEXACTLY_ONCE], "EXACTLY_ONCE");
    EXPECT_STREQ(QosNames[qtReserved3], "RESERVED");
}

} // namespace
