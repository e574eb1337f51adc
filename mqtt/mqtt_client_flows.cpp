// TMQTTClient: subscriptions, the publish and acknowledgement flows, the retry pass and topic
// matching.
#include "mqtt_client.h"

namespace {

// Decimal text of an ID or count, for the monitor lines below.
std::string Num(std::uint32_t v) {
    return std::to_string(v);
}

// Pieces between "/", empty ones kept: "" is one empty level, "a/" is "a" and "".
void SplitTopic(std::string_view s, std::vector<std::string_view>& levels) {
    // The output is cleared first, and at least one level is always pushed, so callers may use
    // back() without checking for empty.
    levels.clear();
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = s.find('/', start);
        if (slash == std::string_view::npos) {
            levels.push_back(s.substr(start));
            return;
        }
        levels.push_back(s.substr(start, slash - start));
        start = slash + 1;
    }
}

} // namespace

// A filter "#" as its last level also matches the parent level: "a/#" against "a" passes the size
// check (2 <= 1 + 1) and returns true when the topic runs out at i = 1.
bool TMQTTClient::TopicMatches(std::string_view aFilter, std::string_view aTopic) {
    std::vector<std::string_view> f, t;
    SplitTopic(aFilter, f);
    SplitTopic(aTopic, t);
    // Without a trailing "#" the level counts must be equal; with one, the filter may be at most
    // one level longer than the topic.
    const bool hashLast = f.back() == "#";
    if (!hashLast ? f.size() != t.size() : f.size() > t.size() + 1) return false;
    for (std::size_t i = 0; i < f.size(); ++i) {
        if (i >= t.size()) return true;
        // "#" in any other place is compared as plain text by the line below.
        if (i + 1 == f.size() && f[i] == "#") return true;
        // "+" matches any single level, the empty one too: "a/+/c" matches "a//c".
        if (f[i] == "+") continue;
        if (f[i] != t[i]) return false;
    }
    return true;
}

// Only the first entry with this text is updated; a new text is appended at the end.
void TMQTTClient::SetSubscriptionTag(const std::string& aTopic, std::uint32_t aTag) {
    for (auto& e : Subscriptions)
        if (e.Text == aTopic) {
            e.Tag = aTag;
            return;
        }
    Subscriptions.push_back({aTopic, aTag});
}

void TMQTTClient::DeleteSubscription(const std::string& aTopic) {
    // Searches from the end, so of duplicate texts the last one goes; std::next(it).base() is the
    // forward iterator to that same element.
    for (auto it = Subscriptions.rbegin(); it != Subscriptions.rend(); ++it)
        if (it->Text == aTopic) {
            Subscriptions.erase(std::next(it).base());
            return;
        }
}

bool TMQTTClient::Subscribe(const std::string& aTopic, TMQTTQOSType aQos) {
    if (aTopic.empty()) return false;
    const std::uint16_t id = NextMessageID();
    if (id == 0) {
        Mon("No free message ID, " + aTopic + " not subscribed.");
        return false;
    }
    // A single topic is position 0 of its packet: ID 7 at QoS 1 gives 7 << 16 | 1 = 0x70001.
    SetSubscriptionTag(aTopic, static_cast<std::uint32_t>(id) << 16 | (aQos & 3u));
    Parser.SendSubscribe(id, aTopic, aQos);
    return true;
}

bool TMQTTClient::Subscribe(const TTopicList& Topics) {
    // An empty SUBSCRIBE is a protocol violation; refuse it before changing anything.
    if (Topics.empty()) return false;
    const std::uint16_t id = NextMessageID();
    if (id == 0) {
        Mon("No free message ID, nothing subscribed.");
        return false;
    }
    // When the caller passes Subscriptions itself, the loop walks a copy, because
    // SetSubscriptionTag rewrites tags in Subscriptions while the list is read.
    const TTopicList copy = &Topics == &Subscriptions ? Topics : TTopicList();
    const TTopicList& list = &Topics == &Subscriptions ? copy : Topics;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::uint32_t qos = list[i].Tag & 3u;
        // Positions fit in 8 bits only up to 254; ID 7, position 3, QoS 1 gives 0x70301. A later
        // position keeps only the QoS, with ID 0, so no SUBACK updates it.
        const std::uint32_t tag = i <= 254 ? static_cast<std::uint32_t>(id) << 16 |
                                                 static_cast<std::uint32_t>(i) << 8 | qos
                                           : qos;
        SetSubscriptionTag(list[i].Text, tag);
    }
    Parser.SendSubscribe(id, list);
    return true;
}

