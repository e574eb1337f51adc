// Differential test against mqtt-packet (node): for thousands of random packets of every type
// that both codecs can express, our writer's bytes equal mqtt-packet's, and our reader,
// fed mqtt-packet's bytes in random chunks, reports the same fields.
//
// Not covered here because mqtt-packet cannot express them (each has a unit test):
// the type-0 connect, an empty client ID in 3.1, a password without a user name, PUBLISH
// with QoS 3, PUBREL with DUP, empty SUBSCRIBE/UNSUBSCRIBE/SUBACK lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <sstream>

#include "mqtt_parser.h"
#include "mqtt_test_util.h"

namespace {

using TFields = std::map<std::string, std::string>;

struct TLine {
    std::string Type;
    TFields F;
};

// When the environment variable is set, it overrides the build-time fallback path. The result is
// the root under which the generator script is looked up.
std::string SourceDir() {
    if (const char* dir = std::getenv("VENTARO_SOURCE_DIR")) return dir;
    return VENTARO_SOURCE_DIR_FALLBACK;
}

// Runs the generator; fails the test (never skips) when node or mqtt-packet is missing.
std::vector<TLine> Generate(unsigned seed) {
    // The 2>&1 merges node's stderr into the captured output. A failing run therefore shows node's
    // own error text in the first 2000 characters reported below.
    const std::string cmd =
        "node '" + SourceDir() + "/tests/node/mqtt_diff.js' " + std::to_string(seed) + " 2>&1";
    std::FILE* pipe = popen(cmd.c_str(), "r");
    if (!pipe) {
        ADD_FAILURE() << "cannot start: " << cmd;
        return {};
    }
    std::string out;
    char buf[1 << 16];
    // Reads until fread returns 0, at end of output or on error, and appends exactly the n bytes
    // read each time.
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;)
        out.append(buf, n);
    // pclose returns the child's wait status. Any nonzero value, whether an exit code or a signal,
    // is treated as a generator failure.
    const int status = pclose(pipe);
    if (status != 0) {
        ADD_FAILURE() << "generator failed (status " << status << "): " << cmd << "\n"
                      << out.substr(0, 2000)
                      << "\nnode and the npm package mqtt-packet (tests/node, "
                         "scripts/install_deps.sh) are required";
        // The empty result also makes the caller's ASSERT_GT on the line count fail, so the test
        // stops there.
        return {};
    }
    std::vector<TLine> lines;
    std::istringstream in(out);
    // Each output row describes one packet: a type word, then space-separated key=value words.
    for (std::string row; std::getline(in, row);) {
        std::istringstream words(row);
        TLine line;
        words >> line.Type;
        for (std::string w; words >> w;) {
            const auto eq = w.find('=');
            // The split is at the first '=' only, so a value may itself contain '='. A word with
            // no '=' gets npos, so both key and value become the whole word, because npos + 1
            // wraps to 0.
            line.F[w.substr(0, eq)] = w.substr(eq + 1);
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

// Turns each pair of hex digits into one byte. A trailing odd digit is ignored by the i + 1 < size
// test.
std::string Unhex(const std::string& h) {
    std::string out;
    out.reserve(h.size() / 2);
    for (std::size_t i = 0; i + 1 < h.size(); i += 2)
        out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    return out;
}

// "a,,b" gives three parts and "" one empty part, as the generator joins them.
std::vector<std::string> Split(const std::string& s, char sep) {
    // Starting with one empty part makes "" give one empty part, and each separator opens a new
    // part.
    std::vector<std::string> parts(1);
    for (char c : s) {
        if (c == sep)
            parts.emplace_back();
        else
            parts.back() += c;
    }
    return parts;
}

// A missing key (at) or a non-numeric value (stoi) throws, and gtest reports that as a failed
// test.
int Num(const TFields& f, const char* key) {
    return std::stoi(f.at(key));
}

// One record per packet, built the same way from the generator's fields and from our events.
std::string ConnectRecord(const std::string& id, const std::string& user, const std::string& pass,
                          int ka, bool clean, const std::string& will) {
    // Protocol name and version are fixed because the reader's handler checks them separately.
    // Strings are written as Hex so that spaces or binary bytes cannot break the space-separated
    // record.
    return "connect MQIsdp 3 id=" + Hex(id) + " user=" + Hex(user) + " pass=" + Hex(pass) +
           " ka=" + std::to_string(ka) + " clean=" + std::to_string(clean) + " will=" + will;
}

// Topic, message, QoS and retain, joined with '/'. The string "-" stands for no will.
std::string WillRecord(const std::string& t, const std::string& m, int q, bool r) {
    return Hex(t) + "/" + Hex(m) + "/" + std::to_string(q) + "/" + std::to_string(r);
}

std::string PublishRecord(int id, const std::string& topic, const std::string& msg, int qos,
                          bool dup, bool retain) {
    // The three flags are concatenated without separators. For example, QoS 1, no DUP and RETAIN
    // give "101".
    return "publish " + std::to_string(id) + " " + Hex(topic) + " " + Hex(msg) + " " +
           std::to_string(qos) + std::to_string(dup) + std::to_string(retain);
}

// Builds the packet with our writer; returns its bytes and the record our reader should give
// ("" for none).
std::pair<std::string, std::string> Ours(TMQTTParser& w, const TLine& l) {
    std::string wire;
    // Each Send call overwrites wire, so wire holds only the last packet sent. The one-topic
    // checks below must therefore copy it first.
    w.OnSend = [&](TMQTTParser*, std::uint16_t, std::int32_t, TMemoryStream& s) {
        wire = s.Bytes();
    };
    const TFields& f = l.F;
    const std::string& t = l.Type;
    std::string record;
    if (t == "connect") {
        // The generator writes "-" for an absent user name or password, which maps to an empty
        // string in both the call and the record.
        const std::string user = f.at("username") == "-" ? "" : Unhex(f.at("username"));
        const std::string pass = f.at("password") == "-" ? "" : Unhex(f.at("password"));
        std::string will = "-";
        if (Num(f, "will")) {
            w.SetWill(Unhex(f.at("willTopic")), Unhex(f.at("willPayload")),
                      static_cast<TMQTTQOSType>(Num(f, "willQos")), Num(f, "willRetain"));
            // Built from the fields the writer stored after SetWill, so the record reflects what
            // the writer actually keeps.
            will = WillRecord(w.WillTopic, w.WillMessage, w.WillQos, w.WillRetain);
        } else {
            // The same writer serves every line, so a will set for an earlier CONNECT has to be
            // cleared here.
            w.SetWill("", "", qtAT_MOST_ONCE, false);
        }
        const std::string id = Unhex(f.at("clientId"));
        w.SendConnect(id, user, pass, static_cast<std::uint16_t>(Num(f, "keepalive")),
                      Num(f, "clean"));
        record = ConnectRecord(id, user, pass, Num(f, "keepalive"), Num(f, "clean"), will);
    } else if (t == "connack") {
        w.SendConnAck(static_cast<std::uint8_t>(Num(f, "code")));
        record = "connack " + f.at("code");
    } else if (t == "publish") {
        const int qos = Num(f, "qos");
        const std::string topic = Unhex(f.at("topic")), msg = Unhex(f.at("payload"));
        w.SendPublish(static_cast<std::uint16_t>(Num(f, "id")), topic, msg,
                      static_cast<TMQTTQOSType>(qos), Num(f, "dup"), Num(f, "retain"));
        // Our reader drops a PUBLISH body under 4 bytes (empty topic and short message);
        // mqtt-packet accepts it.
        const std::size_t body = 2 + topic.size() + (qos ? 2 : 0) + msg.size();
        // For example, an empty topic at QoS 0 with message "a" gives 2 + 0 + 0 + 1 = 3, so no
        // record is expected. A topic "a" with an empty message also gives 3.
        if (body >= 4)
            record = PublishRecord(qos ? Num(f, "id") : 0, topic, msg, qos, Num(f, "dup"),
                                   Num(f, "retain"));
    } else if (t == "puback" || t == "pubrec" || t == "pubrel" || t == "pubcomp" ||
               t == "unsuback") {
        const auto id = static_cast<std::uint16_t>(Num(f, "id"));
        if (t == "puback")
            w.SendPubAck(id);
        else if (t == "pubrec")
            w.SendPubRec(id);
        else if (t == "pubrel")
            w.SendPubRel(id, false);
        else if (t == "pubcomp")
            w.SendPubComp(id);
        else
            w.SendUnsubAck(id);
        // Echoes the generator's text for the id, while the reader prints std::to_string. The two
        // match when the field is plain decimal.
        record = t + " " + f.at("id");
    } else if (t == "subscribe") {
        TTopicList list;
        record = "subscribe " + f.at("id");
        for (const std::string& s : Split(f.at("subs"), ',')) {
            const auto colon = s.find(':');
            const auto qos = static_cast<std::uint32_t>(std::stoi(s.substr(colon + 1)));
            // high tag bits carry other data in the client and must not reach the wire
            list.push_back({Unhex(s.substr(0, colon)), qos | 0xAB00u});
            record += " " + Hex(list.back().Text) + ":" + std::to_string(qos);
        }
        w.SendSubscribe(static_cast<std::uint16_t>(Num(f, "id")), list);
        // The single-topic overload must produce the same bytes as the list form. Tag & 3 recovers
        // the QoS from the tagged value.
        if (list.size() == 1) {
            const std::string listForm = wire;
            w.SendSubscribe(static_cast<std::uint16_t>(Num(f, "id")), list[0].Text,
                            static_cast<TMQTTQOSType>(list[0].Tag & 3));
            EXPECT_EQ(Hex(wire), Hex(listForm)) << "one-topic form";
        }
    } else if (t == "unsubscribe") {
        TTopicList list;
        record = "unsubscribe " + f.at("id");
        for (const std::string& s : Split(f.at("unsubs"), ',')) {
            // Unsubscribe entries carry no QoS, so the tag is 0.
            list.push_back({Unhex(s), 0});
            record += " " + Hex(list.back().Text);
        }
        w.SendUnsubscribe(static_cast<std::uint16_t>(Num(f, "id")), list);
        if (list.size() == 1) {
            const std::string listForm = wire;
            w.SendUnsubscribe(static_cast<std::uint16_t>(Num(f, "id")), list[0].Text);
            EXPECT_EQ(Hex(wire), Hex(listForm)) << "one-topic form";
        }
    } else if (t == "suback") {
        TMQTTQosArray granted;
        record = "suback " + f.at("id");
        for (const std::string& g : Split(f.at("granted"), ',')) {
            granted.push_back(static_cast<TMQTTQOSType>(std::stoi(g)));
            // our reader keeps the low two bits only: the failure code 128 reads as 0,
            // where mqtt-packet reports 128
            record += " " + std::to_string(std::stoi(g) & 3);
        }
        w.SendSubAck(static_cast<std::uint16_t>(Num(f, "id")), granted);
    } else if (t == "pingreq") {
        w.SendPing();
        record = "pingreq";
    } else if (t == "pingresp") {
        w.SendPingResp();
        record = "pingresp";
    } else if (t == "disconnect") {
        w.SendDisconnect();
        record = "disconnect";
    } else {
        ADD_FAILURE() << "unknown type " << t;
    }
    // wire stays empty for an unknown type, since nothing was sent.
    return {wire, record};
}

// Turns reader events into records in the same format that Ours builds. headers counts every fixed
// header, including those of packets whose body the reader drops.
void AttachRecorder(TMQTTParser& p, std::vector<std::string>& out, std::size_t& headers) {
    // The will string is shared by the OnSetWill and OnConnect handlers and must outlive this
    // function, so both capture the shared_ptr by value. OnSetWill fires before OnConnect, so the
    // CONNECT record picks the will up.
    auto will = std::make_shared<std::string>("-");
    p.OnHeader = [&headers](TMQTTParser*, TMQTTMessageType, bool, TMQTTQOSType, bool) {
        ++headers;
    };
    p.OnSetWill = [will](TMQTTParser*, const std::string& t, const std::string& m, TMQTTQOSType q,
                         bool r) { *will = WillRecord(t, m, q, r); };
    p.OnConnect = [&out, will](TMQTTParser*, const std::string& proto, std::uint8_t ver,
                               const std::string& id, const std::string& user,
                               const std::string& pass, std::uint16_t ka, bool clean) {
        EXPECT_EQ(proto, "MQIsdp");
        EXPECT_EQ(ver, 3);
        // The will is reset to "-" after use, so a later CONNECT without a will records "-".
        out.push_back(ConnectRecord(id, user, pass, ka, clean, *will));
        *will = "-";
    };
    p.OnConnAck = [&out](TMQTTParser*, std::uint8_t c) {
        out.push_back("connack " + std::to_string(c));
    };
    p.OnPublish = [&out](TMQTTParser* s, std::uint16_t id, const std::string& t,
                         const std::string& m) {
        // QoS, DUP and RETAIN are read from the parser's fixed-header fields, which stay set until
        // the next packet's header arrives.
        out.push_back(PublishRecord(id, t, m, s->RxQos, s->RxDup, s->RxRetain));
    };
    // A factory for the handlers of packets that carry only a message ID. name points at a string
    // literal, so the captured pointer remains valid.
    auto id = [&out](const char* name) {
        return [&out, name](TMQTTParser*, std::uint16_t i) {
            out.push_back(std::string(name) + " " + std::to_string(i));
        };
    };
    p.OnPubAck = id("puback");
    p.OnPubRec = id("pubrec");
    p.OnPubRel = id("pubrel");
    p.OnPubComp = id("pubcomp");
    p.OnUnsubAck = id("unsuback");
    p.OnSubscribe = [&out](TMQTTParser*, std::uint16_t i, const TTopicList& l) {
        std::string r = "subscribe " + std::to_string(i);
        for (const TTopicEntry& e : l)
            r += " " + Hex(e.Text) + ":" + std::to_string(e.Tag);
        out.push_back(r);
    };
    p.OnUnsubscribe = [&out](TMQTTParser*, std::uint16_t i, const TTopicList& l) {
        std::string r = "unsubscribe " + std::to_string(i);
        for (const TTopicEntry& e : l)
            r += " " + Hex(e.Text);
        out.push_back(r);
    };
    p.OnSubAck = [&out](TMQTTParser*, std::uint16_t i, const TMQTTQosArray& q) {
        std::string r = "suback " + std::to_string(i);
        for (TMQTTQOSType v : q)
            r += " " + std::to_string(v);
        out.push_back(r);
    };
    p.OnPing = [&out](TMQTTParser*) { out.push_back("pingreq"); };
    p.OnPingResp = [&out](TMQTTParser*) { out.push_back("pingresp"); };
    p.OnDisconnect = [&out](TMQTTParser*) { out.push_back("disconnect"); };
    // A stream error is logged as a record, so it shows up as an event difference against the
    // expected list.
    p.OnStreamError = [&out](TMQTTParser*) { out.push_back("stream error"); };
}

// Hex() spaces its bytes; the generator's hex has none.
std::string Plain(const std::string& spaced) {
    // For example, "1A 02" becomes "1a02".
    std::string s;
    for (char c : spaced)
        if (c != ' ') s += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

class DifferentialTest : public ::testing::TestWithParam<unsigned> {};

TEST_P(DifferentialTest, SameBytesAndSameFieldsAsMqttPacket) {
    const unsigned seed = GetParam();
    const std::vector<TLine> lines = Generate(seed);
    // Also stops the test when Generate failed and returned nothing.
    ASSERT_GT(lines.size(), 10000u);

    TMQTTParser writer;
    std::string stream;
    std::vector<std::string> expected;
    std::map<std::string, int> perType;
    int mismatches = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto [wire, record] = Ours(writer, lines[i]);
        // The generator's encoding of the same packet, as plain lowercase hex.
        const std::string& theirs = lines[i].F.at("hex");
        std::string ours = Plain(Hex(wire));
        // Only the first byte changes, from 0x12 to 0x10. The body bytes are still compared as
        // they are.
        if (lines[i].Type == "connect" && ours.substr(0, 2) == "12")
            ours.replace(0, 2, "10"); // 3.1 brokers expect QoS bits 01 in CONNECT; mqtt-packet
                                      // writes the later standard's 10 (both read it)
        if (ours != theirs && ++mismatches <= 5)
            ADD_FAILURE() << "packet " << i << " (" << lines[i].Type << "): ours "
                          << ours.substr(0, 200) << "\n  mqtt-packet " << theirs.substr(0, 200);
        ++perType[lines[i].Type];
        // The reader is fed the other codec's bytes, not ours, so both directions are checked
        // against mqtt-packet.
        stream += Unhex(theirs);
        if (!record.empty()) expected.push_back(record);
    }
    EXPECT_EQ(mismatches, 0);
    // Fourteen types: connect, connack, publish, its four acknowledgements, subscribe, suback,
    // unsubscribe, unsuback, pingreq, pingresp and disconnect.
    EXPECT_EQ(perType.size(), 14u) << "every packet type generated";

    // mqtt-packet's bytes through our reader, in random chunk sizes from 1 byte to 8 KiB
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> kind(0, 3);
    TMQTTParser reader;
    std::vector<std::string> got;
    std::size_t headers = 0;
    AttachRecorder(reader, got, headers);
    for (std::size_t pos = 0; pos < stream.size();) {
        const int k = kind(rng);
        // The chunk size limit is 1, 16, 1460 or 8192 bytes. The min with the remaining length
        // keeps the last chunk inside the stream.
        const std::size_t max = k == 0 ? 1 : k == 1 ? 16 : k == 2 ? 1460 : 8192;
        const std::size_t n =
            std::min(stream.size() - pos, std::uniform_int_distribution<std::size_t>(1, max)(rng));
        reader.Parse(stream.data() + pos, n);
        pos += n;
    }
    // State 0 means the reader stopped between packets, with no half-read packet left.
    EXPECT_EQ(reader.RxState(), 0);
    // One header is expected per generated packet, including packets whose record was dropped.
    EXPECT_EQ(headers, lines.size());
    // ASSERT stops here, so the loop below never indexes past either vector.
    ASSERT_EQ(got.size(), expected.size());
    int shown = 0;
    for (std::size_t i = 0; i < got.size() && shown < 5; ++i)
        if (got[i] != expected[i]) {
            ++shown;
            ADD_FAILURE() << "event " << i << "\n  ours     " << got[i].substr(0, 300)
                          << "\n  expected " << expected[i].substr(0, 300);
        }
}

// Each seed runs the generator separately and produces a different packet set and chunking.
INSTANTIATE_TEST_SUITE_P(Seeds, DifferentialTest, ::testing::Values(1u, 20261216u));

} // namespace
