// An MRP PDU as a peer sends it (from its version on): one first TLV of cbValue zero bytes, then
// MRP_Common of the given domain and MRP_End.
#pragma once
#include <cstdint>
#include <vector>

namespace mrptest {

inline std::vector<uint8_t> Pdu(uint8_t type, const uint8_t* uuid, uint8_t cbValue = 0)
{
    std::vector<uint8_t> p = {0x00, 0x01};
    if (type) {
        p.push_back(type);
        p.push_back(cbValue);
        p.resize(p.size() + cbValue, 0);
    }
    p.push_back(0x01);
    p.push_back(18);
    p.push_back(0);
    p.push_back(1);
    p.insert(p.end(), uuid, uuid + 16);
    p.push_back(0);
    p.push_back(0);
    return p;
}

}  // namespace mrptest
