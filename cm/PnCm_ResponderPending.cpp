// Answers that had to wait: a held read notification whose time ran out, and record calls forwarded to
// the host that it answered or did not answer in time.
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
constexpr uint8_t kHeldReadWaiting = 0x1;
constexpr uint8_t kHeldReadData = 0x2;
constexpr uint16_t kHostStateReadWriteSent = 5;
constexpr uint16_t kHostStateAnswered = 6;
constexpr uint32_t kNotifyLengthAt = 20;
constexpr uint32_t kNotifyExtra = 32;

// RPC: the activity's send buffer; RSI: the endpoint's buffer that held the request, answered in place.
uint8_t* PendingBuffer(void* pTransport, uint8_t transportKind, uint32_t* pcbBuffer)
{
    uint8_t* buffer = nullptr;
    *pcbBuffer = 0;
    if (transportKind == kCmTransportRsi) {
        auto* endpoint = static_cast<CPnRsiEndpoint*>(pTransport);
        buffer = endpoint->GetRxBuffer(0, 0);
        *pcbBuffer = buffer ? endpoint->GetRxRoom() : 0;
    } else {
        buffer = static_cast<CPnRpcActivity*>(pTransport)->GetTxBuffer(kCmRpcResponseBuffer, 0);
        *pcbBuffer = buffer ? kCmRpcResponseBuffer - 126 : 0;
    }
    return buffer;
}

}  // namespace

uint8_t* CPnCm::PendingResponseHeader(void* pTransport, uint8_t transportKind, uint32_t* pcbRoom)
{
    *pcbRoom = 0;
    if (!pTransport) return nullptr;
    uint32_t cbBuffer = 0;
    uint8_t* buffer = PendingBuffer(pTransport, transportKind, &cbBuffer);
    const uint32_t dataOffset = transportKind == kCmTransportRsi ? kCmRsiDataOffset : kCmRpcDataOffset;
    if (!buffer || cbBuffer < dataOffset + kHeaderSize) return nullptr;
    *pcbRoom = cbBuffer - dataOffset - kHeaderSize;
    return buffer + dataOffset;
}

