// The receive path of an RPC activity: the checks of a PDU, the answers by packet type, and the data
// path that stores fragments, joins them and hands the call on as complete.
#include <cstring>
#include "cm/PnCm.h"
#include "cm/PnCmLifecycle.h"
#include "cm/PnRpcActivity.h"
#include "cm/PnioStatus.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "framework/ByteOrder.h"

using namespace pnrpc;

namespace {

bool Same(const uint8_t* a, const uint8_t* b)
{
    return std::memcmp(a, b, 16) == 0;
}
bool IsBigEndian(const uint8_t* header)
{
    return (header[kDrep] & kDrepLittleEndian) == 0;
}
uint16_t SerialOf(const uint8_t* header)
{
    return uint16_t(header[kSerialHigh] << 8 | header[kSerialLow]);
}

}  // namespace

void CPnRpcActivity::ReceivePdu(const uint8_t* frame, uint32_t length)
{
    if (!frame || length < kFrameBody) return;
    const uint8_t* h = frame + kFrameHeader;
    const uint8_t type = h[kPacketType];
    // Only a client's open call takes a response: a server serves requests alone.
    if (type == kResponse && (m_dwKind != kRpcKindClient || m_nOpnum == -1)) return;
    // The body is the fragment length, which must lie within what the datagram carries.
    const uint32_t udpLength = LoadBe16(frame + kFrameUdpLength);
    if (udpLength < kUdpHeaderSize + kHeaderSize) return;
    uint32_t carried = udpLength - kUdpHeaderSize - kHeaderSize;
    if (carried > length - kFrameBody) carried = length - kFrameBody;
    const uint32_t cbFragment = LoadLe16(h + kFragmentLength);
    if (cbFragment > carried) {
        // Refused like any malformed call; a malformed answer is not answered.
        if (type == kRequest) RejectUnbound(frame, kRpcStatusProtocolError);
        return;
    }

    if (m_dwKind == kRpcKindClient) {
        if (m_wPeerUdpPort == Swap16(kWellKnownPort)) {
            m_wPeerUdpPort = LoadLe16(frame + kFrameUdpSource);
            m_dwServerBootTime = LoadLe32(h + kBootTime);
        }
        m_wInterfaceHint = LoadLe16(h + kInterfaceHint);
        m_wActivityHint = LoadLe16(h + kActivityHint);
    }
    if (m_nFirstPdu) {
        m_dwSequence = LoadLe32(h + kSequence);
        m_nFirstPdu = 0;
    }
    const uint16_t serial = SerialOf(h);
    const bool cmRole = m_byRole == kRpcRoleCmServer || m_byRole == kRpcRoleCmClient;
    if (m_dwSequence == m_dwLastSequence && m_dwSequence != 0 && serial == m_wLastSerial && type != kAck &&
        type != kFack && cmRole && !m_dwComplete)
        return;
    // A fragment of the call completed last, come again once that call was taken (or answered): it is
    // acknowledged and dropped. Taken for the first fragment of a new call it would hold the activity.
    if (type == kRequest && (h[kFlags1] & kFragment) && m_dwKind == kRpcKindServer && !m_dwInProgress &&
        m_bLastCallTaken && LoadLe32(h + kSequence) == m_dwLastSequence && Same(h + kActivity, m_abActivityUuid)) {
        if (!(h[kFlags1] & kNoFack)) SendFack(frame, 1);
        return;
    }
    uint32_t status = 0;
    if (!PassesChecks(frame, &status)) {
        RejectUnbound(frame, status);
        return;
    }
    m_wLastSerial = serial;

    switch (type) {
        case kPing:
            AnswerPing(frame);
            if (!m_dwComplete && PnIsNilUuid(m_abArUuid)) EndCall();
            return;
        case kFault:
        case kReject: {
            uint8_t received[4] = {};
            if (cbFragment >= 4) std::memcpy(received, frame + kFrameBody, 4);
            ReportFault(kEventRpcFaultReceived, kLinkedRequestFaultReceived, received);
            // The peer answered: the AR whose call it ends says so when it ends, not "no answer".
            if (m_dwKind == kRpcKindClient && m_pOwner && !PnIsNilUuid(m_abArUuid)) {
                if (ArEntry* ar = m_pOwner->FindArByUuid(m_abArUuid)) {
                    uint8_t status[4];
                    StoreBe32(status, IsBigEndian(h) ? LoadBe32(received) : LoadLe32(received));
                    PnCmNoteArEnd(*ar, kArEndRpcFault, status);
                }
            }
            ResetCall();
            return;
        }
        case kWorking:
        case kNocall:
            // WORKING to a repeat of the request or to a ping; NOCALL only to a ping.
            if (AwaitingAnswer() && (type == kWorking || m_bPinging)) {
                KeepAwaiting(type == kWorking);
                return;
            }
            ResetCall();
            return;
        case kCancelAck:
            ResetCall();
            return;
        case kAck:
            if (m_byRole == kRpcRoleEndpointMapper) {
                const bool end = m_dwEndAfterAck != 0;
                ResetCall();
                if (end) EndCall();
            }
            return;
        case kCancel:
            if (m_dwComplete)
                SendCancelAck(frame, cbFragment);
            else
                SendReject(frame, kRpcStatusCancelWithoutCall);
            return;
        case kFack:
            // Only the acknowledgement of the fragment that is out moves the send on.
            if (m_dwSendTotal && m_dwInProgress && LoadLe16(h + kFragmentNumber) == m_nFragmentCounter) {
                ++m_nFragmentCounter;
                SendNextFragment();
            }
            return;
        case kRequest:
        case kResponse:
            ReceiveData(frame, cbFragment);
            return;
        default:
            return;
    }
}

