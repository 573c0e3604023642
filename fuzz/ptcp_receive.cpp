// Fuzzes the PTCP receive of a port in hardware port mode at 100 Mbit/s: the first input byte picks the
// FrameID, the role and the device's sync state, the rest is the PTCP header and its TLVs, handed over
// in an exact-size buffer. The requester and responder steps run after each frame. Seeds in
// corpus/ptcp_receive: a delay request, a response, a follow-up and a sync frame as the module sends them.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include "net/PnPtcpFrame.h"
#include "tests/net/LldpWorld.h"

using namespace lldpworld;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static World* w = [] {
        auto* world = new World();
        world->port.SetLinkSpeed(100000000);
        world->port.BuildPtcpDelayReqFrame();
        world->port.BuildPtcpDelayResFrame();
        world->port.m_wPortFlags &= uint16_t(~kPnPortFlagNoSyncPhaseCheck);
        world->stack.m_wSendClockFactor = 32;
        world->stack.m_dwPhaseTolerance = 1000;
        return world;
    }();
    static const uint16_t kFrameIds[] = {ptcp::kSync,          ptcp::kSyncAlt,  ptcp::kSyncWithFollowUp,
                                         ptcp::kSyncFollowUp,  ptcp::kDelayReq, ptcp::kDelayResFollowUpMode,
                                         ptcp::kDelayFollowUp, ptcp::kDelayRes};
    if (size < 1) return 0;
    const uint8_t pick = data[0];
    w->host.role = (pick & 0x08) ? kPnRoleController : kPnRoleDevice;
    w->stack.m_nDeviceSyncState = uint16_t(1 + ((pick >> 4) & 7));
    // Answers count only while a request is out.
    w->port.m_bRequestPending = 1;
    w->port.m_nLineDelayState = (pick & 0x80) ? 4 : 3;
    auto* frame = new uint8_t[size - 1 ? size - 1 : 1];
    std::memcpy(frame, data + 1, size - 1);
    w->port.ReceivePtcp(frame, uint32_t(size - 1), kFrameIds[pick & 7], 123456);
    delete[] frame;
    w->port.StepLineDelay();
    w->port.UpdateRtClass3PortStatus();
    return 0;
}
