// Submodule events of an AR: the queue the alarm side takes them from, the change detector that
// compares the submodules' state words with what was reported, and the IO-object diagnosis.
#include "cm/PnCm.h"
#include "cm/PnCmLifecycle.h"
#include "component/PnStack.h"
#include "component/PnStation.h"

namespace {

constexpr uint16_t kUsiExtChannel = 0x8002;
constexpr uint16_t kUsiChannel = 0x8000;
constexpr uint16_t kDiffCodeMissing = 0x1000;
constexpr uint16_t kDiagWordPresent = 0x0800;
constexpr uint32_t kNoPeer = 0x0001;
constexpr uint32_t kLinkDown = 0x8000;
// The remote mismatches a missing peer hides, and the mismatches a link down hides, in report order.
constexpr uint32_t kPeerBits[] = {0x0004, 0x0002, 0x0080, 0x0100, 0x10000, 0x0400};
constexpr uint32_t kLinkBits[] = {0x4000, 0x20000};
constexpr uint32_t kSyncBits[] = {0x0020, 0x0040};

bool AcceptsEvents(uint8_t status)
{
    return status == kArStatusDataExchange || status == kArStatusRtc3Established || status == kArStatusPlugReadySent ||
           status == kArStatusPlugReadyDelayed || status == kArStatusPrmBegin;
}

}  // namespace

bool CPnCm::QueueSubmoduleEvent(ArEntry* pAr, uint16_t slot, uint16_t subslot, uint16_t kind, uint16_t usi,
                                uint32_t errorBit, uint32_t appearing)
{
    if (!pAr || !m_pStack || !pAr->m_pEventFree || !pAr->m_pEventPending || !AcceptsEvents(pAr->m_nARStatus))
        return false;
    const bool controller = m_pStack->GetRole() == kPnRoleController;
    const SubmoduleEntry* table = controller ? m_pSubmodules : pAr->m_pExpectedSubmodules;
    const uint16_t count = controller ? m_nSubmoduleCount : pAr->m_nExpectedCount;
    uint16_t index = 0xFFFF;
    for (uint16_t i = 0; table && i < count && index == 0xFFFF; ++i)
        if (table[i].m_wSlot == slot && table[i].m_wSubslot == subslot) index = i;
    if (index == 0xFFFF) return false;

    SubmoduleEvent* e = nullptr;
    if (!pAr->m_pEventFree->Get(&e) || !e) return false;
    e->m_nSubmoduleIndex = index;
    e->m_nKind = kind;
    e->m_dwErrorBit = errorBit;
    e->m_wUsi = usi;
    e->m_wReserved = 0;
    e->m_dwAppearing = appearing;
    // The same event still waiting is not queued twice; a full ring drops the new one.
    const int32_t put = pAr->m_pEventPending->PutUnlessQueued(e, PnSameSubmoduleEvent);
    // After the put: the station walk that finds the flag set reads the queue again.
    if (pAr->m_pStation) __atomic_store_n(&pAr->m_pStation->m_bEventsQueued, uint8_t(1), __ATOMIC_RELEASE);
    if (put != 1) pAr->m_pEventFree->Put(e);
    return put >= 0;
}

