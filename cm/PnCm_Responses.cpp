// The CM requester's side of the transports: answers to the requests this CPnCm sent. The device role
// gets the controller's answer to ApplicationReady (and to ReadyForRTClass3) here; the controller's
// answers to Connect, PrmEnd, Release and record requests come the same way.
#include <cstring>
#include "cm/PnCm.h"
#include "cm/PnCmLifecycle.h"
#include "cm/PnCmStatistics.h"
#include "cm/PnRecordRequestState.h"
#include "platform/ResultCodes.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "component/PnStationTransports.h"

namespace {

// Takes one answer from an RPC activity or an RSI endpoint, splits it into a status and a block
// area, finds the AR it belongs to and moves that AR's state on. HandleCmResponse does the
// splitting and the lookup; Connect answers then go to HandleConnectResponse and record answers to
// HandleRecordResponse, while Release and Control answers are settled in place by the AR's current
// state. An answer that fails its check is met with SendRtaErrPdu and then ReleaseAr, in that
// order, because the PDU is built from the AR's own fields and is not sent for a free AR. Past the
// argument checks, an RPC answer ends with ResetRpcCall on each path.
constexpr uint32_t kRsiDataAt = 4;
constexpr uint32_t kBlockArUuidAt = 8;
constexpr uint32_t kRecordDataLengthAt = 36;
constexpr uint16_t kPdevReadBackAnswer = 5;
constexpr uint16_t kPdevReadBackPorts = 4;
constexpr uint16_t kEventConnectFailed = 15;
constexpr uint16_t kEventPrmEndFailed = 16;
constexpr uint16_t kEventEstablished = 8;
constexpr uint8_t kEventClassError = 2;
constexpr uint8_t kEventClassInfo = 0;
constexpr uint32_t kLinkedConnectFailed = 57;
constexpr uint32_t kLinkedPrmEndFailed = 58;
constexpr uint32_t kLinkedPrmEndDone = 53;
constexpr uint32_t kLinkedRtc3Established = 55;
constexpr uint32_t kLinkedConnectAccepted = 51;
constexpr uint32_t kLinkedConnectRefused = 52;
// In microseconds: 300 000 000 is 300 seconds, the five minutes an accepted AR gets to become
// established.
constexpr int32_t kArEstablishTimerUs = 300000000;
constexpr uint32_t kLinkedNameSize = 260;
// Values of m_nPlugState. The answers handled here leave only the waiting states: a record answer
// moves 3 back to 2 and 11 on to 4, and a Control answer with Done moves 5 to 6, or to 9 when the
// AR has kArFlagRsi.
constexpr uint16_t kPlugRecordsDue = 2;
constexpr uint16_t kPlugWaitsRecords = 3;
constexpr uint16_t kPlugPrmEndDue = 4;
constexpr uint16_t kPlugWaitsPrmEndAnswer = 5;
constexpr uint16_t kPlugPrmEndAnsweredRsi = 9;
constexpr uint16_t kPlugPrmEndAnswered = 6;
constexpr uint16_t kPlugWaitsLastRecords = 11;
constexpr uint16_t kIocrStateRunning = 2;

// A refused record operation leaves the decision to HandleRecordResponse; a refusal of any other
// operation ends the AR. kCmOpReadNotification is not in this list, so a refused one ends the AR
// too.
bool IsRecordOperation(uint16_t operation)
{
    return operation == kCmOpRead || operation == kCmOpWrite || operation == kCmOpRsiWriteMore ||
           operation == kCmOpRsiWrite;
}

// The cast holds for the RPC kind alone, so the kind is tested before the pointer is used; for RSI
// the call does nothing.
void ResetRpcCall(void* pTransport, uint8_t transportKind)
{
    if (pTransport && transportKind == kCmTransportRpc) static_cast<CPnRpcActivity*>(pTransport)->ResetCall();
}

// Needs a non-null transport whose real type matches the kind: whatever is not RPC is read as an
// RSI endpoint.
const uint8_t* BoundArUuid(void* pTransport, uint8_t transportKind)
{
    if (transportKind == kCmTransportRpc) return static_cast<CPnRpcActivity*>(pTransport)->m_abArUuid;
    return static_cast<CPnRsiEndpoint*>(pTransport)->m_abArUuid;
}

}  // namespace

