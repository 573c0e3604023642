// Submodule events of an AR: the queue the alarm side takes them from. Only what the release and the
// connect need is here; the change detectors and the module-state diagnosis are not built yet.
#include "cm/PnCm.h"
#include "cm/PnCmLifecycle.h"
#include "component/PnStack.h"

namespace {
bool AcceptsEvents(uint8_t status)
{
    return status == kArStatusDataExchange || status == kArStatusRtc3Established || status == kArStatusPlugReadySent ||
           status == kArStatusPlugReadyDelayed || status == kArStatusPrmBegin;
}
}  // namespace

void CPnCm::QueueSubmoduleEvent(ArEntry* pAr, uint16_t slot, uint16_t subslot, uint16_t kind, uint16_t usi,
                                uint32_t errorBit, uint32_t appearing)
{
    if (!pAr || !m_pStack || !pAr->m_pEventFree || !pAr->m_pEventPending || !AcceptsEvents(pAr->m_nARStatus)) return;
    const bool controller = m_pStack->GetRole() == kPnRoleController;
    const SubmoduleEntry* table = controller ? m_pSubmodules : pAr->m_pExpectedSubmodules;
    const uint16_t count = controller ? m_nSubmoduleCount : pAr->m_nExpectedCount;
    uint16_t index = 0xFFFF;
    for (uint16_t i = 0; table && i < count && index == 0xFFFF; ++i)
        if (table[i].m_wSlot == slot && table[i].m_wSubslot == subslot) index = i;
    if (index == 0xFFFF) return;

    // The same event still waiting is not queued twice.
    const int32_t pending = pAr->m_pEventPending->Count();
    int32_t cursor = 0;
    for (int32_t k = 0; k < pending; ++k) {
        SubmoduleEvent* e = nullptr;
        if (!pAr->m_pEventPending->PeekNext(&e, &cursor) || !e) break;
        if (e->m_nSubmoduleIndex == index && e->m_nKind == kind && e->m_wUsi == usi && e->m_dwErrorBit == errorBit &&
            e->m_dwAppearing == appearing)
            return;
    }
    SubmoduleEvent* e = nullptr;
    if (!pAr->m_pEventFree->Get(&e) || !e) return;
    e->m_nSubmoduleIndex = index;
    e->m_nKind = kind;
    e->m_dwErrorBit = errorBit;
    e->m_wUsi = usi;
    e->m_wReserved = 0;
    e->m_dwAppearing = appearing;
    if (!pAr->m_pEventPending->Put(e)) pAr->m_pEventFree->Put(e);
}

// Not built yet: the submodules' state words are not compared, nothing is queued.
void CPnCm::DetectSubmoduleChanges(ArEntry* pAr)
{
    (void)pAr;
}

// Not built yet: the host's module states are not asked for.
void CPnCm::RaiseModuleStateDiagnosis(ArEntry* pAr)
{
    (void)pAr;
}

// Not built yet: without the alarm transport nothing is retransmitted and queued events stay queued.
void CPnCm::RunAlarmTransmission(ArEntry* pAr)
{
    (void)pAr;
}