// A server bound for a PDU that it refuses, before it took any call of that binding, is given back:
// refused PDUs of ever new activities would otherwise keep every server bound to no one's call.
void CPnRpcActivity::RejectUnbound(const uint8_t* frame, uint32_t status)
{
    SendReject(frame, status);
    if (m_dwKind == kRpcKindServer && !m_bLastCallTaken && !m_dwComplete && !m_dwInProgress && !m_dwSendTotal &&
        PnIsNilUuid(m_abArUuid) && !PnIsNilUuid(m_abActivityUuid) && !IsEndpointMapperServer())
        EndCall();
}

bool CPnRpcActivity::PassesChecks(const uint8_t* frame, uint32_t* pStatus)
{
    const uint8_t* h = frame + kFrameHeader;
    const bool server = m_dwKind == kRpcKindServer;
    const uint8_t type = h[kPacketType];
    const uint16_t opnum = LoadLe16(h + kOpnum);
    const uint32_t bootTime = LoadLe32(h + kBootTime);
    const bool epm = m_byRole == kRpcRoleEndpointMapper;
    uint32_t status = 0;
    if (m_wPeerUdpPort != 0 && m_wPeerUdpPort != LoadLe16(frame + kFrameUdpSource))
        status = server ? kRpcStatusServerTooBusy : kRpcStatusUnspecReject;
    else if (h[kVersion] != kRpcVersion)
        status = kRpcStatusVersionMismatch;
    else if (LoadLe32(h + kInterfaceVersion) != (epm ? kEpmInterfaceVersion : kPnioInterfaceVersion))
        status = kRpcStatusUnknownInterface;
    else if ((m_pOwner && !Same(h + kInterface, m_abInterfaceUuid)) ||
             (epm && !Same(h + kInterface, kUuidEpmInterface)))
        status = kRpcStatusUnknownInterface;
    else if (bootTime != 0 && bootTime != m_dwServerBootTime)
        status = kRpcStatusWrongBootTime;
    else if (!PnIsNilUuid(m_abActivityUuid) && !Same(h + kActivity, m_abActivityUuid))
        status = kRpcStatusBadActivity;
    else if (opnum > kOpnumHighest && opnum != kOpnumExtra)
        status = kRpcStatusOpnumRange;
    else if (m_nOpnum != -1 && opnum != uint16_t(m_nOpnum) && type != kPing && type != kFack && !m_dwComplete)
        status = kRpcStatusProtocolError;
    else if (type > kCancelAck)
        status = kRpcStatusUnsupportedType;
    else if (h[kAuthProtocol] != 0)
        status = kRpcStatusUnsupportedAuthn;
    else if (!Same(h + kObject, m_abObjectUuid))
        status = kRpcStatusUnspecReject;
    else if (LoadLe32(h + kSequence) != m_dwSequence && m_dwSequence != 0 && SerialOf(h) == m_wLastSerial &&
             type != kAck && !(h[kFlags1] & kIdempotent) &&
             (m_byRole == kRpcRoleCmServer || m_byRole == kRpcRoleCmClient) && !m_dwComplete)
        status = kRpcStatusProtocolError;
    *pStatus = status;
    return status == 0;
}

