// Host-and-own path and gateway tunnel of the record read service: records the linked component or a
// host IO object answers at once, user records read from the host (the read waits for its answer), the
// own records, and every record of a gateway submodule read through its ZEM peer.
#include <cstring>
#include "cm/PnCm.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "framework/ByteOrder.h"
#include "records/PnRecordServices.h"

namespace {

// Serves a record read in one of two ways. Either the data is at hand and the function fills pData
// and the length, or a wait is opened in a PnPendingRecord, *pbSendNow is cleared and 0 is
// returned with the answer still to come. PnReadHostAndOwn picks the way by index, while
// PnReadGatewayTunnel takes a gateway submodule's reads whole. TakeRecordReadAnswer later appends
// the data behind the m_cbResponse bytes recorded here, so the host and tunnel waits are opened
// before their requests go out.
constexpr uint32_t kLinkedRecord1001 = 59;
constexpr uint32_t kRecord1001Size = 10;
constexpr uint32_t kIoObjectRecordSize = 20;
constexpr int32_t kRecordWaitHostReadUs = 500000;
constexpr uint32_t kTunnelBlockSize = 20;
constexpr uint16_t kTunnelReadOperation = 0;
constexpr uint16_t kTunnelVersion = 0x0100;

uint32_t NotServed()
{
    return PnioReadStatus(kPnioRwAccessInvalidIndex, 0x0A);
}

// The length asked of the host: the wire's, at most the room the answer has behind what is there.
uint32_t AskedLength(const PnRecordRequest& req, uint32_t cbRoom, uint32_t cbThere)
{
    // Guards the unsigned subtraction when the buffer is full. With 1000 bytes of room and 64
    // there, a wire length of 4096 asks for 936 and one of 200 for 200.
    const uint32_t room = cbRoom > cbThere ? cbRoom - cbThere : 0;
    return req.dwRecordDataLength < room ? req.dwRecordDataLength : room;
}

// Starts a wait of a pending-record set for a read: open (bit), answered cleared, the transport's data
// offset plus what the buffer holds already under the key.
void StartReadWait(PnPendingRecord& p, uint32_t bit, int32_t timer, uint16_t key, uint8_t transportKind,
                   uint32_t cbThere)
{
    // Resetting the whole set drops the answered mark and the result of the previous read.
    p = {};
    p.m_dwRecordWait = bit;
    p.m_nRecordWaitTimer = timer;
    p.m_cbResponse = cbThere;
    // TakeRecordReadAnswer rewrites the low half once the data is in and keeps the key above it.
    // With a transport offset of 100 and 40 bytes there, the low half starts at 140.
    p.m_dwRecordWaitCode = uint32_t(key) << 16 | ((PnTransportDataOffset(transportKind) + cbThere) & 0xFFFF);
}

constexpr uint32_t kArStatusDataExchange = 1;
constexpr int32_t kRecordWaitCallUs = 5000000;
constexpr uint16_t kProfileGatewayCall = 0x4600;
constexpr uint16_t kProfileGatewayCallType = 4;
constexpr uint16_t kProfileCallService = 0x4E01;
constexpr uint16_t kCallStateRunning = 5;
constexpr uint16_t kCallStateAnswered = 6;

// The stored answer of a call, handed over once.
uint32_t TakeCallAnswer(CPnCm& cm, uint8_t* pData, uint32_t cbData, uint32_t* pcbData)
{
    const uint32_t cb = cm.m_wHostRecordLength < sizeof cm.m_abHostRecordData ? cm.m_wHostRecordLength
                                                                                : sizeof cm.m_abHostRecordData;
    // Checked before anything is cleared, so a read with too small a buffer leaves the answer for
    // a later one.
    if (cb > cbData) return PnioReadError(kPnioRwResourceUnavailable);
    std::memcpy(pData, cm.m_abHostRecordData, cb);
    *pcbData = cb;
    std::memset(cm.m_abHostRecordData, 0, sizeof cm.m_abHostRecordData);
    // Back in state 0, a second read is refused with an invalid index.
    cm.m_nHostRecordState = 0;
    cm.m_wHostRecordLength = 0;
    return 0;
}

}  // namespace

