// The station's submodule-state slots: the host changes its submodules by the key it gave each of
// them. Its ZEM indications and confirmations live in PnStation_ZemRead*.cpp, PnStation_ZemWrite*.cpp
// and PnStation_Persist.cpp.
#include "cm/PnCm.h"
#include "cm/PnCmLifecycle.h"
#include "component/PnProviderPlan.h"
#include "component/PnStack.h"
#include "component/PnStation.h"

namespace {

constexpr uint16_t kTypeDiagnosis = 1;
constexpr uint16_t kTypePull = 3;
constexpr uint16_t kTypePlug = 4;
constexpr uint16_t kTypeDiagnosisGone = 12;
constexpr uint8_t kIoxsGood = 0x80;
constexpr uint8_t kIoxsBad = 0x40;
constexpr uint32_t kStateModule = 0x10;
constexpr uint32_t kFlagPulled = 0x100;
constexpr uint16_t kDiffFlagControlled = 0x40;
constexpr uint16_t kDiagWordPresent = 0x0800;
constexpr uint16_t kDiagWordPending = 0x2800;

bool RunsForKey(const ArEntry& ar)
{
    switch (ar.m_nARStatus) {
        case kArStatusDataExchange:
        case kArStatusRtc3ReadySent:
        case kArStatusPlugReadySent:
        case kArStatusPlugReadyDelayed:
            return true;
        case kArStatusRtc3Established:
            return ar.m_wARType != Swap16(kArTypeIocarRtc3);
        default:
            return false;
    }
}

// The key of an entry: a real submodule carries it; an expected one (or an IO data object pointing
// at one) takes the key of the real submodule at its address.
uint16_t KeyOf(const CPnCm* cm, const SubmoduleEntry& e)
{
    if (cm->m_pSubmodules && &e >= cm->m_pSubmodules && &e < cm->m_pSubmodules + cm->m_nSubmoduleCount)
        return e.m_wHostKey;
    for (uint16_t i = 0; cm->m_pSubmodules && i < cm->m_nSubmoduleCount; ++i) {
        const SubmoduleEntry& r = cm->m_pSubmodules[i];
        if (r.m_dwApi == e.m_dwApi && r.m_wSlot == e.m_wSlot && r.m_wSubslot == e.m_wSubslot) return r.m_wHostKey;
    }
    return 0;
}

// Calls f(cm, entry) for every IO data object and IOCS entry of the station's provider IOCRs.
template <typename F>
void ForEachProviderObject(CPnStation& s, F f)
{
    for (uint16_t i = 0; s.m_ppProviderIocrs && i < s.m_nProviderIocrs; ++i) {
        IocrEntry* cr = s.m_ppProviderIocrs[i];
        if (!cr || !cr->m_pAr || !cr->m_pAr->m_pCm) continue;
        SubmoduleEntry** lists[2] = {cr->m_ppDataObjects, cr->m_ppIocsObjects};
        const uint16_t counts[2] = {cr->m_nDataObjectCount, cr->m_nIocsCount};
        for (uint32_t l = 0; l < 2; ++l)
            for (uint16_t k = 0; lists[l] && k < counts[l]; ++k)
                if (lists[l][k]) f(cr->m_pAr->m_pCm, *cr->m_pAr, *lists[l][k]);
    }
}

}  // namespace

