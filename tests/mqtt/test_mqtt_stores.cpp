/*
 * Tests cover the packet and message stores: index bounds, ownership hand-off through SetItem and
 * Remove, lookups and deletes when IDs repeat, deep copies made by Assign, and the DUP bit helper.
 * Each test builds small packets with the Stream helper and adds them with AddPacket or AddMsg. It
 * then checks what Count, GetItem and the ID lookups report. When IDs repeat, lookup finds the
 * earliest entry and delete removes the latest one, and the ID index must follow list order
 * through every change.
 */
#include <gtest/gtest.h>

#include "mqtt_stores.h"

namespace {

// The bytes are written one by one, so the returned stream's position is left at its end; the
// AddPacket test checks that this does not affect the copy.
TMemoryStream Stream(std::initializer_list<std::uint8_t> bytes) {
    TMemoryStream s;
    for (auto b : bytes)
        s.WriteByte(b);
    return s;
}

} // namespace

TEST(PacketStore, GetItemAndSetItemOutsideTheListChangeNothing) {
    TMQTTPacketStore store;
    TMemoryStream s = Stream({0x32});
    store.AddPacket(1, s, 0, 60);
    EXPECT_EQ(store.GetItem(-1), nullptr);
    EXPECT_EQ(store.GetItem(store.Count()), nullptr);
    auto spare = std::make_unique<TMQTTPacket>();
    TMQTTPacket* raw = spare.get();
    // With one element, index 1 equals Count and is outside the list, so SetItem hands the
    // unique_ptr straight back and the store keeps its original packet.
    auto back = store.SetItem(1, std::move(spare));
    EXPECT_EQ(back.get(), raw); // not taken
    back = store.SetItem(-1, std::move(back));
    EXPECT_EQ(back.get(), raw);
    EXPECT_EQ(store.Count(), 1);
    EXPECT_EQ(store.GetItem(0)->ID, 1);
}

TEST(PacketStore, SetItemHandsBackTheReplacedElement) {
    TMQTTPacketStore store;
    TMemoryStream s = Stream({0x32});
    TMQTTPacket* first = store.AddPacket(1, s, 0, 60);
    auto other = std::make_unique<TMQTTPacket>();
    other->ID = 9;
    auto replaced = store.SetItem(0, std::move(other));
    EXPECT_EQ(replaced.get(), first);
    EXPECT_EQ(store.GetItem(0)->ID, 9);
}

TEST(PacketStore, DuplicateIDsGetFindsEarlierDelRemovesLater) {
    TMQTTPacketStore store;
    TMemoryStream a = Stream({0x32, 0x01});
    TMemoryStream b = Stream({0x32, 0x02});
    TMQTTPacket* early = store.AddPacket(7, a, 0, 1);
    TMQTTPacket* late = store.AddPacket(7, b, 0, 2);
    EXPECT_EQ(store.GetPacket(7), early);
    // With two packets under ID 7, GetPacket found the earlier one, but DelPacket drops the later
    // one, so the earlier packet is the one left at index 0.
    store.DelPacket(7);
    ASSERT_EQ(store.Count(), 1);
    EXPECT_EQ(store.GetItem(0), early);
    (void)late;
    store.DelPacket(7);
    EXPECT_EQ(store.Count(), 0);
    EXPECT_EQ(store.GetPacket(7), nullptr);
}

TEST(PacketStore, UnknownIDAndEmptyClearChangeNothing) {
    TMQTTPacketStore store;
    store.Clear();
    EXPECT_EQ(store.Count(), 0);
    TMemoryStream s = Stream({0x32});
    store.AddPacket(3, s, 0, 60);
    // An ID that matches nothing is ignored; Clear on an empty store is likewise harmless.
    store.DelPacket(4);
    EXPECT_EQ(store.Count(), 1);
    store.Clear();
    EXPECT_EQ(store.Count(), 0);
}

