// The device's restart sequence: it watches the sync countdowns once the device is synchronised,
// restarts the synchronisation when the master falls silent and marks the sync data changes of the
// ARs that wrote the sync record, so that their interface submodules report them.
#include <cstring>
#include "cm/PnCm.h"
#include "component/PnStack.h"
#include "component/PnStation.h"

namespace {

constexpr uint16_t kWaitFirstSync = 2;
constexpr uint16_t kSynchronised = 4;
constexpr uint16_t kTimedOperation = 5;
constexpr uint16_t kMarked = 6;
constexpr uint16_t kMasterLost = 7;
constexpr uint16_t kResting = 8;
constexpr uint16_t kInterfaceSubslot = 0x8000;
constexpr uint32_t kInterfaceSyncLost = 0x20;   // the sync master is lost
constexpr uint32_t kInterfacePhaseLost = 0x40;  // the sync phase is lost
constexpr uint8_t kArStatusRunning = 1;
constexpr uint8_t kArStatusStarting = 16;
constexpr int32_t kStartingArTimerUs = 200000;

// The state word of the AR's interface submodule; null when it expects none.
uint32_t* InterfaceState(ArEntry& ar)
{
    for (uint16_t i = 0; ar.m_pExpectedSubmodules && i < ar.m_nExpectedCount; ++i) {
        SubmoduleEntry& s = ar.m_pExpectedSubmodules[i];
        if (s.m_wSlot == 0 && s.m_wSubslot == kInterfaceSubslot) return &s.m_dwState;
    }
    return nullptr;
}

}  // namespace

// Calls f with every AR that wrote the sync record and has an interface submodule. True when f did.
template <class F>
static bool ForEachSyncAr(CPnStack* stack, F f)
{
    bool any = false;
    const uint32_t stations = stack->GetStationCount();
    for (uint32_t s = 0; s < stations; ++s) {
        CPnStation* station = stack->GetStation(s);
        for (uint16_t c = 0; station && station->m_ppCm && c < station->m_nCm; ++c) {
            CPnCm* cm = station->m_ppCm[c];
            for (uint16_t a = 0; cm && cm->m_pArs && a < cm->m_nArCount; ++a) {
                ArEntry& ar = cm->m_pArs[a];
                if (std::memcmp(ar.m_ARUUID, stack->m_abSyncArUuid, 16) != 0) continue;
                if (uint32_t* state = InterfaceState(ar)) any |= f(ar, *state);
            }
        }
    }
    return any;
}

void CPnStack::RunRestartSequence()
{
    // Without a sync record there are no time-outs to supervise.
    const bool supervised = m_nSyncTimeoutReload != 0 || m_nTakeoverTimeoutReload != 0;
    auto activeAr = [](const ArEntry& ar) {
        return ar.m_nARStatus == kArStatusRunning || ar.m_nARStatus == kArStatusStarting;
    };
    switch (m_nDeviceSyncState) {
        case kSynchronised:
            if (!supervised || m_nTakeoverTimeout > 0) return;
            ResetSyncState(1);
            StopPorts(1);
            m_nDeviceSyncState = kWaitFirstSync;
            return;
        case kTimedOperation:
            ForEachSyncAr(this, [](ArEntry& ar, uint32_t state) {
                if (state & kInterfaceSyncLost)
                    ar.m_wPendingPortChanges |= kArInterfaceSyncA;
                else if (state & kInterfacePhaseLost)
                    ar.m_wPendingPortChanges |= kArInterfaceSyncB;
                if (ar.m_nARStatus == kArStatusStarting) ar.SetTimer(kStartingArTimerUs);
                return false;
            });
            m_nDeviceSyncState = kMarked;
            return;
        case kMarked:
            if (m_dwModeFlags & kPnModeSyncPhaseLost) {
                ForEachSyncAr(this, [&](ArEntry& ar, uint32_t state) {
                    if (activeAr(ar) && !(state & kInterfacePhaseLost)) ar.m_wPendingPortChanges |= kArInterfaceSyncB;
                    return false;
                });
                m_nDeviceSyncState = kSynchronised;
                return;
            }
            if (!supervised || m_nTakeoverTimeout > 0) return;
            ResetSyncState(1);
            m_nDeviceSyncState = kMasterLost;
            return;
        case kMasterLost: {
            if (m_nSyncTimeout > 0) return;
            const bool resting = ForEachSyncAr(this, [&](ArEntry& ar, uint32_t state) {
                if (!activeAr(ar) || (state & kInterfaceSyncLost)) return false;
                ar.m_wPendingPortChanges |= kArInterfaceSyncA;
                return (ar.m_dwFlags & kArFlagControlledAbort) != 0;
            });
            if (resting) {
                m_nDeviceSyncState = kResting;
                return;
            }
            StopPorts(1);
            m_nDeviceSyncState = kWaitFirstSync;
            return;
        }
        default:
            return;
    }
}
