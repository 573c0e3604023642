// The receiving side of an AR's alarm CRs: DATA in and out of sequence, the transport ACK and NACK
// answers, the RTA-ERRs of a broken exchange, and the alarm acknowledgement of a received notification
// (in the controller role a plug or release alarm waits for the plug sequence instead).
#include <cstring>
#include "cm/PnCm.h"
#include "cm/PnCmLifecycle.h"
#include "cm/PnRtaFrame.h"
#include "component/PnStack.h"
#include "component/PnStation.h"

using namespace pnrta;

namespace {

constexpr uint32_t kReceiveFrameSize = 54;
constexpr uint32_t kErrFrameSize = kAtVarPart + 4;
constexpr uint32_t kPlugAlarmFrameSize = 58;
constexpr uint32_t kPlugAlarmKept = 38;  // AlarmDstEndpoint through AlarmSpecifier
constexpr uint16_t kPlugStateStart = 1;

bool IsNotification(uint16_t blockType)
{
    return blockType == kBlockNotificationHigh || blockType == kBlockNotificationLow;
}

// The block of a DATA PDU when it is a whole notification or acknowledgement within VarPartLen;
// 0 otherwise (an unknown block).
uint16_t KnownBlock(const uint8_t* var, uint32_t cbVar)
{
    if (cbVar < 4) return 0;
    const uint16_t type = LoadBe16(var + kBlkType);
    const uint32_t cbBlock = uint32_t(LoadBe16(var + kBlkLength)) + 4;
    if (cbBlock > cbVar) return 0;
    if (IsNotification(type) && cbBlock >= kNotificationFixed) return type;
    if ((type == kBlockAckHigh || type == kBlockAckLow) && cbBlock >= kAckBlockSize) return type;
    return 0;
}

}  // namespace

void CPnCm::ReceiveAlarmPdu(const uint8_t* pdu, uint32_t cb, ArEntry* pAr, uint32_t bHigh)
{
    if (!pdu || !pAr || !m_pStack || !IsArRunning(pAr)) return;
    AlarmCrEntry* cr = bHigh ? pAr->m_pAlarmCrHigh : pAr->m_pAlarmCrLow;
    if (!cr || cb < kRtaHeaderSize) return;
    const uint32_t cbVar = LoadBe16(pdu + kPduVarPartLength);
    if (cbVar > cb - kRtaHeaderSize) return;  // VarPartLen runs past the frame: dropped
    const uint8_t* var = pdu + kPduVarPart;
    auto* frame = static_cast<uint8_t*>(m_pStack->AllocMessage(kReceiveFrameSize));
    if (!frame) return;  // nothing changed: the peer repeats it
    std::memset(frame, 0, kReceiveFrameSize);
    if (cr->m_nReceiveState == 0) {
        cr->m_nReceiveState = 1;
        cr->m_wNextRecvSeq = kRtaSeqInitialSend;
        cr->m_wLastRecvSeq = kRtaSeqInitialAck;
    }
    const uint8_t type = pdu[kPduPduType];
    const uint16_t sendSeq = LoadBe16(pdu + kPduSendSeq);
    const uint16_t ackSeq = LoadBe16(pdu + kPduAckSeq);
    // Any DATA or ACK whose AckSeqNum names the DATA out acknowledges it (also an ACK that comes while no
    // notification is out: the transport acknowledgement of an alarm acknowledgement).
    SendAlarmPdu(pdu, pAr, bHigh, 0, 0);

    auto answer = [&](uint8_t pduType, uint16_t s, uint16_t a) {
        FillRtaHeader(pAr, cr, bHigh, frame, pduType, s, a, 0);
        SendRtaFrame(pAr, frame, kHeaderSize, nullptr);
    };
    uint16_t block = 0;
    if (cr->m_nReceiveState == 1) {
        if (type == kPduAck) {
            if (cr->m_nAlarmState == 2) cr->m_nAlarmState = 1;
        } else if (type == kPduData && (pdu[kPduAddFlags] & kAddFlagImmediateAck)) {
            if (sendSeq == cr->m_wNextRecvSeq) {
                block = KnownBlock(var, cbVar);
                if (block) {
                    cr->m_nReceiveState = 2;
                } else {
                    SendAlarmErr(pAr, cr, ackSeq, kRtaErrCode2AlarmBlock, frame);
                    EndArAfterAlarmErr(pAr, kRtaErrCode2AlarmBlock);
                }
            } else if (cr->m_nAlarmState == 2) {
                SendAlarmErr(pAr, cr, ackSeq, kRtaErrCode2AlarmSequence, frame);
            } else if (sendSeq == cr->m_wLastRecvSeq) {
                answer(kPduAck, ackSeq, cr->m_wLastRecvSeq);
            } else {
                answer(kPduNack, cr->m_wLastAckSeq, cr->m_wLastRecvSeq);
            }
        }
    }
    if (cr->m_nReceiveState == 2) {
        if (IsNotification(block)) DecodeAlarmDiagnosis(var, cbVar, pAr, 1, 0);
        cr->m_wLastRecvSeq = cr->m_wNextRecvSeq;
        cr->m_wNextRecvSeq = NextSeq(cr->m_wNextRecvSeq);
        answer(kPduAck, cr->m_wLastAckSeq, cr->m_wLastRecvSeq);
        cr->m_nReceiveState = 1;
        if (cr->m_nAlarmState == 2) cr->m_nAlarmState = 1;
        if (IsNotification(block)) {
            if (cr->m_nSendState == 2) {
                SendAlarmErr(pAr, cr, ackSeq, kRtaErrCode2AlarmCrossed, frame);
                EndArAfterAlarmErr(pAr, kRtaErrCode2AlarmCrossed);
            } else if (!SaveControllerPlugAlarm(pdu, pAr, bHigh)) {
                SendAlarmPdu(pdu, pAr, bHigh, 1, 0);
            }
        }
    }
    m_pStack->FreeMessage(frame);
}

