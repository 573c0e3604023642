// Fuzzes the SNMP agent: the input (behind a first byte that picks the mode word) is the UDP payload of
// a datagram to port 161 of a station with two ports and LLDP neighbours, in an exact-size frame so that
// the sanitizer sees any read past it. Seeds in corpus/snmp_agent: Get, GetNext of the LLDP MIB root,
// GetBulk in v2c and a Set.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include "tests/net/LldpWorld.h"

using namespace lldpworld;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static World* w = [] {
        World* world = new World();
        world->station.m_IpSuite[4] = 10;
        world->station.m_IpSuite[7] = 5;
        std::memcpy(world->station.m_szSnmpCommunityRO, "public", 7);
        std::memcpy(world->station.m_szSnmpCommunityRW, "private", 8);
        return world;
    }();
    if (size < 1 || size > 1500) return 0;
    static constexpr uint16_t kModes[4] = {2, 1, 255, 2};
    w->stack.m_wSnmpMode = kModes[data[0] & 3];
    const size_t payload = size - 1;
    const size_t cb = 42 + payload;
    uint8_t* frame = new uint8_t[cb];
    std::memset(frame, 0, 42);
    std::memcpy(frame, w->station.m_abMac, 6);
    std::memcpy(frame + 6, kSource, 6);
    frame[12] = 0x08;
    frame[14] = 0x45;
    frame[16] = uint8_t((payload + 28) >> 8);
    frame[17] = uint8_t(payload + 28);
    frame[23] = 17;
    frame[26] = 10, frame[29] = 99;
    frame[30] = 10, frame[33] = 5;
    frame[34] = 0x9C, frame[35] = 0x40;
    frame[37] = 161;
    frame[38] = uint8_t((payload + 8) >> 8);
    frame[39] = uint8_t(payload + 8);
    std::memcpy(frame + 42, data + 1, payload);
    w->stack.HandleSnmpFrame(&w->station, frame, uint32_t(cb), 0, 0);
    delete[] frame;
    return 0;
}