uint32_t PnReadCallRecord(CPnCm& cm, const PnRecordRequest& req, uint8_t* pData, uint32_t cbData, uint32_t* pcbData,
                          uint32_t* pbSendNow)
{
    ArEntry* ar = req.pAr;
    if (!ar || ar->m_nARStatus != kArStatusDataExchange) return PnioReadStatus(kPnioRwStateConflict, 1);
    const SubmoduleEntry* e = req.pExpected;
    if (!e) return PnioReadError(kPnioRwAccessDenied);
    // One state field serves two profiles with separate numbers: 5 and 6 for the gateway call, 1
    // to 4 for the call service.
    const uint16_t state = cm.m_nHostRecordState;
    if (e->m_wProfileId == kProfileGatewayCall && e->m_wProfileSpecificType == kProfileGatewayCallType) {
        if (state == kCallStateAnswered) return TakeCallAnswer(cm, pData, cbData, pcbData);
        if (state != kCallStateRunning) return PnioReadError(kPnioRwAccessInvalidIndex);
        // The call still runs: the read waits for its answer.
        PnPendingRecord& p = ar->m_PendingHostRecord;
        // Nothing is sent from here, so the wait carries no invoke key, just the transport's data
        // offset.
        p = {};
        p.m_dwRecordWait = kRecordWaitHostWrite;
        p.m_nRecordWaitTimer = kRecordWaitCallUs;
        p.m_dwRecordWaitCode = PnTransportDataOffset(req.byTransportKind);
        *pbSendNow = 0;
        return 0;
    }
    if (e->m_wProfileId == kProfileCallService && e->m_wProfileSpecificType == 0) {
        if (state == 2 || state == 4) return TakeCallAnswer(cm, pData, cbData, pcbData);
        if (state == 1 || state == 3) return PnioReadError(kPnioRwResourceBusy);
    }
    return PnioReadError(kPnioRwAccessInvalidIndex);
}

PnHostRecordAddress PnHostRecordAddressOf(CPnCm& cm, const PnRecordRequest& req, bool byHandle)
{
    PnHostRecordAddress a = {};
    cm.m_pStack->GetOwnHuxAddress(&a.target);
    if (cm.m_pStation && (cm.m_pStation->m_wStationFlags & kStationOptionHostNetId)) {
        a.target.netId.b[4] = 2;
        a.target.netId.b[5] = 2;
    }
    a.target.port = cm.m_pStack->GetInitWord();
    a.handle = PnTransportHandle(req.pTransport, req.byTransportKind);
    // The high half joins the base bits with the transport handle or with the low 16 bits of the
    // API; the record index fills the low half.
    const uint16_t groupHigh = uint16_t(kHostIndexGroupBase | (byHandle ? a.handle : req.dwApi & 0xFFFF));
    a.group = uint32_t(groupHigh) << 16 | req.wIndex;
    // wSlotValue, not wSlot: in hardware mode ReadRecord can put the module number there. Slot
    // value 3 and subslot 1 give 0x00030001.
    a.offset = uint32_t(req.wSlotValue) << 16 | req.wSubslot;
    return a;
}

// An implicit read uses the module-wide set even when its target AR was found, so it does not
// occupy that AR's set. Reads without an AR share the same one.
PnPendingRecord& PnReadWaitSet(CPnCm& cm, const PnRecordRequest& req)
{
    return req.pAr && req.wOperation != kRecImplicitRead ? req.pAr->m_PendingHostRecord : cm.m_PendingHostRecord;
}

uint32_t PnReadHostRecord(CPnCm& cm, const PnRecordRequest& req, uint8_t* pData, uint32_t cbData, uint32_t* pcbData,
                          uint32_t* pbSendNow)
{
    CPnStack* stack = cm.m_pStack;
    CPnStation* station = cm.m_pStation;
    const uint16_t index = req.wIndex;
    if (req.byHwRefusal) return PnioReadStatus(kPnioRwAccessDenied, req.byHwRefusal);
    // One forwarded record per set: a second one would take the first one's answer.
    PnPendingRecord& p = PnReadWaitSet(cm, req);
    if (p.m_dwRecordWait & kRecordWaitOpenMask) return PnioReadStatus(kPnioRwResourceBusy, 1);

    uint32_t cbOwn = 0;
    if (index == kIndexAssetManagement) {
        // The module's own entry goes to the front of the buffer, and cbOwn moves the host's data
        // behind it. An error returns before the wait is opened.
        const uint32_t s = cm.ReadAssetManagementEntry(req, pData, cbData, &cbOwn);
        if (s) return s;
    }
    const PnHostRecordAddress a =
        PnHostRecordAddressOf(cm, req, index == kIndexProfiEnergy || index == kIndexAssetManagement);
    const uint32_t invoke = uint32_t(kInvokeKeyHostRead) << 16 | a.handle;

    // Opened before ZemReadReq, because a reset after sending could wipe an answer that had
    // already arrived.
    StartReadWait(p, kRecordWaitHostWrite, kRecordWaitHostReadUs, kInvokeKeyHostRead, req.byTransportKind, cbOwn);
    if (stack->m_dwModeFlags & kPnModeTerminal && station) station->m_nDeferredInvokeId = invoke;
    *pcbData = cbOwn;
    *pbSendNow = 0;
    // A request that does not go out leaves the read waiting until its time runs out.
    if (station) station->ZemReadReq(a.target, invoke, a.group, a.offset, AskedLength(req, cbData, cbOwn));
    return 0;
}

