// A scripted link and a manual clock for the client: the test plays the broker and moves time.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "hex.h"
#include "mqtt_client.h"

// "20 02 00 00" -> bytes
inline std::string H(const std::string& hex) {
    // Splits the text on whitespace and reads each token as base 16, one byte per token. For
    // example, "20 02 00 00" gives the four bytes 0x20, 0x02, 0x00, 0x00, and an empty or blank
    // text gives an empty string.
    std::string out;
    std::istringstream in(hex);
    std::string b;
    while (in >> b)
        out.push_back(static_cast<char>(std::stoul(b, nullptr, 16)));
    return out;
}

// Nothing fires until Advance is called. Arming a timer only records its due time on the manual
// clock, and when the base's FTarget is set, each due timer is handed to its TimerProc.
class TManualTimers : public TMQTTTimers {
  public:
    // The due time counts from the current Now, which may be a tick's moment during Advance. For
    // example, at Now 100, Arm(id, 6000) is due at 6100. Arming an id that is already armed
    // replaces its due time.
    void Arm(int aTimer, std::uint32_t aMs) override { Due[aTimer] = Now + aMs; }
    void Cancel(int aTimer) override { Due.erase(aTimer); }
    bool Armed(int aTimer) const { return Due.count(aTimer) != 0; }
    bool AnyArmed() const { return !Due.empty(); }

    // Moves the clock forward, delivering every tick that falls due on the way, in time order.
    void Advance(std::uint64_t aMs) {
        // The end is fixed once, but Due is scanned again after every tick. A timer re-armed
        // inside a callback therefore still fires in this same call if it falls due by end: a 6000
        // ms timer re-armed at each tick fires at 6000 and 12000 during Advance(12000) from 0.
        const std::uint64_t end = Now + aMs;
        for (;;) {
            auto next = Due.end();
            // Picks the earliest due time that is not past end. Because the comparison is strict,
            // ties go to the entry met first in the map, which is the lowest timer id.
            for (auto it = Due.begin(); it != Due.end(); ++it)
                if (it->second <= end && (next == Due.end() || it->second < next->second))
                    next = it;
            if (next == Due.end()) break;
            // Now moves to the tick's own time before the callback, so the client sees that
            // moment. The entry is erased first so that the callback can re-arm the same id
            // without losing it.
            Now = next->second;
            const int id = next->first;
            Due.erase(next);
            if (FTarget) FTarget->TimerProc(id);
            if (AfterTick) AfterTick();
        }
        // The clock ends at end even when no timer fell due.
        Now = end;
    }

    std::uint64_t Now = 0;
    // Holds one entry per armed timer id, mapped to its due time in ms; an id with no entry is not
    // armed.
    std::map<int, std::uint64_t> Due;
    std::function<void()> AfterTick;
};

// Stands in for the client's link, with the test acting as the broker. Every Connect and Send is
// recorded with the clock's time, Up and Connecting model the connection state, and Accept,
// Refuse, Deliver and PeerClose raise the client's link events through the base's FEvents.
class TScriptedLink : public TMQTTLink {
  public:
    struct TWrite {
        std::uint64_t At;
        std::string Bytes;
    };

    explicit TScriptedLink(const TManualTimers& aClock) : FClock(aClock) {}

    // Every attempt is recorded, including one that FailAtOnce makes fail. A successful call only
    // marks the link as connecting, and it comes up when the test calls Accept.
    bool Connect(const std::string& aHost, int aPort) override {
        Attempts.push_back({aHost, aPort});
        AttemptTimes.push_back(FClock.Now);
        if (FailAtOnce) return false;
        Up = false;
        Connecting = true;
        return true;
    }
    bool Connected() const override { return Up; }
    // Each write is recorded whatever the link state, and it is also journaled as hex.
    void Send(const std::uint8_t* aData, std::size_t aLen) override {
        Writes.push_back({FClock.Now, std::string(reinterpret_cast<const char*>(aData), aLen)});
        Journal->push_back("send " + Hex(Writes.back().Bytes));
    }
    // The swap followed by clear hands over the whole inbox and drops whatever aBuf held before,
    // so the caller gets exactly what was delivered since the last read.
    void ReceiveAll(std::string& aBuf) override {
        aBuf.swap(Inbox);
        Inbox.clear();
    }
    // Only counts the request and marks the close as pending; RunPending performs it later. When
    // the link is neither up nor connecting, nothing becomes pending.
    void CloseDelayed() override {
        ++CloseRequests;
        if (Up || Connecting) ClosePending = true;
    }
    // Closes at once and raises no LinkSessionClosed.
    void Close() override {
        ++ImmediateCloses;
        Journal->push_back("close");
        Up = false;
        Connecting = false;
    }
    std::string LocalPort() const override { return LocalPortText; }

    // The broker's side.
    void Accept() {
        // Up is set before the event so that Connected() is already true inside the client's
        // handler.
        Connecting = false;
        Up = true;
        FEvents->LinkSessionConnected(0);
    }
    void Refuse() {
        Connecting = false;
        // Reports the same non-zero code to the connected event first and then to the closed
        // event.
        FEvents->LinkSessionConnected(10061);
        FEvents->LinkSessionClosed(10061);
    }
    void Deliver(const std::string& aBytes) {
        // Appends to the inbox, so bytes delivered before a read accumulate, and the data event is
        // raised at once.
        Inbox += aBytes;
        FEvents->LinkDataAvailable(0);
    }
    void PeerClose() {
        Up = false;
        // Clearing ClosePending stops a later RunPending from raising a second close.
        ClosePending = false;
        FEvents->LinkSessionClosed(0);
    }
    // What the event loop does once the running handler has returned.
    void RunPending() {
        if (!ClosePending) return;
        ClosePending = false;
        // The closed event is raised only if the link was up or connecting when the pending close
        // ran.
        const bool was = Up || Connecting;
        Up = false;
        Connecting = false;
        if (was && FEvents) FEvents->LinkSessionClosed(0);
    }

