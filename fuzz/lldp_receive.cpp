// Fuzzes the LLDP receive: a payload goes through CompareLldpNeighbour and ReceiveLldp of a port with
// every peer check configured, and as a whole frame through DeliverLldpFrame to a port whose records
// the host wrote (hardware LLDP). The first input byte picks the role and whether the port's neighbours
// age out before the frame. Seeds in corpus/lldp_receive: lldpd's and the module's own frames, a
// PROFINET peer with every organisational TLV, and a frame whose TLVs overrun it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>
#include "tests/net/LldpWorld.h"

using namespace lldpworld;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static World* w = new World();
    if (size < 1) return 0;
    w->host.role = (data[0] & 1) ? kPnRoleController : kPnRoleDevice;
    if (data[0] & 2) {
        for (uint16_t i = 0; i < 4; ++i) w->port.SetNeighbourTtl(i, 0);
        w->port.RemoveAgedNeighbours();
    }
    // The whole frame in an exact-size buffer, so that the sanitizer sees any read past it.
    const size_t cb = 14 + size - 1;
    uint8_t* frame = new uint8_t[cb];
    const uint8_t dst[6] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x0E};
    std::memcpy(frame, dst, 6);
    std::memcpy(frame + 6, kSource, 6);
    frame[6 + 5] = uint8_t(data[0] >> 2);  // a few distinct peers
    frame[12] = 0x88;
    frame[13] = 0xCC;
    std::memcpy(frame + 14, data + 1, size - 1);
    w->port.CompareLldpNeighbour(frame + 14, uint32_t(cb - 14));
    w->stack.DeliverLldpFrame(1, frame, uint32_t(cb));
    w->stack.DeliverLldpFrame(0, frame, uint32_t(cb));
    delete[] frame;
    w->port.CheckNeighbour(data[0]);
    w->port.SelectNeighbour();
    return 0;
}
