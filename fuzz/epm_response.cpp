// Fuzzes the controller's reading of an endpoint-mapper answer in a device start-up: the lookup's entry
// handle, entry count and first object UUID (bounded by what the datagrams brought), or the handle's
// release. Input: a mode byte (bit 0: the release's answer), then the response body as received.
#include <cstring>
#include "cm/PnRpcActivity.h"
#include "fuzz/RecordFuzzWorld.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static recfuzz::CWorld world;
    static CPnRpcActivity* activity = new CPnRpcActivity(world.cm, kRpcKindClient, 0xC010, kRpcRoleCmClient, 0,
                                                         nullptr, nullptr, &world.station);
    if (size < 1 || size - 1 > kCmRpcResponseBuffer) return 0;
    const uint8_t mode = data[0];
    ++data, --size;
    uint8_t* body = activity->GetRxBuffer(pnrpc::kFrameBody + kCmRpcResponseBuffer, 0);
    if (!body) return 0;
    // What an earlier answer left behind stays beyond the received bytes.
    std::memset(body, 0xA5, kCmRpcResponseBuffer);
    if (size) std::memcpy(body, data, size);
    activity->m_cbReceivedBody = uint32_t(size);
    CPnCm* cm = world.cm;
    cm->m_nStartupState = 14;  // the lookup's answer awaited
    cm->m_nEpmLookups = uint16_t(mode >> 1);
    cm->HandleEpmResponse((mode & 1) ? pnrpc::kOpnumEptLookupHandleFree : pnrpc::kOpnumEptLookup, body, activity,
                          uint32_t(size));
    return 0;
}
