// When a submodule needs an alarm: port data changes in their precedence, the interface's sync toggles,
// the module state the linked object reports and the pending module diagnosis.
#include "cm/PnCm.h"
#include "cm/PnCmLifecycle.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "component/PnStationPortSubmodule.h"
#include "framework/ByteOrder.h"
#include "net/PnPort.h"

namespace {

constexpr uint16_t kUsiExtChannel = 0x8002;
constexpr uint16_t kInterfaceSubslot = 0x8000;
// Lives in m_wDiffCode, not in m_dwState; the equal value 0x0800 of kSync.bit is a state bit and
// has nothing to do with it.
constexpr uint16_t kDiagWordPresent = 0x0800;
constexpr uint16_t kDiagWordPending = 0x2000;
constexpr uint32_t kStateModule = 0x10;
constexpr uint32_t kFlagPulled = 0x100;
constexpr uint32_t kLinkedRequestModuleState = 44;
constexpr uint32_t kModuleStateGood = 8;

// Ties two numberings together: flag is tested in the change mask, bit in the error bits and in
// m_dwState. They are not interchangeable: flag 0x20 belongs to bit 0x0080, while bit 0x20 is an
// interface sync bit.
struct PortChange {
    uint16_t flag;
    uint32_t bit;
};
// The remote mismatches a missing peer hides, the mismatches a link down hides.
constexpr PortChange kPeerChanges[] = {{0x4, 0x0004},  {0x2, 0x0002},    {0x20, 0x0080},
                                       {0x40, 0x0100}, {0x800, 0x10000}, {0x80, 0x0400}};
constexpr PortChange kNoPeer = {0x1, 0x0001};
constexpr PortChange kSync = {0x100, 0x0800};
constexpr PortChange kLinkDown = {0x400, 0x8000};
constexpr PortChange kLinkChanges[] = {{0x200, 0x4000}, {0x1000, 0x20000}};

}  // namespace

// Compares the port's error bits with the state kept in this AR's own expected entry and queues an
// event only for a difference, so each AR is told separately and a repeated call with the same
// errors queues nothing. Of pPort only slot and subslot are read. Example: changes 0x5, errors
// 0x0005, state 0x0004 queues bit 0x0004 with value 0, then bit 0x0001 with value 1, and the state
// ends as 0x0001.
void CPnCm::RaisePortDataChangeAlarms(ArEntry* pAr, const SubmoduleEntry* pPort, uint32_t changes, uint32_t errors)
{
    if (!pAr || !pPort) return;
    SubmoduleEntry* s = nullptr;
    for (uint16_t i = 0; pAr->m_pExpectedSubmodules && i < pAr->m_nExpectedCount && !s; ++i)
        if (pAr->m_pExpectedSubmodules[i].m_wSlot == pPort->m_wSlot &&
            pAr->m_pExpectedSubmodules[i].m_wSubslot == pPort->m_wSubslot)
            s = &pAr->m_pExpectedSubmodules[i];
    // This AR does not expect the port, so it gets no event.
    if (!s) return;
    // Reports one bit when it differs between the port and the submodule, and takes it over.
    auto report = [&](uint32_t bit) {
        const uint32_t now = errors & bit;
        if ((s->m_dwState & bit) == now) return;
        QueueSubmoduleEvent(pAr, s->m_wSlot, s->m_wSubslot, kSubmoduleEventPortDataChange, kUsiExtChannel, bit,
                            now ? 1 : 0);
        s->m_dwState = (s->m_dwState & ~bit) | now;
    };
    // Withdraws a bit whatever the error bits say, because a hidden mismatch may still be present
    // in them.
    auto goes = [&](uint32_t bit) {
        if (!(s->m_dwState & bit)) return;
        QueueSubmoduleEvent(pAr, s->m_wSlot, s->m_wSubslot, kSubmoduleEventPortDataChange, kUsiExtChannel, bit, 0);
        s->m_dwState &= ~bit;
    };
    // The hidden mismatches are withdrawn before the missing peer is reported, and only on its
    // transition to set; the state must still hold the old value when this is tested.
    if (changes & kNoPeer.flag) {
        if ((errors & kNoPeer.bit) && !(s->m_dwState & kNoPeer.bit))
            for (const PortChange& c : kPeerChanges) goes(c.bit);
        report(kNoPeer.bit);
    }
    // Also runs in the call that reports the peer's return, so mismatches flagged in the same
    // change mask follow it at once.
    if (!(errors & kNoPeer.bit))
        for (const PortChange& c : kPeerChanges)
            if (changes & c.flag) report(c.bit);
    if (changes & kSync.flag) report(kSync.bit);
    // Same order as for the missing peer, but link down hides only the kLinkChanges bits; sync and
    // the peer mismatches are reported regardless.
    if (changes & kLinkDown.flag) {
        if ((errors & kLinkDown.bit) && !(s->m_dwState & kLinkDown.bit))
            for (const PortChange& c : kLinkChanges) goes(c.bit);
        report(kLinkDown.bit);
    }
    if (!(errors & kLinkDown.bit))
        for (const PortChange& c : kLinkChanges)
            if (changes & c.flag) report(c.bit);
    UpdateDiagnosisWord(*s);
}