bool TMQTTClient::Unsubscribe(const std::string& aTopic) {
    if (aTopic.empty()) return false;
    const std::uint16_t id = NextMessageID();
    if (id == 0) {
        Mon("No free message ID, " + aTopic + " not unsubscribed.");
        return false;
    }
    DeleteSubscription(aTopic);
    Parser.SendUnsubscribe(id, aTopic);
    return true;
}

bool TMQTTClient::Unsubscribe(const TTopicList& Topics) {
    if (Topics.empty()) return false;
    const std::uint16_t id = NextMessageID();
    if (id == 0) {
        Mon("No free message ID, nothing unsubscribed.");
        return false;
    }
    // A copy, because DeleteSubscription shrinks the list as it goes.
    const TTopicList list = Topics; // may be Subscriptions itself
    for (const auto& e : list)
        DeleteSubscription(e.Text);
    Parser.SendUnsubscribe(id, list);
    return true;
}

bool TMQTTClient::Publish(const std::string& aTopic, const std::string& aMessage, TMQTTQOSType aQos,
                          bool aRetain) {
    // The local echo happens before the ID check, so it is delivered even when the publish is then
    // refused; at most once, however many filters match, and never marked retained.
    if (FLocalBounce && OnMsg)
        for (const auto& e : Subscriptions)
            if (TopicMatches(e.Text, aTopic)) {
                OnMsg(this, aTopic, aMessage, aQos, false);
                break;
            }
    // An ID is taken at every QoS; only QoS 1 and 2 need one, so a full store stops just those.
    const std::uint16_t id = NextMessageID();
    if (id == 0 && (aQos == qtAT_LEAST_ONCE || aQos == qtEXACTLY_ONCE)) {
        Mon("No free message ID, message to " + aTopic + " not published.");
        return false;
    }
    Parser.SendPublish(id, aTopic, aMessage, aQos, false, aRetain);
    return true;
}

void TMQTTClient::ParserPublish(std::uint16_t anID, const std::string& aTopic,
                                const std::string& aMessage) {
    const TMQTTQOSType qos = Parser.RxQos;
    const bool retain = Parser.RxRetain;
    switch (qos) {
    case qtAT_MOST_ONCE:
        if (OnMsg) OnMsg(this, aTopic, aMessage, qos, retain);
        break;
    case qtAT_LEAST_ONCE:
        // The acknowledgement goes out before the handler runs.
        Parser.SendPubAck(anID);
        if (OnMsg) OnMsg(this, aTopic, aMessage, qos, retain);
        break;
    case qtEXACTLY_ONCE:
        // PUBREC is repeated for every copy, but the message is stored once and delivered only
        // when PUBREL arrives.
        Parser.SendPubRec(anID);
        if (Releasables.GetMsg(anID) == nullptr) {
            Releasables.AddMsg(anID, aTopic, aMessage, qos, 0, 0, retain);
            if (OnMon) Mon("Message " + Num(anID) + " stored and idle.");
        } else if (OnMon) {
            Mon("Message " + Num(anID) + " already stored.");
        }
        break;
    case qtReserved3:
        break;
    }
}

void TMQTTClient::ParserPubRel(std::uint16_t anID) {
    if (TMQTTMessage* m = Releasables.GetMsg(anID)) {
        if (OnMon) Mon("REL Message " + Num(anID) + " publishing @ " + QosNames[m->Qos & 3]);
        // Out of the store before the handler runs, so a handler cannot see it twice.
        const std::unique_ptr<TMQTTMessage> owned = Releasables.Remove(m);
        if (OnMsg) OnMsg(this, owned->Topic, owned->Message, owned->Qos, owned->Retained);
        if (OnMon) Mon("REL Message " + Num(anID) + " removed from storage.");
    } else if (OnMon) {
        Mon("REL Message " + Num(anID) + " has been already removed from storage.");
    }
    // PUBCOMP is sent even for an unknown ID, so a repeated PUBREL still ends the broker's
    // handshake.
    Parser.SendPubComp(anID);
}

void TMQTTClient::ParserPubAck(std::uint16_t anID) {
    InFlight.DelPacket(anID);
    if (OnMon) Mon("ACK Message " + Num(anID) + " disposed of.");
}

