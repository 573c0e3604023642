// What the adapter hands to the port: received frames (to the stack's classifier) and link changes.
#include "component/PnStack.h"
#include "net/PnAdapterPort.h"
#include "platform/ResultCodes.h"

namespace {
constexpr uint32_t kEthHeader = 14;
}  // namespace

uint32_t CPnAdapterPort::CounterSet()
{
    if (m_Port.m_pDeviceImage) return 1;
    CPnStack* stack = Stack();
    return stack && stack->GetOwner() && stack->GetOwner()->HasLinkedObject() ? 1 : 0;
}

QvResult CPnAdapterPort::ReceiveFrame(const uint8_t* pFrame, uint32_t cbFrame, uint32_t flags, uint32_t rxStamp)
{
    CPnStack* stack = Stack();
    if (!m_pOwner || !stack) return 1;
    // Nothing shorter than an Ethernet header is a frame of ours.
    if (!pFrame || cbFrame < kEthHeader || cbFrame > QV_ETH_MAX_FRAME) return 1;
    // The frame's counts before the classifier, which reads none of them: across its call only what
    // its result and the destination count need is kept.
    const uint32_t set = m_nPollCounterSet >= 0 ? uint32_t(m_nPollCounterSet) : CounterSet();
    PnPortFrameCounters& counters = m_Port.m_aFrameCounters[set];
    if (set == 0) ++counters.dwFramesReceived;
    counters.dwBytesReceived += cbFrame;
    m_Port.m_qwOctetsIn += cbFrame;
    if (pFrame[0] & 1)
        ++m_Port.m_IfCounters.dwInNUcastPkts;
    else
        ++m_Port.m_IfCounters.dwInUcastPkts;
    stack->m_dwModeFlags &= ~kPnModeFrameShared;
    stack->m_pFrameToStation0 = nullptr;
    QvResult r = stack->ClassifyFrame(m_Port.m_nPortIndex, pFrame, cbFrame, rxStamp, flags);
    if (stack->m_pFrameToStation0 == pFrame || stack->HasStationMac(pFrame)) ++m_Port.m_dwFramesToStation;
    // A taken frame (nearly every one) needs none of the cases below.
    if (r == pnframe::kPnClassifyTaken) return r;
    switch (r) {
        case qv::QV_E_NOMEMORY:
            if (set == 0) {
                ++m_Port.m_dwReceiveDrops;
                ++m_Port.m_bReceiveDrops;
            }
            return r;
        case qv::QV_E_NOTFOUND:
            ++m_Port.m_IfCounters.dwInUnknownProtos;
            return 1;
        case qv::QV_E_NOCYCLICCR:
            return 0;
        default:
            return r;
    }
}

QvResult CPnAdapterPort::OnLinkChange(uint32_t down)
{
    CPnStack* stack = Stack();
    if (!stack) return 0;
    // A linked object reports the link itself until the stack operates.
    if (stack->GetOwner() && stack->GetOwner()->HasLinkedObject() && !(stack->m_dwModeFlags & kPnModeOperating))
        return 0;
    if (!down) {
        if (m_Port.m_bLinkState == kPnLinkUp) return 0;
        m_dwLinkPollCount = 0;
        m_nLinkPollCountdown = 0;
        if (m_pOwner) m_pOwner->RequestLinkState(m_Port.m_nPortIndex);
    } else if (m_Port.m_bLinkState == kPnLinkDown) {
        return 0;
    }
    if (m_pOwner && m_pOwner->HasMiiRecord() && !(stack->m_dwModeFlags & kPnModeAdapterSpeedParams)) {
        if (m_pOwner->IsPhyOperationRunning())
            m_wPhyFlags |= 1u << (kPnPhyOpLinkChange - 1);
        else
            m_pOwner->StartPhyOperation(kPnPhyOpLinkChange, m_Port.m_nPortIndex);
    }
    m_Port.HandleLinkChange(down);
    return 0;
}