void CPnCm::DetectSubmoduleChanges(ArEntry* pAr)
{
    if (!pAr || !m_pArs) return;
    // The other ARs take the present state as reported.
    for (uint16_t a = 0; a < m_nArCount; ++a) {
        ArEntry& other = m_pArs[a];
        if (&other == pAr) continue;
        for (uint16_t i = 0; other.m_pExpectedSubmodules && i < other.m_nExpectedCount; ++i)
            other.m_pExpectedSubmodules[i].m_dwReportedState = other.m_pExpectedSubmodules[i].m_dwState;
    }
    for (uint16_t i = 0; pAr->m_pExpectedSubmodules && i < pAr->m_nExpectedCount; ++i) {
        SubmoduleEntry& s = pAr->m_pExpectedSubmodules[i];
        const uint32_t now = s.m_dwState, before = s.m_dwReportedState;
        auto report = [&](uint16_t kind, uint32_t bit, bool appearing) {
            QueueSubmoduleEvent(pAr, s.m_wSlot, s.m_wSubslot, kind, kUsiExtChannel, bit, appearing ? 1 : 0);
        };
        auto changed = [&](uint32_t bit) {
            if ((now ^ before) & bit) report(kSubmoduleEventPortDataChange, bit, (now & bit) != 0);
        };
        if (s.m_wDiffCode & kDiffCodeMissing) {
            QueueSubmoduleEvent(pAr, s.m_wSlot, s.m_wSubslot, kSubmoduleEventPlug, 0, 0, 0);
            s.m_wDiffCode &= uint16_t(~kDiffCodeMissing);
        }
        if ((now & kNoPeer) && !(before & kNoPeer)) {
            for (uint32_t bit : kPeerBits)
                if (before & bit) report(kSubmoduleEventPortDataChange, bit, false);
        }
        changed(kNoPeer);
        for (uint32_t bit : kPeerBits) changed(bit);
        changed(0x0800);
        if ((now & kLinkDown) && !(before & kLinkDown)) {
            for (uint32_t bit : kLinkBits)
                if ((before & bit) && !(now & bit)) report(kSubmoduleEventPortDataChange, bit, false);
        }
        changed(kLinkDown);
        for (uint32_t bit : kLinkBits) changed(bit);
        for (uint32_t bit : kSyncBits)
            if ((now ^ before) & bit) report(kSubmoduleEventSyncDataChanged, bit, (now & bit) != 0);
        UpdateDiagnosisWord(s);
        s.m_dwReportedState = now;
    }
}

// 0 becomes 0x800 while a state bit is set; 0x800 becomes 0 when none is.
void CPnCm::UpdateDiagnosisWord(SubmoduleEntry& s)
{
    if (s.m_wDiffCode == 0 && (s.m_dwState & kDiagStateBits))
        s.m_wDiffCode = kDiagWordPresent;
    else if (s.m_wDiffCode == kDiagWordPresent && !(s.m_dwState & kDiagStateBits))
        s.m_wDiffCode = 0;
}

void CPnCm::SetIoObjectDiagnosis(SubmoduleEntry* pReal, uint16_t value, uint32_t set)
{
    if (!pReal || !m_pStack || m_pStack->GetRole() == kPnRoleController) return;
    for (uint16_t a = 0; m_pArs && a < m_nArCount; ++a) {
        ArEntry& ar = m_pArs[a];
        for (uint16_t i = 0; ar.m_pExpectedSubmodules && i < ar.m_nExpectedCount; ++i) {
            SubmoduleEntry& s = ar.m_pExpectedSubmodules[i];
            if (s.m_wSlot != pReal->m_wSlot || s.m_wSubslot != pReal->m_wSubslot) continue;
            const bool has = (s.m_dwState & kDiagHostErrorType) != 0;
            if (set && !has) {
                s.m_wIoObjectValue = value;
                s.m_wHostErrorType = value;
                QueueSubmoduleEvent(&ar, s.m_wSlot, s.m_wSubslot, kSubmoduleEventDiagnosis, kUsiChannel,
                                    kDiagHostErrorType, 1);
            } else if (!set && has) {
                QueueSubmoduleEvent(&ar, s.m_wSlot, s.m_wSubslot, kSubmoduleEventDiagnosisDisappears, kUsiChannel,
                                    kDiagHostErrorType, 0);
            }
        }
    }
    if (set) {
        pReal->m_wIoObjectValue = value;
        pReal->m_wHostErrorType = value;
        pReal->m_dwState |= kDiagHostErrorType;
    } else {
        pReal->m_wIoObjectValue = 0;
        pReal->m_wHostErrorType = 0;
        pReal->m_dwState &= ~kDiagHostErrorType;
    }
}