    // Writes whose first byte is b.
    std::vector<TWrite> WritesStartingWith(std::uint8_t b) const {
        // Compares the whole first byte, so 0x30 and 0x32 are told apart, and empty writes are
        // skipped.
        std::vector<TWrite> r;
        for (const auto& w : Writes)
            if (!w.Bytes.empty() && static_cast<std::uint8_t>(w.Bytes[0]) == b) r.push_back(w);
        return r;
    }
    std::string LastWrite() const { return Writes.empty() ? std::string() : Writes.back().Bytes; }

    struct TAttempt {
        std::string Host;
        int Port;
    };
    std::vector<TAttempt> Attempts;
    // Holds one entry per Connect call, at the same index as Attempts.
    std::vector<std::uint64_t> AttemptTimes;
    std::vector<TWrite> Writes;
    std::string Inbox;
    std::string LocalPortText = "50123";
    bool FailAtOnce = false;
    bool Up = false;
    bool Connecting = false;
    // Set by CloseDelayed and cleared by RunPending or PeerClose.
    bool ClosePending = false;
    int CloseRequests = 0;
    int ImmediateCloses = 0;
    // Outlives the link: what was sent and closed, in order.
    std::shared_ptr<std::vector<std::string>> Journal =
        std::make_shared<std::vector<std::string>>();

  private:
    // Only Now is read, so the clock must outlive the link.
    const TManualTimers& FClock;
};

// A client on the scripted link, with every event recorded in order.
struct TClientRig {
    TClientRig() {
        // The raw pointers are taken before ownership moves into the client. They stay valid only
        // while Client lives, and after Client.reset() they dangle.
        auto timers = std::make_unique<TManualTimers>();
        Clock = timers.get();
        auto link = std::make_unique<TScriptedLink>(*Clock);
        Link = link.get();
        Client = std::make_unique<TMQTTClient>(std::move(link), std::move(timers));
        // After every timer tick, the rig first performs any delayed close and then lets the
        // broker answer a ping that the tick sent.
        Clock->AfterTick = [this] {
            Link->RunPending();
            AnswerPing();
        };
        Client->OnMon = [this](TMQTTClient*, const std::string& s) { Mons.push_back(s); };
        Client->OnOnline = [this](TMQTTClient*) {
            Events.push_back("online");
            if (OnOnlineHook) OnOnlineHook();
        };
        Client->OnOffline = [this](TMQTTClient*, bool graceful) {
            Events.push_back(graceful ? "offline graceful" : "offline");
        };
        Client->OnEnableChange = [this](TMQTTClient* c) {
            Events.push_back(c->Enabled() ? "enabled" : "disabled");
        };
        Client->OnMsg = [this](TMQTTClient*, const std::string& topic, const std::string& msg,
                               TMQTTQOSType qos, bool retained) {
            Msgs.push_back(topic + "|" + msg + "|" + std::to_string(qos) + "|" +
                           (retained ? "r" : "-"));
            // Records how many writes existed when the message was raised, so a test can check
            // that an acknowledgement was already written.
            WritesAtMsg.push_back(Link->Writes.size());
        };
        Client->OnFailure = [this](TMQTTClient*, std::int32_t reason, bool& close) {
            Failures.push_back({Clock->Now, reason});
            // The handler's close flag comes from CloseOnFailure.
            close = CloseOnFailure;
        };
    }

    void Loop() { Link->RunPending(); }
    // The broker answers a PINGREQ that a tick sent, as a live broker does.
    void AnswerPing() {
        // Answers only when the last write is exactly C0 00 and the write count has changed since
        // the last answer. For example, with 5 writes the rig delivers D0 00 and stores 5, and a
        // later tick that still sees 5 writes does nothing.
        if (!AnswerPings || !Link->Up || Link->Writes.size() == FPingsSeen ||
            Link->LastWrite() != H("C0 00"))
            return;
        FPingsSeen = Link->Writes.size();
        Link->Deliver(H("D0 00"));
        // Runs any close that the client requested while handling the answer.
        Link->RunPending();
    }
    void Advance(std::uint64_t ms) {
        Clock->Advance(ms);
        Loop();
    }
    void Deliver(const std::string& hex) {
        Link->Deliver(H(hex));
        Loop();
    }
    // Activate, first attempt after 100 ms, TCP up, CONNACK 0.
    void GoOnline() {
        // Relies on the first attempt coming 100 ms after activation and on CONNACK 0 being
        // accepted.
        Client->Activate(true);
        Advance(100);
        Link->Accept();
        Deliver("20 02 00 00");
    }

    TManualTimers* Clock = nullptr;
    TScriptedLink* Link = nullptr;
    std::unique_ptr<TMQTTClient> Client;
    std::vector<std::string> Mons;
    std::vector<std::string> Events;
    std::vector<std::string> Msgs;
    std::vector<std::size_t> WritesAtMsg;
    struct TFailure {
        std::uint64_t At;
        std::int32_t Reason;
    };
    std::vector<TFailure> Failures;
    bool CloseOnFailure = true;
    bool AnswerPings = true; // false: a broker that has gone silent
    std::size_t FPingsSeen = 0;
    std::function<void()> OnOnlineHook;
};
