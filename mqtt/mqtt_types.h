// Types shared by the MQTT codec, the client and the main window.
#pragma once

#include <cstdint>

enum TMQTTMessageType : std::uint8_t {
    mtBROKERCONNECT = 0,
    mtCONNECT = 1,
    mtCONNACK = 2,
    mtPUBLISH = 3,
    mtPUBACK = 4,
    mtPUBREC = 5,
    mtPUBREL = 6,
    mtPUBCOMP = 7,
    mtSUBSCRIBE = 8,
    mtSUBACK = 9,
    mtUNSUBSCRIBE = 10,
    mtUNSUBACK = 11,
    mtPINGREQ = 12,
    mtPINGRESP = 13,
    mtDISCONNECT = 14,
    mtReserved15 = 15,
};

enum TMQTTQOSType : std::uint8_t {
    qtAT_MOST_ONCE = 0,
    qtAT_LEAST_ONCE = 1,
    qtEXACTLY_ONCE = 2,
    qtReserved3 = 3,
};

#include <string>
#include <vector>

// A topic list entry: a topic filter (UTF-8) with an integer tag; for SUBSCRIBE the QoS
// sits in the tag's low two bits.
struct TTopicEntry {
    std::string Text;
    std::uint32_t Tag = 0;
};
using TTopicList = std::vector<TTopicEntry>;
