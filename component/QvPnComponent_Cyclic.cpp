// The component's cyclic entries: the cycle task's CycleUpdate and the IO task's InputUpdate and
// OutputUpdate, with the IO-cycle gating, the cycle-time change and the timed start of the adapters.
// They run only in Op, allocate nothing and touch only the stack, the ports and host interfaces.
#include <cstring>
#include "component/QvPnComponent.h"
#include "net/PnAdapterPort.h"
#include "platform/EthernetSend.h"

namespace {

// Default lead of the first planned send before the cycle boundary, by cycle time.
constexpr int64_t kStartLeadShortNs = -50000;    // cycles up to 125 µs
constexpr int64_t kStartLeadMediumNs = -100000;  // up to 250 µs
constexpr int64_t kStartLeadLongNs = -200000;    // longer cycles
constexpr uint32_t kShortCycleUs = 125;
constexpr uint32_t kMediumCycleUs = 250;
// The IO system's mode in which the gated IO hooks skip every cycle.
constexpr QvResult kIoModeSkipAll = 1;
constexpr uint64_t kNsPerMs = 1000000;
// PDev option bit that stops the drift check of the timed sends.
constexpr uint16_t kPdevOptionNoDriftCheck = 0x10;

int64_t DefaultStartLeadNs(uint32_t cycleUs)
{
    if (cycleUs <= kShortCycleUs) return kStartLeadShortNs;
    if (cycleUs <= kMediumCycleUs) return kStartLeadMediumNs;
    return kStartLeadLongNs;
}

}  // namespace

QvResult CQvPnComponent::CycleUpdate(uintptr_t, uintptr_t, uintptr_t context)
{
    if (m_nObjectState == QV_STATE_OP) PerCycleSupervision(kCycleEventTick, 0, context);
    // The gated IO object's hooks follow the cycle task in every state, when its gate opens.
    if (m_pGatedIoCallback && m_pCycleGate && m_pCycleGate->QueryGate() == 0) {
        IQvUnknown* self = static_cast<IComponentObject*>(this);
        m_pGatedIoCallback->InputUpdate(nullptr, self, 0, 0);
        m_pGatedIoCallback->OutputUpdate(nullptr, self, 0, 0);
    }
    return 0;
}

bool CQvPnComponent::IsIoCycleSkipped(ITaskCycleInfo* pCaller)
{
    if (m_ModeQuery.p && m_ModeQuery.p->QueryMode() == kIoModeSkipAll) return true;
    uint64_t ticks = 0;
    TaskCycleRecord record{};
    if (pCaller) {
        pCaller->GetTickCount(&ticks);
        pCaller->GetCycleInfo(&record);
    }
    const uint64_t divisor = m_wIoDivisor ? m_wIoDivisor : 1;
    const unsigned __int128 ns = static_cast<unsigned __int128>(ticks) * record.cycleTimeNs;
    return uint64_t(ns / kNsPerMs) % divisor != 0;
}

void CQvPnComponent::ApplyCycleTimeChange(ITaskCycleInfo* pCaller)
{
    if (!(m_Stack.m_dwModeFlags & kPnModeCycleTimeChange) || !pCaller) return;
    TaskCycleRecord record{};
    if (QvFailed(pCaller->GetCycleInfo(&record))) return;
    const uint32_t us = record.cycleTimeNs / 1000;
    m_Stack.m_nCycleTimeUs = us;
    // The limiter's decay step follows the cycle time as the role configuration sets it.
    m_Stack.m_nCycleStepMs = us > 1000 ? us / 1000 : 1;
    m_Stack.UpdateCrIntervals();
    m_Stack.m_dwModeFlags &= ~kPnModeCycleTimeChange;
}

// The task's tick count moves on by every period, also those the task driver gave up after a late
// wake-up; a jump of more than one tells the stack how many periods passed without an IO cycle.
void CQvPnComponent::TakeLostPeriods(ITaskCycleInfo* pCaller)
{
    uint64_t ticks = 0;
    if (!pCaller || QvFailed(pCaller->GetTickCount(&ticks))) {
        m_bIoTicksKnown = false;
        return;
    }
    if (m_bIoTicksKnown && ticks - m_qwLastIoTicks > 1) m_Stack.AddLostPeriods(ticks - m_qwLastIoTicks - 1);
    m_qwLastIoTicks = ticks;
    m_bIoTicksKnown = true;
}

