// The device role's primary/backup switch of a system-redundancy AR set: the controller asks for the
// primary through bit 0 of the data status of the AR's first output CR; without a primary past the
// data-hold time the whole set ends.
#include <cstring>
#include "cm/PnCm.h"
#include "cm/PnCmLifecycle.h"
#include "component/PnStack.h"
#include "component/PnStation.h"

namespace {

// Steps one redundancy AR per call through the states in m_nRedundancyState, driven by whether its
// controller currently asks for the primary. A takeover also rewrites the partner ARs of the set:
// they are pushed to kSrBackupAsked and work their way back to kSrIdle in later calls of their
// own. The ARs share m_nDataHoldTimer, which this code reloads and tests but does not count down.
// Once it reads zero in a waiting state, the set's ARs that are not free can be aborted and
// released together.
constexpr uint16_t kDataStatusPrimary = 0x1;
constexpr uint8_t kRtaErrCode2NoPrimary = 0x26;

// Only b's flag is tested, so a must already be known as a redundancy AR. An AR matches itself,
// which is how abortSet reaches the calling AR too.
bool SameSet(const ArEntry& a, const ArEntry& b)
{
    return (b.m_dwFlags & kArFlagSystemRedundancy) && std::memcmp(a.m_ARUUID, b.m_ARUUID, kSrSetIdBytes) == 0;
}

// The role is kept in two flag words, and changing both here keeps them in step; the searches
// below read the one in m_dwFlags.
void SetPrimary(ArEntry& ar, bool on)
{
    if (on) {
        ar.m_bRedundancyFlags |= kRedundancyPrimary;
        ar.m_dwFlags |= kArFlagPrimary;
    } else {
        ar.m_bRedundancyFlags &= uint8_t(~kRedundancyPrimary);
        ar.m_dwFlags &= ~kArFlagPrimary;
    }
}

}  // namespace

