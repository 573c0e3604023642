// Fuzzes the DCP receive path of the device side: a frame goes through the request dispatch to a
// configured station (Identify filters, Get pairs, Set blocks), then the countdowns run and the upkeep
// sends what waits. The first input byte picks the destination: as given, the station's MAC, or the
// Identify multicast address. Seeds in corpus/dcp_receive: Identify (all, name and IP filters), Get of
// several pairs, Set of name, IP, Signal and reset, a Set whose block runs past DCPDataLength and a
// Set in a short unpadded frame that lacks its last block's pad byte.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>
#include "component/PnStack.h"
#include "component/PnStackHost.h"
#include "component/PnStation.h"
#include "net/PnDcpDispatch.h"
#include "net/PnPort.h"
#include "platform/QvOsSys.h"
#include "tests/support/OneStationHost.h"

namespace {

const uint8_t kStationMac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
const uint8_t kIdentifyAll[6] = {0x01, 0x0E, 0xCF, 0x00, 0x00, 0x00};

class CSink : public CPnPortHost {
public:
    bool HasAdapter() override { return true; }
    QvResult SendFrame(const void* frame, uint32_t length, uint32_t) override
    {
        // Touch every byte the answer claims.
        const auto* p = static_cast<const uint8_t*>(frame);
        uint32_t sum = 0;
        for (uint32_t i = 0; i < length; ++i) sum += p[i];
        return sum == 0xFFFFFFFF;
    }
};

class CRegistry : public CPnStationHost {
public:
    QvResult WriteRegistryParameter(uint32_t, const void*, uint32_t) override { return 0; }
};

struct World {
    pnsupport::COneStationHost host;
    CSink sink;
    CRegistry registry;
    CPnStackEx stack;
    CPnPort port{0};
    CPnStationEx station;

    World()
    {
        stack.SetOwner(&host);
        port.SetOwner(&sink);
        port.m_pStack = &stack;
        host.port = &port;
        host.station = &station;
        station.SetOwner(&registry);
        station.m_pStack = &stack;
        stack.m_nCycleTimeUs = 1000;
        Reset();
    }
    void Reset()
    {
        station.m_bConfigured = 1;
        std::memcpy(station.m_abMac, kStationMac, 6);
        std::memset(station.m_Texts.szNameOfStation, 0, sizeof station.m_Texts.szNameOfStation);
        std::memcpy(station.m_Texts.szNameOfStation, "station-a", 9);
        std::memcpy(station.m_Texts.szDeviceType, "fuzz", 4);
        const uint8_t suite[16] = {0, 0, 0, 0, 192, 168, 0, 10, 255, 255, 255, 0, 192, 168, 0, 1};
        std::memcpy(station.m_IpSuite, suite, 16);
        station.m_wStationFlags2 = 0x20;
        station.UpdateDcpNameMulticast();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static World* w = new World();
    if (size < 1) return 0;
    std::vector<uint8_t> frame(data + 1, data + size);
    if (frame.size() >= 6) {
        if (data[0] % 3 == 1) std::memcpy(frame.data(), kStationMac, 6);
        if (data[0] % 3 == 2) std::memcpy(frame.data(), kIdentifyAll, 6);
    }
    // The dispatcher reads the frame in place; an exact-size copy lets the sanitizer see any overrun.
    uint8_t* exact = frame.empty() ? nullptr : new uint8_t[frame.size()];
    if (exact) std::memcpy(exact, frame.data(), frame.size());
    PnDcpDispatchRequest(&w->stack, exact, uint32_t(frame.size()), 0);
    delete[] exact;
    for (int i = 0; i < 70; ++i) w->station.m_Dcp.Tick(1000000, true);
    w->station.ServiceDcpPending();
    w->Reset();
    return 0;
}
