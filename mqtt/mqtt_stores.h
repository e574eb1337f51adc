// In-flight stores of the client session: packets sent and not yet acknowledged, and received
// QoS 2 messages waiting for their PUBREL. Both are lists in the order the elements were added.
// The packet store holds what this client sends, a handful of entries, and is searched
// linearly. The message store holds what a broker sends, which can be tens of thousands of
// entries when a queue is delivered (a broker may send many messages before their PUBRELs), so
// it finds elements through an index by ID.
#pragma once

#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "memory_stream.h"
#include "mqtt_types.h"

using TMQTTStamp = std::chrono::system_clock::time_point;

class TMQTTPacket {
  public:
    TMQTTPacket();
    virtual ~TMQTTPacket() = default;
    TMQTTPacket(const TMQTTPacket&) = delete;
    TMQTTPacket& operator=(const TMQTTPacket&) = delete;

    // Deep copy; From's stream is left positioned at its end.
    void Assign(TMQTTPacket& From);

    std::uint16_t ID = 0;
    TMQTTStamp Stamp;
    std::uint32_t Counter = 0; // retry ticks to the next repeat; 0: none scheduled
    std::int32_t Retries = 0;
    bool Publishing = true; // false once a PUBREC has arrived: repeats send PUBREL
    TMemoryStream Msg;      // the packet as it went on the wire
};

class TMQTTMessage {
  public:
    TMQTTMessage();
    virtual ~TMQTTMessage() = default;
    TMQTTMessage(const TMQTTMessage&) = delete;
    TMQTTMessage& operator=(const TMQTTMessage&) = delete;

    void Assign(const TMQTTMessage& From);

    std::uint16_t ID = 0;
    TMQTTStamp Stamp;
    TMQTTStamp LastUsed;
    TMQTTQOSType Qos = qtAT_MOST_ONCE;
    bool Retained = false;
    std::uint32_t Counter = 0;
    std::int32_t Retries = 0;
    std::string Topic;   // UTF-8
    std::string Message; // raw payload bytes
};

// Owns its elements. Remove and SetItem hand elements back to the caller instead of freeing them.
class TMQTTPacketStore {
  public:
    TMQTTPacketStore();
    virtual ~TMQTTPacketStore() = default;
    TMQTTPacketStore(const TMQTTPacketStore&) = delete;
    TMQTTPacketStore& operator=(const TMQTTPacketStore&) = delete;

    std::int32_t Count() const { return static_cast<std::int32_t>(List.size()); }
    // nullptr outside 0 .. Count-1.
    TMQTTPacket* GetItem(std::int32_t Index) const;
    // Puts Value at Index and returns the element it replaces. Outside 0 .. Count-1 nothing
    // changes and Value comes back.
    std::unique_ptr<TMQTTPacket> SetItem(std::int32_t Index, std::unique_ptr<TMQTTPacket> Value);
    void Clear();
    void Assign(const TMQTTPacketStore& From);
    // Copies the whole of aMsg from offset 0; aMsg is left positioned at its end.
    TMQTTPacket* AddPacket(std::uint16_t anID, TMemoryStream& aMsg, std::uint32_t aRetry,
                           std::uint32_t aCount);
    // Same, from bytes.
    TMQTTPacket* AddPacket(std::uint16_t anID, const std::uint8_t* aData, std::size_t aLen,
                           std::uint32_t aRetry, std::uint32_t aCount);
    // Frees the last element with anID.
    void DelPacket(std::uint16_t anID);
    // The first element with anID, or nullptr.
    TMQTTPacket* GetPacket(std::uint16_t anID) const;
    // Takes aPacket out of the list; nullptr when it is not there.
    std::unique_ptr<TMQTTPacket> Remove(TMQTTPacket* aPacket);

    TMQTTStamp Stamp;

  private:
    std::vector<std::unique_ptr<TMQTTPacket>> List;
};

// Same contract as the packet store. An element's ID is its key in the index: it must not be
// changed while the element is in the store, and Remove takes a live element (in the store or
// not). GetItem walks the list.
class TMQTTMessageStore {
  public:
    TMQTTMessageStore();
    virtual ~TMQTTMessageStore() = default;
    TMQTTMessageStore(const TMQTTMessageStore&) = delete;
    TMQTTMessageStore& operator=(const TMQTTMessageStore&) = delete;

    std::int32_t Count() const { return static_cast<std::int32_t>(List.size()); }
    TMQTTMessage* GetItem(std::int32_t Index) const;
    std::unique_ptr<TMQTTMessage> SetItem(std::int32_t Index, std::unique_ptr<TMQTTMessage> Value);
    void Clear();
    void Assign(const TMQTTMessageStore& From);
    TMQTTMessage* AddMsg(std::uint16_t anID, const std::string& aTopic, const std::string& aMessage,
                         TMQTTQOSType aQos, std::uint32_t aRetry, std::uint32_t aCount,
                         bool aRetained);
    void DelMsg(std::uint16_t anID);
    TMQTTMessage* GetMsg(std::uint16_t anID) const;
    std::unique_ptr<TMQTTMessage> Remove(TMQTTMessage* aMsg);

    TMQTTStamp Stamp;

  private:
    using TList = std::list<std::unique_ptr<TMQTTMessage>>;
    void Index(TList::iterator anIt);
    void Unindex(TList::iterator anIt);
    std::unique_ptr<TMQTTMessage> Erase(TList::iterator anIt);

    TList List;
    // Per ID, its elements in list order; almost always one.
    std::unordered_map<std::uint16_t, std::vector<TList::iterator>> ByID;
};

// Sets or clears the DUP bit (bit 3) of the stream's first byte; an empty stream is left alone.
void SetDup(TMemoryStream& aStream, bool aDup);