void TMQTTClient::ParserPubComp(std::uint16_t anID) {
    InFlight.DelPacket(anID);
    if (OnMon) Mon("COMP Message " + Num(anID) + " disposed of.");
}

void TMQTTClient::ParserUnsubAck(std::uint16_t anID) {
    InFlight.DelPacket(anID);
    if (OnMon) Mon("Message " + Num(anID) + " disposed of.");
}

void TMQTTClient::ParserPubRec(std::uint16_t anID) {
    if (TMQTTPacket* p = InFlight.GetPacket(anID)) {
        // The countdown restarts for the PUBREL stage; with Publishing false the retry pass
        // resends PUBREL instead of PUBLISH.
        p->Counter = Parser.RetryTime();
        WakeRetry();
        if (p->Publishing) {
            p->Publishing = false;
            if (OnMon) Mon("REC Message " + Num(anID) + " recorded.");
        } else if (OnMon) {
            Mon("REC Message " + Num(anID) + " already recorded.");
        }
    } else if (OnMon) {
        Mon("REC Message " + Num(anID) + " not found.");
    }
    Parser.SendPubRel(anID, false);
}

void TMQTTClient::ParserSubAck(std::uint16_t anID, const TMQTTQosArray& Qoss) {
    InFlight.DelPacket(anID);
    if (OnMon) Mon("Message " + Num(anID) + " disposed of.");
    // ID 0 is never handed out; entries beyond position 254 carry it and must not match.
    if (anID == 0) return;
    // After the SUBACK a tag becomes 0xFF00 + granted QoS: granted 1 gives 0xFF01. Its ID field is
    // then 0, so a later SUBACK cannot match it again, and Tag & 3 still gives the QoS for
    // AutoSubscribe.
    for (std::size_t i = 0; i < Qoss.size() && i <= 254; ++i)
        for (auto& e : Subscriptions)
            if ((e.Tag >> 16) == anID && ((e.Tag >> 8) & 0xFFu) == i) e.Tag = 0xFF00u + Qoss[i];
}

void TMQTTClient::RetryTick() {
    // Last to first: what is appended during the pass (repeats, sends from OnFailure) lies
    // beyond the start and is not visited.
    for (std::int32_t i = InFlight.Count() - 1; i >= 0; --i) {
        TMQTTPacket* p = InFlight.GetItem(i);
        // Counter counts 100 ms ticks and 0 means no countdown: with RetryTime 30 a packet is
        // resent every 3 s.
        if (p == nullptr || p->Counter == 0) continue;
        if (--p->Counter > 0) continue;
        ++p->Retries;
        // With MaxRetries 2, the third expiry makes Retries 3 and reports failure; the packet
        // keeps Counter 0 and is not retried again.
        if (MaxRetries() < p->Retries) {
            bool closeClient = true;
            if (OnFailure) OnFailure(this, frRetriesExhausted, closeClient);
            if (closeClient) FLink->CloseDelayed();
        } else if (p->Publishing) {
            // The stored packet is removed and sent again with the dup flag; ParserSend stores it
            // anew at the end with a fresh countdown.
            const std::unique_ptr<TMQTTPacket> old = InFlight.Remove(p);
            if (OnMon) {
                Mon("Message " + Num(old->ID) + " disposed of..");
                Mon("Re-issuing Message " + Num(old->ID) + " Retry " +
                    std::to_string(old->Retries));
            }
            SetDup(old->Msg, true);
            ParserSend(old->ID, old->Retries, old->Msg);
        } else {
            if (OnMon)
                Mon("Re-issuing PUBREL Message " + Num(p->ID) + " Retry " +
                    std::to_string(p->Retries));
            Parser.SendPubRel(p->ID, true);
            p->Counter = Parser.RetryTime();
        }
    }
    // Not when OnFailure switched the client off meanwhile.
    if (!FOnline || !FEnable) return;
    // The timer runs on only while some countdown is running; otherwise the pass rests until
    // WakeRetry.
    for (std::int32_t i = 0; i < InFlight.Count(); ++i)
        if (InFlight.GetItem(i)->Counter != 0) {
            FTimers->Arm(tmRetry, 100);
            return;
        }
    FRetryResting = true;
}

void TMQTTClient::WakeRetry() {
    // Only a resting pass on an enabled, online client is woken; a running pass already has its
    // timer armed.
    if (!FRetryResting || !FOnline || !FEnable) return;
    FRetryResting = false;
    FTimers->Arm(tmRetry, 100);
}
