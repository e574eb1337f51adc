// Helpers shared by the codec tests: byte strings and a recorder of every parser event.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "hex.h"
#include "mqtt_parser.h"

using Bytes = std::vector<std::uint8_t>;

// Concatenates the parts in order; an empty list gives an empty vector.
inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Copies the raw characters only, without a length prefix or terminator.
inline Bytes Text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// Wires every event of a parser and writes one line per event into Log.
struct TEventLog {
    // Holds one line per parser event, in the order the events were raised.
    std::vector<std::string> Log;

    // Formats the list as, for example, "[a:2,b/#:1]" with tags or "[a,b/#]" without them; an
    // empty list gives "[]".
    static std::string Topics(const TTopicList& l, bool withTag) {
        std::string s = "[";
        for (std::size_t i = 0; i < l.size(); ++i) {
            s += (i ? "," : "") + l[i].Text;
            if (withTag) s += ":" + std::to_string(l[i].Tag);
        }
        return s + "]";
    }

    void Attach(TMQTTParser& p) {
        // Numbers are printed as integers and flags as 0 or 1 through std::to_string.
        p.OnHeader = [this](TMQTTParser*, TMQTTMessageType t, bool d, TMQTTQOSType q, bool r) {
            Log.push_back("Header " + std::to_string(t) + " " + std::to_string(d) + " " +
                          std::to_string(q) + " " + std::to_string(r));
        };
        p.OnPing = [this](TMQTTParser*) { Log.push_back("Ping"); };
        p.OnPingResp = [this](TMQTTParser*) { Log.push_back("PingResp"); };
        p.OnDisconnect = [this](TMQTTParser*) { Log.push_back("Disconnect"); };
        p.OnSetWill = [this](TMQTTParser*, const std::string& t, const std::string& m,
                             TMQTTQOSType q, bool r) {
            Log.push_back("SetWill " + t + " " + m + " " + std::to_string(q) + " " +
                          std::to_string(r));
        };
        // Builds the same formatter for both connect events, differing only in the leading name.
        // The name is captured as a pointer, so it must outlive the parser's handlers, as string
        // literals do. For example, version 3, id "x" and keep-alive 10 give "Connect MQIsdp 3
        // id=x user= pass= ka=10 clean=1".
        auto connect = [this](const char* name) {
            return [this, name](TMQTTParser*, const std::string& proto, std::uint8_t ver,
                                const std::string& id, const std::string& user,
                                const std::string& pass, std::uint16_t ka, bool clean) {
                Log.push_back(std::string(name) + " " + proto + " " + std::to_string(ver) +
                              " id=" + id + " user=" + user + " pass=" + pass +
                              " ka=" + std::to_string(ka) + " clean=" + std::to_string(clean));
            };
        };
        p.OnConnect = connect("Connect");
        p.OnBrokerConnect = connect("BrokerConnect");
        p.OnConnAck = [this](TMQTTParser*, std::uint8_t c) {
            Log.push_back("ConnAck " + std::to_string(c));
        };
        p.OnPublish = [this](TMQTTParser* s, std::uint16_t id, const std::string& t,
                             const std::string& m) {
            // QoS and retain are read from the parser's RxQos and RxRetain at the moment of the
            // event, because the callback receives only the ID, topic and message.
            Log.push_back("Publish " + std::to_string(id) + " topic=" + t + " msg=" + m + " qos=" +
                          std::to_string(s->RxQos) + " retain=" + std::to_string(s->RxRetain));
        };
        // Builds the formatter for events that carry only a packet ID, giving a line such as
        // "PubAck 7".
        auto id = [this](const char* name) {
            return [this, name](TMQTTParser*, std::uint16_t i) {
                Log.push_back(std::string(name) + " " + std::to_string(i));
            };
        };
        p.OnPubAck = id("PubAck");
        p.OnPubRec = id("PubRec");
        p.OnPubRel = id("PubRel");
        p.OnPubComp = id("PubComp");
        p.OnUnsubAck = id("UnsubAck");
        p.OnSubscribe = [this](TMQTTParser*, std::uint16_t i, const TTopicList& l) {
            Log.push_back("Subscribe " + std::to_string(i) + " " + Topics(l, true));
        };
        p.OnUnsubscribe = [this](TMQTTParser*, std::uint16_t i, const TTopicList& l) {
            Log.push_back("Unsubscribe " + std::to_string(i) + " " + Topics(l, false));
        };
        p.OnSubAck = [this](TMQTTParser*, std::uint16_t i, const TMQTTQosArray& q) {
            // Lists the granted values in order, for example "SubAck 1 [1,0]"; with no values the
            // line ends in "[]".
            std::string s = "SubAck " + std::to_string(i) + " [";
            for (std::size_t k = 0; k < q.size(); ++k)
                s += (k ? "," : "") + std::to_string(q[k]);
            Log.push_back(s + "]");
        };
        // A stream error is logged as a bare marker line with no details.
        p.OnStreamError = [this](TMQTTParser*) { Log.push_back("StreamError"); };
        p.OnMon = [this](TMQTTParser*, const std::string& s) { Log.push_back("Mon " + s); };
    }
};
