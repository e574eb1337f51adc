// libFuzzer target for TMQTTParser::Parse. The input's first bytes choose how the rest is cut
// into chunks and which Parse form takes each chunk; every event is set, handlers answer like
// the client does (sending from inside events) and sometimes throw or Reset.
// Invariant checked besides the sanitizers: unless a handler threw or the stream broke, the
// chunked run raises exactly the events of a run over the whole input at once.
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "mqtt_parser.h"

namespace {

struct TRun {
    std::vector<std::string> Log;
    bool Irregular = false; // a handler threw or the length field broke
    std::size_t Sent = 0;
};

std::string Ids(const TTopicList& l) {
    std::string s;
    for (const TTopicEntry& e : l)
        s += e.Text + ":" + std::to_string(e.Tag) + ",";
    return s;
}

void Wire(TMQTTParser& p, TRun& run, bool throwing) {
    // A message ID of 0xDEAD makes the handler throw, to exercise the recovery path.
    auto maybeThrow = [&run, throwing](std::uint16_t id) {
        if (throwing && id == 0xDEAD) {
            run.Irregular = true;
            throw std::runtime_error("handler");
        }
    };
    p.OnSend = [&run](TMQTTParser*, std::uint16_t, std::int32_t, TMemoryStream& s) {
        run.Sent += s.Size();
    };
    p.OnHeader = [&run](TMQTTParser*, TMQTTMessageType t, bool d, TMQTTQOSType q, bool r) {
        run.Log.push_back("H" + std::to_string(t * 16 + d * 8 + q * 2 + r));
    };
    p.OnPing = [&run](TMQTTParser* s) {
        run.Log.push_back("ping");
        s->SendPingResp();
    };
    p.OnPingResp = [&run](TMQTTParser*) { run.Log.push_back("pingresp"); };
    p.OnDisconnect = [&run](TMQTTParser*) { run.Log.push_back("disconnect"); };
    p.OnSetWill = [&run](TMQTTParser*, const std::string& t, const std::string& m, TMQTTQOSType q,
                         bool r) {
        run.Log.push_back("will " + t + "|" + m + std::to_string(q) + std::to_string(r));
    };
    auto connect = [&run](const char* name) {
        return [&run, name](TMQTTParser* s, const std::string& proto, std::uint8_t ver,
                            const std::string& id, const std::string& user, const std::string& pass,
                            std::uint16_t ka, bool clean) {
            run.Log.push_back(std::string(name) + proto + std::to_string(ver) + id + "|" + user +
                              "|" + pass + std::to_string(ka) + std::to_string(clean));
            s->SendConnAck(0);
        };
    };
    p.OnConnect = connect("connect ");
    p.OnBrokerConnect = connect("brokerconnect ");
    p.OnConnAck = [&run](TMQTTParser* s, std::uint8_t c) {
        run.Log.push_back("connack " + ConnAckText(c));
        s->SendSubscribe(1, "a/b", qtAT_LEAST_ONCE);
    };
    p.OnPublish = [&run, maybeThrow](TMQTTParser* s, std::uint16_t id, const std::string& t,
                                     const std::string& m) {
        run.Log.push_back("publish " + std::to_string(id) + t + "|" + m + QosNames[s->RxQos & 3] +
                          std::to_string(s->RxRetain));
        if (s->RxQos == qtAT_LEAST_ONCE)
            s->SendPubAck(id);
        else if (s->RxQos == qtEXACTLY_ONCE)
            s->SendPubRec(id);
        maybeThrow(id);
    };
    auto idEvent = [&run, maybeThrow](const char* name) {
        return [&run, maybeThrow, name](TMQTTParser* s, std::uint16_t id) {
            run.Log.push_back(std::string(name) + std::to_string(id));
            s->SendPubComp(id);
            maybeThrow(id);
        };
    };
    p.OnPubAck = idEvent("puback ");
    p.OnPubRec = idEvent("pubrec ");
    p.OnPubRel = idEvent("pubrel ");
    p.OnPubComp = idEvent("pubcomp ");
    p.OnUnsubAck = idEvent("unsuback ");
    p.OnSubscribe = [&run](TMQTTParser* s, std::uint16_t id, const TTopicList& l) {
        run.Log.push_back("subscribe " + std::to_string(id) + Ids(l));
        TMQTTQosArray granted;
        for (const TTopicEntry& e : l)
            granted.push_back(static_cast<TMQTTQOSType>(e.Tag));
        s->SendSubAck(id, granted);
        s->SendSubscribe(id, l);
    };
    p.OnUnsubscribe = [&run](TMQTTParser* s, std::uint16_t id, const TTopicList& l) {
        run.Log.push_back("unsubscribe " + std::to_string(id) + Ids(l));
        s->SendUnsubscribe(id, l);
        s->SendUnsubAck(id);
    };
    p.OnSubAck = [&run](TMQTTParser*, std::uint16_t id, const TMQTTQosArray& q) {
        std::string r = "suback " + std::to_string(id);
        for (TMQTTQOSType v : q)
            r += std::to_string(v);
        run.Log.push_back(r);
    };
    p.OnMon = [&run](TMQTTParser*, const std::string& s) { run.Log.push_back(s); };
    p.OnStreamError = [&run](TMQTTParser* s) {
        run.Irregular = true;
        s->Reset();
    };
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Layout: 4 bytes chunking seed, 1 byte options, then the byte stream.
    if (size < 5) return 0;
    const std::uint32_t chunkSeed = static_cast<std::uint32_t>(data[0]) << 24 |
                                    static_cast<std::uint32_t>(data[1]) << 16 |
                                    static_cast<std::uint32_t>(data[2]) << 8 | data[3];
    const bool throwing = (data[4] & 1) != 0;
    const std::vector<std::uint8_t> stream(data + 5, data + size);

    TRun whole;
    {
        TMQTTParser p;
        Wire(p, whole, throwing);
        try {
            p.Parse(stream.data(), stream.size());
        } catch (const std::runtime_error&) {
        }
        p.CheckKeepAlive();
    }

    TRun chunked;
    TMQTTParser p;
    Wire(p, chunked, throwing);
    std::uint32_t x = chunkSeed | 1;
    for (std::size_t pos = 0; pos < stream.size();) {
        x ^= x << 13; // xorshift: chunk sizes from the input's own seed
        x ^= x >> 17;
        x ^= x << 5;
        const std::size_t max = (x >> 24) & 1 ? 8 : 300;
        std::size_t n = 1 + (x % max);
        if (n > stream.size() - pos) n = stream.size() - pos;
        const std::uint8_t* chunk = stream.data() + pos;
        try {
            switch ((x >> 28) % 3) {
            case 0:
                p.Parse(std::string(reinterpret_cast<const char*>(chunk), n));
                break;
            case 1: {
                TMemoryStream s;
                s.Write("xy", 2); // bytes before the position must be ignored
                s.Write(chunk, n);
                s.SetPosition(2);
                p.Parse(s);
                if (!chunked.Irregular && s.Position() != n + 2) std::abort();
                break;
            }
            default:
                p.Parse(chunk, n);
                break;
            }
        } catch (const std::runtime_error&) {
            // the rest of the chunk is dropped, the parser waits for a fixed header
            if (p.RxState() != 0) std::abort();
        }
        if (p.RxState() < 0 || p.RxState() > 2) std::abort();
        pos += n;
        p.CheckKeepAlive();
    }
    p.Mon("end");
    p.Reset();
    if (p.RxState() != 0) std::abort();

    if (!whole.Irregular && !chunked.Irregular) {
        chunked.Log.pop_back(); // the "P end" monitor line
        if (whole.Log != chunked.Log || whole.Sent != chunked.Sent) std::abort();
    }
    return 0;
}