void CPnStation::SetSubmoduleStateByKey(uint16_t key, uint16_t type, uint16_t value, uint32_t force)
{
    // The IOPS/IOCS pairs of the provider CRs: forced bad, or good again where the AR does not run;
    // a running AR's bad pair tells step 2 that a return is due.
    bool badSeen = false;
    ForEachProviderObject(*this, [&](CPnCm* cm, ArEntry& ar, SubmoduleEntry& e) {
        if (KeyOf(cm, e) != key) return;
        const bool running = RunsForKey(ar) && !(ar.m_dwFlags & kArFlagSrBackup);
        if (force) {
            e.m_bIops = e.m_bIocs = kIoxsBad;
        } else if (running) {
            if ((e.m_bIops == kIoxsBad || e.m_bIocs == kIoxsBad) && !(e.m_dwFlagWord & kFlagPulled)) badSeen = true;
        } else if (!(e.m_wDiffFlags & kDiffFlagControlled)) {
            e.m_bIops = e.m_bIocs = kIoxsGood;
        }
    });
    PnProviderSourcesChanged();

    for (uint16_t c = 0; m_ppCm && c < m_nCm; ++c) {
        CPnCm* cm = m_ppCm[c];
        if (!cm) continue;
        bool moduleChanged = false;
        for (uint16_t a = 0; cm->m_pArs && a < cm->m_nArCount; ++a) {
            ArEntry& ar = cm->m_pArs[a];
            if (!RunsForKey(ar) || !ar.m_pInputCrs || !ar.m_pOutputCrs) continue;
            for (uint16_t i = 0; ar.m_pExpectedSubmodules && i < ar.m_nExpectedCount; ++i) {
                SubmoduleEntry& s = ar.m_pExpectedSubmodules[i];
                if (KeyOf(cm, s) != key) continue;
                if (type == kTypeDiagnosisGone && badSeen)
                    cm->QueueSubmoduleEvent(&ar, s.m_wSlot, s.m_wSubslot, kSubmoduleEventReturn, value, 0, 0);
                if (type == kTypePull || type == kTypePlug) {
                    cm->QueueSubmoduleEvent(&ar, s.m_wSlot, s.m_wSubslot, type, value, 0, 0);
                    if (type == kTypePull) s.m_dwState &= ~kStateModule;
                }
                if (s.m_wSubslot != 1) continue;
                if (type == kTypeDiagnosis && !(s.m_dwState & kStateModule)) {
                    cm->QueueSubmoduleEvent(&ar, s.m_wSlot, 1, kSubmoduleEventDiagnosis, 0, 0, 0);
                    s.m_dwState |= kStateModule;
                    if (s.m_wDiffCode == 0) {
                        s.m_wDiffCode = force ? kDiagWordPresent : kDiagWordPending;
                        // The one module diagnosis a later record write clears.
                        if (!force) cm->m_pPendingDiagnosis = &s;
                    }
                    moduleChanged = true;
                } else if (type == kTypeDiagnosisGone && (s.m_dwState & kStateModule)) {
                    cm->QueueSubmoduleEvent(&ar, s.m_wSlot, 1, kSubmoduleEventDiagnosisDisappears, 0, 0, 0);
                    s.m_dwState &= ~kStateModule;
                    if (s.m_dwState == 0) s.m_wDiffCode &= uint16_t(~kDiagWordPending);
                    if (cm->m_pPendingDiagnosis == &s) cm->m_pPendingDiagnosis = nullptr;
                    moduleChanged = true;
                } else if (type == kTypePull) {
                    moduleChanged = true;
                }
            }
        }
        if (!moduleChanged) continue;
        for (uint16_t i = 0; cm->m_pSubmodules && i < cm->m_nSubmoduleCount; ++i) {
            SubmoduleEntry& r = cm->m_pSubmodules[i];
            if (r.m_wSubslot != 1 || r.m_wHostKey != key) continue;
            if (type == kTypeDiagnosis)
                r.m_dwState |= kStateModule;
            else if (type == kTypePull || type == kTypeDiagnosisGone)
                r.m_dwState &= ~kStateModule;
            break;
        }
    }
    // A plugged terminal's ports are asked for their settings; a pulled one's are cleared.
    if (type == kTypePull || type == kTypePlug) ApplyTerminalPlugOrPull(key, type == kTypePlug);
}

void CPnStation::ChangeSubmoduleStateByKey(uint16_t key, uint16_t state)
{
    if (!m_pStack) return;
    ForEachProviderObject(*this, [&](CPnCm* cm, ArEntry&, SubmoduleEntry& e) {
        if (key == 0 || KeyOf(cm, e) == key) m_pStack->ChangeSubmoduleState(&e, state);
    });
}
