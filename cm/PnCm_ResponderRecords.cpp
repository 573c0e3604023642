// Record Write (operations 3, 8, 9, with WriteMultiple 0xE040) and Read (operations 2, 5, 6, 7): the
// request headers are checked here and the records go to the record services.
#include <cstring>
#include "cm/PnCmResponder.h"
#include "cm/PnCmStatistics.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "component/PnStationTransports.h"
#include "framework/ByteOrder.h"

namespace {

constexpr uint32_t kHeaderSize = 64;
constexpr uint32_t kRecordLengthAt = 36;
constexpr uint32_t kIndexAt = 34;
constexpr uint32_t kStatusAt = 44;

uint32_t Align4(uint32_t v)
{
    return (v + 3) & ~3u;
}

PnioStatus StatusOf(uint32_t value)
{
    return PnioStatusFromValue(value);
}

// A request header turned into its response: block type, the fields up to byte 35 kept, the rest zero.
void ToResponseHeader(uint8_t* h, uint16_t type)
{
    StoreBe16(h, type);
    std::memset(h + kRecordLengthAt, 0, kHeaderSize - kRecordLengthAt);
}

}  // namespace

namespace cmresp {

void ServeWrite(CPnCm* cm, CmExchange& x, uint32_t dataOffset, uint32_t end, uint32_t allocation)
{
    CPnStation* station = cm->m_pStation;
    uint8_t* first = x.pRequest + dataOffset;
    const uint32_t available = end - dataOffset;
    PnioStatus s = {};
    if (available < kHeaderSize) {
        PnioSetStatus(&s, kPnioErrWrite, kPnioDecodePnio, kPnioCode1RecordHeader, 1);
        PnCmCount(station, kCmCountWrites);
        PnCmCount(station, kCmCountWriteErrors);
        PnCmNoteStatus(station, kCmLastWriteError, s);
        return SendErrorResponse(cm, x, s, kCmNoAr);
    }
    const uint16_t index = LoadBe16(first + kIndexAt);
    const uint8_t* bound = x.kind == kCmTransportRsi ? BoundArUuid(x) : first + 8;
    ArEntry* ar = bound ? cm->FindArByUuid(bound) : nullptr;
    uint32_t sendNow = 1;
    uint32_t cbData = 0;
    bool shortRequest = false;
    if (!ar) {
        PnioSetStatus(&s, kPnioErrWrite, kPnioDecodePnio, kPnioCode1Cmrpc, kPnioCode2UnknownAr);
    } else if (LoadBe16(first) == kBlockWriteResHeader) {
        // Served before and turned into its answer while it waited: a call whose wait was lost is not
        // answered as if it had been written.
        s = StatusOf(PnioWriteStatus(kPnioRwStateConflict, 0));
        cbData = kHeaderSize;
    } else if (index != kIndexWriteMultiple) {
        s = StatusOf(cm->CheckWriteRequestHeader(first, available));
        const uint32_t cbRecord = LoadBe32(first + kRecordLengthAt);
        if (!PnioStatusIsError(s) && cbRecord)
            s = StatusOf(cm->WriteRecord(first, x.pTransport, cbRecord, 0, &sendNow, x.kind));
        ToResponseHeader(first, kBlockWriteResHeader);
        cbData = kHeaderSize;
    } else {
        // WriteMultiple: the answers follow the outer header without data, each in place of or before
        // its request, so a later record is never overwritten before it is written.
        s = StatusOf(cm->CheckWriteRequestHeader(first, available));
        uint32_t out = kHeaderSize;
        uint32_t off = kHeaderSize;
        while (!PnioStatusIsError(s) && off + kHeaderSize <= available) {
            uint8_t* h = first + off;
            const uint32_t cbRecord = LoadBe32(h + kRecordLengthAt);
            uint32_t recordStatus = cm->CheckWriteRequestHeader(h, available - off);
            // A WriteMultiple inside this one is not unpacked: it is refused, whatever it holds.
            if (!recordStatus && LoadBe16(h + kIndexAt) == kIndexWriteMultiple)
                recordStatus = PnioWriteError(kPnioRwAccessInvalidIndex);
            if (!recordStatus && cbRecord)
                recordStatus = cm->WriteRecord(h, x.pTransport, cbRecord, 1, &sendNow, x.kind);
            uint8_t answer[kHeaderSize];
            std::memcpy(answer, h, kHeaderSize);
            ToResponseHeader(answer, kBlockWriteResHeader);
            std::memcpy(answer + kStatusAt, &recordStatus, 4);
            std::memcpy(first + out, answer, kHeaderSize);
            out += kHeaderSize;
            const uint64_t next = uint64_t(off) + kHeaderSize + Align4(cbRecord);
            if (next > available) {
                shortRequest = available - off - kHeaderSize < cbRecord;
                break;
            }
            off = uint32_t(next);
        }
        ToResponseHeader(first, kBlockWriteResHeader);
        cbData = out;
        if (!PnioStatusIsError(s)) s = PnioStatus{};
    }
    if (x.kind == kCmTransportRsi && !PnioStatusIsError(s)) {
        if (cbData > allocation)
            PnioSetStatus(&s, kPnioErrWrite, kPnioDecodePnio, kPnioCode1Transport, kPnioCode2AllocationLength);
        else if (shortRequest)
            PnioSetStatus(&s, kPnioErrWrite, kPnioDecodePnioRw, kPnioRwWriteLengthError, 0);
    }
    if (x.operation == kCmOperationWrite) {
        PnCmCount(station, kCmCountWrites);
        PnCmCount(station, PnioStatusIsError(s) ? kCmCountWriteErrors : kCmCountWritesOk);
        if (PnioStatusIsError(s)) PnCmNoteStatus(station, kCmLastWriteError, s);
    }
    const bool unknownAr = s.bErrorCode1 == kPnioCode1Cmrpc && s.bErrorCode2 == kPnioCode2UnknownAr;
    if (unknownAr) return SendErrorResponse(cm, x, s, kCmNoAr);
    // The IODWriteResHeader carries the record's status, as the RPC response does.
    if (cbData >= kHeaderSize) std::memcpy(first + kStatusAt, &s, sizeof s);
    if (sendNow) {
        Send(x, x.pRequest, cbData, s, true);
        if (ar && x.operation == kCmOperationEndOfParameters && x.kind == kCmTransportRsi) cm->ActivateIoData(ar);
    } else if (ar && x.operation == kCmOperationEndOfParameters) {
        ar->m_dwFlags |= kArFlagPrmEndByRead;
    }
    if (ar && !(ar->m_dwARProperties & 0x40000000) && ar->m_pOutputCrs && ar->m_pOutputCrs->m_nState == 1) {
        ar->m_pOutputCrs->m_nState = 2;
        cm->m_pStack->ComputePortLoad();
    }
}

void ServeRead(CPnCm* cm, CmExchange& x, uint32_t dataOffset, uint32_t end, uint32_t allocation)
{
    CPnStation* station = cm->m_pStation;
    PnCmCount(station, kCmCountReads);
    PnioStatus s = {};
    uint8_t* buffer = x.pReadBuffer;
    const uint32_t cbBuffer = x.cbReadBuffer;
    // The answer's header goes to the transport's data offset, also where a target header came first.
    const uint32_t answerAt = DataOffset(x);
    if (!buffer || cbBuffer < dataOffset + kHeaderSize || end - dataOffset < kHeaderSize) {
        PnioSetStatus(&s, kPnioErrRead, kPnioDecodePnio, kPnioCode1RecordHeader, 1);
        PnCmCount(station, kCmCountReadErrors);
        PnCmNoteStatus(station, kCmLastReadError, s);
        return SendErrorResponse(cm, x, s, kCmNoAr);
    }
    // The NDR words of the request stay the answer's; the header moves to the answer's data offset.
    uint8_t ndr[kCmRpcDataOffset];
    std::memcpy(ndr, x.pRequest, dataOffset < sizeof ndr ? dataOffset : sizeof ndr);
    std::memmove(buffer + answerAt, x.pRequest + dataOffset, kHeaderSize);
    if (x.kind == kCmTransportRpc) std::memcpy(buffer, ndr, kCmRpcDataOffset);
    uint8_t* header = buffer + answerAt;
    uint32_t cbRecord = 0;
    uint32_t sendNow = 1;
    s = StatusOf(cm->CheckReadRequestHeader(header, x.operation, allocation));
    if (!PnioStatusIsError(s))
        s = StatusOf(cm->ReadRecord(header, x.pTransport, &cbRecord, &sendNow, x.operation, x.kind, nullptr,
                                    cbBuffer - answerAt - kHeaderSize));
    if (cbRecord > cbBuffer - answerAt - kHeaderSize) cbRecord = 0;
    // An answer longer than the caller takes (RSI allocation length, RPC ArgsMaximum) is refused and
    // goes out as the bare header: a local record is never cut to the length asked for. RPC names it
    // with its own code (CMRPC, ArgsLength invalid).
    if (!PnioStatusIsError(s) && kHeaderSize + cbRecord > allocation) {
        if (x.kind == kCmTransportRsi)
            PnioSetStatus(&s, kPnioErrRead, kPnioDecodePnio, kPnioCode1Transport, kPnioCode2AllocationLength);
        else
            PnioSetStatus(&s, kPnioErrRead, kPnioDecodePnio, kPnioCode1Cmrpc, kPnioCode2ArgsLength);
        cbRecord = 0;
    }
    const uint16_t index = LoadBe16(header + kIndexAt);
    uint8_t uuid[16];
    std::memcpy(uuid, header + 8, 16);
    ToResponseHeader(header, kBlockReadResHeader);
    StoreBe32(header + kRecordLengthAt, cbRecord);
    const uint32_t cbData = kHeaderSize + cbRecord;
    PnCmCount(station, PnioStatusIsError(s) ? kCmCountReadErrors : kCmCountReadsOk);
    if (PnioStatusIsError(s)) PnCmNoteStatus(station, kCmLastReadError, s);
    if (s.bErrorCode1 == kPnioCode1Cmrpc && s.bErrorCode2 == kPnioCode2UnknownAr)
        return SendErrorResponse(cm, x, s, kCmNoAr);
    if (!sendNow) return;
    Send(x, buffer, cbData, s, buffer == x.pRequest);
    if (x.kind == kCmTransportRsi && x.operation == kCmOperationReadNotification && index == kIndexArReadyRecord) {
        ArEntry* ar = cm->FindArByUuid(uuid);
        if (ar && (ar->m_nARStatus == 3 || ar->m_nARStatus == 18)) cm->EnterDataExchange(ar);
    }
}

}  // namespace cmresp