// Hardware port mode: each port's first planned send lies on the next cycle boundary of the
// adapter's clock (moved by the start lead); afterwards it moves on by one cycle per IO cycle.
void CQvPnComponent::StartTimedSends()
{
    const uint32_t cycleUs = m_Stack.m_nCycleTimeUs;
    const uint64_t cycleNs = uint64_t(cycleUs) * 1000;
    const uint32_t mode = m_Stack.m_dwModeFlags;
    for (uint32_t i = 0; i < m_nAdapterPortCount; ++i) {
        CPnAdapterPort* adapterPort = GetAdapterPortObject(i);
        if (!adapterPort) continue;
        CPnPortEx& port = adapterPort->Port();
        if (port.m_bTimedStarted) {
            port.m_qwPlannedSendTime += cycleNs;
        } else if (cycleNs != 0 && port.IsCyclicActive(1) && port.m_pImageStartTime) {
            // Without a cycle time (a role record without one) there is no boundary to start on.
            const uint64_t t = adapterPort->GetAdapterTime();
            const uint64_t start = t + cycleNs - t % cycleNs;
            std::memcpy(port.m_pImageStartTime, &start, sizeof start);
            const int64_t offset = m_nTimedStartOffsetNs ? m_nTimedStartOffsetNs : DefaultStartLeadNs(cycleUs);
            port.m_qwPlannedSendTime = start + uint64_t(offset);
            if (port.m_pImageStartFlag) {
                const uint32_t one = 1;
                std::memcpy(port.m_pImageStartFlag, &one, sizeof one);
            }
            port.m_bTimedStarted = 1;
        }
        if (port.m_bDriftCheck && port.m_bTimedStarted && !(mode & kPnModeTerminal) && (mode & kPnModeRoleOptionB) &&
            !(m_Stack.m_wPdevOptions & kPdevOptionNoDriftCheck))
            UpdateTimeBaseDrift(i);
    }
}

QvResult CQvPnComponent::InputUpdate(ITaskCycleInfo* pCaller, IQvUnknown*, uintptr_t, uintptr_t context)
{
    if (m_nObjectState != QV_STATE_OP) {
        m_bIoTicksKnown = false;
        return 0;
    }
    // The gated hooks skip cycles on purpose; there the tick count tells nothing about lost time.
    if (m_bIoModeGated) m_bIoTicksKnown = false;
    if (m_bIoModeGated && IsIoCycleSkipped(pCaller)) return 1;
    ApplyCycleTimeChange(pCaller);
    if (!m_bIoModeGated) TakeLostPeriods(pCaller);
    if ((m_Stack.m_dwModeFlags & kPnModeHardwarePorts) && !m_bIoModeGated) StartTimedSends();

    // While the image is remapped elsewhere the received frames wait in the adapters and the timers
    // wait a cycle: both write into the image.
    if (m_Stack.EnterIoImage()) {
        const uint32_t cycleUs = m_Stack.m_nCycleTimeUs;
        for (uint32_t i = 0; i < m_nAdapterPortCount; ++i) {
            CPnAdapterPort* port = GetAdapterPortObject(i);
            if (!port) continue;
            port->TickLinkPoll(cycleUs);
            // With the LED area mapped only port 0's adapter is polled: it hands in the others' frames.
            if (port->Adapter() && (i == 0 || !m_pLedArea)) port->PollReceive();
        }
        m_Stack.TickTimers();
        m_Stack.LeaveIoImage();
    }
    if (m_LinkedIoObject.p) m_LinkedIoObject.p->InputUpdate(pCaller, static_cast<IComponentObject*>(this), 0, context);
    return 0;
}

QvResult CQvPnComponent::OutputUpdate(ITaskCycleInfo* pCaller, IQvUnknown*, uintptr_t, uintptr_t context)
{
    if (m_nObjectState != QV_STATE_OP) return 0;
    // The linked IO object's output side runs whatever the gate says.
    if (m_LinkedIoObject.p && !(m_Stack.m_dwModeFlags & kPnModeTerminal))
        m_LinkedIoObject.p->OutputUpdate(pCaller, static_cast<IComponentObject*>(this), 0, context);
    if (m_bIoModeGated && IsIoCycleSkipped(pCaller)) return 1;
    ApplyCycleTimeChange(pCaller);
    // The provider frames take their data from the image: none go out while it is remapped.
    if (m_Stack.EnterIoImage()) {
        m_Stack.SendCyclicFrames();
        m_Stack.LeaveIoImage();
    }

    const uint32_t cycleUs = m_Stack.m_nCycleTimeUs;
    for (uint32_t i = 0; i < m_nAdapterPortCount; ++i) {
        CPnAdapterPort* port = GetAdapterPortObject(i);
        if (!port) continue;
        if (port->TimedSend() && cycleUs != 0) {
            // The provider-frame sender sums the cycle's send time (µs) and frame count per port.
            const CPnPortEx& p = port->Port();
            port->TimedSend()->SetupTimedSend(cycleUs * 1000, uint64_t(p.m_anSendCounters[0]) * 1000,
                                              p.m_anSendCounters[1], port->Receiver(), port->TimedSendBlock(), 1, 0);
        } else if (IEthernetAdapter* adapter = port->Adapter()) {
            adapter->FlushSendQueue(0);
            uint32_t pending = 0;
            adapter->GetSendQueueState(&pending);
        }
    }
    return 0;
}