// Each call flips the state, so the caller must clear the pending flag afterwards: state 0 becomes
// 0x20 and is queued with value 1, a second call would return it to 0 and queue value 0. With both
// flags pending, only the 0x20 bit is toggled.
void CPnCm::ToggleArInterfaceDiagnosis(ArEntry* pAr)
{
    if (!pAr || !(pAr->m_wPendingPortChanges & (kArInterfaceSyncA | kArInterfaceSyncB))) return;
    for (uint16_t i = 0; pAr->m_pExpectedSubmodules && i < pAr->m_nExpectedCount; ++i) {
        SubmoduleEntry& s = pAr->m_pExpectedSubmodules[i];
        if (s.m_wSlot != 0 || s.m_wSubslot != kInterfaceSubslot) continue;
        const uint32_t bit = (pAr->m_wPendingPortChanges & kArInterfaceSyncA) ? 0x20 : 0x40;
        s.m_dwState ^= bit;
        QueueSubmoduleEvent(pAr, 0, kInterfaceSubslot, kSubmoduleEventSyncDataChanged, kUsiExtChannel, bit,
                            (s.m_dwState & bit) ? 1 : 0);
        UpdateDiagnosisWord(s);
        return;
    }
}

void CPnCm::ToggleInterfaceDiagnosis(ArEntry* pAr)
{
    // Leaving here keeps the pending flags, so the change is still there for a later call once
    // both alarm CRs exist.
    if (!pAr || !m_pStack || !pAr->m_pAlarmCrLow || !pAr->m_pAlarmCrHigh) return;
    // Interface sync changes of this AR go to every AR.
    const uint16_t sync = pAr->m_wPendingPortChanges & (kArInterfaceSyncA | kArInterfaceSyncB);
    if (sync) {
        for (uint16_t a = 0; a < m_nArCount; ++a) {
            m_pArs[a].m_wPendingPortChanges |= sync;
            ToggleArInterfaceDiagnosis(&m_pArs[a]);
        }
    }
    // Port data changes the ports hold, for every running AR; they are taken once a running AR had
    // them (a change before data exchange is reported when the AR runs, not dropped: the ARs keep the
    // flags that are still pending).
    uint16_t pending = 0;
    const uint32_t ports = m_pStack->GetAdapterPortCount();
    for (uint32_t p = 0; p < ports; ++p) {
        CPnPort* port = m_pStack->GetAdapterPort(p);
        if (!port || !port->m_pDiagnosisRecord || !port->m_wPendingChanges) continue;
        // Read once per port, so that all ARs are compared with the same error bits.
        const uint32_t errors = port->GetErrorBits();
        bool taken = false;
        for (uint16_t a = 0; a < m_nArCount; ++a)
            if (IsArRunning(&m_pArs[a]) && m_pArs[a].m_pAlarmCrLow && m_pArs[a].m_pAlarmCrHigh) {
                RaisePortDataChangeAlarms(&m_pArs[a], port->m_pDiagnosisRecord, port->m_wPendingChanges, errors);
                taken = true;
            }
        // Cleared only after the AR loop, since every running AR needs the same change mask.
        if (taken) port->m_wPendingChanges = 0;
        pending |= port->m_wPendingChanges;
    }
    // Port submodules without a port object keep their own peer checks.
    for (uint16_t i = 0; m_pStation && m_pStation->m_ppPortSubmodules && i < m_pStation->m_nPortSubmodules; ++i) {
        CPnPortSubmodule* sub = m_pStation->m_ppPortSubmodules[i];
        // A submodule with a port object is left out here; this loop uses the change mask and
        // error bits stored in the submodule itself.
        if (!sub || sub->m_pPort || !sub->m_pSubmodule || !sub->m_wPendingChanges) continue;
        bool taken = false;
        for (uint16_t a = 0; a < m_nArCount; ++a)
            if (IsArRunning(&m_pArs[a]) && m_pArs[a].m_pAlarmCrLow && m_pArs[a].m_pAlarmCrHigh) {
                RaisePortDataChangeAlarms(&m_pArs[a], sub->m_pSubmodule, sub->m_wPendingChanges, sub->m_dwErrorBits);
                taken = true;
            }
        if (taken) sub->m_wPendingChanges = 0;
        pending |= sub->m_wPendingChanges;
    }
    // Taking the sync flags out of the mask makes the next step clear them in every AR, which
    // keeps the toggle from running twice for one change.
    pending &= uint16_t(~(kArInterfaceSyncA | kArInterfaceSyncB));
    // An AR keeps a flag only while some port still holds that change: AR flags 0x5 with pending
    // 0x4 leave 0x4.
    for (uint16_t a = 0; a < m_nArCount; ++a) m_pArs[a].m_wPendingPortChanges &= pending;
}

