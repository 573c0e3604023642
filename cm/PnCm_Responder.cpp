// The CM responder's entry: one complete request from an RPC activity or an RSI endpoint, dispatched by
// operation; the transport calls and the error answer shared by all operations.
#include <cstring>
#include "cm/PnCmLifecycle.h"
#include "cm/PnCmResponder.h"
#include "cm/PnCmStatistics.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "component/PnStationTransports.h"
#include "framework/ByteOrder.h"

namespace {

constexpr uint32_t kRpcFrameBody = 126;
constexpr uint32_t kRpcInlineBuffer = 62610;
constexpr uint16_t kHighestOperation = 11;
// Release and control blocks and record headers: block header, two bytes, then the ARUUID.
constexpr uint32_t kRequestArUuid = 8;

}  // namespace

namespace cmresp {

bool Send(CmExchange& x, uint8_t* pStart, uint32_t cbData, const PnioStatus& status, bool fromReceive)
{
    if (x.kind == kCmTransportRsi) {
        std::memcpy(pStart, &status, 4);
    } else {
        StoreLe32(pStart, PnioStatusRpcValue(status));
        StoreLe32(pStart + 4, cbData);
        StoreLe32(pStart + 16, cbData);
    }
    const uint32_t total = cbData + DataOffset(x);
    ++x.nSent;
    x.cbSent = total;
    x.pSent = pStart;
    x.sentStatus = status;
    if (!x.pTransport) return true;
    if (x.kind == kCmTransportRsi)
        return static_cast<CPnRsiEndpoint*>(x.pTransport)
                   ->SendResponse(
                       total,
                       PnioStatusValue(status.bErrorCode, status.bErrorDecode, status.bErrorCode1, status.bErrorCode2),
                       fromReceive ? 1 : 0) == 0;
    // The activity answers with the room of its buffer; below the length nothing went out.
    return static_cast<CPnRpcActivity*>(x.pTransport)->SendResponse(total, fromReceive ? 1 : 0) >= total;
}

void ResetCall(CmExchange& x)
{
    ++x.nResets;
    if (x.pTransport && x.kind == kCmTransportRpc) static_cast<CPnRpcActivity*>(x.pTransport)->ResetCall();
}

void EndTransport(CmExchange& x)
{
    ++x.nEnds;
    if (!x.pTransport) return;
    if (x.kind == kCmTransportRpc)
        static_cast<CPnRpcActivity*>(x.pTransport)->EndCall();
    else
        static_cast<CPnRsiEndpoint*>(x.pTransport)->Reset();
}

void BindArUuid(CmExchange& x, const uint8_t* uuid)
{
    if (!x.pTransport) return;
    if (x.kind == kCmTransportRpc)
        static_cast<CPnRpcActivity*>(x.pTransport)->SetArUuid(uuid);
    else
        static_cast<CPnRsiEndpoint*>(x.pTransport)->SetArUuid(uuid);
}

const uint8_t* BoundArUuid(const CmExchange& x)
{
    if (!x.pTransport) return nullptr;
    const uint8_t* uuid = x.kind == kCmTransportRpc ? static_cast<CPnRpcActivity*>(x.pTransport)->m_abArUuid
                                                    : static_cast<CPnRsiEndpoint*>(x.pTransport)->m_abArUuid;
    return PnIsNilUuid(uuid) ? nullptr : uuid;
}

uint16_t TransportRef(const CmExchange& x)
{
    if (!x.pTransport || x.kind != kCmTransportRsi) return 0;
    return static_cast<CPnRsiEndpoint*>(x.pTransport)->m_wLocalRef;
}

void SendErrorResponse(CPnCm* cm, CmExchange& x, const PnioStatus& status, uint8_t takenAr)
{
    if (x.pRequest && x.cbBuffer >= DataOffset(x)) Send(x, x.pRequest, 0, status, true);
    if (x.operation == kCmOperationConnect) {
        PnCmCount(cm->m_pStation, kCmCountConnectErrors);
        PnCmNoteStatus(cm->m_pStation, kCmLastConnectError, status);
    } else if (x.operation == kCmOperationControl) {
        PnCmCount(cm->m_pStation, kCmCountControlErrors);
        PnCmNoteStatus(cm->m_pStation, kCmLastControlError, status);
    }
    // An ARUUID in use (ErrorCode1 0x3D) is refused, and the AR that holds it stays as it was: a Connect
    // that merely names it, from whichever sender, does not end it.
    const bool arUuidInUse = status.bErrorCode1 == kPnioCode1StateConflict;
    if (takenAr != kCmNoAr && cm->m_pArs && takenAr < cm->m_nArCount) {
        ArEntry* ar = &cm->m_pArs[takenAr];
        PnCmNoteArEnd(*ar, kArEndRefusedHere, &status);
        cm->DropSubmoduleOwnership(ar);
        cm->ReleaseAr(ar);
    } else if (x.kind == kCmTransportRpc && BoundArUuid(x) && cm->FindArByUuid(BoundArUuid(x))) {
        // The activity of a running AR's controller: the refused call ends, the activity stays the
        // AR's for its next Read and Release.
        if (static_cast<CPnRpcActivity*>(x.pTransport)->IsBusy(nullptr)) ResetCall(x);
    } else if (!arUuidInUse || x.kind == kCmTransportRpc) {
        EndTransport(x);
    }
}

}  // namespace cmresp