uint32_t PnReadHostAndOwn(CPnCm& cm, const PnRecordRequest& req, uint8_t* pData, uint32_t cbData, uint32_t* pcbData,
                          uint32_t* pbSendNow)
{
    CPnStack* stack = cm.m_pStack;
    const uint16_t index = req.wIndex;

    // This case and the next must come before the host test, which takes every index below 0x2000.
    // Without a linked callback, 0x1001 goes to the host.
    if (index == 0x1001 && stack->HasLinkedCallback()) {
        if (cbData < kRecord1001Size) return PnioReadError(kPnioRwResourceUnavailable);
        std::memset(pData, 0, kRecord1001Size);
        stack->LinkedRequest(kLinkedRecord1001, 0, pData, kRecord1001Size, 0);
        *pcbData = kRecord1001Size;
        return 0;
    }
    if (index == 0x0080 && req.pReal && (req.pReal->m_wKind & kSubmoduleKindIoObject) &&
        stack->HasIoObject(req.pReal->m_nPortIndex)) {
        uint8_t record[kIoObjectRecordSize] = {};
        uint32_t cb = sizeof record;
        void* buffer = record;
        // A call that moves the pointer away from the local buffer counts as a failure, since the
        // copy below reads from record.
        if (stack->ReadHostRecord(kHostRecordIoObject, &buffer, &cb, req.pReal->m_nPortIndex) != 0 || buffer != record)
            return PnioReadStatus(kPnioRwAccessDenied, 2);
        if (cb > sizeof record) cb = sizeof record;
        if (cb > cbData) return PnioReadError(kPnioRwResourceUnavailable);
        std::memcpy(pData, record, cb);
        *pcbData = cb;
        return 0;
    }

    const bool hardware = (stack->m_dwModeFlags & kPnModeHardware) != 0;
    const uint32_t options = stack->m_dwHostOptions;
    // Index 0x2018 shows the effect: with kPnHostOptionOwnRecords outside hardware mode it goes to
    // the host, otherwise the own handlers below are tried.
    const bool host = index < 0x2000 || index == kIndexProfiEnergy || PnIndexIn(index, 0xF880, 0xF889) ||
                      (PnIndexIn(index, 0x2000, 0x7FFF) && (options & kPnHostOptionOwnRecords) && !hardware) ||
                      (PnIndexIn(index, 0xB000, 0xBFFF) && (options & kPnHostOptionVendorRecords));
    if (host) return PnReadHostRecord(cm, req, pData, cbData, pcbData, pbSendNow);

    if (PnIsEtherCatIndex(index)) return PnReadEtherCatObject(cm, req, cbData, pbSendNow);
    if (index == 0x2800) return PnReadMessageTunnel(cm, req, pData, cbData, pcbData, pbSendNow);
    if (index == 0x2018 || index == 0x2019) return PnReadCallRecord(cm, req, pData, cbData, pcbData, pbSendNow);
    if (PnIndexIn(index, 0x2000, 0x2020) && index != 0x2018 && index != 0x2019)
        return cm.ReadOwnRecord(req, pData, cbData, pcbData);
    return NotServed();
}

uint32_t PnReadGatewayTunnel(CPnCm& cm, const PnRecordRequest& req, uint32_t cbData, uint32_t* pbSendNow)
{
    PnPendingRecord& p = PnReadWaitSet(cm, req);
    if (p.m_dwRecordWait & kRecordWaitOpenMask) return PnioReadStatus(kPnioRwResourceBusy, 1);
    // Request block in little-endian order, stored field by field; bytes that no store touches
    // stay 0. Record index 0x8000 lies at offset 12 as 00 80.
    uint8_t block[kTunnelBlockSize] = {};
    StoreLe16(block, kTunnelReadOperation);
    StoreLe32(block + 4, req.dwApi);
    StoreLe16(block + 8, req.wSlot);
    StoreLe16(block + 10, req.wSubslot);
    StoreLe16(block + 12, req.wIndex);
    StoreLe16(block + 16, kTunnelVersion);
    StartReadWait(p, kRecordWaitReadWrite, kRecordWaitTunnelUs, kInvokeKeyHostRead, req.byTransportKind, 0);
    *pbSendNow = 0;
    const uint16_t handle = PnTransportHandle(req.pTransport, req.byTransportKind);
    // Without a station nothing is sent, yet the read still waits, as in PnReadHostRecord.
    if (cm.m_pStation)
        cm.m_pStation->ZemReadWriteReq(cm.m_RecordRoute, uint32_t(kInvokeKeyRecordCall) << 16 | handle,
                                       kZemGroupGatewayTunnel, 0, AskedLength(req, cbData, 0), sizeof block, block);
    return 0;
}