// Polls the linked object for subslot 1 of each slot except 0 and queues an event only when the
// answer changes kStateModule, so it can be called repeatedly.
void CPnCm::RaiseModuleStateDiagnosis(ArEntry* pAr)
{
    if (!pAr || !m_pStack) return;
    for (uint16_t i = 0; pAr->m_pExpectedSubmodules && i < pAr->m_nExpectedCount; ++i) {
        SubmoduleEntry& s = pAr->m_pExpectedSubmodules[i];
        if (s.m_wSubslot != 1 || s.m_wSlot == 0) continue;
        uint8_t answer[4];
        // The buffer goes in holding 1 and is read back after the call; if it came back unchanged
        // it would count as not good, as only 8 does. A failed request leaves the entry's state as
        // it was.
        StoreLe32(answer, 1);
        if (m_pStack->LinkedRequest(kLinkedRequestModuleState, s.m_wSlot, answer, sizeof answer, 0) != 0) continue;
        if (LoadLe32(answer) == kModuleStateGood) {
            if (!(s.m_dwState & kStateModule)) continue;
            QueueSubmoduleEvent(pAr, s.m_wSlot, 1, kSubmoduleEventDiagnosisDisappears, 0, 0, 0);
            s.m_dwState &= ~kStateModule;
            // The word is reset only if it holds exactly the value set below and no other state
            // bit remains.
            if (s.m_wDiffCode == kDiagWordPresent && s.m_dwState == 0) s.m_wDiffCode = 0;
        } else {
            // A pulled submodule gets no new diagnosis, though one already reported can still
            // disappear above.
            if ((s.m_dwState & kStateModule) || (s.m_dwFlagWord & kFlagPulled)) continue;
            QueueSubmoduleEvent(pAr, s.m_wSlot, 1, kSubmoduleEventDiagnosis, 0, 0, 0);
            s.m_dwState |= kStateModule;
            // A difference code already present is kept.
            if (s.m_wDiffCode == 0) s.m_wDiffCode = kDiagWordPresent;
        }
        // Mirrored into the real submodule of the same index in subslot 1.
        if (m_pSubmodules && i < m_nSubmoduleCount && m_pSubmodules[i].m_wSubslot == 1)
            m_pSubmodules[i].m_dwState = (m_pSubmodules[i].m_dwState & ~kStateModule) | (s.m_dwState & kStateModule);
    }
}

void CPnCm::ClearPendingPortDiagnosis()
{
    SubmoduleEntry* s = m_pPendingDiagnosis;
    // Forgotten before any check, so the entry is handled at most once, even when the function
    // returns early.
    m_pPendingDiagnosis = nullptr;
    // The entry is only read while an AR still holds it: a released AR's table is gone.
    ArEntry* owner = nullptr;
    // Finds the owner by comparing addresses only; s is not dereferenced until an AR's current
    // table is known to contain it. A null s skips the loop and leaves owner null.
    for (uint16_t a = 0; s && m_pArs && a < m_nArCount && !owner; ++a) {
        ArEntry& ar = m_pArs[a];
        if (ar.m_pExpectedSubmodules && s >= ar.m_pExpectedSubmodules &&
            s < ar.m_pExpectedSubmodules + ar.m_nExpectedCount)
            owner = &ar;
    }
    if (!owner || !(s->m_wDiffCode & kDiagWordPending)) return;
    QueueSubmoduleEvent(owner, s->m_wSlot, s->m_wSubslot, kSubmoduleEventDiagnosisDisappears, 0, 0, 0);
    s->m_dwState &= ~kStateModule;
    s->m_wDiffCode &= uint16_t(~kDiagWordPending);
    // Example: 0x2800 has become 0x0800 by now and goes to 0 if no diagnosis state bit is left;
    // with any other bit in the word it stays.
    if (s->m_wDiffCode == kDiagWordPresent && !(s->m_dwState & kDiagStateBits)) s->m_wDiffCode = 0;
    // The real submodules are matched by slot and subslot here, so their order need not follow the
    // expected table.
    for (uint16_t i = 0; m_pSubmodules && i < m_nSubmoduleCount; ++i)
        if (m_pSubmodules[i].m_wSlot == s->m_wSlot && m_pSubmodules[i].m_wSubslot == s->m_wSubslot)
            m_pSubmodules[i].m_dwState &= ~kStateModule;
}
