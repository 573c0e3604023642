// Fuzzes the SNMP manager's receive path: the input is the UDP payload of an answer from the queried
// device (its address, port 161 to 1239) while a device station of a controller waits on a walk of the
// remote table, in an exact-size frame. The request-id is patched to the one waited for when the input
// asks for it (first byte), so that the binding walk and the store are reached. Seeds in
// corpus/snmp_manager: remote table rows, local port ids and ifEntry counters.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include "component/PnStationPortSubmodule.h"
#include "tests/net/LldpWorld.h"

using namespace lldpworld;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static World* w = [] {
        World* world = new World();
        world->host.role = kPnRoleController;
        std::memcpy(world->station.m_szSnmpCommunityRO, "public", 7);
        return world;
    }();
    static CPnStationEx* dev = [] {
        auto* s = new CPnStationEx();
        s->m_pStack = &w->stack;
        s->m_nStationIndex = 1;
        s->m_IpSuite[4] = 10, s->m_IpSuite[7] = 7;
        s->m_ppPortSubmodules = new CPnPortSubmodule*[2]();
        s->m_nPortSubmodules = 2;
        for (uint16_t p = 0; p < 2; ++p) s->m_ppPortSubmodules[p] = new CPnPortSubmodule(s, &w->stack, p);
        return s;
    }();
    if (size < 2 || size > 1500) return 0;
    static constexpr uint16_t kCodes[3] = {0xF82D, 0xF82E, 0xF82F};
    dev->m_wPortReadCode = kCodes[data[0] % 3];
    dev->m_byPortReadState = 5;
    dev->RunSnmpNeighbourQuery(w->station.m_abMac, 0);
    dev->RunSnmpNeighbourQuery(w->station.m_abMac, 0);
    if (data[0] & 0x80) dev->m_wSnmpRequestId = data[1];
    const size_t payload = size - 1;
    const size_t cb = 42 + payload;
    uint8_t* frame = new uint8_t[cb];
    std::memset(frame, 0, 42);
    frame[12] = 0x08;
    frame[14] = 0x45;
    frame[23] = 17;
    frame[26] = 10, frame[29] = 7;
    frame[35] = 161;
    frame[36] = 1239 >> 8, frame[37] = 1239 & 0xFF;
    frame[38] = uint8_t((payload + 8) >> 8);
    frame[39] = uint8_t(payload + 8);
    std::memcpy(frame + 42, data + 1, payload);
    w->stack.HandleSnmpFrame(dev, frame, uint32_t(cb), 0, 1);
    delete[] frame;
    dev->RunSnmpNeighbourQuery(w->station.m_abMac, 0);
    dev->RunSnmpNeighbourQuery(w->station.m_abMac, 0);
    return 0;
}
