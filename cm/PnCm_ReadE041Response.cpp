// The controller over RSI: the answer to its read of record 0xE041, which takes the place of the
// device's ApplicationReady. Its ModuleDiffBlocks replace the AR's ModuleDiff list, and the AR enters
// data exchange (or a plug sequence ends its wait).
#include "cm/PnCm.h"
#include "cm/PnCmLifecycle.h"
#include "cm/PnCmStatistics.h"
#include "cm/PnioStatus.h"
#include "component/PnProviderPlan.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "framework/ByteOrder.h"

namespace {

constexpr uint8_t kIoxsGood = 0x80;
constexpr uint16_t kIocrStateRunning = 2;
constexpr uint16_t kIocrStateAdvancedStart = 6;
// These two repeat the numbering of PlugState in the plug sequence, where 10 is kPlugReadE041Sent
// and 7 is kPlugReadyAnswered; a state inserted before them there must be followed here.
constexpr uint16_t kPlugWaitsE041Answer = 10;
constexpr uint16_t kPlugAnswered = 7;
constexpr int32_t kPlugAnswerDelayUs = 200000;

}  // namespace

// The AR's status picks the path: in data exchange the answer can only end a plug sequence's wait,
// in kArStatusReadE041Sent it establishes the AR, and in any other status it is dropped.
void CPnCm::HandleReadE041Response(ArEntry* pAr, const uint8_t* blocks, uint32_t cbData)
{
    if (!pAr || !blocks || !m_pStack || !m_pStation) return;
    CPnStack* stack = m_pStack;
    if (pAr->m_nARStatus == kArStatusDataExchange) {
        if (pAr->m_nPlugState == kPlugWaitsE041Answer) {
            // RunPlugReparameterization leaves state 7 only once this timer has run out, so 200 ms
            // pass before the submodule's IOPS turns good and the alarm is acknowledged.
            pAr->SetTimer(kPlugAnswerDelayUs);
            pAr->m_nPlugState = kPlugAnswered;
        }
        return;
    }
    if (pAr->m_nARStatus != kArStatusReadE041Sent) return;

    if (pAr->m_pModuleDiff) stack->FreeMessage(pAr->m_pModuleDiff);
    pAr->m_pModuleDiff = nullptr;
    pAr->m_nModuleDiffCount = 0;
    pAr->m_nFaultyCount = 0;
    for (uint16_t i = 0; m_pSubmodules && i < m_nSubmoduleCount; ++i)
        m_pSubmodules[i].m_bIops = m_pSubmodules[i].m_bIocs = kIoxsGood;
    PnProviderSourcesChanged();
    // The read header and the record's blocks, each within the answer.
    for (uint32_t off = 0; off + 4 <= cbData;) {
        const uint32_t length = LoadBe16(blocks + off + 2);
        // The length leaves out the four bytes of type and length: a read header's 60 puts the
        // next block at offset 64. A block reaching past the answer ends the walk, and the blocks
        // before it still count.
        if (length + 4 > cbData - off) break;
        // A nonzero parse result ends the AR; the return keeps the steps below from putting a
        // released AR into data exchange.
        if (LoadBe16(blocks + off) == kBlockModuleDiff && ParseModuleDiffBlock(length, blocks + off, pAr)) {
            PnioStatus abort = {};
            PnioSetStatus(&abort, kPnioErrRta, kPnioDecodePnio, kPnioCode1Transport, kRsiErrCode2Timeout);
            SendRtaErrPdu(pAr, abort, 1);
            ReleaseAr(pAr);
            return;
        }
        off += length + 4;
    }

    pAr->m_nARStatus = kArStatusDataExchange;
    PnCmCount(m_pStation, kCmCountAppReadyReceived);
    const bool advanced = (pAr->m_dwARProperties & kArPropertyStartupAdvanced) != 0;
    const bool rtc3 = PnArType(*pAr) == kArTypeIocarRtc3;
    // With only one of the two properties set, the input CRs keep the state they had.
    if (advanced && rtc3) {
        PnCmCount(m_pStation, kCmCountRtc3ReadyReceived);
        PnCmCount(m_pStation, kCmCountRtc3ReadyAnswered);
        for (uint8_t i = 0; pAr->m_pInputCrs && i < pAr->m_nInputCrCount; ++i) {
            pAr->m_pInputCrs[i].m_nCycleCounter = 0;
            pAr->m_pInputCrs[i].m_bDataStatus = 0;
            pAr->m_pInputCrs[i].m_nState = kIocrStateAdvancedStart;
        }
        for (uint16_t i = 0; m_pSubmodules && i < m_nSubmoduleCount; ++i) {
            if (!m_pSubmodules[i].m_bIops) m_pSubmodules[i].m_bIops = kIoxsGood;
            if (!m_pSubmodules[i].m_bIocs) m_pSubmodules[i].m_bIocs = kIoxsGood;
        }
        PnProviderSourcesChanged();
    } else if (!advanced && !rtc3) {
        for (uint8_t i = 0; pAr->m_pInputCrs && i < pAr->m_nInputCrCount; ++i)
            pAr->m_pInputCrs[i].m_nState = kIocrStateRunning;
    }
    stack->ComputePortLoad();
    stack->SetStationStatusBit0(m_pStation, 1);
    PnCmNoteArEstablished(stack, m_pStation, *pAr);
}
