// Fuzzes the receive path: arbitrary frames through the adapter port's classifier entry and the acyclic
// cycle that drains the rings, in both roles, with the limiter on or off and the port mode set or not.
// Input: one control byte (bit 0 controller role, bit 1 limiter on, bit 2 port mode, bit 3 port 1), then
// the frame. The stations own a running consumer IOCR, RSI and an AR with alarm references, so that
// cyclic, alarm and RSI frames reach their deeper paths. The seeds in corpus/receive_frame hold one frame
// of each class (ARP, echo, UDP to the endpoint mapper and to SNMP, DCP Identify and Get, LLDP, PTCP,
// alarm, RTA-ERR, RSI, cyclic, MRP, tagged UDP), written in the layout of
// tests/component/PnReceiveHarness.h. The capture-* seeds are frames of captured sessions (the records
// mode of tests/peer/controller.py: Connect, Read, Write, Control; a Linux ping: an echo request),
// readdressed to station 0 with valid checksums by fuzz/seeds_from_capture.py.
#include <cstddef>
#include <cstdint>
#include <memory>
#include "tests/component/PnReceiveHarness.h"

namespace {

using namespace rxtest;

struct World {
    CReceiveHarness h;
    std::unique_ptr<CPnCm> cm;
    CPnCm* list[1] = {};

    explicit World(uint32_t role)
    {
        h.Setup(role, 2, 2);
        for (uint32_t s = 0; s < 2; ++s) h.Station(s)->m_wStationFlags2 |= kStationFlags2Rsi;
        CyclicLink* l = h.AddConsumer(role == kPnRoleController ? 1 : 0, 0x8001, 40);
        cm.reset(new (std::nothrow) CPnCm(h.stack.get(), h.Station(0), nullptr, 0, &h.Station(0)->m_wNextFrameId));
        if (!cm) __builtin_trap();
        cm->m_pArs = &l->ar;
        cm->m_nArCount = 1;
        l->ar.m_pCm = cm.get();
        l->alarmLow.m_wLocalAlarmRef = 0x0100;
        l->alarmLow.m_wRemoteAlarmRef = 0x0200;
        list[0] = cm.get();
        CPnStation* owner = l->ar.m_pStation;
        owner->m_ppCm = list;
        owner->m_nCm = 1;
        h.stack->m_nMrpRole = 1;
        h.stack->m_wSnmpMode = 1;
        m_pOwner = owner;
    }
    ~World()
    {
        // The CM and its table are ours, not the station's.
        m_pOwner->m_ppCm = nullptr;
        m_pOwner->m_nCm = 0;
        cm->m_pArs = nullptr;
        cm->m_nArCount = 0;
    }
    CPnStation* m_pOwner = nullptr;
};

World& Get(uint32_t role)
{
    static World device(kPnRoleDevice);
    static World controller(kPnRoleController);
    return role == kPnRoleController ? controller : device;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 2048) return 0;
    const uint8_t control = data[0];
    World& w = Get(control & 1 ? kPnRoleController : kPnRoleDevice);
    CPnStack& s = *w.h.stack;
    s.SetReceiveLimits(control & 2 ? 1 : 0);
    if (control & 4)
        s.m_dwModeFlags |= kPnModeHardwarePorts;
    else
        s.m_dwModeFlags &= ~kPnModeHardwarePorts;
    // The frame in a buffer of its own size, so that any read past it is seen.
    std::unique_ptr<uint8_t[]> frame(new uint8_t[size - 1 ? size - 1 : 1]);
    if (size > 1) std::memcpy(frame.get(), data + 1, size - 1);
    s.ClassifyFrame(control & 8 ? 1 : 0, frame.get(), uint32_t(size - 1), 0x1000, 0);
    s.RunAcyclicCycle();
    s.TickTimers();
    for (uint32_t p = 0; p < 2; ++p) w.h.Sent(p).clear();
    // Every buffer is back in its pool once the cycle has drained the rings.
    if (s.m_pGeneralReady->Count() != 0) __builtin_trap();
    return 0;
}
