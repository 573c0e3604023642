// LLDP TLVs: the walk over a received payload and the header of a TLV being written. Every TLV is
// bounded by the payload: an End TLV, or a TLV whose header or value runs past the end, ends the walk.
#pragma once
#include <cstdint>
#include "framework/BoundedBuffer.h"

namespace lldp {

constexpr uint8_t kTlvEnd = 0;
constexpr uint8_t kTlvChassisId = 1;
constexpr uint8_t kTlvPortId = 2;
constexpr uint8_t kTlvTtl = 3;
constexpr uint8_t kTlvPortDescription = 4;
constexpr uint8_t kTlvSystemName = 5;
constexpr uint8_t kTlvSystemDescription = 6;
constexpr uint8_t kTlvCapabilities = 7;
constexpr uint8_t kTlvManagement = 8;
constexpr uint8_t kTlvOrganisation = 127;
// The interface (ifIndex) the frame's management address TLV names; the MIB's local table says the same.
constexpr uint32_t kMgmtIfIndex = 1;

constexpr uint8_t kOuiProfinet[3] = {0x00, 0x0E, 0xCF};
constexpr uint8_t kOuiIeee8023[3] = {0x00, 0x12, 0x0F};
constexpr uint8_t kPnDelay = 1;
constexpr uint8_t kPnPortStatus = 2;
constexpr uint8_t kPnAlias = 3;
constexpr uint8_t kPnMrp = 4;
constexpr uint8_t kPnChassisMac = 5;
constexpr uint8_t kPnPtcp = 6;
constexpr uint8_t kPnTimeDomain = 13;
constexpr uint8_t k8023MacPhy = 1;
// Value lengths (OUI and subtype included) below which an organisational TLV is skipped.
constexpr uint16_t kPnDelayLength = 24;
constexpr uint16_t kPnPortStatusLength = 8;
constexpr uint16_t kPnMrpLength = 22;
constexpr uint16_t kPnChassisMacLength = 10;
constexpr uint16_t kPnPtcpLength = 58;
constexpr uint16_t kPnTimeDomainLength = 30;
constexpr uint16_t k8023MacPhyLength = 9;
// ID TLVs carry a subtype and 1-255 bytes.
constexpr uint16_t kIdMinLength = 2;
constexpr uint16_t kIdMaxLength = 256;

struct Tlv {
    uint8_t type = 0;
    uint16_t length = 0;
    const uint8_t* value = nullptr;

    // True for an organisational TLV of this OUI and subtype with at least minLength value bytes.
    bool Is(const uint8_t (&oui)[3], uint8_t subtype, uint16_t minLength) const;
    bool IsOrganisational(const uint8_t (&oui)[3], uint8_t subtype) const;
};

class CTlvReader {
public:
    CTlvReader(const uint8_t* payload, uint32_t length) : m_r(payload, length) {}
    // The next TLV; false at the End TLV or where a TLV would run past the payload.
    bool Next(Tlv& tlv);

private:
    CBoundedReader m_r;
};

// Writes a TLV header (7-bit type, 9-bit length).
inline bool PutHeader(CBoundedWriter& w, uint8_t type, uint16_t length)
{
    return w.Be16(uint16_t(uint16_t(type) << 9 | (length & 0x1FF)));
}
// Writes an organisational TLV header with its OUI and subtype; length counts them.
bool PutOrganisational(CBoundedWriter& w, const uint8_t (&oui)[3], uint8_t subtype, uint16_t length);

}  // namespace lldp
