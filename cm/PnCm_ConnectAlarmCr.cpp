// AlarmCRBlockReq 0x0103: the field checks and the set-up of the AR's low and high alarm CR.
#include <cstring>
#include "cm/PnCm.h"
#include "component/PnStack.h"
#include "framework/ByteOrder.h"

namespace {

constexpr uint16_t kLtRt = 0x8892;
constexpr uint16_t kLtUdp = 0x0800;
// One step of the timeout factor is 100 ms in microseconds, so a factor of 2 gives 200000.
constexpr uint32_t kTimerUnitUs = 100000;

// Both alarm CRs of an AR take the same values from the block except the tag, which tagOffset
// picks. Reference, LT and tag stay in wire order; the other values are converted to host order.
void SetUpAlarmCr(AlarmCrEntry* cr, const uint8_t* block, uint16_t tagOffset)
{
    if (!cr) return;
    std::memcpy(&cr->m_wRemoteAlarmRef, block + 18, 2);
    std::memcpy(&cr->m_wLt, block + 8, 2);
    cr->m_wMaxAlarmDataLength = LoadBe16(block + 20);
    cr->m_nTimeout = uint32_t(LoadBe16(block + 14)) * kTimerUnitUs;
    cr->m_nRetries = LoadBe16(block + 16);
    cr->m_nRetriesLeft = cr->m_nRetries;
    std::memcpy(&cr->m_wTag, block + tagOffset, 2);
    cr->m_nAlarmState = 1;
    cr->m_nSendState = 1;
    cr->m_nReceiveState = 1;
    // Both directions restart from the same initial pair, so no sequence number of an earlier
    // connection carries over.
    cr->m_wNextRecvSeq = kRtaSeqInitialSend;
    cr->m_wLastRecvSeq = kRtaSeqInitialAck;
    cr->m_wNextSendSeq = kRtaSeqInitialSend;
    cr->m_wLastAckSeq = kRtaSeqInitialAck;
}

}  // namespace

void CPnCm::CheckAlarmCrBlockReq(uint8_t arIndex, uint32_t length, const uint8_t* block, PnioStatus* pStatus)
{
    if (PnioStatusIsError(*pStatus) || !block || !m_pArs || arIndex >= m_nArCount) return;
    ArEntry* ar = &m_pArs[arIndex];
    // The length leaves out the first 4 bytes of the block: 22 means 26 bytes, just enough for the
    // last read, two bytes at offset 24.
    if (length != 22) {
        PnioSetBlockError(pStatus, kPnioCode1AlarmCrBlock, 1);
        return;
    }
    const uint32_t props = LoadBe32(block + 10);
    // Bits 1 and 2 of the properties: 0x2 gives 1, which needs the UDP LT, and 0x4 gives 2, which
    // selects the relaxed checks.
    const uint32_t transport = (props >> 1) & 0x3;
    if (transport == 2)
        ar->m_dwFlags |= kArFlagAlarmTransport2;
    else
        ar->m_dwFlags &= ~kArFlagAlarmTransport2;
    // Relaxed drops the timeout, tag and minimum retry checks; the upper limit of 15 retries still
    // holds.
    const bool relaxed = (ar->m_dwFlags & kArFlagAlarmTransport2) != 0;
    const uint16_t retries = LoadBe16(block + 16);
    const uint16_t maxData = LoadBe16(block + 20);
    // The top three bits of a tag are its priority: 0xC000 gives the 6 wanted for high, 0xA000 the
    // 5 wanted for low.
    const uint16_t tagHigh = LoadBe16(block + 22);
    const uint16_t tagLow = LoadBe16(block + 24);
    uint8_t field = 0;
    if (block[4] != 1)
        field = 2;
    else if (block[5] != 0)
        field = 3;
    else if (LoadBe16(block + 6) != 1)
        field = 4;
    else if (LoadBe16(block + 8) != (transport == 1 ? kLtUdp : kLtRt))
        field = 5;
    else if (props & ~0x7u)
        field = 6;
    else if (!relaxed && LoadBe16(block + 14) == 0)
        field = 7;
    else if (retries > 15 || (!relaxed && retries < 3))
        field = 8;
    else if (maxData < 200 || maxData > 1432)
        field = 10;
    else if (!relaxed && ((tagHigh & 0x0FFF) != (tagLow & 0x0FFF) || (tagHigh >> 13) != 6))
        field = 11;
    else if (!relaxed && (tagLow >> 13) != 5)
        field = 12;
    if (field) {
        PnioSetBlockError(pStatus, kPnioCode1AlarmCrBlock, field);
        return;
    }
    // The CRs are written only after all fields passed, so a rejected block leaves their earlier
    // values in place.
    SetUpAlarmCr(ar->m_pAlarmCrLow, block, 24);
    SetUpAlarmCr(ar->m_pAlarmCrHigh, block, 22);
    if (m_pStack) {
        if (ar->m_pAlarmCrLow) m_pStack->m_nAlarmLimit = uint8_t(m_pStack->m_nAlarmLimit + 4);
        if (ar->m_pAlarmCrHigh) m_pStack->m_nAlarmLimit = uint8_t(m_pStack->m_nAlarmLimit + 4);
    }
}
