// Control requests of both roles (PrmEnd, ApplicationReady, ReadyForRTClass3, Release) and the control
// responses the device answers with, built behind the transport header of the AR's endpoint.
#include <cstring>
#include "cm/PnCm.h"
#include "cm/PnCmLifecycle.h"
#include "cm/PnRpcActivity.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "component/PnStationTransports.h"
#include "framework/BoundedBuffer.h"

namespace {

constexpr uint16_t kAlarmSeqNone = 0x07FF;
constexpr uint16_t kAlarmSeqMask = 0x07FF;

uint16_t CommandOf(uint16_t blockType)
{
    switch (blockType & ~kBlockResponseBit) {
        case kBlockPrmEndReq:
        case kBlockPlugPrmEndReq:
            return kControlCommandPrmEnd;
        case kBlockAppReadyReq:
        case kBlockPlugAppReadyReq:
            return kControlCommandAppReady;
        case kBlockReleaseReq:
            return kControlCommandRelease;
        case kBlockRtc3ReadyReq:
            return kControlCommandRtc3Ready;
        case kBlockPrmBeginReq:
            return kControlCommandPrmBegin;
        default:
            return 0;
    }
}

bool IsPlugBlock(uint16_t blockType)
{
    const uint16_t t = blockType & ~kBlockResponseBit;
    return t == kBlockPlugPrmEndReq || t == kBlockPlugAppReadyReq;
}

bool CarriesModuleDiff(uint16_t blockType)
{
    return blockType == kBlockAppReadyReq || blockType == (kBlockPrmBeginReq | kBlockResponseBit);
}

}  // namespace

// Word 0 is ArgsMaximum in a request and the PNIO status in a response; word 2 of a response stays the
// request's MaximumCount.
void PnWriteNdrHeader(uint8_t* body, uint32_t cbArgs, bool response)
{
    StoreLe32(body, response ? 0 : kCmNdrArgsMaximum);
    StoreLe32(body + 4, cbArgs);
    if (!response) StoreLe32(body + 8, kCmNdrArgsMaximum);
    StoreLe32(body + 12, 0);
    StoreLe32(body + 16, cbArgs);
}

uint32_t CPnCm::BuildControlBlock(ArEntry* pAr, uint16_t blockType, uint16_t command, uint8_t* pOut, uint32_t cbOut)
{
    if (!pAr || !pOut || cbOut < kControlBlockSize) return 0;
    const bool controller = m_pStack && m_pStack->GetRole() == kPnRoleController;
    uint16_t alarmSeq = 0;
    if (IsPlugBlock(blockType)) {
        const uint32_t highFlag = controller ? kArFlagPlugHighCrController : kArFlagPlugHighCrDevice;
        const AlarmCrEntry* cr = (pAr->m_dwFlags & highFlag) ? pAr->m_pAlarmCrHigh : pAr->m_pAlarmCrLow;
        // The controller names the saved plug alarm; the device the last alarm it sent on that CR.
        if (cr && controller)
            alarmSeq = cr->m_wPlugAlarmSeq;
        else if (cr)
            alarmSeq = cr->m_wAlarmSeq == 0 ? kAlarmSeqNone : uint16_t((cr->m_wAlarmSeq - 1) & kAlarmSeqMask);
    }
    CBoundedWriter w(pOut, cbOut);
    w.Be16(blockType);
    w.Be16(kControlBlockLength);
    w.U8(1);
    w.U8(0);
    w.Be16(0);
    w.Bytes(pAr->m_ARUUID, 16);
    w.Bytes(&pAr->m_wSessionKey, 2);  // kept in wire order
    w.Be16(alarmSeq);
    w.Be16(command);
    w.Be16(0);
    if (w.Failed()) return 0;
    uint32_t cb = kControlBlockSize;
    if (CarriesModuleDiff(blockType) && pAr->m_nModuleDiffCount && pAr->m_nApiListCount)
        cb += WriteModuleDiffBlock(pAr, pOut + cb, cbOut - cb);
    return cb;
}