void CPnRpcActivity::ReceiveData(const uint8_t* frame, uint32_t cbFragment)
{
    const uint8_t* h = frame + kFrameHeader;
    const uint8_t* data = frame + kFrameBody;
    const uint8_t flags = h[kFlags1];
    if (m_dwComplete) {
        // The held call's request again (its client found no answer in time): it is being worked on.
        if (m_dwKind == kRpcKindServer && h[kPacketType] == kRequest && LoadLe32(h + kSequence) == m_dwSequence)
            AnswerPing(frame);
        else
            SendReject(frame, kRpcStatusServerTooBusy);
        return;
    }
    // The answer to a client's request ends the request's send: no fragment of it is repeated any more.
    if (m_dwKind == kRpcKindClient && h[kPacketType] == kResponse) {
        m_dwWaitingForFack = 0;
        m_bPinging = false;
        m_nFragmentTimer = 0;
        if (m_dwSendTotal) {
            m_dwSendTotal = 0;
            m_dwInProgress = 0;
        }
    }
    m_wPeerUdpPort = LoadLe16(frame + kFrameUdpSource);
    m_nOpnum = int16_t(LoadLe16(h + kOpnum));

    bool bigEndian = IsBigEndian(h);
    if (flags & kFragment) {
        if (!StoreFragment(frame, data, cbFragment)) return;
        if (m_dwInProgress) return;  // more fragments to come
        bigEndian = m_dwNdrPending != 0;
    } else {
        if (m_dwInProgress) {
            SendReject(frame, kRpcStatusProtocolError);
            return;
        }
        uint8_t* buffer = GetRxBuffer(kFrameBody + cbFragment, 1);
        if (!buffer) return;
        std::memcpy(buffer + kFrameBody, data, cbFragment);
        m_dwReceivedTotal = cbFragment;
        m_cbReceivedBody = cbFragment;
    }

    // The five values of the NDR header in little-endian order; the blocks behind them stay big-endian.
    uint8_t* body = RxInUse() + kFrameBody;
    if (bigEndian) {
        for (uint32_t at = 0; at + 4 <= kNdrHeaderSize && at + 4 <= m_cbReceivedBody; at += 4)
            StoreLe32(body + at, LoadBe32(body + at));
    }
    m_dwNdrPending = 0;
    m_dwSequence = m_dwLastSequence = LoadLe32(h + kSequence);
    m_bLastCallTaken = true;
    // The CM reads its blocks up to ArgsLength: that length must lie within what arrived.
    if (m_byRole != kRpcRoleEndpointMapper && !CheckNdrHeader()) {
        if (m_dwKind == kRpcKindServer) {
            SendFault(frame, kRpcStatusFaultInvalidBound);
        } else {
            DiscardReceive();
        }
        return;
    }
    m_dwComplete = 1;
    NoteMaybeBusy();
}

bool CPnRpcActivity::StoreFragment(const uint8_t* frame, const uint8_t* data, uint32_t cbFragment)
{
    const uint8_t* h = frame + kFrameHeader;
    const uint8_t flags = h[kFlags1];
    const uint16_t number = LoadLe16(h + kFragmentNumber);
    const bool first = !m_dwInProgress;
    if (first) {
        m_dwReceivedTotal = 0;
        m_nExpectedFragments = 0;
    }
    if (first || !FragmentStored(number)) {
        // A call that would outgrow the largest buffer is refused, not wrapped or cut.
        const uint32_t total = m_dwReceivedTotal + kRecordHeader + cbFragment;
        if (kFrameBody + total > kMaxBufferSize) {
            DiscardReceive();
            SendReject(frame, kRpcStatusUnspecReject);
            return false;
        }
        uint8_t* buffer = GetRxBuffer(kFrameBody + total, 1);
        if (!buffer) return false;
        if (first) {
            m_dwInProgress = 1;
            NoteMaybeBusy();
            m_dwNdrPending = IsBigEndian(h) ? 1 : 0;
            std::memset(buffer + kFrameBody, 0, m_pRxOverflow ? m_cbRxOverflow - kFrameBody : kBufferSize - kFrameBody);
        }
        uint8_t* record = buffer + kFrameBody + m_dwReceivedTotal;
        StoreLe16(record, uint16_t(cbFragment));
        StoreLe16(record + 2, number);
        std::memcpy(record + kRecordHeader, data, cbFragment);
        m_dwReceivedTotal = total;
        m_nFragmentTimer = int32_t(kReceiveStallUs);  // a new fragment: the receive goes on
    }
    bool complete = false;
    if (m_nExpectedFragments == 0 && (flags & kLastFragment)) m_nExpectedFragments = uint32_t(number) + 1;
    if (m_nExpectedFragments) complete = HaveAllFragments(m_nExpectedFragments);
    if (complete) {
        m_dwInProgress = 0;
        if (!ReassembleFragments()) {
            DiscardReceive();
            SendReject(frame, kRpcStatusUnspecReject);
            return false;
        }
    }
    if (!(flags & kNoFack)) SendFack(frame, 1);
    return true;
}

