/*
 * Implements the two in-flight stores. The packet store keeps owned packets in a vector, and the
 * anonymous-namespace helpers give it bounds-checked access, first-match lookup, last-match
 * deletion and removal by address. The message store keeps owned messages in a std::list plus
 * ByID, a hash map from ID to list iterators. Every list insert must be followed by Index and
 * every erase preceded by Unindex, so that GetMsg, DelMsg and Remove never walk the list. List
 * iterators stay valid when other nodes are added or erased, which is what lets ByID hold them.
 */
#include "mqtt_stores.h"

#include <algorithm>

namespace {

template <class T, class List> T* ItemAt(const List& aList, std::int32_t Index) {
    // Index 3 in a three-element list gives nullptr, as does any negative index; the pointer
    // returned does not own the element.
    if (Index < 0 || Index >= static_cast<std::int32_t>(aList.size())) return nullptr;
    return aList[static_cast<std::size_t>(Index)].get();
}

template <class T, class List>
std::unique_ptr<T> PutAt(List& aList, std::int32_t Index, std::unique_ptr<T> Value) {
    // Out of range, Value goes back untouched, so the caller keeps ownership and nothing is freed.
    if (Index < 0 || Index >= static_cast<std::int32_t>(aList.size())) return Value;
    // After the swap Value holds the displaced element, which the caller now owns.
    std::swap(aList[static_cast<std::size_t>(Index)], Value);
    return Value;
}

template <class List> auto FindFirst(const List& aList, std::uint16_t anID) {
    for (const auto& e : aList)
        if (e->ID == anID) return e.get();
    // A typed null, so both returns deduce the same pointer type.
    return static_cast<decltype(aList.front().get())>(nullptr);
}

template <class List> void DeleteLast(List& aList, std::uint16_t anID) {
    for (auto it = aList.rbegin(); it != aList.rend(); ++it)
        if ((*it)->ID == anID) {
            // std::next(it).base() is the forward iterator to the same element; it.base() alone
            // would erase the one after it.
            aList.erase(std::next(it).base());
            return;
        }
}

template <class T, class List> std::unique_ptr<T> TakeOut(List& aList, T* anItem) {
    auto it = std::find_if(aList.begin(), aList.end(),
                           [anItem](const std::unique_ptr<T>& e) { return e.get() == anItem; });
    // Matching is by address, not ID, so only that exact object is taken out.
    if (it == aList.end()) return nullptr;
    std::unique_ptr<T> r = std::move(*it);
    aList.erase(it);
    return r;
}

} // namespace

TMQTTPacket::TMQTTPacket() : Stamp(std::chrono::system_clock::now()) {}

void TMQTTPacket::Assign(TMQTTPacket& From) {
    ID = From.ID;
    Stamp = From.Stamp;
    Counter = From.Counter;
    Retries = From.Retries;
    Publishing = From.Publishing;
    // Cleared first so the copy replaces this packet's bytes instead of appending to them.
    Msg.Clear();
    Msg.Write(From.Msg.Data(), From.Msg.Size());
    From.Msg.SetPosition(From.Msg.Size());
}

TMQTTMessage::TMQTTMessage() : Stamp(std::chrono::system_clock::now()), LastUsed(Stamp) {}

void TMQTTMessage::Assign(const TMQTTMessage& From) {
    ID = From.ID;
    Stamp = From.Stamp;
    LastUsed = From.LastUsed;
    Qos = From.Qos;
    Retained = From.Retained;
    Counter = From.Counter;
    Retries = From.Retries;
    Topic = From.Topic;
    Message = From.Message;
}

TMQTTPacketStore::TMQTTPacketStore() : Stamp(std::chrono::system_clock::now()) {}

TMQTTPacket* TMQTTPacketStore::GetItem(std::int32_t Index) const {
    return ItemAt<TMQTTPacket>(List, Index);
}

std::unique_ptr<TMQTTPacket> TMQTTPacketStore::SetItem(std::int32_t Index,
                                                       std::unique_ptr<TMQTTPacket> Value) {
    return PutAt(List, Index, std::move(Value));
}

void TMQTTPacketStore::Clear() {
    // First to last, as the elements were made.
    for (auto& e : List)
        e.reset();
    List.clear();
}

void TMQTTPacketStore::Assign(const TMQTTPacketStore& From) {
    if (&From == this) return;
    Clear();
    for (const auto& e : From.List) {
        auto copy = std::make_unique<TMQTTPacket>();
        copy->Assign(*e);
        List.push_back(std::move(copy));
    }
}

TMQTTPacket* TMQTTPacketStore::AddPacket(std::uint16_t anID, TMemoryStream& aMsg,
                                         std::uint32_t aRetry, std::uint32_t aCount) {
    TMQTTPacket* p = AddPacket(anID, aMsg.Data(), aMsg.Size(), aRetry, aCount);
    aMsg.SetPosition(aMsg.Size());
    return p;
}

TMQTTPacket* TMQTTPacketStore::AddPacket(std::uint16_t anID, const std::uint8_t* aData,
                                         std::size_t aLen, std::uint32_t aRetry,
                                         std::uint32_t aCount) {
    auto p = std::make_unique<TMQTTPacket>();
    p->ID = anID;
    p->Counter = aCount;
    p->Retries = static_cast<std::int32_t>(aRetry);
    p->Msg.Write(aData, aLen);
    List.push_back(std::move(p));
    return List.back().get();
}

