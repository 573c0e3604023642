// Owners of the real submodules: the AR that owns a submodule, the ARs that share it, and the locks
// an expected submodule reports when another AR holds it.
#include <cstring>
#include "cm/PnCm.h"
#include "component/PnProviderPlan.h"
#include "framework/ByteOrder.h"

namespace {

constexpr uint16_t kOwnerSupervisor = 2;
constexpr uint16_t kOwnerApplication = 3;
constexpr uint16_t kCodeLockedByController = 512;
constexpr uint16_t kCodeLockedBySupervisor = 1024;
constexpr uint32_t kArPropSupervisorTakeover = 0x8;
constexpr uint8_t kIoxsGood = 0x80;
constexpr uint8_t kIoxsBad = 0x40;
// Must match the length of both sharing arrays, which are kept in step: an AR and its kind sit at
// the same index.
constexpr uint32_t kSharingSlots = 5;

bool IsSharing(const SubmoduleEntry& real, const ArEntry* ar)
{
    for (const ArEntry* a : real.m_apSharingArs)
        if (a == ar) return true;
    return false;
}

// Takes the first free place, so the list stays in order of arrival. An AR already listed is not
// added again, and a full list stays as it is.
void AddSharing(SubmoduleEntry& real, ArEntry* ar, uint16_t kind)
{
    if (IsSharing(real, ar)) return;
    for (uint32_t i = 0; i < kSharingSlots; ++i)
        if (!real.m_apSharingArs[i]) {
            real.m_apSharingArs[i] = ar;
            real.m_awSharingKinds[i] = kind;
            return;
        }
}

// Closes the gap so that place 0 stays the next in line: removing index 1 from A, B, C leaves A,
// C.
void RemoveSharing(SubmoduleEntry& real, uint32_t index)
{
    for (uint32_t i = index; i + 1 < kSharingSlots; ++i) {
        real.m_apSharingArs[i] = real.m_apSharingArs[i + 1];
        real.m_awSharingKinds[i] = real.m_awSharingKinds[i + 1];
    }
    real.m_apSharingArs[kSharingSlots - 1] = nullptr;
    real.m_awSharingKinds[kSharingSlots - 1] = 0;
}

}  // namespace

