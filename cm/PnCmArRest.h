// When a controller's AR cycle has nothing to do: an AR in data exchange with no abort or release, no
// alarm frame waiting for its acknowledge or due again, no event queued, no host record request held
// for it and no plug sequence; a CM object whose ARs all rest and that has no terminal image or tunnel
// step. RunArCycle leaves such an AR (such a CM object) as it is, so the station walk passes it by.
#pragma once
#include "cm/PnCm.h"
#include "cm/PnCmLifecycle.h"
#include "component/PnStack.h"
#include "component/PnStation.h"

namespace pnarrest {

constexpr uint32_t kArFlagsWithStep = kArFlagAbortRequested | kArFlagControlledAbort | kArFlagReleasePending;
constexpr uint8_t kAlarmSendWaiting = 2;

}  // namespace pnarrest

[[gnu::always_inline]] inline bool PnArAtRest(const CPnStation* station, const ArEntry& ar)
{
    using namespace pnarrest;
    if (ar.m_nARStatus != kArStatusDataExchange || (ar.m_dwFlags & kArFlagsWithStep) || ar.m_nPlugState) return false;
    if ((ar.m_pAlarmCrLow && ar.m_pAlarmCrLow->m_nSendState == kAlarmSendWaiting) ||
        (ar.m_pAlarmCrHigh && ar.m_pAlarmCrHigh->m_nSendState == kAlarmSendWaiting))
        return false;
    if (ar.m_pAlarmEvent || (ar.m_pEventPending && __atomic_load_n(&ar.m_pEventPending->m_nCount, __ATOMIC_RELAXED)))
        return false;
    return !ar.m_pRecordRequest || !station || !station->m_pHeldRecordRequest;
}

// RunArCycle(true) of the CM object would change nothing. Mode flags that may ask for the terminal
// image step count as work without asking the hardware variant.
[[gnu::always_inline]] inline bool PnControllerArCycleAtRest(const CPnCm& cm)
{
    if (!cm.m_pStack || !cm.m_pArs) return true;
    if ((cm.m_pStack->m_dwModeFlags & (kPnModeTerminal | kPnModeHardware)) || (cm.m_dwCmFlags & kCmFlagTunnelHwMode))
        return false;
    for (uint16_t a = 0; a < cm.m_nArCount; ++a)
        if (!PnArAtRest(cm.m_pStation, cm.m_pArs[a])) return false;
    return true;
}