TEST(PacketStore, AddPacketCopiesTheWholeStreamWhateverItsPosition) {
    TMQTTPacketStore store;
    TMemoryStream s = Stream({0x32, 0x03, 0x00, 0x01, 0x61});
    ASSERT_EQ(s.Position(), 5u); // at its end
    // The arguments are ID, stream, retries and counter: Retries becomes 2, Counter 60, and
    // Publishing starts out true.
    TMQTTPacket* p = store.AddPacket(1, s, 2, 60);
    EXPECT_EQ(p->Msg.Bytes(), s.Bytes());
    EXPECT_EQ(s.Position(), s.Size());
    EXPECT_TRUE(p->Publishing);
    EXPECT_EQ(p->Counter, 60u);
    EXPECT_EQ(p->Retries, 2);
    s.SetPosition(1);
    // Moving the position to 1 still gives a copy of all five bytes, and the source's position
    // again ends at Size.
    store.AddPacket(2, s, 0, 0);
    EXPECT_EQ(store.GetPacket(2)->Msg.Bytes(), s.Bytes());
    EXPECT_EQ(s.Position(), s.Size());
}

TEST(PacketStore, RemoveHandsOwnershipBack) {
    TMQTTPacketStore store;
    TMemoryStream s = Stream({0x32});
    TMQTTPacket* p = store.AddPacket(1, s, 0, 60);
    std::unique_ptr<TMQTTPacket> owned = store.Remove(p);
    EXPECT_EQ(owned.get(), p);
    EXPECT_EQ(store.Count(), 0);
    // Once a packet has been handed back, its pointer no longer matches any entry, so a second
    // Remove returns null.
    EXPECT_EQ(store.Remove(p), nullptr); // no longer there
    EXPECT_EQ(owned->ID, 1);             // still alive, the caller's now
}

TEST(PacketStore, AssignIsADeepCopy) {
    auto from = std::make_unique<TMQTTPacketStore>();
    TMemoryStream s = Stream({0x34, 0x00});
    TMQTTPacket* p = from->AddPacket(5, s, 3, 40);
    p->Publishing = false;
    TMQTTPacketStore to;
    to.Assign(*from);
    // Changing the source's bytes and then destroying the whole source store shows that the copy
    // owns separate message data.
    p->Msg.Data()[0] = 0xFF;
    from.reset();
    ASSERT_EQ(to.Count(), 1);
    TMQTTPacket* c = to.GetItem(0);
    EXPECT_EQ(c->ID, 5);
    EXPECT_EQ(c->Retries, 3);
    EXPECT_EQ(c->Counter, 40u);
    EXPECT_FALSE(c->Publishing);
    EXPECT_EQ(c->Msg.Bytes(), std::string("\x34\x00", 2));
}

TEST(MessageStore, KeepsTopicAndPayloadBytesExactlyAlsoWhenEmpty) {
    TMQTTMessageStore store;
    const std::string payload("a\0\xff", 3);
    // The std::string carries its own length, so the UTF-8 topic and the payload with an embedded
    // NUL and 0xFF survive byte for byte.
    TMQTTMessage* m = store.AddMsg(10, "t/\xc3\xa4", payload, qtEXACTLY_ONCE, 1, 2, true);
    EXPECT_EQ(m->Topic, "t/\xc3\xa4");
    EXPECT_EQ(m->Message, payload);
    EXPECT_EQ(m->Qos, qtEXACTLY_ONCE);
    EXPECT_TRUE(m->Retained);
    EXPECT_EQ(m->Retries, 1);
    EXPECT_EQ(m->Counter, 2u);
    TMQTTMessage* e = store.AddMsg(11, "", "", qtEXACTLY_ONCE, 0, 0, false);
    EXPECT_TRUE(e->Topic.empty());
    EXPECT_TRUE(e->Message.empty());
    EXPECT_EQ(store.GetMsg(11), e);
}

TEST(MessageStore, DuplicatesRemoveAssignAndBounds) {
    TMQTTMessageStore store;
    TMQTTMessage* early = store.AddMsg(1, "a", "1", qtEXACTLY_ONCE, 0, 0, false);
    store.AddMsg(1, "b", "2", qtEXACTLY_ONCE, 0, 0, false);
    EXPECT_EQ(store.GetMsg(1), early);
    store.DelMsg(1);
    ASSERT_EQ(store.Count(), 1);
    EXPECT_EQ(store.GetItem(0)->Topic, "a");
    store.DelMsg(99);
    EXPECT_EQ(store.Count(), 1);
    EXPECT_EQ(store.GetItem(-1), nullptr);
    EXPECT_EQ(store.GetItem(1), nullptr);

    TMQTTMessageStore copy;
    copy.Assign(store);
    store.GetItem(0)->Message = "changed";
    auto owned = store.Remove(store.GetItem(0));
    owned.reset();
    EXPECT_EQ(store.Count(), 0);
    ASSERT_EQ(copy.Count(), 1);
    EXPECT_EQ(copy.GetItem(0)->Message, "1");
}