void TMQTTPacketStore::DelPacket(std::uint16_t anID) {
    DeleteLast(List, anID);
}

TMQTTPacket* TMQTTPacketStore::GetPacket(std::uint16_t anID) const {
    return FindFirst(List, anID);
}

std::unique_ptr<TMQTTPacket> TMQTTPacketStore::Remove(TMQTTPacket* aPacket) {
    return TakeOut(List, aPacket);
}

TMQTTMessageStore::TMQTTMessageStore() : Stamp(std::chrono::system_clock::now()) {}

void TMQTTMessageStore::Index(TList::iterator anIt) {
    // operator[] creates the vector on first use. Index is only ever given the list's newest node,
    // so each vector stays in list order: front is the first element with that ID, back is the
    // last.
    ByID[(*anIt)->ID].push_back(anIt);
}

void TMQTTMessageStore::Unindex(TList::iterator anIt) {
    const auto entry = ByID.find((*anIt)->ID);
    if (entry == ByID.end()) return;
    std::erase(entry->second, anIt);
    // Empty vectors are dropped, so a found entry always has at least one iterator; GetMsg and
    // DelMsg call front() and back() without checking.
    if (entry->second.empty()) ByID.erase(entry);
}

std::unique_ptr<TMQTTMessage> TMQTTMessageStore::Erase(TList::iterator anIt) {
    // Unindex must run before the erase: it reads the element's ID through anIt, which is invalid
    // afterwards.
    Unindex(anIt);
    std::unique_ptr<TMQTTMessage> r = std::move(*anIt);
    List.erase(anIt);
    return r;
}

TMQTTMessage* TMQTTMessageStore::GetItem(std::int32_t Index) const {
    if (Index < 0 || Index >= Count()) return nullptr;
    // A linear walk: Index 5 steps over five nodes.
    return std::next(List.begin(), Index)->get();
}

std::unique_ptr<TMQTTMessage> TMQTTMessageStore::SetItem(std::int32_t Index,
                                                         std::unique_ptr<TMQTTMessage> Value) {
    if (Index < 0 || Index >= Count() || !Value) return Value;
    const auto it = std::next(List.begin(), Index);
    // Same ID: the index points at the list node, not at the message, so swapping the owned
    // pointer needs no reindexing.
    if ((*it)->ID == Value->ID) {
        std::swap(*it, Value);
        return Value;
    }
    // The slot moves to another ID's entry, in list order.
    Unindex(it);
    std::swap(*it, Value);
    // The new ID's vector is rebuilt by a full walk because the slot may lie between that ID's
    // other elements; appending it would break list order. This costs O(Count).
    auto& now = ByID[(*it)->ID];
    now.clear();
    for (auto e = List.begin(); e != List.end(); ++e)
        if ((*e)->ID == (*it)->ID) now.push_back(e);
    return Value;
}

void TMQTTMessageStore::Clear() {
    ByID.clear();
    for (auto& e : List)
        e.reset();
    List.clear();
}

void TMQTTMessageStore::Assign(const TMQTTMessageStore& From) {
    if (&From == this) return;
    Clear();
    for (const auto& e : From.List) {
        auto copy = std::make_unique<TMQTTMessage>();
        copy->Assign(*e);
        List.push_back(std::move(copy));
        Index(std::prev(List.end()));
    }
}

TMQTTMessage* TMQTTMessageStore::AddMsg(std::uint16_t anID, const std::string& aTopic,
                                        const std::string& aMessage, TMQTTQOSType aQos,
                                        std::uint32_t aRetry, std::uint32_t aCount,
                                        bool aRetained) {
    auto m = std::make_unique<TMQTTMessage>();
    m->ID = anID;
    m->Topic = aTopic;
    m->Message = aMessage;
    m->Qos = aQos;
    m->Counter = aCount;
    m->Retries = static_cast<std::int32_t>(aRetry);
    m->Retained = aRetained;
    List.push_back(std::move(m));
    Index(std::prev(List.end()));
    return List.back().get();
}

void TMQTTMessageStore::DelMsg(std::uint16_t anID) {
    const auto entry = ByID.find(anID);
    // back() is the last element added with anID, matching DelPacket.
    if (entry != ByID.end()) Erase(entry->second.back());
}

TMQTTMessage* TMQTTMessageStore::GetMsg(std::uint16_t anID) const {
    const auto entry = ByID.find(anID);
    // front() is the first element with anID, matching GetPacket.
    return entry == ByID.end() ? nullptr : entry->second.front()->get();
}

std::unique_ptr<TMQTTMessage> TMQTTMessageStore::Remove(TMQTTMessage* aMsg) {
    if (aMsg == nullptr) return nullptr;
    // Found through its ID, which is why the ID must not change while the message is stored; a
    // message outside the store matches no iterator and gives nullptr.
    const auto entry = ByID.find(aMsg->ID);
    if (entry == ByID.end()) return nullptr;
    for (const auto it : entry->second)
        if (it->get() == aMsg) return Erase(it);
    return nullptr;
}

void SetDup(TMemoryStream& aStream, bool aDup) {
    if (aStream.Size() == 0) return;
    std::uint8_t& b = aStream.Data()[0];
    // For example, a first byte of 0x32 becomes 0x3A when aDup is true, and 0x3A goes back to 0x32
    // when it is false.
    b = aDup ? static_cast<std::uint8_t>(b | 0x08) : static_cast<std::uint8_t>(b & ~0x08);
}