void CPnCm::RunSystemRedundancy(ArEntry* pAr)
{
    if (!pAr || !m_pArs || !(pAr->m_dwFlags & kArFlagSystemRedundancy)) return;
    ArEntry& ar = *pAr;
    // An AR without an output CR counts as not asking, so it gives up the primary just like one
    // whose bit 0 was cleared.
    const bool requested = ar.m_pOutputCrs && ar.m_nOutputCrCount && (ar.m_pOutputCrs[0].m_nDataStatus & kDataStatusPrimary);
    const uint32_t dataHold = PnSrDataHoldUs(ar);
    auto abortSet = [&] {
        for (uint16_t a = 0; a < m_nArCount; ++a) {
            ArEntry& other = m_pArs[a];
            if (!SameSet(ar, other) || other.m_nARStatus == kArStatusFree) continue;
            SetPrimary(other, false);
            SendRtaErrPdu(&other, PnioRtaErrStatus(kRtaErrCode2NoPrimary));
            other.m_dwFlags |= kArFlagReleasePending;
            other.SetAbort(kArAbortTimerUs);
            ReleaseAr(&other);
        }
    };
    switch (ar.m_nRedundancyState) {
        case kSrStart:
            ar.m_bRedundancyFlags =
                uint8_t((ar.m_bRedundancyFlags & ~(kRedundancyPrimary | kRedundancyPartnerWasPrimary)) | kRedundancyStarted);
            ar.m_nRedundancyState = kSrIdle;
            break;
        case kSrIdle: {
            if (!requested) break;
            if (ar.m_bRedundancyFlags & kRedundancyPartnerWasPrimary)
                for (uint16_t a = 0; a < m_nArCount; ++a)
                    if (PnArType(m_pArs[a]) == kArTypeSystemRedundancy)
                        m_pArs[a].m_bRedundancyFlags &= uint8_t(~kRedundancyPartnerWasPrimary);
            ar.m_dwFlags &= ~kArFlagSrBackup;
            m_nDataHoldTimer = dataHold;
            bool blocked = false;
            // Partners are demoted while the search is still going on, so they lose the role even
            // if an AR outside the set turns out to hold the primary and blocks this one.
            for (uint16_t a = 0; a < m_nArCount; ++a) {
                ArEntry& other = m_pArs[a];
                if (&other == &ar || other.m_nARStatus == kArStatusFree) continue;
                const bool primaryOrAssigned = (other.m_dwFlags & (kArFlagPrimary | kArFlagSrAssigned)) != 0;
                if (SameSet(ar, other)) {
                    if (!primaryOrAssigned) continue;
                    other.m_nRedundancyState = kSrBackupAsked;
                    other.m_bRedundancyFlags |= kRedundancyPartnerWasPrimary;
                    SetPrimary(other, false);
                    other.m_dwFlags = (other.m_dwFlags & ~kArFlagPrimaryBlocked) | kArFlagSrBackup;
                } else if (other.m_dwFlags & kArFlagPrimary) {
                    blocked = true;
                }
            }
            if (blocked) {
                // A blocked AR enters kSrPrimary below as well, but without kArFlagPrimary; this
                // flag tells it apart.
                ar.m_dwFlags |= kArFlagPrimaryBlocked;
            } else {
                SetPrimary(ar, true);
                DetectSubmoduleChanges(&ar);
                // Station 0 owns the ports and the sync: the interface's sync changes and the ports' data
                // changes pending now are taken by the ARs (the new primary among them) and cleared.
                if (m_pStation && m_pStation->m_nStationIndex == 0) ToggleInterfaceDiagnosis(&ar);
                // The set's submodules go to the new primary first.
                for (uint16_t i = 0; m_pSubmodules && i < m_nSubmoduleCount; ++i) {
                    SubmoduleEntry& s = m_pSubmodules[i];
                    // Owner and sharing references of the whole set are dropped from all
                    // submodules before the first AssignSubmoduleOwners call, so no partner's old
                    // claim stands when the new primary's turn comes.
                    if (s.m_pOwnerAr && SameSet(ar, *s.m_pOwnerAr)) s.m_pOwnerAr = nullptr;
                    for (ArEntry*& sharing : s.m_apSharingArs)
                        if (sharing && SameSet(ar, *sharing)) sharing = nullptr;
                }
                AssignSubmoduleOwners(&ar);
                for (uint16_t a = 0; a < m_nArCount; ++a)
                    if (&m_pArs[a] != &ar && SameSet(ar, m_pArs[a]) && m_pArs[a].m_nARStatus != kArStatusFree)
                        AssignSubmoduleOwners(&m_pArs[a]);
            }
            // The partner search above still reads kArFlagSrAssigned, so it may be cleared only
            // after that loop.
            for (uint16_t a = 0; a < m_nArCount; ++a) m_pArs[a].m_dwFlags &= ~kArFlagSrAssigned;
            ar.m_nRedundancyState = kSrPrimary;
            break;
        }
        case kSrWaitPrimary:
            // Without the mark the AR returns to kSrIdle, where no time limit applies. With it,
            // the timer keeps running from its last reload and ends the set at zero.
            if (requested || !(ar.m_bRedundancyFlags & kRedundancyPartnerWasPrimary))
                ar.m_nRedundancyState = kSrIdle;
            else if (m_nDataHoldTimer == 0)
                abortSet();
            break;
        case kSrPrimary:
            if (requested) {
                m_nDataHoldTimer = dataHold;
            } else {
                SetPrimary(ar, false);
                ar.m_nRedundancyState = kSrLostPrimary;
            }
            break;
        // Example: a second AR takes over and the first one's controller then clears bit 0. The
        // first AR goes to kSrLostPrimary, finds the other in kSrPrimary, moves to kSrWaitPrimary
        // and is back in kSrIdle on its third call.
        case kSrBackupAsked: {
            if (!requested) {
                SetPrimary(ar, false);
                ar.m_nRedundancyState = kSrLostPrimary;
                break;
            }
            const ArEntry* firstPrimary = nullptr;
            for (uint16_t a = 0; a < m_nArCount && !firstPrimary; ++a)
                if (m_pArs[a].m_dwFlags & kArFlagPrimary) firstPrimary = &m_pArs[a];
            // The hold time starts anew while the primary found is not yet in data exchange. After
            // that, an AR that keeps asking beside it ends the set when the time is up.
            if (firstPrimary && firstPrimary->m_nARStatus != kArStatusDataExchange) {
                m_nDataHoldTimer = dataHold;
            } else if (m_nDataHoldTimer == 0) {
                SetPrimary(ar, false);
                abortSet();
            }
            break;
        }
        case kSrLostPrimary: {
            bool otherPrimary = false;
            for (uint16_t a = 0; a < m_nArCount; ++a)
                if (&m_pArs[a] != &ar && m_pArs[a].m_nRedundancyState == kSrPrimary &&
                    m_pArs[a].m_nARStatus != kArStatusFree)
                    otherPrimary = true;
            if (otherPrimary) {
                ar.m_bRedundancyFlags &= uint8_t(~kRedundancyPartnerWasPrimary);
            } else {
                // With no other AR in kSrPrimary, the whole set, this AR included, gets the mark
                // that puts kSrWaitPrimary under the data-hold time.
                for (uint16_t a = 0; a < m_nArCount; ++a)
                    if (SameSet(ar, m_pArs[a])) m_pArs[a].m_bRedundancyFlags |= kRedundancyPartnerWasPrimary;
            }
            ar.m_nRedundancyState = kSrWaitPrimary;
            break;
        }
        default:
            ar.m_nRedundancyState = kSrStart;
            break;
    }
}
