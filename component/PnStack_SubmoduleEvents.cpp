// Host requests on submodules that become submodule events of the running ARs: the station's 0xF807
// write and the state changes by key.
#include "cm/PnCm.h"
#include "cm/PnCmLifecycle.h"
#include "component/PnProviderPlan.h"
#include "component/PnStack.h"
#include "component/PnStation.h"

namespace {

// ChangeSubmoduleState handles these two kinds itself: bad never reaches an event queue there, and
// good becomes a return event on a device.
constexpr uint16_t kKindBad = 0xFF00;
constexpr uint16_t kKindGood = 0xFF01;
constexpr uint8_t kIoxsGood = 0x80;
constexpr uint8_t kIoxsBad = 0x40;

// The AR whose expected table holds the entry, or the owner of a real entry.
ArEntry* OwningAr(CPnStation* station, SubmoduleEntry* sub, CPnCm** ppCm)
{
    // The entry is found by its address lying inside a table, not by slot and subslot. Expected
    // tables are tried before the CM's own submodule table.
    for (uint16_t c = 0; station && station->m_ppCm && c < station->m_nCm; ++c) {
        CPnCm* cm = station->m_ppCm[c];
        if (!cm) continue;
        for (uint16_t a = 0; cm->m_pArs && a < cm->m_nArCount; ++a) {
            ArEntry& ar = cm->m_pArs[a];
            if (ar.m_pExpectedSubmodules && sub >= ar.m_pExpectedSubmodules &&
                sub < ar.m_pExpectedSubmodules + ar.m_nExpectedCount) {
                *ppCm = cm;
                return &ar;
            }
        }
        if (cm->m_pSubmodules && sub >= cm->m_pSubmodules && sub < cm->m_pSubmodules + cm->m_nSubmoduleCount) {
            *ppCm = cm;
            // The owner may be null here while *ppCm is already set, so a caller must test the AR
            // separately.
            return sub->m_pOwnerAr;
        }
    }
    return nullptr;
}

}  // namespace

// Offers the event to each AR in data exchange on the station and does not stop at the first that
// takes it. True means at least one queue accepted it.
bool CPnStack::RaiseSubmoduleEvent(uint32_t stationIndex, uint16_t kind, uint16_t slot, uint16_t subslot)
{
    CPnStation* station = GetStation(stationIndex);
    if (!station || !station->m_ppCm) return false;
    bool taken = false;
    for (uint16_t c = 0; c < station->m_nCm; ++c) {
        CPnCm* cm = station->m_ppCm[c];
        for (uint16_t a = 0; cm && cm->m_pArs && a < cm->m_nArCount; ++a)
            if (cm->m_pArs[a].m_nARStatus == kArStatusDataExchange &&
                cm->QueueSubmoduleEvent(&cm->m_pArs[a], slot, subslot, kind, 0, 0, 0))
                taken = true;
    }
    return taken;
}

void CPnStack::ChangeSubmoduleState(SubmoduleEntry* pSubmodule, uint16_t kind)
{
    if (!pSubmodule) return;
    const bool controller = GetRole() == kPnRoleController;
    if (!controller && pSubmodule->m_wSlot == 0) return;
    CPnCm* cm = nullptr;
    ArEntry* ar = nullptr;
    // The search ends on the CM rather than the AR, since a real entry can be found without an
    // owner.
    for (uint32_t s = 0; s < GetStationCount() && !cm; ++s) ar = OwningAr(GetStation(s), pSubmodule, &cm);
    const bool running = ar && ar->m_nARStatus == kArStatusDataExchange;
    if (kind == kKindBad) {
        if (running) pSubmodule->m_bIops = pSubmodule->m_bIocs = kIoxsBad;
        PnProviderSourcesChanged();
        return;
    }
    if (kind == kKindGood) {
        if (controller) {
            if (running) pSubmodule->m_bIops = pSubmodule->m_bIocs = kIoxsGood;
            PnProviderSourcesChanged();
            return;
        }
        // On a device, good matters only after bad: with 0x40 in either byte it goes on as a
        // return event, otherwise nothing changes.
        if (pSubmodule->m_bIops != kIoxsBad && pSubmodule->m_bIocs != kIoxsBad) return;
        kind = kSubmoduleEventReturn;
    }
    // An event needs a running AR with both alarm CRs. Without them, plug and return set both
    // bytes to good directly, and other kinds have no effect.
    if (running && cm && ar->m_pAlarmCrLow && ar->m_pAlarmCrHigh) {
        cm->QueueSubmoduleEvent(ar, pSubmodule->m_wSlot, pSubmodule->m_wSubslot, kind, 0, 0, 0);
    } else if (kind == kSubmoduleEventPlug || kind == kSubmoduleEventReturn) {
        pSubmodule->m_bIops = pSubmodule->m_bIocs = kIoxsGood;
        PnProviderSourcesChanged();
    }
}
