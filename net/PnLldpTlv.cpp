/*
 * Recognises organisational TLVs by OUI and subtype, walks a received payload header by header,
 * and writes the start of an outgoing organisational TLV.
 */
#include "net/PnLldpTlv.h"
#include <cstring>

namespace lldp {

bool Tlv::IsOrganisational(const uint8_t (&oui)[3], uint8_t subtype) const
{
    // The length test comes first: value[3] exists only from four bytes on.
    return type == kTlvOrganisation && length >= 4 && std::memcmp(value, oui, 3) == 0 && value[3] == subtype;
}

bool Tlv::Is(const uint8_t (&oui)[3], uint8_t subtype, uint16_t minLength) const
{
    return IsOrganisational(oui, subtype) && length >= minLength;
}

bool CTlvReader::Next(Tlv& tlv)
{
    uint16_t header = 0;
    if (!m_r.Be16(header)) return false;
    // A header of 0xFE18 gives type 127 and length 24.
    tlv.type = uint8_t(header >> 9);
    tlv.length = uint16_t(header & 0x1FF);
    if (tlv.type == kTlvEnd) return false;
    tlv.value = m_r.Take(tlv.length);
    return tlv.value != nullptr || tlv.length == 0;
}

bool PutOrganisational(CBoundedWriter& w, const uint8_t (&oui)[3], uint8_t subtype, uint16_t length)
{
    return PutHeader(w, kTlvOrganisation, length) && w.Bytes(oui, 3) && w.U8(subtype);
}

}  // namespace lldp