void CPnCm::HandleCmResponse(uint16_t operation, uint8_t* pResponse, void* pTransport, uint32_t length,
                             uint8_t transportKind)
{
    if (!pResponse || !pTransport || !m_pStack || !m_pStation) return;
    // Without a bound AR UUID the answer belongs to no AR. It is dropped before anything is
    // parsed, but an RPC call is still reset.
    if (PnIsNilUuid(BoundArUuid(pTransport, transportKind))) {
        ResetRpcCall(pTransport, transportKind);
        return;
    }

    // Status and blocks by transport; the data length never reaches past the response buffer.
    PnioStatus status = {};
    const uint8_t* blocks;
    uint32_t cbData;
    if (transportKind == kCmTransportRpc) {
        status = PnioStatusFromRpcValue(LoadLe32(pResponse));
        // Blocks only as far as ArgsLength says and the datagrams brought.
        const uint32_t argsLength = LoadLe32(pResponse + 4);
        // The ArgsLength field comes from the peer, so it is capped by what arrived: with 100
        // bytes behind the NDR header and an ArgsLength of 140, cbData becomes 100. A body no
        // longer than the NDR header gives 0.
        const uint32_t received = static_cast<CPnRpcActivity*>(pTransport)->m_cbReceivedBody;
        const uint32_t room = received > kCmNdrHeaderSize ? received - kCmNdrHeaderSize : 0;
        blocks = pResponse + kCmNdrHeaderSize;
        cbData = argsLength < room ? argsLength : room;
    } else {
        // The four status bytes must be there. A length of exactly 4 is valid and gives cbData 0,
        // the form of a bare refusal.
        if (length < kRsiDataAt) return;
        std::memcpy(&status, pResponse, 4);
        blocks = pResponse + kRsiDataAt;
        const uint32_t room = kCmRsiResponseBuffer - kRsiDataAt;
        cbData = length - kRsiDataAt < room ? length - kRsiDataAt : room;
    }

    // The UUID fills bytes 8 to 23 of the first block, so at least 24 bytes are needed to read it.
    // The lookups below are fallbacks: RSI can go by its local reference, but an RPC answer
    // without an error status and without a known UUID is dropped.
    ArEntry* ar = cbData >= kBlockArUuidAt + 16 ? FindArByUuid(blocks + kBlockArUuidAt) : nullptr;
    if (!ar && transportKind == kCmTransportRsi)
        ar = FindArByTransportRef(static_cast<CPnRsiEndpoint*>(pTransport)->m_wLocalRef);
    // A refusal carries its status alone: it is for the AR the call was made for.
    if (!ar && status.bErrorCode != 0) ar = FindArByUuid(BoundArUuid(pTransport, transportKind));
    if (!ar) {
        ResetRpcCall(pTransport, transportKind);
        return;
    }
    // One byte longer than the field, which leaves room for a terminating zero behind a name that
    // fills it; the name is printed with %s further down.
    char name[sizeof ar->m_szStationName + 1];
    const uint32_t cbName = PnCmCopyName(name, sizeof name, ar->m_szStationName, sizeof ar->m_szStationName);

    // A refused Connect, Release or Control ends the AR of this endpoint.
    if (status.bErrorCode != 0 && !IsRecordOperation(operation)) {
        const bool connect = operation == kCmOpConnect;
        // Only a refused Connect, or a refusal while the PrmEnd answer is awaited, is logged and
        // reported. Other refusals, such as that of a Release, go straight to ending the AR.
        if (connect || ar->m_nARStatus == kArStatusPrmEndSent) {
            m_pStation->LogEvent(connect ? kEventConnectFailed : kEventPrmEndFailed, kEventClassError, &status, 4, name,
                                 cbName);
            if (m_pStack->IsHardwareVariant()) {
                // Layout of the 260 bytes: at most 255 bytes of name, a zero at byte 255 at the
                // latest, and the status in bytes 256 to 259.
                uint8_t request[kLinkedNameSize] = {};
                std::memcpy(request, name, cbName < kLinkedNameSize - 5 ? cbName : kLinkedNameSize - 5);
                std::memcpy(request + kLinkedNameSize - 4, &status, 4);
                m_pStack->LinkedRequest(connect ? kLinkedConnectFailed : kLinkedPrmEndFailed, 0, request,
                                        sizeof request, 0);
            }
        }
        // A refused Connect starts a new round with a new name assignment, as a timed-out one does:
        // connecting again at once would flood the device with Connects it refuses.
        ArEntry* bound = FindArByUuid(BoundArUuid(pTransport, transportKind));
        if (bound) PnCmNoteArEnd(*bound, kArEndRefused, &status);
        if (connect && bound)
            ReleaseAndRename(bound);
        else
            ReleaseAr(bound);
        ResetRpcCall(pTransport, transportKind);
        return;
    }

    if (operation == kCmOpConnect) {
        // A Connect answer that comes in any other state is not parsed, so a duplicate cannot set
        // the state back or restart the establishment timer.
        if (ar->m_nARStatus == kArStatusConnectSent) HandleConnectResponse(ar, blocks, cbData, transportKind);
        if (m_pStation->HasOperatingKind5To7() && ar->m_pInputCrs &&
            m_pStation->PostArReport(ar, ar->m_pInputCrs) != 0)
            ar->m_dwFlags |= kArFlagReportInputCr;
    } else if (operation == kCmOpRelease || operation == kCmOpControl) {
        // A response block that does not pass (its check writes no status) is a faulty answer.
        PnioStatus failure = PnioRtaErrStatus(kRtaErrCode2ModuleDiff);
        const uint32_t blockLength = cbData >= 4 ? LoadBe16(blocks + 2) : 0;
        // The block length does not count the type and length fields, hence the 4: a length of 28
        // needs 32 bytes. This test runs before CheckControlBlock, so a truncated block never
        // reaches that check nor the read of the control command.
        const bool whole = cbData >= 4 && blockLength + 4 <= cbData;
        if (!whole || CheckControlBlock(ar, blockLength, blocks, &failure) != 0) {
            SendRtaErrPdu(ar, failure, 1);
            ReleaseAr(ar);
            ResetRpcCall(pTransport, transportKind);
            return;
        }
        const bool done = (LoadBe16(blocks + kControlCommand) & kControlCommandDone) != 0;  // a checked block
        // The AR's state, not the operation, tells which request was answered. An answer without
        // Done changes nothing, except in kArStatusRtc3ReadySent, where the bit is not looked at.
        switch (ar->m_nARStatus) {
            case kArStatusReadySent:
            case kArStatusPlugReadySent:
                if (done) EnterDataExchange(ar);
                break;
            case kArStatusPrmEndSent:
                if (!done) break;
                // The two transports part here: an RSI AR goes on to the E041 read, whose answer
                // reaches HandleReadE041Response, while an RPC AR waits for the device's ready
                // request.
                ar->m_nARStatus = (ar->m_dwFlags & kArFlagRsi) ? kArStatusReadE041Due : kArStatusWaitReady;
                // The device's IO data are active once it answered PrmEnd Done.
                PnCmCount(m_pStation, kCmCountActivations);
                m_pStack->LinkedRequest(kLinkedPrmEndDone, 0, nullptr, 0, 0);
                break;
            case kArStatusReadyBeforePrmEndAnswer:
                if (!done) break;
                // The wait for ready is skipped and the AR goes directly to data exchange. Input
                // CRs are set running here unless the AR is of the RTC3 type.
                ar->m_nARStatus = kArStatusDataExchange;
                if (PnArType(*ar) != kArTypeIocarRtc3) {
                    for (uint8_t i = 0; ar->m_pInputCrs && i < ar->m_nInputCrCount; ++i)
                        ar->m_pInputCrs[i].m_nState = kIocrStateRunning;
                    m_pStack->ComputePortLoad();
                }
                [[fallthrough]];
            case kArStatusDataExchange:
                // Also reached by the fall-through above, where done is already known to be true,
                // so a pending plug is moved on by the same answer.
                if (done && ar->m_nPlugState == kPlugWaitsPrmEndAnswer)
                    ar->m_nPlugState = (ar->m_dwFlags & kArFlagRsi) ? kPlugPrmEndAnsweredRsi : kPlugPrmEndAnswered;
                break;
            case kArStatusRtc3ReadySent: {
                m_dwCmFlags &= ~(kCmFlagRtc3StartA | kCmFlagRtc3StartB);
                // Counters and data status are cleared before the AR is marked as exchanging data,
                // so no value from an earlier run is carried into it.
                for (uint8_t i = 0; ar->m_pOutputCrs && i < ar->m_nOutputCrCount; ++i) {
                    ar->m_pOutputCrs[i].m_nCycleCounter = 0;
                    ar->m_pOutputCrs[i].m_bDataStatus = 0;
                }
                ar->m_nARStatus = kArStatusDataExchange;
                ar->m_bEstablished = 1;
                ar->SetTimer(0);
                PnCmCount(m_pStation, kCmCountRtc3ReadyAnswered);
                if (!m_pStack->IsHardwareVariant()) {
                    const char* component = m_pStack->GetLogSourceName();
                    char own[sizeof m_pStation->m_Texts.szNameOfStation + 1];
                    PnCmCopyName(own, sizeof own, m_pStation->m_Texts.szNameOfStation,
                                 sizeof m_pStation->m_Texts.szNameOfStation);
                    m_pStack->Log(kCmLogInfo, "%s: Profinet IO -> AR with \"%s\" is established (device \"%s\")!",
                                  component ? component : "", name, own);
                }
                m_pStack->SetStationStatusBit0(m_pStation, 1);
                m_pStation->LogEvent(kEventEstablished, kEventClassInfo, nullptr, 0, name, cbName);
                if (m_pStack->IsHardwareVariant()) m_pStack->LinkedRequest(kLinkedRtc3Established, 0, nullptr, 0, 0);
                m_pStack->ComputePortLoad();
                break;
            }
            case kArStatusReleaseSent:
                if (!done) break;
                // The AR is only marked as answered here; it is not released in this step.
                ar->m_nARStatus = kArStatusReleaseAnswered;
                PnCmCount(m_pStation, kCmCountReleasesDone);
                break;
            default:
                break;
        }
    } else if (IsRecordOperation(operation)) {
        HandleRecordResponse(ar, operation, status, blocks, cbData);
    } else if (operation == kCmOpReadNotification && transportKind == kCmTransportRsi) {
        HandleReadE041Response(ar, blocks, cbData);
    }
    ResetRpcCall(pTransport, transportKind);
}

