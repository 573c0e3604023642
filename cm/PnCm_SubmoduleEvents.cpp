// Submodule events of an AR: the queue the alarm side takes them from, the change detector that
// compares the submodules' state words with what was reported, and the IO-object diagnosis.
#include "cm/PnCm.h"
#include "cm/PnCmLifecycle.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "component/PnTerminalModels.h"
#include "net/PnPort.h"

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

constexpr uint32_t kLinkedSlotPlugged = 75;

// The slot the linked object knows a submodule's terminal by: the hardware slot word the run-up (or
// the connect that matched it) gave it, else its module number.
uint16_t HardwareSlotOf(const SubmoduleEntry& e)
{
    return e.m_wHwOffset ? e.m_wHwOffset : PnModuleNumberOf(e);
}

// A plugged terminal fits the slot: an own terminal of the class the slot expects, else the module
// the slot expects.
bool PluggedModuleFits(uint32_t expected, uint32_t plugged)
{
    if (PnIsOwnTerminal(expected)) return PnSameTerminalClass(expected, plugged);
    return PnSameModuleIdent(expected, plugged);
}

}  // namespace

// Hardware mode: a plug asks the linked object which terminal is in the slot now; one that does not
// fit is plugged as a wrong submodule (kind 10). A pull clears the slot's module idents. Both keep the
// number of pulled modules.
void CPnCm::ApplyHardwarePlugPull(ArEntry* pAr, uint16_t slot, uint16_t subslot, uint16_t* pKind)
{
    CPnStack* stack = m_pStack;
    SubmoduleEntry* expected = nullptr;
    for (uint16_t i = 0; pAr->m_pExpectedSubmodules && i < pAr->m_nExpectedCount && !expected; ++i) {
        SubmoduleEntry& e = pAr->m_pExpectedSubmodules[i];
        if (e.m_wSlot == slot && e.m_wSubslot == (*pKind == kSubmoduleEventPlug ? 1 : subslot)) expected = &e;
    }
    const uint16_t hwSlot = expected ? HardwareSlotOf(*expected) : uint16_t(slot - s_nHwSlotOffset);
    auto forRealOfSlot = [&](auto f) {
        for (uint16_t r = 0; m_pSubmodules && r < m_nSubmoduleCount; ++r)
            if (m_pSubmodules[r].m_wSlot != 0 && HardwareSlotOf(m_pSubmodules[r]) == hwSlot) f(m_pSubmodules[r]);
    };
    if (*pKind == kSubmoduleEventPull) {
        forRealOfSlot([&](SubmoduleEntry& r) {
            if (r.m_wSubslot == subslot) r.m_dwModuleIdent = 0;
        });
        if (m_nPulledCount < m_nSlotCount) ++m_nPulledCount;
        return;
    }
    if (m_nPulledCount > 0) --m_nPulledCount;
    if (!expected) {
        *pKind = kSubmoduleEventPlugWrong;
        return;
    }
    stack->LinkedRequest(kLinkedSlotPlugged, hwSlot, nullptr, 0, 0);
    uint32_t moduleIdent = 0, submoduleIdent = 0;
    if (stack->LinkedOp11(hwSlot, &moduleIdent, &submoduleIdent) != 0) moduleIdent = submoduleIdent = 0;
    if (!PluggedModuleFits(expected->m_dwModuleIdent, moduleIdent)) {
        forRealOfSlot([&](SubmoduleEntry& r) {
            if (r.m_wSubslot != 1) return;
            r.m_dwModuleIdent = moduleIdent;
            r.m_dwSubmoduleIdent = submoduleIdent;
        });
        *pKind = kSubmoduleEventPlugWrong;
        return;
    }
    uint32_t in = 0, out = 0;
    forRealOfSlot([&](SubmoduleEntry& r) {
        r.m_dwModuleIdent = moduleIdent;
        in += r.m_dwInputLength;
        out += r.m_dwOutputLength;
    });
    // The module takes the slot's data lengths; an own terminal holds its lengths itself (a PROFINET
    // terminal's place holds its mailboxes).
    if ((in || out) && !PnIsOwnTerminal(moduleIdent))
        stack->LinkedOp8(hwSlot, in ? PnRaiseTerminalLength(moduleIdent, in) : 0,
                         out ? PnRaiseTerminalLength(moduleIdent, out) : 0);
}

bool CPnCm::QueueSubmoduleEvent(ArEntry* pAr, uint16_t slot, uint16_t subslot, uint16_t kind, uint16_t usi,
                                uint32_t errorBit, uint32_t appearing)
{
    if (!pAr || !m_pStack || !pAr->m_pEventFree || !pAr->m_pEventPending || !AcceptsEvents(pAr->m_nARStatus))
        return false;
    // An RT class 3 AR whose port runs no cyclic traffic hears of nothing, except what its ports and
    // the synchronisation report: that tells the controller why the line does not run (a miswired
    // port, whose changed state would otherwise count as reported).
    if (PnArType(*pAr) == kArTypeIocarRtc3 && pAr->m_nPortIndex < m_pStack->GetAdapterPortCount() &&
        kind != kSubmoduleEventPortDataChange && kind != kSubmoduleEventSyncDataChanged) {
        CPnPort* port = m_pStack->GetAdapterPort(pAr->m_nPortIndex);
        if (port && !port->IsCyclicActive(1)) return false;
    }
    const bool controller = m_pStack->GetRole() == kPnRoleController;
    if ((kind == kSubmoduleEventPlug || kind == kSubmoduleEventPull) && !controller &&
        (m_pStack->m_dwModeFlags & kPnModeHardware) && m_pStack->IsHardwareVariant())
        ApplyHardwarePlugPull(pAr, slot, subslot, &kind);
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
