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

// quiet: a station whose flag m_bEventsQueued the caller found clear (else null); the event queue of an
// AR of that station is then known empty and not read.
[[gnu::always_inline]] inline bool PnArAtRest(const CPnStation* station, const ArEntry& ar,
                                              const CPnStation* quiet = nullptr)
{
    using namespace pnarrest;
    // Status, step flags and plug state in one test.
    if ((uint32_t(ar.m_nARStatus ^ kArStatusDataExchange) | (ar.m_dwFlags & kArFlagsWithStep) | ar.m_nPlugState) != 0)
        return false;
    if ((ar.m_pAlarmCrLow && ar.m_pAlarmCrLow->m_nSendState == kAlarmSendWaiting) ||
        (ar.m_pAlarmCrHigh && ar.m_pAlarmCrHigh->m_nSendState == kAlarmSendWaiting))
        return false;
    if (ar.m_pAlarmEvent) return false;
    if (ar.m_pEventPending && (!quiet || ar.m_pStation != quiet) &&
        __atomic_load_n(&ar.m_pEventPending->m_nCount, __ATOMIC_RELAXED))
        return false;
    return !ar.m_pRecordRequest || !station || !station->m_pHeldRecordRequest;
}

// RunArCycle(true) of the CM object would change nothing. Mode flags that may ask for the terminal
// image step count as work without asking the hardware variant.
[[gnu::always_inline]] inline bool PnControllerArCycleAtRest(const CPnCm& cm, const CPnStation* quiet = nullptr)
{
    if (!cm.m_pStack || !cm.m_pArs) return true;
    if ((cm.m_pStack->m_dwModeFlags & (kPnModeTerminal | kPnModeHardware)) || (cm.m_dwCmFlags & kCmFlagTunnelHwMode))
        return false;
    const CPnStation* station = cm.m_pStation;
    for (const ArEntry *ar = cm.m_pArs, *end = ar + cm.m_nArCount; ar != end; ++ar)
        if (!PnArAtRest(station, *ar, quiet)) return false;
    return true;
}

// The station walk's pass of a CM object found at rest under the AR work generation that still stands:
// what the rest check reads is written only through fields that step the generation, but for the
// station's event flag and the mode and tunnel flags, read here every cycle.
[[gnu::always_inline]] inline bool PnControllerCmStillAtRest(const CPnCm& cm, const CPnStack& stack,
                                                             const CPnStation& station)
{
    return cm.m_qwArRestGeneration == PnArWorkGeneration() &&
           ((stack.m_dwModeFlags & (kPnModeTerminal | kPnModeHardware)) | (cm.m_dwCmFlags & kCmFlagTunnelHwMode) |
            __atomic_load_n(&station.m_bEventsQueued, __ATOMIC_ACQUIRE)) == 0;
}

// The same for a station's whole CM list (the tunnel flags are in the generation).
[[gnu::always_inline]] inline bool PnControllerStationStillAtRest(const CPnStack& stack, const CPnStation& station)
{
    return ((stack.m_dwModeFlags & (kPnModeTerminal | kPnModeHardware)) |
            __atomic_load_n(&station.m_bEventsQueued, __ATOMIC_ACQUIRE)) == 0;
}

// Whether a CM object of the station `quiet` that PnControllerArCycleAtRest found at rest may keep that
// as a mark: no sequence runs, its stack is the walk's, and no AR's event queue is read apart from the
// station's flag (an AR of another station).
inline bool PnControllerCmMayMarkRest(const CPnCm& cm, const CPnStack& stack, const CPnStation* quiet)
{
    if (!quiet || cm.m_pStack != &stack || (cm.m_nStartupState | cm.m_nDeviceAccessState | cm.m_nPdevReadBackState))
        return false;
    for (uint16_t a = 0; cm.m_pArs && a < cm.m_nArCount; ++a)
        if (cm.m_pArs[a].m_pEventPending && cm.m_pArs[a].m_pStation != quiet) return false;
    return true;
}

// The station walk's look at a set m_bEventsQueued: cleared first, then set again when the event
// queue of an AR of the station (in its CM objects) is not empty. A queueing after the clear sets it
// again after its put.
[[gnu::noinline]] inline void PnTakeEventsQueued(CPnStation& station)
{
    __atomic_exchange_n(&station.m_bEventsQueued, uint8_t(0), __ATOMIC_ACQ_REL);
    for (uint16_t c = 0; station.m_ppCm && c < station.m_nCm; ++c) {
        const CPnCm* cm = station.m_ppCm[c];
        for (uint16_t a = 0; cm && cm->m_pArs && a < cm->m_nArCount; ++a) {
            const ArEntry& ar = cm->m_pArs[a];
            if (ar.m_pStation == &station && ar.m_pEventPending &&
                __atomic_load_n(&ar.m_pEventPending->m_nCount, __ATOMIC_ACQUIRE)) {
                __atomic_store_n(&station.m_bEventsQueued, uint8_t(1), __ATOMIC_RELAXED);
                return;
            }
        }
    }
}