// Counts the answer before checking it, so a faulty one is counted as well. A zero from
// CheckConnectResponseBlocks accepts the AR; any other value is passed on with the refusal report,
// and the AR is ended.
void CPnCm::HandleConnectResponse(ArEntry* ar, const uint8_t* blocks, uint32_t cbData, uint8_t transportKind)
{
    PnCmCount(m_pStation, transportKind == kCmTransportRsi ? kCmCountConnectsAnsweredRsi : kCmCountConnectsAnsweredRpc);
    const uint32_t failed = CheckConnectResponseBlocks(ar, blocks, cbData);
    if (failed == 0) {
        ar->m_nARStatus = kArStatusConnectAccepted;
        ar->SetTimer(kArEstablishTimerUs);
        if (m_pStack->IsHardwareVariant()) m_pStack->LinkedRequest(kLinkedConnectAccepted, 0, nullptr, 0, 0);
        PnCmJoinRtc3Group(m_pStack, *ar);
        if (PnArType(*ar) == kArTypeIocarRtc3 && !(ar->m_dwARProperties & kArPropertyStartupAdvanced) &&
            (m_pStack->m_dwModeFlags & kPnModeHardwarePorts)) {
            // Exactly one of the two start flags is left set. Both are cleared again when the
            // answer to the RTC3 ready request arrives.
            m_dwCmFlags |= kCmFlagRtc3StartA;
            m_dwCmFlags &= ~kCmFlagRtc3StartB;
        }
        return;
    }
    uint32_t block = failed;
    m_pStack->LinkedRequest(kLinkedConnectRefused, 0, &block, sizeof block, 0);
    SendRtaErrPdu(ar, PnioRtaErrStatus(kRtaErrCode2ModuleDiff), 1);
    ReleaseAr(ar);
}

