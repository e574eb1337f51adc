// Client session flows against a scripted link and a manual clock. Each test plays the broker.
#include <algorithm>
#include <cstdio>

#include <gtest/gtest.h>

#include "client_harness.h"

namespace {

bool Contains(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

} // namespace

// Client: Activate(true) twice. One OnEnableChange, one attempt 100 ms later.
// Activate(false) on a client that is off: nothing at all.
TEST(MQTTClientSession, ActivateTwiceMakesOneAttemptAndOffWhenOffDoesNothing) {
    TClientRig r;
    r.Client->Activate(false);
    EXPECT_TRUE(r.Events.empty());
    EXPECT_FALSE(r.Clock->AnyArmed());

    r.Client->SetHost("broker.local");
    r.Client->SetPort(1884);
    r.Client->Activate(true);
    r.Client->Activate(true);
    EXPECT_EQ(r.Events, std::vector<std::string>{"enabled"});
    r.Advance(99);
    EXPECT_TRUE(r.Link->Attempts.empty());
    r.Advance(1);
    ASSERT_EQ(r.Link->Attempts.size(), 1u);
    EXPECT_EQ(r.Link->Attempts[0].Host, "broker.local");
    EXPECT_EQ(r.Link->Attempts[0].Port, 1884);
    EXPECT_TRUE(Contains(r.Mons, "Connecting to broker.local on Port 1884"));
    r.Advance(60000);
    EXPECT_EQ(r.Link->Attempts.size(), 1u); // still connecting, no second attempt
}

// Client connects, sends CONNECT with the generated ID "CID" + local port; broker answers
// CONNACK 0: online, OnOnline with the ID in Parser.ClientID.
TEST(MQTTClientSession, AcceptedConnAckGoesOnlineWithGeneratedClientID) {
    TClientRig r;
    std::string idAtOnline;
    r.OnOnlineHook = [&] { idAtOnline = r.Client->Parser.ClientID; };
    r.Client->Activate(true);
    r.Advance(100);
    r.Link->Accept();
    ASSERT_EQ(r.Link->Writes.size(), 1u);
    // 12 CONNECT (QoS bits 01), remaining 22; "MQIsdp", version 3, flags 00, keep-alive 10;
    // client ID "CID50123".
    EXPECT_EQ(Hex(r.Link->Writes[0].Bytes), "12 16 00 06 4D 51 49 73 64 70 03 00 00 0A "
                                            "00 08 43 49 44 35 30 31 32 33");
    EXPECT_FALSE(r.Client->Online());
    r.Deliver("20 02 00 00");
    EXPECT_TRUE(r.Client->Online());
    EXPECT_EQ(idAtOnline, "CID50123");
    EXPECT_EQ(r.Events, (std::vector<std::string>{"enabled", "online"}));
    EXPECT_TRUE(Contains(r.Mons, "Connection ACCEPTED"));
}

// Broker answers CONNACK with a non-zero code: the monitor names it, the client sends
// DISCONNECT, closes, switches itself off and never tries again.
TEST(MQTTClientSession, RefusedConnAckSwitchesOffForGood) {
    const struct {
        std::uint8_t Code;
        const char* Text;
    } cases[] = {{1, "Connection PROTOCOL UNACCEPTABLE"}, {2, "Connection IDENTIFIER REJECTED"},
                 {3, "Connection SERVER UNAVILABLE"},     {4, "Connection BAD LOGIN"},
                 {5, "Connection NOT AUTHORISED"},        {6, "Connection RESERVED 6"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        TClientRig r;
        r.Client->Activate(true);
        r.Advance(100);
        r.Link->Accept();
        char hex[16];
        std::snprintf(hex, sizeof hex, "20 02 00 %02X", c.Code);
        r.Deliver(hex);
        EXPECT_TRUE(Contains(r.Mons, c.Text));
        EXPECT_EQ(Hex(r.Link->LastWrite()), "E0 00");
        EXPECT_FALSE(r.Link->Up); // closed once the handler returned
        EXPECT_FALSE(r.Client->Enabled());
        EXPECT_FALSE(r.Client->Online());
        EXPECT_EQ(r.Events, (std::vector<std::string>{"enabled", "disabled"}));
        EXPECT_TRUE(r.Failures.empty());
        EXPECT_FALSE(r.Clock->AnyArmed());
        r.Advance(120000);
        EXPECT_EQ(r.Link->Attempts.size(), 1u);
    }
}

// Online; the broker closes. OnOffline(false); a new attempt exactly 6 s after the close.
// That attempt fails (refused): no event, the next one 6 s later; it connects with the same
// client ID from another local port; CONNACK 0: OnOnline again.
TEST(MQTTClientSession, ReconnectsSixSecondsAfterEveryClose) {
    TClientRig r;
    r.GoOnline();
    const std::uint64_t closedAt = r.Clock->Now;
    r.Link->PeerClose();
    EXPECT_EQ(r.Events.back(), "offline");
    EXPECT_FALSE(r.Client->Online());
    r.Advance(5999);
    EXPECT_EQ(r.Link->Attempts.size(), 1u);
    r.Advance(1);
    ASSERT_EQ(r.Link->Attempts.size(), 2u);
    EXPECT_EQ(r.Link->AttemptTimes[1], closedAt + 6000);

    const std::size_t events = r.Events.size();
    r.Link->Refuse();
    EXPECT_EQ(r.Events.size(), events); // a failed attempt raises nothing
    r.Client->SetHost("10.0.0.9");      // read again at every attempt
    r.Client->SetPort(1999);
    r.Advance(6000);
    ASSERT_EQ(r.Link->Attempts.size(), 3u);
    EXPECT_EQ(r.Link->Attempts[2].Host, "10.0.0.9");
    EXPECT_EQ(r.Link->Attempts[2].Port, 1999);

    r.Link->LocalPortText = "40000";
    const std::size_t before = r.Link->Writes.size();
    r.Link->Accept();
    ASSERT_GT(r.Link->Writes.size(), before);
    EXPECT_NE(r.Link->Writes[before].Bytes.find("CID50123"), std::string::npos);
    // A session lost before its CONNACK raises no OnOffline either.
    r.Link->PeerClose();
    EXPECT_EQ(r.Events.size(), events);
    r.Advance(6000);
    r.Link->Accept();
    r.Deliver("20 02 00 00");
    EXPECT_EQ(r.Events.back(), "online");
}

// Decided here: a connect that fails at once (the link refuses to start it) is retried 6 s
// later like any failed attempt, so the client never stays enabled but dead.
TEST(MQTTClientSession, ConnectFailingAtOnceIsRetriedAfterSixSeconds) {
    TClientRig r;
    r.Link->FailAtOnce = true;
    r.Client->Activate(true);
    r.Advance(100);
    ASSERT_EQ(r.Link->Attempts.size(), 1u);
    EXPECT_TRUE(r.Clock->Armed(TMQTTClient::tmConnect));
    r.Advance(6000);
    ASSERT_EQ(r.Link->Attempts.size(), 2u);
    EXPECT_EQ(r.Link->AttemptTimes[1] - r.Link->AttemptTimes[0], 6000u);
    r.Link->FailAtOnce = false;
    r.Advance(6000);
    r.Link->Accept();
    r.Deliver("20 02 00 00");
    EXPECT_TRUE(r.Client->Online());
    // Switched off between attempts: no retry.
    TClientRig off;
    off.Link->FailAtOnce = true;
    off.Client->OnEnableChange = [](TMQTTClient*) {};
    off.Client->Activate(true);
    off.Advance(100);
    off.Client->Activate(false);
    EXPECT_FALSE(off.Clock->AnyArmed());
}

// Online; Activate(false): DISCONNECT goes out, then the close; OnOffline(true); no attempt.
TEST(MQTTClientSession, SwitchedOffWhileOnlineDisconnectsGracefully) {
    TClientRig r;
    r.GoOnline();
    r.Client->Activate(false);
    EXPECT_EQ(Hex(r.Link->LastWrite()), "E0 00");
    EXPECT_TRUE(r.Link->Up); // the close waits for the handler to return
    r.Loop();
    EXPECT_FALSE(r.Link->Up);
    EXPECT_EQ(r.Events,
              (std::vector<std::string>{"enabled", "online", "disabled", "offline graceful"}));
    r.Advance(60000);
    EXPECT_EQ(r.Link->Attempts.size(), 1u);
}

// Connected; nothing else sent: PINGREQ 7.5 s after CONNECT, and 7.5 s after every later
// packet (a publish at +3 s, acknowledged at once, moves it). KeepAlive 0: never a PINGREQ.
// (A publish that brings no answer is also watched from the last byte received: see
// SilentBrokerIsPingedThenLeft.)
TEST(MQTTClientSession, KeepAlivePingFollowsTheLastPacketSent) {
    TClientRig r;
    r.GoOnline();
    const std::uint64_t connectAt = r.Link->Writes[0].At;
    r.Advance(7500);
    auto pings = r.Link->WritesStartingWith(0xC0);
    ASSERT_EQ(pings.size(), 1u);
    EXPECT_EQ(pings[0].At, connectAt + 7500);
    EXPECT_EQ(Hex(pings[0].Bytes), "C0 00");
    r.Advance(3000);
    r.Client->Publish("t", "x", qtAT_LEAST_ONCE, false);
    r.Deliver("40 02 00 01");
    const std::uint64_t pubAt = r.Clock->Now;
    r.Advance(7499);
    EXPECT_EQ(r.Link->WritesStartingWith(0xC0).size(), 1u);
    r.Advance(1);
    pings = r.Link->WritesStartingWith(0xC0);
    ASSERT_EQ(pings.size(), 2u);
    EXPECT_EQ(pings[1].At, pubAt + 7500);

    TClientRig none;
    none.Client->SetKeepAlive(0);
    none.GoOnline();
    none.Advance(120000);
    EXPECT_TRUE(none.Link->WritesStartingWith(0xC0).empty());
}

// The broker falls silent after its CONNACK. Counted from the last byte received: after one
// keep-alive period a PINGREQ goes out even when other packets did meanwhile, after one and a
// half the connection is dropped as if lost (OnOffline not graceful) and the next attempt
// follows 6 s later. KeepAlive 0: no watch at all.
TEST(MQTTClientSession, SilentBrokerIsPingedThenLeft) {
    const struct {
        const char* Name;
        std::uint16_t KeepAlive;
        std::uint64_t PublishEvery; // QoS 0, at 1 s, 1 s + every, ...; 0: none
        std::vector<std::uint64_t> Pings;
        std::uint64_t LeftAt; // 0: never
    } cases[] = {
        {"idle, keep-alive 10", 10, 0, {7500, 10000}, 15000},
        {"publishing every 2 s", 10, 2000, {10000}, 15000},
        {"idle, keep-alive 2", 2, 0, {1500, 2000}, 3000},
        {"keep-alive 0", 0, 2000, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TClientRig r;
        r.AnswerPings = false;
        r.Client->SetKeepAlive(c.KeepAlive);
        std::vector<std::uint64_t> offlineAt;
        r.Client->OnOffline = [&](TMQTTClient*, bool graceful) {
            EXPECT_FALSE(graceful);
            offlineAt.push_back(r.Clock->Now);
        };
        r.GoOnline();
        const std::uint64_t t0 = r.Clock->Now; // the CONNACK, the last byte received
        for (std::uint64_t t = 500; t <= 120000; t += 500) {
            r.Advance(500);
            if (c.PublishEvery != 0 && t % c.PublishEvery == 1000 && r.Link->Up)
                r.Client->Publish("t", "x", qtAT_MOST_ONCE, false);
        }
        std::vector<std::uint64_t> pings;
        for (const auto& w : r.Link->WritesStartingWith(0xC0))
            if (r.Link->Attempts.size() < 2 || w.At < r.Link->AttemptTimes[1])
                pings.push_back(w.At - t0);
        EXPECT_EQ(pings, c.Pings);
        if (c.LeftAt == 0) {
            EXPECT_TRUE(offlineAt.empty());
            EXPECT_TRUE(r.Client->Online());
            EXPECT_EQ(r.Link->Attempts.size(), 1u);
            continue;
        }
        ASSERT_FALSE(offlineAt.empty());
        EXPECT_EQ(offlineAt[0] - t0, c.LeftAt);
        EXPECT_TRUE(Contains(r.Mons, "Nothing received for " + std::to_string(c.KeepAlive * 1500) +
                                         " ms, closing the connection."));
        ASSERT_GE(r.Link->Attempts.size(), 2u);
        EXPECT_EQ(r.Link->AttemptTimes[1] - t0, c.LeftAt + 6000);
    }
}

// A broker that answers: the client's bytes are those it always sent. Every PINGREQ goes out
// exactly KeepAlive x 750 ms after the packet before it, never at another moment, and the
// connection stays, also when messages (acknowledged at QoS 1) come at odd times.
TEST(MQTTClientSession, AnsweringBrokerSeesOnlyTheKeepAlivePings) {
    for (int keepAlive : {10, 2}) {
        SCOPED_TRACE(keepAlive);
        TClientRig r;
        r.Client->SetKeepAlive(static_cast<std::uint16_t>(keepAlive));
        r.OnOnlineHook = [&] { r.Client->Subscribe("tele/+/SENSOR", qtAT_LEAST_ONCE); };
        r.GoOnline();
        r.Deliver("90 03 00 01 01");
        std::uint16_t id = 1;
        for (std::uint64_t t = 0; t < 300000; t += 100) {
            r.Advance(100);
            if (t % 23300 == 0) {
                char hex[64];
                std::snprintf(hex, sizeof hex, "32 09 00 03 61 2F 62 %02X %02X 34 32", id >> 8,
                              id & 0xFF);
                r.Deliver(hex);
                ++id;
            }
        }
        EXPECT_EQ(r.Events, (std::vector<std::string>{"enabled", "online"}));
        EXPECT_EQ(r.Link->Attempts.size(), 1u);
        EXPECT_EQ(r.Msgs.size(), 13u);
        std::size_t pings = 0;
        for (std::size_t i = 1; i < r.Link->Writes.size(); ++i) {
            const auto& w = r.Link->Writes[i];
            const std::uint64_t gap = w.At - r.Link->Writes[i - 1].At;
            EXPECT_LE(gap, static_cast<std::uint64_t>(keepAlive) * 750u) << i;
            if (Hex(w.Bytes) == "C0 00") {
                ++pings;
                EXPECT_EQ(gap, static_cast<std::uint64_t>(keepAlive) * 750u) << i;
            }
        }
        EXPECT_GE(pings, 300000u / (static_cast<std::size_t>(keepAlive) * 750u) - 13u);
    }
}

// The answer lies unread when the limit comes (the event loop was held up): it counts, the
// connection stays, and the watch starts again from there.
TEST(MQTTClientSession, AnswerWaitingUnreadAtTheLimitKeepsTheConnection) {
    TClientRig r;
    r.AnswerPings = false;
    r.GoOnline();
    const std::uint64_t t0 = r.Clock->Now;
    r.Advance(14999);
    r.Link->Inbox = H("D0 00"); // arrived, not yet reported
    r.Advance(1);
    EXPECT_EQ(r.Events.back(), "online");
    r.Advance(14999);
    EXPECT_EQ(r.Events.back(), "online");
    r.Advance(1);
    EXPECT_EQ(r.Events.back(), "offline");
    EXPECT_EQ(r.Clock->Now - t0, 30000u);
}

// A message handler that runs the event loop for a long while (a dialog) keeps the bytes that
// arrive meanwhile unread; that is not silence of the broker.
TEST(MQTTClientSession, HandlerRunningTheEventLoopIsNotTakenForSilence) {
    TClientRig r;
    r.GoOnline();
    bool inHandler = false;
    r.Client->OnMsg = [&](TMQTTClient*, const std::string&, const std::string&, TMQTTQOSType,
                          bool) {
        inHandler = true;
        r.Advance(40000); // pings go out and are answered, nothing is read
        inHandler = false;
    };
    r.Deliver("30 05 00 01 74 34 32");
    EXPECT_FALSE(inHandler);
    EXPECT_GE(r.Link->WritesStartingWith(0xC0).size(), 5u);
    r.Advance(40000);
    EXPECT_EQ(r.Events, (std::vector<std::string>{"enabled", "online"}));
    EXPECT_EQ(r.Link->Attempts.size(), 1u);
}

// Client publishes at QoS 1; the broker never answers PUBACK. The PUBLISH goes out 9 times,
// 6 s apart, the repeats with DUP (3A); about 54 s after the first, OnFailure(1). Left true,
// the client closes and tries again 6 s later; set false, the connection stays and nothing
// more is sent.
TEST(MQTTClientFlows, UnacknowledgedQos1PublishIsRepeatedThenFails) {
    for (bool closeClient : {true, false}) {
        SCOPED_TRACE(closeClient ? "CloseClient true" : "CloseClient false");
        TClientRig r;
        r.CloseOnFailure = closeClient;
        r.GoOnline();
        r.Advance(250); // between two retry ticks
        ASSERT_TRUE(r.Client->Publish("a/b", "42", qtAT_LEAST_ONCE, false));
        r.Advance(60000);
        std::vector<TScriptedLink::TWrite> sent;
        for (const auto& w : r.Link->Writes)
            if ((static_cast<std::uint8_t>(w.Bytes[0]) & 0xF0) == 0x30) sent.push_back(w);
        ASSERT_EQ(sent.size(), 9u);
        // 32 PUBLISH QoS 1, remaining 9, topic "a/b", ID 1, payload "42"
        EXPECT_EQ(Hex(sent[0].Bytes), "32 09 00 03 61 2F 62 00 01 34 32");
        for (std::size_t i = 1; i < sent.size(); ++i) {
            EXPECT_EQ(Hex(sent[i].Bytes), "3A 09 00 03 61 2F 62 00 01 34 32");
            const std::uint64_t gap = sent[i].At - sent[i - 1].At;
            EXPECT_TRUE(i == 1 ? gap > 5900 && gap <= 6000 : gap == 6000) << gap;
        }
        ASSERT_EQ(r.Failures.size(), 1u);
        EXPECT_EQ(r.Failures[0].Reason, 1);
        const std::uint64_t after = r.Failures[0].At - sent[0].At;
        EXPECT_GT(after, 53900u);
        EXPECT_LE(after, 54000u);
        EXPECT_TRUE(Contains(r.Mons, "Re-issuing Message 1 Retry 8"));
        if (closeClient) {
            EXPECT_TRUE(Contains(r.Events, "offline"));
            ASSERT_EQ(r.Link->Attempts.size(), 2u);
            EXPECT_EQ(r.Link->AttemptTimes[1], r.Failures[0].At + 6000);
        } else {
            EXPECT_TRUE(r.Link->Up);
            EXPECT_TRUE(r.Client->Online());
            ASSERT_EQ(r.Client->InFlight.Count(), 1);
            EXPECT_EQ(r.Client->InFlight.GetItem(0)->Counter, 0u);
            const std::size_t writes = r.Link->Writes.size();
            r.Advance(120000);
            EXPECT_EQ(r.Failures.size(), 1u);
            for (std::size_t i = writes; i < r.Link->Writes.size(); ++i)
                EXPECT_EQ(Hex(r.Link->Writes[i].Bytes), "C0 00");
        }
    }
}

// MaxRetries 0: the first expiry fails without any repeat. RetryTime 0: never repeated, never
// failed.
TEST(MQTTClientFlows, MaxRetriesZeroAndRetryTimeZero) {
    TClientRig r;
    r.Client->SetMaxRetries(0);
    r.GoOnline();
    r.Client->Publish("t", "1", qtAT_LEAST_ONCE, false);
    r.Advance(6000);
    EXPECT_EQ(r.Failures.size(), 1u);
    EXPECT_TRUE(r.Link->WritesStartingWith(0x3A).empty());

    TClientRig z;
    z.Client->SetRetryTime(0);
    z.CloseOnFailure = false;
    z.GoOnline();
    z.Client->Publish("t", "1", qtAT_LEAST_ONCE, false);
    z.Advance(600000);
    EXPECT_TRUE(z.Failures.empty());
    EXPECT_TRUE(z.Link->WritesStartingWith(0x3A).empty());
    EXPECT_EQ(z.Client->InFlight.Count(), 1);
}

// Client publishes at QoS 2 (34); it is repeated once (3C) after 6 s; the broker answers
// PUBREC: the client sends PUBREL (62) and the PUBLISH repeats stop; without PUBCOMP the
// PUBREL is repeated with DUP (6A) every 6 s, the retry count going on from the PUBLISH
// phase; PUBCOMP ends it.
TEST(MQTTClientFlows, OutboundQos2PubRecThenRepeatedPubRel) {
    TClientRig r;
    r.GoOnline();
    r.Client->Publish("a/b", "42", qtEXACTLY_ONCE, false);
    EXPECT_EQ(Hex(r.Link->LastWrite()), "34 09 00 03 61 2F 62 00 01 34 32");
    r.Advance(6000);
    EXPECT_EQ(Hex(r.Link->LastWrite()), "3C 09 00 03 61 2F 62 00 01 34 32");
    r.Deliver("50 02 00 01");
    EXPECT_EQ(Hex(r.Link->LastWrite()), "62 02 00 01");
    EXPECT_TRUE(Contains(r.Mons, "REC Message 1 recorded."));
    r.Deliver("50 02 00 01");
    EXPECT_TRUE(Contains(r.Mons, "REC Message 1 already recorded."));
    r.Advance(6000);
    EXPECT_EQ(Hex(r.Link->LastWrite()), "6A 02 00 01");
    EXPECT_TRUE(Contains(r.Mons, "Re-issuing PUBREL Message 1 Retry 2"));
    r.Advance(6000);
    EXPECT_TRUE(Contains(r.Mons, "Re-issuing PUBREL Message 1 Retry 3"));
    EXPECT_EQ(r.Link->WritesStartingWith(0x3C).size(), 1u);
    r.Deliver("70 02 00 01");
    EXPECT_EQ(r.Client->InFlight.Count(), 0);
    EXPECT_TRUE(Contains(r.Mons, "COMP Message 1 disposed of."));
    const std::size_t writes = r.Link->Writes.size();
    r.Advance(30000);
    for (std::size_t i = writes; i < r.Link->Writes.size(); ++i)
        EXPECT_EQ(Hex(r.Link->Writes[i].Bytes), "C0 00");
    // A PUBREC for an unknown ID still gets its PUBREL.
    r.Deliver("50 02 00 63");
    EXPECT_TRUE(Contains(r.Mons, "REC Message 99 not found."));
    EXPECT_EQ(Hex(r.Link->LastWrite()), "62 02 00 63");
}

// Broker sends a QoS 1 PUBLISH (retained): the client hands PUBACK to the link, then raises
// OnMsg. The broker repeats it: delivered again.
TEST(MQTTClientFlows, InboundQos1AcknowledgedBeforeDeliveryAndRepeatsDeliveredAgain) {
    TClientRig r;
    r.GoOnline();
    const std::size_t before = r.Link->Writes.size();
    r.Deliver("33 09 00 03 61 2F 62 00 0A 34 32");
    ASSERT_EQ(r.Msgs.size(), 1u);
    EXPECT_EQ(r.Msgs[0], "a/b|42|1|r");
    EXPECT_EQ(r.WritesAtMsg[0], before + 1); // PUBACK already written
    EXPECT_EQ(Hex(r.Link->Writes[before].Bytes), "40 02 00 0A");
    r.Deliver("3A 09 00 03 61 2F 62 00 0A 34 32");
    EXPECT_EQ(r.Msgs.size(), 2u);
    EXPECT_EQ(r.Link->WritesStartingWith(0x40).size(), 2u);
}

// Broker sends a QoS 2 PUBLISH twice, then PUBREL twice: two PUBRECs, one stored message,
// one OnMsg at the first PUBREL, two PUBCOMPs.
TEST(MQTTClientFlows, InboundQos2DeliveredExactlyOnce) {
    TClientRig r;
    r.GoOnline();
    r.Deliver("34 09 00 03 61 2F 62 00 07 34 32");
    r.Deliver("3C 09 00 03 61 2F 62 00 07 34 32");
    EXPECT_TRUE(r.Msgs.empty());
    EXPECT_EQ(r.Client->Releasables.Count(), 1);
    EXPECT_TRUE(Contains(r.Mons, "Message 7 stored and idle."));
    EXPECT_TRUE(Contains(r.Mons, "Message 7 already stored."));
    // Both PUBRELs in one chunk.
    r.Deliver("62 02 00 07 62 02 00 07");
    EXPECT_EQ(r.Msgs, std::vector<std::string>{"a/b|42|2|-"});
    EXPECT_EQ(r.Client->Releasables.Count(), 0);
    EXPECT_EQ(r.Link->WritesStartingWith(0x50).size(), 2u);
    auto comps = r.Link->WritesStartingWith(0x70);
    ASSERT_EQ(comps.size(), 2u);
    EXPECT_EQ(Hex(comps[0].Bytes), "70 02 00 07");
    EXPECT_TRUE(Contains(r.Mons, "REL Message 7 publishing @ EXACTLY_ONCE"));
    EXPECT_TRUE(Contains(r.Mons, "REL Message 7 has been already removed from storage."));
    // QoS 3: nothing at all.
    const std::size_t writes = r.Link->Writes.size();
    r.Deliver("36 07 00 03 61 2F 62 34 32");
    EXPECT_EQ(r.Link->Writes.size(), writes);
    EXPECT_EQ(r.Msgs.size(), 1u);
}

// Client subscribes three filters in one SUBSCRIBE (ID 1); the broker's SUBACK grants two
// values: the first two entries get 0xFF00 + granted, the third keeps its tag. A SUBACK
// without values changes nothing; subscribing a filter again keeps one entry.
TEST(MQTTClientFlows, SubAckRecordsGrantedQosByPosition) {
    TClientRig r;
    r.GoOnline();
    TTopicList topics{{"a", 2}, {"b/#", 1}, {"c", 0x101}};
    ASSERT_TRUE(r.Client->Subscribe(topics));
    // 82 SUBSCRIBE, ID 1, "a" QoS 2, "b/#" QoS 1, "c" QoS 1
    EXPECT_EQ(Hex(r.Link->LastWrite()), "82 10 00 01 00 01 61 02 00 03 62 2F 23 01 00 01 63 01");
    ASSERT_EQ(r.Client->Subscriptions.size(), 3u);
    EXPECT_EQ(r.Client->Subscriptions[2].Tag, 0x00010201u);
    EXPECT_EQ(r.Client->InFlight.Count(), 1);
    r.Deliver("90 04 00 01 01 00");
    EXPECT_EQ(r.Client->InFlight.Count(), 0);
    EXPECT_EQ(r.Client->Subscriptions[0].Tag, 0xFF01u);
    EXPECT_EQ(r.Client->Subscriptions[1].Tag, 0xFF00u);
    EXPECT_EQ(r.Client->Subscriptions[2].Tag, 0x00010201u);
    EXPECT_TRUE(Contains(r.Mons, "Message 1 disposed of."));

    ASSERT_TRUE(r.Client->Subscribe("c", qtEXACTLY_ONCE));
    EXPECT_EQ(Hex(r.Link->LastWrite()), "82 06 00 02 00 01 63 02");
    EXPECT_EQ(r.Client->Subscriptions.size(), 3u);
    EXPECT_EQ(r.Client->Subscriptions[2].Tag, 0x00020002u);
    r.Deliver("90 02 00 02");
    EXPECT_EQ(r.Client->Subscriptions[2].Tag, 0x00020002u);

    EXPECT_FALSE(r.Client->Subscribe(TTopicList{}));
    EXPECT_FALSE(r.Client->Subscribe("", qtAT_MOST_ONCE));
    EXPECT_EQ(r.Client->Subscriptions.size(), 3u);
}

// Unsubscribe removes the entry at once and sends UNSUBSCRIBE; a filter not in the list is
// still unsubscribed on the wire; UNSUBACK disposes of the stored packet.
TEST(MQTTClientFlows, UnsubscribeLeavesListAtOnce) {
    TClientRig r;
    r.GoOnline();
    r.Client->Subscribe("a", qtAT_MOST_ONCE);
    r.Client->Unsubscribe("a");
    EXPECT_TRUE(r.Client->Subscriptions.empty());
    EXPECT_EQ(Hex(r.Link->LastWrite()), "A2 05 00 02 00 01 61");
    r.Client->Unsubscribe(TTopicList{{"x", 0}, {"y", 0}});
    EXPECT_EQ(Hex(r.Link->LastWrite()), "A2 08 00 03 00 01 78 00 01 79");
    EXPECT_EQ(r.Client->InFlight.Count(), 3);
    r.Deliver("B0 02 00 02 B0 02 00 03 90 03 00 01 00");
    EXPECT_EQ(r.Client->InFlight.Count(), 0);
}

// Message IDs run 1 .. 65535 and wrap to 1, never 0; IDs held in InFlight are skipped; with
// all 65535 held the answer is 0 and a QoS 1 publish fails instead of looping.
TEST(MQTTClientSession, NextMessageIDWrapsSkipsAndEnds) {
    TClientRig r;
    std::uint16_t id = 0;
    for (int i = 0; i < 65535; ++i)
        id = r.Client->NextMessageID();
    EXPECT_EQ(id, 65535);
    TMemoryStream s;
    s.WriteByte(0x32);
    r.Client->InFlight.AddPacket(1, s, 0, 60);
    r.Client->InFlight.AddPacket(2, s, 0, 60);
    EXPECT_EQ(r.Client->NextMessageID(), 3);

    TClientRig full;
    full.GoOnline();
    for (int i = 1; i <= 65535; ++i)
        full.Client->InFlight.AddPacket(static_cast<std::uint16_t>(i), s, 0, 0);
    EXPECT_EQ(full.Client->NextMessageID(), 0);
    const std::size_t writes = full.Link->Writes.size();
    EXPECT_FALSE(full.Client->Publish("t", "x", qtAT_LEAST_ONCE, false));
    EXPECT_FALSE(full.Client->Subscribe("t", qtAT_LEAST_ONCE));
    EXPECT_TRUE(full.Client->Subscriptions.empty());
    EXPECT_EQ(full.Link->Writes.size(), writes);
    EXPECT_TRUE(full.Client->Publish("t", "x", qtAT_MOST_ONCE, false)); // carries no ID
    EXPECT_EQ(Hex(full.Link->LastWrite()), "30 04 00 01 74 78");
    full.Client->InFlight.DelPacket(40000);
    EXPECT_EQ(full.Client->NextMessageID(), 40000);
}

// Clean off: a QoS 1 publish stored in one session is repeated with DUP once the next session
// is online and its countdown runs out. Clean on: it is gone after the reconnection.
TEST(MQTTClientSession, CleanDecidesWhetherStoredPacketsSurviveAReconnection) {
    for (bool clean : {false, true}) {
        SCOPED_TRACE(clean ? "Clean" : "not Clean");
        TClientRig r;
        r.Client->SetClean(clean);
        r.GoOnline();
        r.Client->Publish("t", "1", qtAT_LEAST_ONCE, false);
        r.Deliver("34 06 00 01 71 00 05 7A"); // an unreleased inbound QoS 2 message
        r.Advance(3000);
        r.Link->PeerClose();
        r.Advance(6000);
        r.Link->Accept();
        EXPECT_EQ(r.Client->InFlight.Count(), clean ? 0 : 1);
        EXPECT_EQ(r.Client->Releasables.Count(), clean ? 0 : 1);
        r.Deliver("20 02 00 00");
        r.Advance(3000);
        const auto repeats = r.Link->WritesStartingWith(0x3A);
        if (clean) {
            EXPECT_TRUE(repeats.empty());
        } else {
            ASSERT_EQ(repeats.size(), 1u);
            EXPECT_EQ(Hex(repeats[0].Bytes), "3A 06 00 01 74 00 01 31");
            r.Deliver("62 02 00 05");
            EXPECT_EQ(r.Msgs.back(), "q|z|2|-");
        }
    }
}

// A remaining length of more than four bytes: the stream is broken; the client drops the
// connection and reconnects 6 s later.
TEST(MQTTClientSession, BrokenStreamClosesTheConnection) {
    TClientRig r;
    r.GoOnline();
    r.Deliver("30 FF FF FF FF 01 00 00");
    EXPECT_FALSE(r.Link->Up);
    EXPECT_EQ(r.Events.back(), "offline");
    r.Advance(6000);
    EXPECT_EQ(r.Link->Attempts.size(), 2u);
    r.Link->Accept();
    r.Deliver("20 02 00 00 30 04 00 01 74 78");
    EXPECT_EQ(r.Msgs.back(), "t|x|0|-");
}

// LocalBounce: a publish to a subscribed topic is delivered through OnMsg first, retained
// false, then leaves; without a matching filter no OnMsg.
TEST(MQTTClientFlows, LocalBounceDeliversMatchingPublishesFirst) {
    TClientRig r;
    r.Client->SetLocalBounce(true);
    r.GoOnline();
    r.Client->Subscribe("s/+", qtAT_MOST_ONCE);
    const std::size_t writes = r.Link->Writes.size();
    r.Client->Publish("s/x", "v", qtAT_LEAST_ONCE, true);
    ASSERT_EQ(r.Msgs, std::vector<std::string>{"s/x|v|1|-"});
    EXPECT_EQ(r.WritesAtMsg[0], writes);
    EXPECT_EQ(r.Link->Writes.size(), writes + 1);
    r.Client->Publish("other", "v", qtAT_MOST_ONCE, false);
    EXPECT_EQ(r.Msgs.size(), 1u);
}

// AutoSubscribe: every accepted CONNACK re-subscribes each entry in its own SUBSCRIBE, after
// what OnOnline sent; the tags stay as they are.
TEST(MQTTClientFlows, AutoSubscribeResubscribesAfterOnOnline) {
    TClientRig r;
    r.Client->SetAutoSubscribe(true);
    r.OnOnlineHook = [&] { r.Client->Subscribe("first", qtAT_LEAST_ONCE); };
    r.GoOnline();
    r.Client->Subscribe("second", qtEXACTLY_ONCE);
    r.Deliver("90 03 00 01 01 90 03 00 02 02 90 03 00 03 02");
    const auto tags =
        std::vector<std::uint32_t>{r.Client->Subscriptions[0].Tag, r.Client->Subscriptions[1].Tag};
    r.Link->PeerClose();
    r.Advance(6000);
    r.Link->Accept();
    const std::size_t from = r.Link->Writes.size();
    r.Deliver("20 02 00 00");
    std::vector<std::string> subs;
    for (std::size_t i = from; i < r.Link->Writes.size(); ++i)
        subs.push_back(Hex(r.Link->Writes[i].Bytes));
    ASSERT_EQ(subs.size(), 3u);
    EXPECT_EQ(subs[0], "82 0A 00 04 00 05 66 69 72 73 74 01"); // from OnOnline
    EXPECT_EQ(subs[1], "82 0A 00 05 00 05 66 69 72 73 74 01");
    EXPECT_EQ(subs[2], "82 0B 00 06 00 06 73 65 63 6F 6E 64 02");
    r.Deliver("90 03 00 05 00 90 03 00 06 00");
    EXPECT_EQ(r.Client->Subscriptions[1].Tag, tags[1]);
}

// User name and password go into CONNECT, never into a monitor text; OnClientID may change the
// ID, which is then kept; Broker sends the type-0 connect.
TEST(MQTTClientSession, CredentialsStayOutOfMonitorAndClientIDCanBeChanged) {
    TClientRig r;
    r.Client->SetUsername("admin");
    r.Client->SetPassword("s3cr3t-pw");
    r.Client->SetHost("h");
    r.Client->OnClientID = [](TMQTTClient*, std::string& id) { id = "mine-" + id; };
    r.GoOnline();
    r.Client->Publish("t", "1", qtEXACTLY_ONCE, false);
    r.Deliver("50 02 00 01 70 02 00 01");
    r.Link->PeerClose();
    r.Advance(6000);
    EXPECT_EQ(r.Client->ClientID(), "mine-CID50123");
    const std::string connect = r.Link->Writes[0].Bytes;
    EXPECT_NE(connect.find("s3cr3t-pw"), std::string::npos);
    EXPECT_EQ(static_cast<std::uint8_t>(connect[11]), 0xC0); // user and password flags
    ASSERT_FALSE(r.Mons.empty());
    for (const auto& m : r.Mons)
        EXPECT_EQ(m.find("s3cr3t-pw"), std::string::npos) << m;

    TClientRig b;
    b.Client->SetBroker(true);
    b.GoOnline();
    EXPECT_EQ(static_cast<std::uint8_t>(b.Link->Writes[0].Bytes[0]), 0x02);
}

// Packets built while the link is down are dropped: nothing sent, nothing stored; the list
// of subscriptions changes all the same.
TEST(MQTTClientFlows, NothingLeavesWhileTheLinkIsDown) {
    TClientRig r;
    EXPECT_TRUE(r.Client->Publish("t", "x", qtAT_LEAST_ONCE, false));
    EXPECT_TRUE(r.Client->Subscribe("t", qtAT_LEAST_ONCE));
    EXPECT_TRUE(r.Link->Writes.empty());
    EXPECT_EQ(r.Client->InFlight.Count(), 0);
    EXPECT_EQ(r.Client->Subscriptions.size(), 1u);
    EXPECT_FALSE(r.Clock->AnyArmed());
}

// The destructor closes at once, without DISCONNECT and without raising events.
TEST(MQTTClientSession, DestroyClosesAtOnceWithoutEvents) {
    TClientRig r;
    r.GoOnline();
    auto journal = r.Link->Journal;
    const std::size_t before = journal->size();
    int offline = 0;
    r.Client->OnOffline = [&](TMQTTClient*, bool) { ++offline; };
    r.Client.reset();
    EXPECT_EQ(
        std::vector<std::string>(journal->begin() + static_cast<long>(before), journal->end()),
        std::vector<std::string>{"close"});
    EXPECT_EQ(offline, 0);
}

TEST(MQTTTopicMatches, Table) {
    const struct {
        const char* Filter;
        const char* Topic;
        bool Match;
    } cases[] = {
        {"#", "a", true},
        {"#", "", true},
        {"#", "a/b/c", true},
        {"a/#", "a", true},
        {"a/#", "a/b", true},
        {"a/#", "a/b/c", true},
        {"a/#", "b", false},
        {"a/+", "a/b", true},
        {"a/+", "a/", true},
        {"a/+", "a", false},
        {"a/+", "a/b/c", false},
        {"+", "x", true},
        {"+", "x/y", false},
        {"+", "", true},
        {"sensor/+/power", "sensor/x/power", true},
        {"sensor/+/power", "sensor/x/y/power", false},
        {"sensor/#", "sensor", true},
        {"Sensor/a", "sensor/a", false},
        {"a/#/c", "a/#/c", true}, // "#" not last: plain characters
        {"a/#/c", "a/b/c", false},
        {"a+", "a+", true},
        {"a+", "ab", false},
        {"a/b#", "a/b#", true},
        {"a/b#", "a/bc", false},
        {"", "", true},
        {"", "a", false},
        {"/a", "/a", true},
        {"/+", "/a", true},
        {"a/", "a", false},
        {"a/b", "a/b", true},
        {"a/b/#", "a", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TMQTTClient::TopicMatches(c.Filter, c.Topic), c.Match)
            << c.Filter << " vs " << c.Topic;
}

// Client subscribes 257 filters in one SUBSCRIBE (ID 1); the broker grants all 257. Positions
// 0 to 254 record their grant; the 256th and 257th carry no ID and position and keep their
// requested QoS.
TEST(MQTTClientFlows, FiltersBeyondPosition254AreNeverMatchedAgainstSubAck) {
    TClientRig r;
    r.GoOnline();
    TTopicList topics;
    for (int i = 0; i < 257; ++i)
        topics.push_back({"t" + std::to_string(i), 1});
    ASSERT_TRUE(r.Client->Subscribe(topics));
    ASSERT_EQ(r.Client->Subscriptions.size(), 257u);
    EXPECT_EQ(r.Client->Subscriptions[254].Tag, 0x0001FE01u);
    EXPECT_EQ(r.Client->Subscriptions[255].Tag, 1u);
    EXPECT_EQ(r.Client->Subscriptions[256].Tag, 1u);
    std::string suback = "90 83 02 00 01"; // remaining 259: ID + 257 grants of QoS 2
    for (int i = 0; i < 257; ++i)
        suback += " 02";
    r.Deliver(suback);
    EXPECT_EQ(r.Client->Subscriptions[0].Tag, 0xFF02u);
    EXPECT_EQ(r.Client->Subscriptions[254].Tag, 0xFF02u);
    EXPECT_EQ(r.Client->Subscriptions[255].Tag, 1u);
    EXPECT_EQ(r.Client->Subscriptions[256].Tag, 1u);
}

// Client publishes "a" at QoS 1, never acknowledged; at its failure the OnFailure handler
// keeps the connection and publishes "b". The retry pass that raised the failure does not
// visit "b": its first repeat comes a full 6 s after it was sent.
TEST(MQTTClientFlows, PacketSentFromOnFailureIsNotVisitedInThatPass) {
    TClientRig r;
    r.GoOnline();
    r.Client->SetMaxRetries(0);
    std::uint64_t sentAt = 0;
    r.Client->OnFailure = [&](TMQTTClient* c, std::int32_t, bool& close) {
        close = false;
        if (sentAt == 0) {
            sentAt = r.Clock->Now;
            c->Publish("b", "", qtAT_LEAST_ONCE, false);
        }
    };
    r.Client->Publish("a", "", qtAT_LEAST_ONCE, false);
    r.Advance(6000);
    ASSERT_NE(sentAt, 0u);
    r.Advance(5999);
    r.Client->SetMaxRetries(8);
    const std::uint64_t before = r.Link->WritesStartingWith(0x3A).size();
    EXPECT_EQ(before, 0u);
    r.Advance(1);
    const auto repeats = r.Link->WritesStartingWith(0x3A);
    ASSERT_EQ(repeats.size(), 1u);
    EXPECT_EQ(repeats[0].At, sentAt + 6000);
    EXPECT_EQ(Hex(repeats[0].Bytes), "3A 05 00 01 62 00 02");
}

// Online with nothing waiting for an acknowledgement, the retry pass rests (an idle client
// wakes the machine for keep-alive only); a stored packet wakes it and is repeated 6 s later,
// and once acknowledged the pass rests again.
TEST(MQTTClientFlows, RetryPassRestsWhileNothingWaits) {
    TClientRig r;
    r.GoOnline();
    r.Advance(100);
    EXPECT_FALSE(r.Clock->Armed(TMQTTClient::tmRetry));
    ASSERT_TRUE(r.Client->Publish("a/b", "42", qtAT_LEAST_ONCE, false));
    EXPECT_TRUE(r.Clock->Armed(TMQTTClient::tmRetry));
    const std::size_t before = r.Link->Writes.size();
    r.Advance(6000);
    ASSERT_EQ(r.Link->Writes.size(), before + 1);
    EXPECT_EQ(Hex(r.Link->Writes.back().Bytes), "3A 09 00 03 61 2F 62 00 01 34 32");
    // 40 PUBACK, ID 1
    r.Deliver("40 02 00 01");
    r.Advance(100);
    EXPECT_FALSE(r.Clock->Armed(TMQTTClient::tmRetry));
    EXPECT_EQ(r.Client->InFlight.Count(), 0);
}