uint8_t* CPnCm::GetTransportBuffer(void* pTransport, uint8_t transportKind, uint32_t bResponse, uint32_t cbSize)
{
    if (!pTransport) return nullptr;
    if (transportKind == kCmTransportRsi) {
        auto* e = static_cast<CPnRsiEndpoint*>(pTransport);
        return bResponse ? e->GetRxBuffer(pnrsi::kFrameImage + cbSize, 0) : e->GetTxBuffer(pnrsi::kFrameImage + cbSize, 0);
    }
    // One buffer serves the call and its answer.
    return static_cast<CPnRpcActivity*>(pTransport)->GetTxBuffer(pnrpc::kFrameBody + cbSize, 0);
}

uint32_t CPnCm::SendControlRequest(ArEntry* pAr, uint16_t blockType)
{
    if (!pAr || pAr->m_pCm != this || !m_pStack || !m_pStation) return 0;
    const bool controller = m_pStack->GetRole() == kPnRoleController;
    if ((pAr->m_dwFlags & kArFlagRsi) && !controller) {
        // Over RSI the device's responder announces ApplicationReady itself, an ACK with notification;
        // without a responder the AR is lost.
        CPnRsiResponder* responder = m_pStation->FindRsiResponderByArUuid(pAr->m_ARUUID);
        if (!responder) {
            ReleaseAr(pAr);
            return 0;
        }
        responder->SendBareAck(true);
        pAr->SetTimer(int32_t(pAr->m_nTimerReload));
        return 1;
    }
    const uint32_t cbDiff =
        CarriesModuleDiff(blockType) && pAr->m_nModuleDiffCount ? GetControlBlockLength(pAr, blockType) : 0;
    const uint32_t cbBlocks = kControlBlockSize + cbDiff;
    PnCmRequest request;
    if (!BeginRequest(pAr, cbBlocks, false, &request)) return 0;
    const uint32_t cb = BuildControlBlock(pAr, blockType, CommandOf(blockType), request.pArgs, cbBlocks);
    if (!cb) return 0;
    const uint16_t opnum = blockType == kBlockReleaseReq ? kCmOpRelease : kCmOpControl;
    const uint32_t sent = SendRequestBody(request, uint8_t(opnum), cb);
    // Over RPC the engine repeats a lost request; an RSI initiator that is not idle sent nothing.
    if (!sent && request.kind == kCmTransportRsi) return 0;
    // The device waits for the answer as long as the controller's activity timeout.
    if (!controller) pAr->SetTimer(int32_t(pAr->m_nTimerReload));
    return 1;
}

uint32_t CPnCm::SendControlResponse(ArEntry* pAr, uint16_t blockType)
{
    if (!pAr || pAr->m_pCm != this || !m_pStation) return 0;
    if (pAr->m_dwFlags & kArFlagRsi) return 0;  // the RSI responder answers from its own buffer
    CPnRpcActivity* activity = m_pStation->FindRpcActivityByArUuidAndKind(pAr->m_ARUUID, kRpcKindServer);
    if (!activity) return 0;
    const uint32_t cbDiff =
        CarriesModuleDiff(blockType) && pAr->m_nModuleDiffCount ? GetControlBlockLength(pAr, 0x0112) : 0;
    const uint32_t cbBlocks = kControlBlockSize + cbDiff;
    uint8_t* body = GetTransportBuffer(activity, kCmTransportRpc, 1, kCmNdrHeaderSize + cbBlocks);
    if (!body) return 0;
    const uint32_t cb = BuildControlBlock(pAr, blockType, kControlCommandDone, body + kCmNdrHeaderSize, cbBlocks);
    if (!cb) return 0;
    PnWriteNdrHeader(body, cb, true);
    activity->SendResponse(kCmNdrHeaderSize + cb, 0);
    return 1;
}
