// A scripted MQTT 3.1 broker behind the client's link interface, and one-shot timers on the
// virtual clock. The broker answers CONNECT, SUBSCRIBE and PINGREQ one millisecond later,
// forwards the meter's messages to a subscribed client, and can drop the connection or stay
// down for a while. It keeps counters only, so a week of traffic allocates nothing lasting.
#pragma once

#include "mqtt_client.h"
#include "soak_support.h"

#include <map>
#include <string>

namespace soak {

// Keeps one due time per timer id on the borrowed virtual clock; the owning loop polls Due() and
// calls Fire() once the clock reaches it, which hands exactly one tick to FTarget.
class TVirtualTimers : public TMQTTTimers {
  public:
    explicit TVirtualTimers(const std::uint64_t& now) : FNow(now) {}
    // Arming an id that is already pending replaces its due time, so each timer has at most one
    // tick outstanding.
    void Arm(int aTimer, std::uint32_t aMs) override { FDue[aTimer] = FNow + aMs; }
    void Cancel(int aTimer) override { FDue.erase(aTimer); }

    // Linear scan for the earliest due time; an empty result tells the loop that no timer is
    // armed.
    std::optional<std::uint64_t> Due() const {
        std::optional<std::uint64_t> d;
        for (const auto& [id, at] : FDue)
            if (!d || at < *d) d = at;
        return d;
    }
    // Delivers the earliest tick to the client.
    void Fire() {
        // Requires at least one armed timer, since begin() is dereferenced unchecked; on equal
        // times the lowest id wins, because the map is ordered by id and the comparison is strict.
        auto next = FDue.begin();
        for (auto it = FDue.begin(); it != FDue.end(); ++it)
            if (it->second < next->second) next = it;
        const int id = next->first;
        // Erased before TimerProc runs, so the client may re-arm the same timer from inside the
        // callback without that being undone.
        FDue.erase(next);
        // Ticks has five slots indexed by timer id, so ids must lie in 0..4.
        ++Ticks[id];
        FTarget->TimerProc(id);
    }
    long long Ticks[5] = {};

  private:
    // A reference to the owner's clock, which must outlive this object; time advances only when
    // the owner moves it.
    const std::uint64_t& FNow;
    std::map<int, std::uint64_t> FDue;
};

class TScriptedBroker : public TMQTTLink {
  public:
    TScriptedBroker(const std::uint64_t& now, std::string topic)
        : FNow(now), FTopic(std::move(topic)) {}

    // --- the client's side of the link ---
    bool Connect(const std::string&, int) override {
        ++Attempts;
        ++FGeneration;
        FUp = false;
        FConnecting = true;
        FSubscribed = false;
        FFromClient.clear();
        Schedule(FNow + 1, kAccept);
        return true;
    }
    bool Connected() const override { return FUp; }
    void Send(const std::uint8_t* aData, std::size_t aLen) override {
        FFromClient.append(reinterpret_cast<const char*>(aData), aLen);
        ReadClientPackets();
    }
    void ReceiveAll(std::string& aBuf) override {
        // After the swap, the caller owns all pending bytes, and clear() throws away whatever aBuf
        // held before.
        aBuf.swap(FInbox);
        FInbox.clear();
    }
    void CloseDelayed() override {
        // The close is reported from Fire at the current time, never inside this call, so the
        // client is not re-entered from its own CloseDelayed.
        if (FUp || FConnecting) Schedule(FNow, kClientClose);
    }
    void Close() override {
        FUp = false;
        FConnecting = false;
    }
    std::string LocalPort() const override { return "50123"; }

    // --- the broker's side, called from the loop ---
    std::optional<std::uint64_t> Due() const {
        if (FPending.empty()) return std::nullopt;
        // FPending is keyed by time, so begin() is the earliest event; multimap emplace keeps
        // events with equal times in the order they were scheduled.
        return FPending.begin()->first;
    }
    void Fire() {
        const auto it = FPending.begin();
        const TEvent e = it->second;
        FPending.erase(it);
        if (e.Generation != FGeneration) return; // belongs to a connection that is gone
        switch (e.Kind) {
        case kAccept:
            // A Close() before the accept clears FConnecting, so the attempt ends silently.
            if (!FConnecting) return;
            FConnecting = false;
            // While Down, the attempt is counted as refused; the client is told connected and then
            // closed with the same nonzero code, and both flags end up false.
            if (Down) {
                ++Refused;
                FEvents->LinkSessionConnected(111);
                FEvents->LinkSessionClosed(111);
                return;
            }
            FUp = true;
            FEvents->LinkSessionConnected(0);
            return;
        case kData:
            if (!FUp) return;
            FInbox.append(e.Bytes, e.Length);
            FEvents->LinkDataAvailable(0);
            return;
        case kClientClose:
            if (!FUp && !FConnecting) return;
            FUp = false;
            FConnecting = false;
            ++ClientCloses;
            FEvents->LinkSessionClosed(0);
            return;
        }
    }
    // The broker ends the connection (restart, network hiccup).
    void Drop() {
        if (!FUp) return;
        FUp = false;
        // The new generation voids any CONNACK, SUBACK or PINGRESP still queued for this
        // connection.
        ++FGeneration;
        ++Drops;
        FEvents->LinkSessionClosed(0);
    }
    // The meter publishes; a subscribed client gets the message at QoS 0. True when sent.
    bool Publish(const std::string& payload) {
        // Published counts every call; Delivered counts only messages actually queued to the
        // client.
        ++Published;
        if (!FUp || !FSubscribed) return false;
        // Example: topic "m" with a 5-byte payload gives a body of 2+1+5=8.
        const std::size_t body = 2 + FTopic.size() + payload.size();
        // Fixed header 0x30 is PUBLISH at QoS 0, so no packet identifier follows the topic.
        FInbox.push_back('\x30');
        // Example: a body of 200 encodes as 200%128=72 with the continuation bit (0xC8), then
        // 200/128=1 (0x01).
        for (std::size_t n = body;;) { // remaining length, 7 bits per byte
            const char digit = static_cast<char>(n % 128);
            n /= 128;
            FInbox.push_back(n ? static_cast<char>(digit | 0x80) : digit);
            if (!n) break;
        }
        // The topic length goes out as two bytes, high byte first.
        FInbox.push_back(static_cast<char>(FTopic.size() >> 8));
        FInbox.push_back(static_cast<char>(FTopic.size() & 0xFF));
        FInbox += FTopic;
        FInbox += payload;
        ++Delivered;
        FEvents->LinkDataAvailable(0);
        return true;
    }

