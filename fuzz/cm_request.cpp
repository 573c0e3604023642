// Fuzzes the CM responder of the device role. Each input is one request: u8 operation (taken modulo 13,
// so the unserved operations 12 also come), u8 transport kind (bit 0: RSI), then the request from its
// transport header on. The request lies in a buffer of exactly its size, so a read or write past what
// was received is caught. A CM object with two ARs and three real submodules serves it; every AR it
// leaves taken is released again, so inputs do not depend on each other. The capture-* seeds are the
// Connect, Read, Write and Control of a captured session (the records mode of tests/peer/controller.py),
// taken by fuzz/seeds_from_capture.py.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>
#include "cm/PnCm.h"
#include "cm/PnCmExchange.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "framework/ByteOrder.h"
#include "tests/cm/CmDeviceEntry.h"
#include "tests/component/PnStackTestHost.h"

namespace {

struct World {
    pntest::CTestStackHost host;
    pntest::CLogServer log;
    CPnStack stack;
    CPnStation* station = new CPnStation();
    CPnCm* cm = nullptr;
    World()
    {
        host.role = kPnRoleDevice;
        host.server = &log;
        stack.SetOwner(&host);
        stack.m_nCycleTimeUs = 1000;
        station->m_pStack = &stack;
        station->m_wVendorId = 0x002A;
        station->m_wDeviceId = 0x0002;
        host.stations.push_back(station);
        host.stationCount = 1;
        const std::vector<uint8_t> entry = cmtest::DeviceEntry(2);
        uint16_t frameId = 0xC100;
        cm = new (std::nothrow) CPnCm(&stack, station, entry.data(), uint32_t(entry.size()), &frameId);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static World* world = new World();
    if (size < 2 || !world->cm) return 0;
    CPnCm* cm = world->cm;
    std::vector<uint8_t> request(data + 2, data + size);
    CmExchange x;
    x.operation = uint16_t(data[0] % 13);
    x.kind = (data[1] & 1) ? kCmTransportRsi : kCmTransportRpc;
    x.pRequest = request.data();
    x.cbRequest = uint32_t(request.size());
    x.cbBuffer = uint32_t(request.size());
    x.pReadBuffer = request.data();
    x.cbReadBuffer = x.cbBuffer;
    x.port = 0;
    cm->ServeCmRequest(x);
    for (uint32_t i = 0; cm->m_pArs && i < cm->m_nArCount; ++i) {
        cm->DropSubmoduleOwnership(&cm->m_pArs[i]);
        cm->ReleaseAr(&cm->m_pArs[i]);
        std::memset(cm->m_pArs[i].m_ARUUID, 0, 16);
    }
    return 0;
}