uint32_t CPnCm::SendPendingResponses(void* pTransport, uint8_t transportKind)
{
    if (!pTransport || !m_pStack) return 0;
    // An RSI responder answers only the request it holds: a wait of the CM object's own (a call without
    // AR) may belong to another responder.
    if (transportKind == kCmTransportRsi && static_cast<CPnRsiEndpoint*>(pTransport)->m_nState != 3) return 0;
    // A client activity bound to the same AR (ApplicationReady, alarms) carries no record call: the AR's
    // wait is its server activity's to answer.
    if (transportKind == kCmTransportRpc && static_cast<CPnRpcActivity*>(pTransport)->m_dwKind == kRpcKindClient)
        return 0;
    CmExchange x;
    x.kind = transportKind;
    x.pTransport = pTransport;
    const uint8_t* uuid = cmresp::BoundArUuid(x);
    ArEntry* ar = uuid ? FindArByUuid(uuid) : nullptr;
    PnPendingRecord* pending = ar ? &ar->m_PendingHostRecord : &m_PendingHostRecord;
    const bool held = ar && (ar->m_bHeldRead & kHeldReadWaiting);
    const bool hostCall = (pending->m_dwRecordWait & kRecordWaitOpen) != 0;
    if (!held && !hostCall) return 0;
    if (held && ar->HeldReadLeft() > 0) return 1;
    if (!held && m_nHostRecordState != kHostStateAnswered && pending->m_nRecordWaitTimer > 0) return 1;

    // The deferred answer's header waits in the transport's buffer behind the transport header.
    const uint32_t dataOffset = cmresp::DataOffset(x);
    const bool rsi = transportKind == kCmTransportRsi;
    uint32_t cbBuffer = 0;
    uint8_t* buffer = PendingBuffer(pTransport, transportKind, &cbBuffer);
    x.pRequest = buffer;
    x.cbBuffer = cbBuffer;
    PnioStatus s = {};
    uint32_t cbRecord = 0;
    if (!buffer || cbBuffer < dataOffset + kHeaderSize) {
        // No buffer to answer from: the wait ends without an answer.
        if (held)
            ar->m_bHeldRead = 0, ar->SetHeldRead(0);
        else
            *pending = {}, m_nHostRecordState = 0;
        return 1;
    }
    uint8_t* header = buffer + dataOffset;
    uint8_t* data = header + kHeaderSize;
    const uint32_t room = cbBuffer - dataOffset - kHeaderSize;
    const bool read = LoadBe16(header) == 0x0009 || LoadBe16(header) == 0x8009;
    const uint16_t index = LoadBe16(header + kIndexAt);
    if (held) {
        PnNotifyEntry* e = nullptr;
        if ((ar->m_bHeldRead & kHeldReadData) && ar->m_pNotifyPending && ar->m_pNotifyPending->Get(&e) && e) {
            const auto* payload = static_cast<const uint8_t*>(e->pPayload);
            if (payload) {
                // The whole message or nothing: a message cut at the buffer would be a wrong one.
                const uint64_t cb = uint64_t(LoadLe32(payload + kNotifyLengthAt)) + kNotifyExtra;
                if (cb > room)
                    PnioSetStatus(&s, kPnioErrRead, kPnioDecodePnioRw, kPnioRwResourceUnavailable, 0);
                else
                    cbRecord = uint32_t(cb), std::memcpy(data, payload, cbRecord);
                m_pStack->FreeMessage(e->pPayload);
            }
            e->pPayload = nullptr;
            if (ar->m_pNotifyFree) ar->m_pNotifyFree->Put(e);
        } else {
            PnioSetStatus(&s, kPnioErrRead, kPnioDecodePnioRw, kPnioRwReadError, 0);
        }
        ar->m_bHeldRead = 0;
        ar->SetHeldRead(0);
    } else if (m_nHostRecordState == kHostStateAnswered) {
        cbRecord = m_wHostRecordLength < room ? m_wHostRecordLength : room;
        if (cbRecord > sizeof m_abHostRecordData) cbRecord = sizeof m_abHostRecordData;
        std::memcpy(data, m_abHostRecordData, cbRecord);
        *pending = {};
        m_nHostRecordState = 0;
    } else {
        const uint32_t error = pending->m_nRecordWaitResult;
        const bool answered = (pending->m_dwRecordWait & kRecordWaitAnswered) != 0;
        // A read answered, or 0xF880 with its own part whatever the host did, carries what the buffer
        // holds behind its header.
        if (read && ((answered && !error) || index == 0xF880))
            cbRecord = pending->m_cbResponse < room ? pending->m_cbResponse : room;
        if (!((answered && !error) || index == 0xF880)) {
            const uint8_t code = read ? kPnioErrRead : kPnioErrWrite;
            if (error > 0xFFFF)
                PnioSetStatus(&s, code, kPnioDecodePnioRw, uint8_t(error >> 24), uint8_t(error >> 16));
            else if (index == 0x80A0 && (m_dwCmFlags & kCmFlagProfiEnergyPending))
                m_dwCmFlags &= ~kCmFlagProfiEnergyPending;
            else if (index == 0x80A0 || (index >= 0xF881 && index <= 0xF889))
                PnioSetStatus(&s, code, kPnioDecodePnioRw, kPnioRwAccessInvalidIndex, 0);
            else if (m_nHostRecordState == kHostStateReadWriteSent)
                PnioSetStatus(&s, code, kPnioDecodePnioRw, kPnioRwResourceBusy, 0);
            else
                PnioSetStatus(&s, code, kPnioDecodePnioRw, read ? kPnioRwReadError : kPnioRwWriteError,
                              answered ? uint8_t(error) : 0);
            if (!read && index == 0x1000 && !(m_pStack->m_dwHostOption & 0x1)) s = PnioStatus{};
        }
        *pending = {};
        m_nHostRecordState = 0;
    }
    if (!PnioStatusIsError(s)) ClearPendingPortDiagnosis();
    StoreBe16(header, read ? 0x8009 : 0x8008);
    std::memset(header + kRecordLengthAt, 0, kHeaderSize - kRecordLengthAt);
    // A read answer's header has no status field; a write answer's carries the record's status.
    if (read)
        StoreBe32(header + kRecordLengthAt, cbRecord);
    else
        std::memcpy(header + kStatusAt, &s, sizeof s);
    cmresp::Send(x, buffer, kHeaderSize + (read ? cbRecord : 0), s, rsi);
    return 1;
}