    bool Down = false;
    long long Attempts = 0, Refused = 0, Drops = 0, ClientCloses = 0;
    long long Connects = 0, Subscribes = 0, Pings = 0, Disconnects = 0, Unexpected = 0;
    long long Published = 0, Delivered = 0;

  private:
    enum TKind { kAccept, kData, kClientClose };
    struct TEvent {
        TKind Kind;
        unsigned Generation;
        // Five bytes fit the largest scripted reply, the SUBACK.
        char Bytes[5];
        std::size_t Length;
    };
    void Schedule(std::uint64_t at, TKind kind, const char* bytes = "", std::size_t n = 0) {
        TEvent e{kind, FGeneration, {}, n};
        for (std::size_t i = 0; i < n; ++i)
            e.Bytes[i] = bytes[i];
        FPending.emplace(at, e);
    }

    void ReadClientPackets() {
        // Handles as many complete packets as are buffered; a partial packet stays in FFromClient
        // until the next Send completes it.
        for (;;) {
            std::size_t len = 0;
            std::size_t pos = 1;
            unsigned shift = 0;
            for (;;) {
                // Remaining-length bytes start at offset 1, and at most four are read.
                if (pos >= FFromClient.size() || pos > 4) return; // header still incomplete
                const auto b = static_cast<std::uint8_t>(FFromClient[pos++]);
                len |= static_cast<std::size_t>(b & 0x7F) << shift;
                shift += 7;
                if (!(b & 0x80)) break;
            }
            if (FFromClient.size() < pos + len) return;
            // The packet type is the high nibble of the first byte, e.g. 0xC0 gives 12.
            const auto type = static_cast<std::uint8_t>(FFromClient[0]) >> 4;
            const std::string body = FFromClient.substr(pos, len);
            FFromClient.erase(0, pos + len);
            Answer(type, body);
        }
    }
    void Answer(unsigned type, const std::string& body) {
        switch (type) {
        case 1: // CONNECT: protocol "MQIsdp", version 3 -> CONNACK accepted
            // The body must open with length 6, "MQIsdp" and level 3; anything else is counted as
            // Unexpected and gets no CONNACK.
            if (body.compare(0, 9, std::string("\0\6MQIsdp\3", 9)) != 0) {
                ++Unexpected;
                return;
            }
            ++Connects;
            // CONNACK: type 0x20, remaining length 2, return code 0.
            Schedule(FNow + 1, kData, "\x20\x02\x00\x00", 4);
            return;
        case 8: { // SUBSCRIBE: ID, one filter, QoS -> SUBACK granting QoS 0
            ++Subscribes;
            // The filter length sits in body bytes 2–3, after the packet id; only an exact match
            // with FTopic subscribes, but a SUBACK is sent either way.
            const std::size_t n =
                body.size() >= 4
                    ? (static_cast<std::uint8_t>(body[2]) << 8 | static_cast<std::uint8_t>(body[3]))
                    : 0;
            if (body.size() >= 4 + n && body.compare(4, n, FTopic) == 0) FSubscribed = true;
            // The SUBACK echoes the request's packet id and grants QoS 0.
            const char ack[5] = {'\x90', '\x03', body.size() > 0 ? body[0] : '\0',
                                 body.size() > 1 ? body[1] : '\0', '\x00'};
            Schedule(FNow + 1, kData, ack, 5);
            return;
        }
        case 12: // PINGREQ -> PINGRESP
            ++Pings;
            Schedule(FNow + 1, kData, "\xD0\x00", 2);
            return;
        case 14:
            // The count is the only effect; the link stays up until the client closes it.
            ++Disconnects;
            return;
        default:
            ++Unexpected;
            return;
        }
    }

    const std::uint64_t& FNow;
    std::string FTopic;
    std::multimap<std::uint64_t, TEvent> FPending;
    std::string FFromClient;
    std::string FInbox;
    unsigned FGeneration = 0;
    bool FUp = false;
    bool FConnecting = false;
    bool FSubscribed = false;
};

} // namespace soak