// ERR 0x09, 0x0B and 0x12 go on the low CR when the AR has one: SendSeqNum the received AckSeqNum,
// AckSeqNum the last number received on the CR the PDU came on.
void CPnCm::SendAlarmErr(ArEntry* pAr, const AlarmCrEntry* pReceived, uint16_t ackSeq, uint8_t code2, uint8_t* frame)
{
    const bool low = pAr->m_pAlarmCrLow != nullptr;
    const AlarmCrEntry* cr = low ? pAr->m_pAlarmCrLow : pReceived;
    const uint32_t bHigh = low ? 0 : (pReceived == pAr->m_pAlarmCrHigh ? 1 : 0);
    const PnioStatus status = PnioRtaErrStatus(code2);
    std::memset(frame, 0, kErrFrameSize);
    FillRtaHeader(pAr, cr, bHigh, frame, kPduErr, ackSeq, pReceived->m_wLastRecvSeq, 4);
    std::memcpy(frame + kAtVarPart, &status, 4);
    if (!SendRtaFrame(pAr, frame, kErrFrameSize, &status) && pAr->m_pStation) NoteRtaErrSent(pAr, status);
}

void CPnCm::EndArAfterAlarmErr(ArEntry* pAr, uint8_t code2)
{
    pAr->m_dwFlags |= kArFlagReleasePending;
    pAr->SetAbort(kArAbortTimerUs);
    if ((pAr->m_dwFlags & kArFlagRsi) && pAr->m_pStation) pAr->m_pStation->SendRsiErr(pAr, PnioRtaErrStatus(code2));
    ReleaseAr(pAr);
}

// Controller role: a plug (4) or released (9) alarm is kept until the plug sequence has
// re-parameterised the submodule; answers whether it was kept.
bool CPnCm::SaveControllerPlugAlarm(const uint8_t* pdu, ArEntry* pAr, uint32_t bHigh)
{
    if (m_pStack->GetRole() != kPnRoleController) return false;
    AlarmCrEntry* cr = bHigh ? pAr->m_pAlarmCrHigh : pAr->m_pAlarmCrLow;
    const uint8_t* n = pdu + kPduVarPart;
    const uint16_t alarmType = LoadBe16(n + kBlkAlarmType);
    if ((alarmType != kSubmoduleEventPlug && alarmType != kSubmoduleEventReleased) || cr->m_pSavedPlugAlarm ||
        pAr->m_nPlugState != 0)
        return false;
    auto* saved = static_cast<uint8_t*>(m_pStack->AllocMessage(kPlugAlarmFrameSize));
    if (!saved) return false;  // acknowledged at once rather than lost
    std::memset(saved, 0, kPlugAlarmFrameSize);
    std::memcpy(saved + kAtDstEndpoint, pdu, kPlugAlarmKept);
    cr->m_pSavedPlugAlarm = saved;
    cr->m_wPlugAlarmLength = kPlugAlarmFrameSize;
    if (bHigh)
        pAr->m_dwFlags |= kArFlagPlugHighCrController;
    else
        pAr->m_dwFlags &= ~kArFlagPlugHighCrController;
    const uint32_t api = LoadBe32(n + kBlkApi);
    const uint16_t slot = LoadBe16(n + kBlkSlot), subslot = LoadBe16(n + kBlkSubslot);
    pAr->m_nPlugSubmodule = 0xFFFF;
    for (uint16_t i = 0; m_pSubmodules && i < m_nSubmoduleCount; ++i)
        if (m_pSubmodules[i].m_dwApi == api && m_pSubmodules[i].m_wSlot == slot &&
            m_pSubmodules[i].m_wSubslot == subslot) {
            pAr->m_nPlugSubmodule = i;
            break;
        }
    pAr->m_nPlugState = kPlugStateStart;
    return true;
}

// The end of the plug sequence: the saved alarm is acknowledged on the CR it came on.
uint32_t CPnCm::AcknowledgeSavedAlarm(ArEntry* pAr)
{
    if (!pAr) return 0;
    const uint32_t bHigh = (pAr->m_dwFlags & kArFlagPlugHighCrController) ? 1 : 0;
    AlarmCrEntry* cr = bHigh ? pAr->m_pAlarmCrHigh : pAr->m_pAlarmCrLow;
    if (!cr || !cr->m_pSavedPlugAlarm) return 0;
    const uint32_t sent = SendAlarmPdu(cr->m_pSavedPlugAlarm + kAtDstEndpoint, pAr, bHigh, 1, 0);
    if (sent) {
        FreeToStack(reinterpret_cast<void**>(&cr->m_pSavedPlugAlarm));
        cr->m_wPlugAlarmLength = 0;
    }
    return sent;
}