bool CPnRpcActivity::FragmentStored(uint16_t number) const
{
    const uint8_t* area = (m_pRxOverflow ? m_pRxOverflow : m_abBuffer) + kFrameBody;
    for (uint32_t at = 0; at + kRecordHeader <= m_dwReceivedTotal;) {
        if (LoadLe16(area + at + 2) == number) return true;
        at += kRecordHeader + LoadLe16(area + at);
    }
    return false;
}

bool CPnRpcActivity::HaveAllFragments(uint32_t n) const
{
    // Each fragment number is stored once, so counting the numbers below n is enough.
    const uint8_t* area = (m_pRxOverflow ? m_pRxOverflow : m_abBuffer) + kFrameBody;
    uint32_t found = 0;
    for (uint32_t at = 0; at + kRecordHeader <= m_dwReceivedTotal;) {
        if (LoadLe16(area + at + 2) < n) ++found;
        at += kRecordHeader + LoadLe16(area + at);
    }
    return found == n;
}

bool CPnRpcActivity::ReassembleFragments()
{
    CPnStack* allocator = Stack();
    const uint32_t n = m_nExpectedFragments;
    const uint32_t area = m_dwReceivedTotal;
    const uint32_t cbBuffer = m_pRxOverflow ? m_cbRxOverflow : kBufferSize;
    if (!allocator || n == 0 || kFrameBody + area > cbBuffer || n > area / kRecordHeader) return false;
    // The record area, and where each fragment's record lies in it.
    auto* temp = static_cast<uint8_t*>(allocator->AllocMessage(area + 4 * n));
    if (!temp) return false;
    uint8_t* records = RxInUse() + kFrameBody;
    std::memcpy(temp, records, area);
    uint8_t* index = temp + area;
    std::memset(index, 0xFF, 4 * n);
    uint32_t sum = 0;
    for (uint32_t at = 0; at + kRecordHeader <= area;) {
        const uint16_t number = LoadLe16(temp + at + 2);
        if (number < n) StoreLe32(index + 4 * number, at);
        sum += LoadLe16(temp + at);
        at += kRecordHeader + LoadLe16(temp + at);
    }
    uint32_t joined = 0;
    for (uint32_t k = 0; k < n; ++k) {
        const uint32_t at = LoadLe32(index + 4 * k);
        if (at == 0xFFFFFFFFu) continue;
        const uint32_t cb = LoadLe16(temp + at);
        if (kFrameBody + joined + cb > cbBuffer) continue;
        std::memcpy(records + joined, temp + at + kRecordHeader, cb);
        joined += cb;
    }
    allocator->FreeMessage(temp);
    if (joined < area) std::memset(records + joined, 0, area - joined);
    m_cbReceivedBody = joined;
    return joined == sum;
}

bool CPnRpcActivity::CheckNdrHeader()
{
    if (m_cbReceivedBody < kNdrHeaderSize) return false;
    const uint8_t* body = RxInUse() + kFrameBody;
    return LoadLe32(body + kNdrArgsLength) <= m_cbReceivedBody - kNdrHeaderSize;
}

void CPnRpcActivity::DiscardReceive()
{
    std::memset(m_abBuffer, 0, sizeof m_abBuffer);
    CPnStack* allocator = Stack();
    if (m_pRxOverflow && allocator) allocator->FreeMessage(m_pRxOverflow);
    m_pRxOverflow = nullptr;
    m_cbRxOverflow = 0;
    m_cbRxBuffer = 0;
    m_dwReceivedTotal = 0;
    m_cbReceivedBody = 0;
    m_nExpectedFragments = 0;
    m_dwInProgress = 0;
    m_dwNdrPending = 0;
}
