// MRP frame layout (EtherType 0x88E3): the fixed 64-byte frames the ring ports send, and the walk
// over the TLVs of a received PDU.
#pragma once
#include <cstdint>

namespace mrp {

constexpr uint32_t kFrameSize = 64;
constexpr uint16_t kVersion = 1;
constexpr uint16_t kTagControl = 0xE000;  // priority 7, VLAN 0
constexpr uint32_t kPduOffset = 18;       // version after the MAC addresses and the tag

// Frame kinds of CPnPort::SendMrpFrame and CPnStack::MrpSendFrame.
constexpr uint32_t kKindTest = 1;
constexpr uint32_t kKindLinkChange = 2;
constexpr uint32_t kKindTopologyChange = 3;

// TLV types.
constexpr uint8_t kTlvEnd = 0;
constexpr uint8_t kTlvCommon = 1;
constexpr uint8_t kTlvTest = 2;
constexpr uint8_t kTlvTopologyChange = 3;
constexpr uint8_t kTlvLinkDown = 4;
constexpr uint8_t kTlvLinkUp = 5;

extern const uint8_t kMacTest[6];
extern const uint8_t kMacControl[6];

// The TLVs of an MRP PDU (from its version field on), read within its length: the first TLV of
// the kinds above, and whether MRP_Common named the given domain. Ok only for version 1 with a
// well-formed walk up to MRP_End or the PDU's end.
struct PduView {
    bool ok = false;
    uint8_t type = kTlvEnd;  // the first TLV other than MRP_Common
    const uint8_t* value = nullptr;
    uint8_t cbValue = 0;
    bool domainMatches = false;
};
PduView ReadPdu(const uint8_t* pdu, uint32_t length, const uint8_t* domainUuid);

}  // namespace mrp