// Settles each expected submodule against its real one: the AR becomes owner or sharer, then the
// lock is entered or withdrawn. Running it again for the same AR neither lists it twice nor counts
// a lock twice.
void CPnCm::AssignSubmoduleOwners(ArEntry* pAr)
{
    if (!pAr || !pAr->m_pExpectedSubmodules) return;
    // The AR type is stored in network byte order, as are the submodule properties tested below.
    const uint16_t type = Swap16(pAr->m_wARType);
    const uint16_t kind = type == kArTypeSupervisor ? kOwnerSupervisor : kOwnerApplication;
    // A plain member of a system-redundancy set shares without reporting a lock.
    const bool quietShare = type == kArTypeSystemRedundancy &&
                            !(pAr->m_dwFlags & (kArFlagPrimary | kArFlagSrAssigned | kArFlagPrimaryBlocked));
    for (uint32_t i = 0; i < pAr->m_nExpectedCount; ++i) {
        SubmoduleEntry& e = pAr->m_pExpectedSubmodules[i];
        if (Swap16(e.m_wSubmoduleProperties) & kSubmodulePropertySharedInput) continue;
        SubmoduleEntry* real = nullptr;
        for (uint32_t n = 0; m_pSubmodules && n < m_nSubmoduleCount && !real; ++n)
            if (m_pSubmodules[n].m_wSlot == e.m_wSlot && m_pSubmodules[n].m_wSubslot == e.m_wSubslot)
                real = &m_pSubmodules[n];
        // Without a real submodule there is nothing to own, and the entry keeps the difference it
        // already has.
        if (!real) continue;
        uint16_t lock = 0;
        if (real->m_pOwnerAr == pAr) {
            // already the owner
        } else if (!real->m_pOwnerAr) {
            real->m_pOwnerAr = pAr;
            real->m_nOwnerKind = kind;
            real->m_dwState = 0;
        } else if (real->m_nOwnerKind == kOwnerSupervisor) {
            AddSharing(*real, pAr, kind);
            // A supervisor's ownership is not taken over, not even by another supervisor.
            if (!quietShare) lock = kCodeLockedBySupervisor;
        } else if (kind == kOwnerSupervisor && (real->m_pOwnerAr->m_dwARProperties & kArPropSupervisorTakeover)) {
            ArEntry* old = real->m_pOwnerAr;
            // The old owner is told through its own event queue, which takes the event only in the
            // AR states that accept events.
            QueueSubmoduleEvent(old, e.m_wSlot, e.m_wSubslot, kSubmoduleEventControlledBySupervisor, 0, 0, 1);
            // The old owner goes to the first sharing place.
            if (!IsSharing(*real, old)) {
                // Shifts from the back so that no entry is overwritten before it is copied; with
                // five sharers the last one drops out. First place makes the old owner the next to
                // inherit when the supervisor leaves.
                for (uint32_t k = kSharingSlots - 1; k > 0; --k) {
                    real->m_apSharingArs[k] = real->m_apSharingArs[k - 1];
                    real->m_awSharingKinds[k] = real->m_awSharingKinds[k - 1];
                }
                real->m_apSharingArs[0] = old;
                // Has to read the old owner's kind before it is overwritten below.
                real->m_awSharingKinds[0] = real->m_nOwnerKind;
            }
            real->m_pOwnerAr = pAr;
            real->m_nOwnerKind = kOwnerSupervisor;
        } else {
            AddSharing(*real, pAr, kind);
            if (!quietShare) lock = kCodeLockedByController;
        }
        if (lock) {
            e.m_wDiffFlags = uint16_t((e.m_wDiffFlags & ~0x3u) | (e.m_dwExpectedInputLength ? 0x1 : 0x2));
            e.m_bIops = e.m_bIocs = kIoxsBad;
            PnProviderSourcesChanged();
            // A difference found earlier, such as 64 for a wrong length, outranks the lock and was
            // already counted.
            if (!e.m_wDiffCode) {
                e.m_wDiffCode = lock;
                ++pAr->m_nModuleDiffCount;
                ++pAr->m_nFaultyCount;
            }
        } else if (e.m_wDiffCode == kCodeLockedByController || e.m_wDiffCode == kCodeLockedBySupervisor) {
            e.m_wDiffCode = 0;
            if (pAr->m_nModuleDiffCount) --pAr->m_nModuleDiffCount;
            if (pAr->m_nFaultyCount) --pAr->m_nFaultyCount;
            e.m_wDiffFlags &= uint16_t(~0x43u);
            e.m_bIops = e.m_bIocs = kIoxsGood;
            PnProviderSourcesChanged();
        }
    }
}

void CPnCm::DropSubmoduleOwnership(ArEntry* pAr)
{
    if (!pAr) return;
    for (uint32_t n = 0; m_pSubmodules && n < m_nSubmoduleCount; ++n) {
        SubmoduleEntry& real = m_pSubmodules[n];
        // Leaves the sharing lists first, so that the AR cannot inherit from itself. The index
        // stands still after a removal because the next entry has moved into that place.
        for (uint32_t i = 0; i < kSharingSlots;) {
            if (real.m_apSharingArs[i] == pAr)
                RemoveSharing(real, i);
            else
                ++i;
        }
        if (real.m_pOwnerAr != pAr) continue;
        // The first sharer inherits, or nobody if the list is empty. Its expected entry keeps the
        // lock code until AssignSubmoduleOwners runs for it again.
        real.m_pOwnerAr = real.m_apSharingArs[0];
        real.m_nOwnerKind = real.m_pOwnerAr ? real.m_awSharingKinds[0] : 0;
        if (real.m_pOwnerAr) RemoveSharing(real, 0);
    }
}