void CPnCm::ServeCmRequest(CmExchange& x)
{
    if (!x.pRequest || !m_pStack) return;
    const uint32_t dataOffset = cmresp::DataOffset(x);
    if (x.cbRequest > x.cbBuffer) x.cbRequest = x.cbBuffer;
    if (x.operation > kHighestOperation) {
        cmresp::ResetCall(x);
        return;
    }
    if (x.cbRequest < dataOffset) {
        cmresp::EndTransport(x);
        return;
    }
    uint32_t end = x.cbRequest;
    uint32_t allocation;
    uint32_t blocks = dataOffset;
    if (x.kind == kCmTransportRpc) {
        allocation = LoadLe32(x.pRequest);
        const uint64_t argsEnd = uint64_t(LoadLe32(x.pRequest + 4)) + dataOffset;
        if (argsEnd < end) end = uint32_t(argsEnd);
    } else {
        allocation = LoadBe32(x.pRequest);
        const bool targeted = x.operation == kCmOperationConnect || x.operation == kCmOperationReadImplicit ||
                              x.operation == 6 || x.operation == kCmOperationOwnConnectA;
        if (targeted) {
            if (end < kCmRsiTargetHeaderSize) return;
            // A request for another device (or with wrong options) is not answered at all.
            PnioStatus s = {};
            if (CheckRecordRequestTarget(x.pRequest, x.operation, &s)) {
                if (s.bErrorCode2 == kPnioCode2AllocationLength) cmresp::SendErrorResponse(this, x, s, kCmNoAr);
                return;
            }
            blocks = kCmRsiTargetHeaderSize;
        }
        allocation = allocation > dataOffset ? allocation - dataOffset : 0;
    }
    const bool connect = x.operation == kCmOperationConnect || x.operation == kCmOperationOwnConnectA ||
                         x.operation == kCmOperationOwnConnectB;
    if (!connect && x.operation != kCmOperationReadImplicit) {
        const uint8_t* uuid = end - blocks >= kRequestArUuid + 16 ? x.pRequest + blocks + kRequestArUuid : nullptr;
        if (x.kind == kCmTransportRsi && cmresp::BoundArUuid(x)) uuid = cmresp::BoundArUuid(x);
        NoteArRequest(uuid ? FindArByUuid(uuid) : nullptr);
    }
    switch (x.operation) {
        case kCmOperationConnect:
        case kCmOperationOwnConnectA:
        case kCmOperationOwnConnectB:
            cmresp::ServeConnect(this, x, blocks, end, allocation);
            break;
        case kCmOperationRelease:
        case kCmOperationControl:
            cmresp::ServeControl(this, x, blocks, end);
            break;
        case kCmOperationWrite:
        case 8:
        case kCmOperationEndOfParameters:
            cmresp::ServeWrite(this, x, blocks, end, allocation);
            break;
        default:
            cmresp::ServeRead(this, x, blocks, end, allocation);
            break;
    }
}

// A device-access AR is ended once idle for its activity timeout (RunArCycle): every request it carries
// starts that time again.
void CPnCm::NoteArRequest(ArEntry* pAr)
{
    if (!pAr || !m_pStack || m_pStack->GetRole() != kPnRoleDevice || !PnIsDeviceAccessAr(pAr)) return;
    if (pAr->m_nARStatus == kArStatusConnected && !(pAr->m_dwFlags & kArFlagReleasePending))
        pAr->SetTimer(int32_t(pAr->m_nTimerReload));
}

void CPnCm::HandleCmRequest(uint16_t operation, uint8_t* pRequest, void* pTransport, uint32_t length,
                            uint8_t transportKind)
{
    if (!pTransport || !pRequest) return;
    CmExchange x;
    x.operation = operation;
    x.kind = transportKind;
    x.pTransport = pTransport;
    if (transportKind == kCmTransportRpc) {
        auto* activity = static_cast<CPnRpcActivity*>(pTransport);
        // The answer is built in the request's buffer: ask for the whole of it (the overflow buffer when
        // the call already uses one), so that an answer longer than the request still fits.
        const uint32_t received = activity->m_cbReceivedBody;
        const uint32_t want = received + kRpcFrameBody > kRpcInlineBuffer ? received + kRpcFrameBody : kRpcInlineBuffer;
        uint8_t* body = activity->GetRxBuffer(want, 0);
        if (!body) return;
        x.pRequest = body;
        x.cbBuffer = want - kRpcFrameBody;
        x.cbRequest = received;
        x.port = activity->m_nPortIndex;
        x.pReadBuffer = activity->GetTxBuffer(kCmRpcResponseBuffer, 0);
        x.cbReadBuffer = x.pReadBuffer ? kCmRpcResponseBuffer - kRpcFrameBody : 0;
    } else {
        auto* endpoint = static_cast<CPnRsiEndpoint*>(pTransport);
        x.pRequest = pRequest;
        x.cbRequest = length;
        // The answer is built in the buffer that holds the request, as far as that buffer reaches.
        x.cbBuffer = pRequest == endpoint->GetRxBuffer(0, 0) ? endpoint->GetRxRoom() : length;
        x.port = endpoint->m_nPort;
        x.pReadBuffer = pRequest;
        x.cbReadBuffer = x.cbBuffer;
    }
    ServeCmRequest(x);
    m_pStack->ComputePortLoad();
}