// Decides what the answered record was for by trying the possible waiting parties in a fixed
// order: host request, plug records, PDEV read-back, start-up records. The first match takes the
// answer and returns, so changing the order would hand answers to the wrong party.
void CPnCm::HandleRecordResponse(ArEntry* ar, uint16_t operation, const PnioStatus& status, const uint8_t* blocks,
                                 uint32_t cbData)
{
    const bool read = operation == kCmOpRead;  // RSI operations 8 and 9 are parameter writes
    PnCmCount(m_pStation, read ? kCmCountReads : kCmCountWrites);
    PnRecordRequestState* rec = ar->m_pRecordRequest ? PnRecordState(ar->m_pRecordRequest) : nullptr;
    // A missing record request counts as idle. That is why rec can be used without a test wherever
    // state is known to be write-out or read-out.
    const uint8_t state = rec ? rec->byState : kRecordStateIdle;
    // An answer to a request that is not the one outstanding breaks the AR.
    const bool plugWrite = ar->m_nPlugState == kPlugWaitsRecords || ar->m_nPlugState == kPlugWaitsLastRecords;
    if ((read && (state == kRecordStateWriteOut || plugWrite)) || (!read && state == kRecordStateReadOut)) {
        SendRtaErrPdu(ar, PnioRtaErrStatus(kRtaErrCode2ModuleDiff), 1);
        ReleaseAr(ar);
        return;
    }
    PnioStatus headerStatus = {};
    const uint32_t blockLength = cbData >= 4 ? LoadBe16(blocks + 2) : 0;
    // A refusal over RSI (an ERR) carries the status alone.
    const bool bareRefusal = status.bErrorCode != 0 && cbData == 0;
    // The size test stands first so that the header check gets at least 6 bytes. A refusal that
    // does bring blocks is checked like a normal answer.
    if (!bareRefusal &&
        (cbData < 6 || CheckRecordResponseHeader(ar, blockLength, cbData, blocks, operation, &headerStatus))) {
        // The header check did not run for so short an answer, so the status for the RTA-ERR is
        // filled in here.
        if (cbData < 6) PnioSetStatus(&headerStatus, read ? kPnioErrRead : kPnioErrWrite, kPnioDecodePnioRw,
                                      read ? 0xA0 : 0xA1, 1);
        SendRtaErrPdu(ar, headerStatus, 1);
        ReleaseAr(ar);
        return;
    }
    if ((ar->m_nARStatus == kArStatusDataExchange || ar->m_nARStatus == kArStatusWaitReady) &&
        (state == kRecordStateWriteOut || state == kRecordStateReadOut)) {
        if (status.bErrorCode != 0) {
            AnswerHostRecord(qv::ZEMERR_NOTFORDEVICE, nullptr, 0);
        } else if (read) {
            // The record data behind the 64-byte header, as far as both the header and the answer go.
            const uint32_t announced = cbData >= kCmRecordHeaderSize ? LoadBe32(blocks + kRecordDataLengthAt) : 0;
            // Example: with 100 bytes of answer, room is 36; if the header announces 50, the host
            // gets 36 bytes. An answer shorter than the header gives length 0.
            const uint32_t room = cbData > kCmRecordHeaderSize ? cbData - kCmRecordHeaderSize : 0;
            AnswerHostRecord(0, blocks + kCmRecordHeaderSize, announced < room ? announced : room);
        } else {
            if (state == kRecordStateWriteOut) KeepHostWrite(*rec);
            AnswerHostRecord(0, nullptr, 0);
        }
        // Set only after the host has its answer, for refusals too; otherwise the request would
        // stay outstanding and a later answer of the other kind would end the AR.
        rec->byState = kRecordStateIdle;
        return;
    }
    if ((ar->m_nARStatus == kArStatusDataExchange || ar->m_nARStatus == kArStatusWaitReady) && plugWrite) {
        // The status is not looked at: a refused plug record moves the sequence on just as a
        // written one does.
        ar->m_nPlugState = ar->m_nPlugState == kPlugWaitsRecords ? kPlugRecordsDue : kPlugPrmEndDue;
        return;
    }
    if ((ar->m_nARStatus == kArStatusDataExchange || ar->m_nARStatus == kArStatusWaitReady) &&
        m_nPdevReadBackState == kPdevReadBackAnswer) {
        if (read && status.bErrorCode == 0) StorePdevReadBack(blocks, cbData);
        // Moves on after a failed read as well, which only leaves nothing stored; staying in the
        // answer state would stall the read-back.
        m_nPdevReadBackState = kPdevReadBackPorts;
        return;
    }
    if (ar->m_nARStatus == kArStatusRecordsSent) {
        // The start-up records were written, whatever the status says.
        ar->m_nARStatus = kArStatusRecordsAnswered;
        if (rec) rec->byState = kRecordStateIdle;
    }
}
