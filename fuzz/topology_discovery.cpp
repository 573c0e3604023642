// Fuzzes the neighbour discovery from the devices' answers to the line: three device stations of a
// controller, each with two port submodules and one IOCR each way, take a PDRealData answer
// (CPnCm::EvaluatePdRealData), then CPnStack::AssignPeers builds the line from what they reported.
// Input: up to three answers, each a u16 little-endian length and that many bytes.
#include <cstring>
#include "cm/PnCm.h"
#include "cm/PnCmTypes.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "component/PnStationPortSubmodule.h"
#include "framework/ByteOrder.h"
#include "platform/QvOsSys.h"

namespace {

constexpr uint32_t kDevices = 3;
// The constructor equips only indexes 1 to 3 as devices; stations 0 and 4 stay without a CM, port
// submodules or IOCRs.
constexpr uint32_t kStations = kDevices + 2;

class CHost : public CPnStackHost {
public:
    uint32_t GetRole() override { return kPnRoleController; }
    // A request for zero bytes still allocates one. Blocks must come back through FreeMessage,
    // which pairs with this allocator.
    void* AllocMessage(uint32_t size) override { return QvMemAllocate(size ? size : 1, this, __LINE__); }
    void FreeMessage(void* message) override { QvMemFree(message, this, __LINE__); }
    uint32_t GetStationCount() override { return kStations; }
    uint32_t GetStationCapacity() override { return kStations; }
    CPnStation* GetStationEntry(uint32_t index) override { return index < kStations ? stations[index] : nullptr; }
    CPnStation* stations[kStations] = {};
};

// Backing storage for one station, which keeps pointers into it. The consumer and provider members
// point at this object's own crs, so a copied Device would still refer to the original.
struct Device {
    CPnCm* cm = nullptr;
    CPnCm* cmList[1] = {};
    SubmoduleEntry entries[2] = {};
    CPnPortSubmodule* subs[2] = {};
    IocrEntry crs[2] = {};
    IocrEntry* consumer = &crs[0];
    IocrEntry* provider = &crs[1];
};

class CWorld {
public:
    CWorld()
    {
        stack.SetOwner(&host);
        for (uint32_t i = 0; i < kStations; ++i) {
            host.stations[i] = &stations[i];
            stations[i].m_pStack = &stack;
            stations[i].m_nStationIndex = uint16_t(i);
            stations[i].m_abMac[0] = 0x02;
            // The index as last byte keeps the five MAC addresses distinct.
            stations[i].m_abMac[5] = uint8_t(i);
        }
        for (uint32_t d = 0; d < kDevices; ++d) {
            Device& dev = devices[d];
            CPnStation& s = stations[d + 1];
            s.m_nOperatingKind = 2;
            dev.cm = new (std::nothrow) CPnCm(&stack, &s, nullptr, 0, &s.m_wNextFrameId);
            dev.cmList[0] = dev.cm;
            s.m_ppCm = dev.cmList;
            s.m_nCm = 1;
            for (uint16_t p = 0; p < 2; ++p) {
                // Ports 0 and 1 become subslots 0x8001 and 0x8002.
                dev.entries[p].m_wSubslot = uint16_t(0x8001 + p);
                dev.subs[p] = new (std::nothrow) CPnPortSubmodule(&s, &stack, p);
                dev.subs[p]->m_pSubmodule = &dev.entries[p];
            }
            s.m_ppPortSubmodules = dev.subs;
            s.m_nPortSubmodules = 2;
            // The station takes a table of pointers; the address of a single pointer serves as a
            // table of one, matching the count of 1 below.
            s.m_ppConsumerIocrs = &dev.consumer;
            s.m_ppProviderIocrs = &dev.provider;
            s.m_nConsumerIocrs = s.m_nProviderIocrs = 1;
        }
    }

    ~CWorld()
    {
        // The stations do not own what the world lent them.
        for (uint32_t d = 0; d < kDevices; ++d) {
            CPnStation& s = stations[d + 1];
            Device& dev = devices[d];
            for (CPnPortSubmodule* sub : dev.subs) {
                if (sub) sub->FreeBuffers();
                delete sub;
            }
            delete dev.cm;
            // This body runs before the member destructors, so each station's own destructor finds
            // null tables and zero counts.
            s.m_ppCm = nullptr;
            s.m_nCm = 0;
            s.m_ppPortSubmodules = nullptr;
            s.m_nPortSubmodules = 0;
            s.m_ppConsumerIocrs = s.m_ppProviderIocrs = nullptr;
            s.m_nConsumerIocrs = s.m_nProviderIocrs = 0;
        }
    }

    // Members are destroyed in reverse order, so the stack and the stations go before the host
    // that the stack has as owner.
    CHost host;
    CPnStack stack;
    CPnStation stations[kStations];
    Device devices[kDevices];
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static CWorld world;
    size_t at = 0;
    for (uint32_t d = 0; d < kDevices; ++d) {
        if (at + 2 > size) break;
        const size_t cb = LoadLe16(data + at);
        at += 2;
        // A length beyond the input is cut to what is left: with 7 bytes in total and a first
        // length of 16, take is 5, at becomes 7 and the next round stops. Since at never exceeds
        // size, the subtraction cannot wrap.
        const size_t take = cb < size - at ? cb : size - at;
        world.devices[d].cm->EvaluatePdRealData(0xF841, data + at, uint32_t(take));
        at += take;
    }
    // Runs once after the answers, even when fewer than three, or none, were in the input.
    world.stack.AssignPeers();
    return 0;
}
