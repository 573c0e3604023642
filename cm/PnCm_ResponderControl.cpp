// Release (operation 1) and Control (operation 4): the AR of the block, the block check, and what each
// control block does in the AR's state.
#include <cstring>
#include "cm/PnCmLifecycle.h"
#include "cm/PnCmResponder.h"
#include "cm/PnCmStatistics.h"
#include "cm/PnRpcActivity.h"
#include "component/PnHardwareModels.h"
#include "component/PnProviderPlan.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "framework/ByteOrder.h"

namespace {

constexpr int32_t kPlugReadyDelayUs = 10000000;
constexpr int32_t kReadyDelayUs = 200000;
constexpr uint8_t kIoxsGood = 0x80;
constexpr uint16_t kControllerUdpPort = 0x8894;
constexpr uint32_t kHostEventPlugPrmEnd = 88;
constexpr uint32_t kHostEventReleaseControl = 90;

}  // namespace

namespace cmresp {

// Answers the control block in place: the response type and ControlCommand Done.
static void AnswerDone(CmExchange& x, uint8_t* block, uint16_t responseType, uint32_t cbRequestData)
{
    StoreBe16(block, responseType);
    StoreBe16(block + 28, kControlCommandDone);
    const uint32_t cbData = x.kind == kCmTransportRsi ? kControlBlockSize : cbRequestData;
    Send(x, x.pRequest, cbData, PnioStatus{}, true);
}

// The device's ApplicationReady later goes out on a client activity of the station, prepared here
// with the controller's addresses as the PrmEnd brought them (its CM server port and object).
static void PrepareReadyCall(CPnCm* cm, ArEntry* ar, CmExchange& x)
{
    CPnStation* station = cm->m_pStation;
    auto* carrier = static_cast<CPnRpcActivity*>(x.pTransport);
    if (!station || !carrier || station->FindRpcActivityByArUuidAndKind(ar->m_ARUUID, kRpcKindClient)) return;
    CPnRpcActivity* client = station->FindFreeRpcActivity(cm, kRpcKindClient);
    if (!client) return;
    client->SetupCall(ar->m_abPeerMac, carrier->m_dwPeerIp, kControllerUdpPort, nullptr, kUuidPnioControllerInterface,
                      ar->m_InitiatorObjectUuid);
    client->SetArUuid(ar->m_ARUUID);
    client->m_nPortIndex = carrier->m_nPortIndex;
}

void ServeControl(CPnCm* cm, CmExchange& x, uint32_t dataOffset, uint32_t end)
{
    const bool release = x.operation == kCmOperationRelease;
    PnioStatus s = {};
    uint8_t* block = x.pRequest + dataOffset;
    const uint32_t cbRequestData = end - dataOffset;
    const uint32_t cbBlock = cbRequestData >= 4 ? LoadBe16(block + 2) + 4u : 0;
    ArEntry* ar = nullptr;
    if (cbBlock >= 24 && cbBlock <= cbRequestData) ar = cm->FindArByUuid(block + 8);
    if (!ar || (ar->m_dwFlags & kArFlagReleasePending)) {
        PnioSetStatus(&s, release ? kPnioErrRelease : kPnioErrControl, kPnioDecodePnio, kPnioCode1Cmrpc,
                      kPnioCode2UnknownAr);
        return SendErrorResponse(cm, x, s, kCmNoAr);
    }
    // The check reads the whole fixed block; a shorter one is seen zero-padded (its length field fails).
    uint8_t copy[kControlBlockSize] = {};
    std::memcpy(copy, block, cbBlock < kControlBlockSize ? cbBlock : kControlBlockSize);
    if (cm->CheckControlBlock(ar, cbBlock - 4, copy, &s)) return SendErrorResponse(cm, x, s, kCmNoAr);

    const uint16_t type = LoadBe16(copy);
    const uint16_t command = LoadBe16(copy + 28);
    CPnStation* station = cm->m_pStation;
    if (release) {
        if (type != kBlockReleaseReq) return ResetCall(x);
        PnCmCount(station, kCmCountReleasesReceived);
        AnswerDone(x, block, 0x8114, cbRequestData);
        if (ar->m_nARStatus) {
            PnCmNoteArEnd(*ar, kArEndRelease);
            PnioStatus abort = {};
            PnioSetStatus(&abort, kPnioErrRta, kPnioDecodePnio, kPnioCode1RtaProtocol, kRtaErrCode2ReleaseInd);
            cm->SendRtaErrPdu(ar, abort);
            cm->ReleaseAr(ar);
        }
        PnCmCount(station, kCmCountReleasesDone);
        return;
    }

    const uint8_t status = ar->m_nARStatus;
    const bool running = status == 1 || status == 3;
    if (running && type == kBlockPlugPrmEndReq) {
        cm->SendControlResponse(ar, 0x8111);
        if (cm->m_pStack->IsHardwareVariant()) cm->m_pStack->LinkedRequest(kHostEventPlugPrmEnd, 0, nullptr, 0, 0);
        for (uint32_t i = 0; ar->m_pExpectedSubmodules && i < ar->m_nExpectedCount; ++i)
            ar->m_pExpectedSubmodules[i].m_dwState &= ~0x8u;
        if (ar->m_wPlugTimerFlag) {
            ar->SetTimer(kPlugReadyDelayUs);
            ar->m_nARStatus = 23;
        } else if (cm->SendControlRequest(ar, kBlockPlugAppReadyReq)) {
            ar->m_nARStatus = 18;
        }
    } else if (running && type == kBlockPlugAppReadyReq && command == kControlCommandAppReady &&
               (ar->m_nPlugState == 6 || ar->m_nPlugState == 5)) {
        // The device sends it right behind its answer to the plug PrmEnd and it may come first (plug
        // state 5); left unanswered, the plug alarm would never be acknowledged. The answer goes on the
        // call that brought it (its AlarmSequenceNumber was checked to be the saved alarm's).
        AnswerDone(x, block, 0x8113, kControlBlockSize);
        ar->SetTimer(kReadyDelayUs);
        ar->m_nPlugState = 7;
    } else if (running && type == kBlockPrmBeginReq && command == kControlCommandPrmBegin) {
        if (cm->SendControlResponse(ar, 0x8118) && (ar->m_dwFlags & kArFlagPrimary)) {
            if (cm->m_pStack->m_dwModeFlags & kPnModeHardware) cm->m_dwCmFlags |= kCmFlagPrmBeginHw;
            ar->SetTimer(int32_t(ar->m_nTimerReload));
            ar->m_nARStatus = 26;
        }
    } else if (running && ar->m_wARType == Swap16(kArTypeIocarRtc3) && command == kControlCommandRtc3Ready) {
        PnCmCount(station, kCmCountRtc3ReadyReceived);
        cm->m_dwCmFlags &= ~(kCmFlagRtc3StartA | kCmFlagRtc3StartB);
        for (uint32_t i = 0; ar->m_pInputCrs && i < ar->m_nInputCrCount; ++i) ar->m_pInputCrs[i].m_nState = 2;
        for (uint32_t n = 0; cm->m_pSubmodules && n < cm->m_nSubmoduleCount; ++n) {
            SubmoduleEntry& r = cm->m_pSubmodules[n];
            if (!r.m_bIops) r.m_bIops = kIoxsGood;
            if (!r.m_bIocs) r.m_bIocs = kIoxsGood;
        }
        PnProviderSourcesChanged();
        AnswerDone(x, block, 0x8117, cbRequestData);
        PnCmCount(station, kCmCountRtc3ReadyAnswered);
        PnCmNoteRtc3Ready(cm->m_pStack, *ar);
    } else if (running && type == kBlockReleaseReq) {
        PnCmNoteArEnd(*ar, kArEndRelease);
        PnCmCount(station, kCmCountReleasesReceived);
        AnswerDone(x, block, 0x8114, cbRequestData);
        PnioStatus abort = {};
        PnioSetStatus(&abort, kPnioErrRta, kPnioDecodePnio, kPnioCode1RtaProtocol, kRtaErrCode2Release);
        cm->SendRtaErrPdu(ar, abort);
        if (cm->m_pStack->IsHardwareVariant()) cm->m_pStack->LinkedRequest(kHostEventReleaseControl, 0, nullptr, 0, 0);
        cm->ReleaseAr(ar);
        PnCmCount(station, kCmCountReleasesDone);
    } else if ((status == 2 || status == 26) && type == kBlockPrmEndReq && command == kControlCommandPrmEnd) {
        AnswerDone(x, block, 0x8110, cbRequestData);
        if (cm->ActivateIoData(ar) && x.kind == kCmTransportRpc) PrepareReadyCall(cm, ar, x);
    } else if ((status == 7 || status == 8) && type == kBlockAppReadyReq && command == kControlCommandAppReady) {
        PnCmCount(station, kCmCountAppReadyReceived);
        // The server activity that took the device's call belongs to the AR from now on: the AR's end
        // frees it for the call of the next AR, which comes from another activity.
        if (x.kind == kCmTransportRpc) BindArUuid(x, ar->m_ARUUID);
        if (ar->m_pModuleDiff) cm->m_pStack->FreeMessage(ar->m_pModuleDiff);
        ar->m_pModuleDiff = nullptr;
        ar->m_nModuleDiffCount = 0;
        ar->m_nFaultyCount = 0;
        for (uint32_t n = 0; cm->m_pSubmodules && n < cm->m_nSubmoduleCount; ++n)
            cm->m_pSubmodules[n].m_bIops = cm->m_pSubmodules[n].m_bIocs = kIoxsGood;
        PnProviderSourcesChanged();
        // The ModuleDiffBlocks behind the control block, each within the request; the maker's couplers'
        // are taken as they come.
        const bool parse = !station || !PnSkipsModuleDiffParsing(station->m_wVendorId, station->m_wDeviceId);
        for (uint32_t off = cbBlock; parse && off + 4 <= cbRequestData;) {
            const uint32_t length = LoadBe16(block + off + 2);
            if (length + 4 > cbRequestData - off) break;
            if (LoadBe16(block + off) == 0x8104 && cm->ParseModuleDiffBlock(length, block + off, ar)) {
                PnioStatus abort = {};
                if (x.kind == kCmTransportRsi)
                    PnioSetStatus(&abort, kPnioErrRta, kPnioDecodePnio, kPnioCode1Transport, kRsiErrCode2Timeout);
                else
                    PnioSetStatus(&abort, kPnioErrRta, kPnioDecodePnio, kPnioCode1RtaProtocol, kRtaErrCode2ModuleDiff);
                cm->SendRtaErrPdu(ar, abort);
                cm->ReleaseAr(ar);
                return ResetCall(x);
            }
            off += length + 4;
        }
        if (x.kind == kCmTransportRpc) AnswerDone(x, block, 0x8112, kControlBlockSize);
        PnCmCount(station, kCmCountAppReadyAnswered);
        if (ar->m_nARStatus == 7) {
            ar->m_nARStatus = 9;
        } else {
            ar->m_nARStatus = 1;
            const bool startup = (ar->m_dwARProperties & 0x40000000) != 0;
            const bool rtc3 = ar->m_wARType == Swap16(kArTypeIocarRtc3);
            for (uint32_t i = 0; ar->m_pInputCrs && i < ar->m_nInputCrCount; ++i)
                if (startup || !rtc3) ar->m_pInputCrs[i].m_nState = startup ? 6 : 2;
            if (startup && rtc3) {
                PnCmCount(station, kCmCountRtc3ReadyReceived);
                PnCmCount(station, kCmCountRtc3ReadyAnswered);
            }
            cm->m_pStack->ComputePortLoad();
        }
        // Also ahead of the PrmEnd answer: the device is ready, the AR is established.
        if (station) {
            cm->m_pStack->SetStationStatusBit0(station, 1);
            PnCmNoteArEstablished(cm->m_pStack, station, *ar);
        }
    } else {
        ResetCall(x);
    }
}

}  // namespace cmresp