// A broker may send thousands of QoS 2 messages before their PUBRELs, which release them in
// any order; the index must stay in step with the list through every change.
TEST(MessageStore, ManyEntriesReleasedOutOfOrderKeepListAndIDsInStep) {
    TMQTTMessageStore store;
    // 30000 still fits in the uint16 IDs, so no two entries share an ID before the SetItem step.
    constexpr int kCount = 30000;
    for (int i = 1; i <= kCount; ++i)
        store.AddMsg(static_cast<std::uint16_t>(i), "t", std::to_string(i), qtEXACTLY_ONCE, 0, 0,
                     false);
    // Release every odd ID from the top down, then look at what is left.
    for (int i = kCount - 1; i >= 1; i -= 2) {
        // The loop releases 29999, 29997 and so on down to 1, which is 15000 removals, leaving the
        // even IDs 2 to 30000 in their original order.
        TMQTTMessage* m = store.GetMsg(static_cast<std::uint16_t>(i));
        ASSERT_NE(m, nullptr) << i;
        EXPECT_EQ(store.Remove(m)->Message, std::to_string(i));
    }
    ASSERT_EQ(store.Count(), kCount / 2);
    EXPECT_EQ(store.GetMsg(1), nullptr);
    EXPECT_EQ(store.GetMsg(2)->Message, "2");
    EXPECT_EQ(store.GetItem(0)->ID, 2);
    EXPECT_EQ(store.GetItem(store.Count() - 1)->ID, kCount);

    // SetItem moves a slot to another ID: first and last with that ID follow list order.
    auto other = std::make_unique<TMQTTMessage>();
    other->ID = 4;
    other->Message = "in front";
    // Slot 0 now holds a second entry with ID 4, ahead of the existing one in slot 1. The count is
    // unchanged and the old ID 2 element now belongs to the caller.
    auto replaced = store.SetItem(0, std::move(other)); // the slot of ID 2, before ID 4
    EXPECT_EQ(replaced->ID, 2);
    EXPECT_EQ(store.GetMsg(2), nullptr);
    EXPECT_EQ(store.GetMsg(4)->Message, "in front");
    store.DelMsg(4); // the later one
    EXPECT_EQ(store.GetMsg(4)->Message, "in front");
    // The replaced element left the store with SetItem, so Remove finds no match for it.
    EXPECT_EQ(store.Remove(replaced.get()), nullptr); // no longer in the store
    store.DelMsg(4);
    EXPECT_EQ(store.GetMsg(4), nullptr);
    // Both DelMsg calls on ID 4 removed an entry, which takes 15000 down to 14998.
    EXPECT_EQ(store.Count(), kCount / 2 - 2);

    TMQTTMessageStore copy;
    copy.Assign(store);
    store.Clear();
    EXPECT_EQ(store.GetMsg(6), nullptr);
    ASSERT_EQ(copy.Count(), kCount / 2 - 2);
    EXPECT_EQ(copy.GetMsg(6)->Message, "6");
    EXPECT_NE(copy.Remove(copy.GetMsg(kCount)), nullptr);
    // With 30000 removed, the last remaining even ID is 29998.
    EXPECT_EQ(copy.GetItem(copy.Count() - 1)->ID, kCount - 2);
}

TEST(SetDup, SetsAndClearsBitThreeOnly) {
    TMemoryStream empty;
    SetDup(empty, true);
    EXPECT_EQ(empty.Size(), 0u);

    // SetDup changes only the first byte: setting bit 3 turns 0x32 into 0x3A, setting it again
    // changes nothing, and clearing it restores 0x32.
    TMemoryStream s = Stream({0x32, 0x09, 0x08});
    SetDup(s, true);
    EXPECT_EQ(s.Bytes(), std::string("\x3A\x09\x08", 3));
    SetDup(s, true);
    EXPECT_EQ(s.Bytes(), std::string("\x3A\x09\x08", 3));
    SetDup(s, false);
    EXPECT_EQ(s.Bytes(), std::string("\x32\x09\x08", 3));
}
