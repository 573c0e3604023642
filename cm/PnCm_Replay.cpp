// The stored connect request of a primary or assigned AR evaluated again (own record 0x2010): the
// expected submodules are checked anew, and the ones a supervisor held or gave back are announced
// with controlled (8) and released (9) alarms. And the ModuleDiff list lookup of the start-up records.
#include <cstring>
#include "cm/PnCm.h"
#include "cm/PnCmLifecycle.h"
#include "cm/PnModuleDiffEntry.h"
#include "component/PnStack.h"
#include "framework/ByteOrder.h"

namespace {

constexpr uint16_t kBlockExpectedReq = 0x0104;
constexpr uint32_t kBlockHeader = 4;
constexpr uint16_t kDiffFlagRelease = 0x20;
constexpr uint16_t kDiffFlagControlled = 0x40;
constexpr uint8_t kIoxsGood = 0x80;
constexpr uint8_t kIoxsBad = 0x40;

}  // namespace

// Calls f(length, block) for every ExpectedSubmoduleBlockReq of the stored request, each block whole
// within the stored length; f answers false to stop.
template <typename F>
static void ForEachStoredExpectedBlock(const uint8_t* stored, uint32_t cbStored, F f)
{
    for (uint32_t off = 0; stored && off + kBlockHeader <= cbStored;) {
        const uint32_t length = LoadBe16(stored + off + 2);
        if (length > cbStored - off - kBlockHeader) return;
        if (LoadBe16(stored + off) == kBlockExpectedReq && !f(length, stored + off)) return;
        off += kBlockHeader + length;
    }
}

void CPnCm::ReplayExpectedSubmoduleBlocks(ArEntry* pAr)
{
    if (!pAr || !m_pStack || !m_pArs || pAr < m_pArs || pAr >= m_pArs + m_nArCount) return;
    if (!(pAr->m_dwFlags & (kArFlagPrimary | kArFlagSrAssigned)) || !m_pStoredConnect || !m_wStoredConnectLength)
        return;
    const uint8_t arIndex = uint8_t(pAr - m_pArs);
    pAr->m_nModuleDiffCount = 0;
    // The hardware mode's slot offset and the running terminal offsets start anew with the replay.
    s_nHwSlotOffset = 0;
    std::memset(pAr->m_awHwLengths, 0, sizeof pAr->m_awHwLengths);
    for (uint16_t i = 0; pAr->m_pExpectedSubmodules && i < pAr->m_nExpectedCount; ++i)
        pAr->m_pExpectedSubmodules[i].m_wDiffFlags &= uint16_t(~(kDiffFlagRelease | kDiffFlagControlled));
    // Each block is checked in a copy of its own length, as a connect hands it over.
    ForEachStoredExpectedBlock(m_pStoredConnect, m_wStoredConnectLength, [&](uint32_t length, const uint8_t* block) {
        auto* copy = static_cast<uint8_t*>(m_pStack->AllocMessage(length + kBlockHeader));
        if (!copy) return false;
        std::memcpy(copy, block, length + kBlockHeader);
        PnioStatus status = {};
        CheckExpectedSubmoduleBlockReq(arIndex, length, copy, &status, 0);
        m_pStack->FreeMessage(copy);
        return !PnioStatusIsError(status);
    });
    if ((m_pStack->m_dwModeFlags & kPnModeTerminal) && RematchOwnSubmodules(arIndex)) {
        ForEachStoredExpectedBlock(m_pStoredConnect, m_wStoredConnectLength,
                                   [&](uint32_t length, const uint8_t* block) {
                                       AdoptExpectedSubmodules(arIndex, length, block);
                                       return true;
                                   });
        // The terminal image is laid out anew from the adopted submodules.
        s_nHwInputBytes = 0;
        s_nHwOutputBytes = 0;
        m_dwArCycleFlags |= kArCycleReplayMode;
    }
    m_nOutstandingReleases = 0;
    Arm(m_ReplaySettleTimer, 0);
    if (pAr->m_nARStatus != kArStatusDataExchange || !pAr->m_pAlarmCrLow || !pAr->m_pAlarmCrHigh) return;
    for (uint16_t i = 0; pAr->m_pExpectedSubmodules && i < pAr->m_nExpectedCount; ++i) {
        SubmoduleEntry& s = pAr->m_pExpectedSubmodules[i];
        if ((s.m_wDiffFlags & kDiffFlagRelease) && s.m_bIops == kIoxsGood && s.m_bIocs == kIoxsGood) {
            s.m_wDiffFlags &= uint16_t(~kDiffFlagRelease);
            if (QueueSubmoduleEvent(pAr, s.m_wSlot, s.m_wSubslot, kSubmoduleEventReleased, 0, 0, 0)) {
                ++m_nOutstandingReleases;
                if (m_dwArCycleFlags & kArCycleReplayMode) m_dwArCycleFlags |= kArCycleReplayReleasesSent;
            }
        }
        if ((s.m_wDiffFlags & kDiffFlagControlled) && (s.m_bIops == kIoxsBad || s.m_bIocs == kIoxsBad))
            QueueSubmoduleEvent(pAr, s.m_wSlot, s.m_wSubslot, kSubmoduleEventControlledBySupervisor, 0, 0, 0);
    }
}

bool CPnCm::IsSubmoduleListed(const ArEntry* pAr, const SubmoduleEntry* pSubmodule) const
{
    if (!pAr || !pSubmodule || !pAr->m_pModuleDiff) return false;
    for (uint16_t i = 0; i < pAr->m_nModuleDiffCount; ++i) {
        const uint8_t* e = pAr->m_pModuleDiff + i * kModuleDiffEntrySize;
        if (LoadLe16(e + kModuleDiffSlot) != pSubmodule->m_wSlot) continue;
        const uint16_t state = LoadBe16(e + kModuleDiffState);
        if (state == kModuleStateNone) return true;
        if (LoadLe16(e + kModuleDiffSubslot) == pSubmodule->m_wSubslot &&
            (state == kModuleStateWrong || state == kModuleStateProper))
            return true;
    }
    return false;
}
