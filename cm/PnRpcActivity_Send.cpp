// What an RPC activity sends: requests and responses (fragmented above 1384 body bytes, with the
// repeat timer of a fragment or of an unanswered request), and the answers to received PDUs: FACK, ack, working, nocall, reject, fault
// and cancel_ack.
#include <cstring>
#include "cm/PnCm.h"
#include "cm/PnRpcActivity.h"
#include "cm/PnioStatus.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "framework/ByteOrder.h"

using namespace pnrpc;

namespace {

// An answer to a received PDU: header area and at most a 9-byte body, with room for the frame builder.
constexpr uint32_t kAnswerFrameSize = kFrameBody + 16;
constexpr uint32_t kCancelAckBody = 9;

// The call's addressing in the header and frame: activity UUID, sequence number, opnum and the peer.
void PutCall(uint8_t* frame, const uint8_t* activityUuid, uint32_t sequence, uint16_t opnum, const uint8_t* mac,
             uint32_t ip, uint16_t portWire)
{
    uint8_t* h = frame + kFrameHeader;
    std::memcpy(h + kActivity, activityUuid, 16);
    StoreLe32(h + kSequence, sequence);
    StoreLe16(h + kOpnum, opnum);
    std::memcpy(frame + kFrameDstMac, mac, 6);
    std::memcpy(frame + kFrameIpDestination, &ip, 4);
    std::memcpy(frame + kFrameUdpDestination, &portWire, 2);
}

// Acks and ping answers name the fragment they answer: its number and serial as the peer sent them.
void EchoFragment(uint8_t* answer, const uint8_t* frame)
{
    const uint8_t* h = frame + kFrameHeader;
    std::memcpy(answer + kFrameHeader + kFragmentNumber, h + kFragmentNumber, 2);
    answer[kFrameHeader + kSerialHigh] = h[kSerialHigh];
    answer[kFrameHeader + kSerialLow] = h[kSerialLow];
}

}  // namespace

uint32_t CPnRpcActivity::SendResponse(uint32_t bodyLength, uint32_t fromReceive)
{
    const uint32_t recorded = fromReceive ? m_cbRxBuffer : m_cbTxBuffer;
    const uint32_t room = recorded > kFrameBody ? recorded - kFrameBody : 0;
    if (recorded == 0 || room < bodyLength) return room;
    StartSend(bodyLength, fromReceive, kResponse);
    return room;
}

uint32_t CPnRpcActivity::SendRequest(uint16_t opnum, uint32_t bodyLength)
{
    const uint32_t room = m_cbTxBuffer > kFrameBody ? m_cbTxBuffer - kFrameBody : 0;
    if (m_cbTxBuffer == 0 || room < bodyLength) return room;
    m_nOpnum = int16_t(opnum & 0xFF);
    return StartSend(bodyLength, 0, kRequest);
}

uint32_t CPnRpcActivity::StartSend(uint32_t length, uint32_t fromReceive, uint8_t type)
{
    m_dwSendFromRx = fromReceive;
    m_bPinging = false;
    if (length > kFragmentSize) {
        m_nFragmentCounter = 0;
        m_nSerialCounter = -1;
        m_byRepeats = kFragmentRepeats;
        m_dwSendTotal = length;
        SendNextFragment();
        return 0;
    }
    m_nSerialCounter = -1;
    const uint32_t result = SendWhole(length, type);
    if (type == kResponse) {
        ResetCall();
    } else {
        // A request lost on the wire goes out again, on the same timer and count as a lost fragment,
        // until an answer ends the wait.
        m_byRepeats = kFragmentRepeats;
        m_dwSendTotal = length;
        m_nFragmentTimer = int32_t(kFragmentRepeatUs);
        m_dwWaitingForFack = 1;
        NoteMaybeBusy();
    }
    return result;
}

uint32_t CPnRpcActivity::SendWhole(uint32_t length, uint8_t type)
{
    uint8_t* frame = m_dwSendFromRx ? RxInUse() : TxInUse();
    std::memset(frame, 0, kFrameBody);
    uint8_t* h = frame + kFrameHeader;
    h[kPacketType] = type;
    h[kFlags1] = type == kResponse ? kFlagsResponse : kIdempotent;
    // Each transmission, a repeat too, carries a new serial number.
    ++m_nSerialCounter;
    h[kSerialHigh] = uint8_t(uint16_t(m_nSerialCounter) >> 8);
    h[kSerialLow] = uint8_t(m_nSerialCounter);
    StoreLe16(h + kFragmentLength, uint16_t(length));
    PutCall(frame, m_abActivityUuid, m_dwSequence, uint16_t(m_nOpnum), m_abPeerMac, m_dwPeerIp, m_wPeerUdpPort);
    return SendPdu(frame);
}

bool CPnRpcActivity::SendNextFragment()
{
    if (m_dwSendTotal == 0) return false;
    const uint32_t offset = m_nFragmentCounter * kFragmentSize;
    if (offset >= m_dwSendTotal) return false;
    uint8_t* frame = m_dwSendFromRx ? RxInUse() : TxInUse();
    const bool server = m_dwKind == kRpcKindServer;
    std::memset(frame, 0, kFrameBody);
    uint8_t* h = frame + kFrameHeader;
    h[kPacketType] = server ? kResponse : kRequest;
    const uint32_t remaining = m_dwSendTotal - offset;
    const bool last = remaining <= kFragmentSize;
    const uint32_t length = last ? remaining : kFragmentSize;
    // The fragment moves to the body's start; its source is never overwritten while it may be repeated.
    if (offset) std::memmove(frame + kFrameBody, frame + kFrameBody + offset, length);
    StoreLe16(h + kFragmentNumber, uint16_t(m_nFragmentCounter));
    h[kFlags1] = last ? kFlagsLastFragment : kFlagsFragment;
    m_dwInProgress = last ? 0 : 1;
    if (!last) NoteMaybeBusy();
    ++m_nSerialCounter;
    h[kSerialHigh] = uint8_t(uint16_t(m_nSerialCounter) >> 8);
    h[kSerialLow] = uint8_t(m_nSerialCounter);
    StoreLe16(h + kFragmentLength, uint16_t(length));
    PutCall(frame, m_abActivityUuid, m_dwSequence, uint16_t(m_nOpnum), m_abPeerMac, m_dwPeerIp, m_wPeerUdpPort);
    SendPdu(frame);
    if (last && server) {
        ResetCall();
    } else {
        m_nFragmentTimer = int32_t(kFragmentRepeatUs);
        m_dwWaitingForFack = 1;
        NoteMaybeBusy();
    }
    return last;
}

void CPnRpcActivity::FragmentTick()
{
    if (Receiving()) {
        if (m_nFragmentTimer > 0) return;
        // The rest of the call never came: the activity is given back (the AR's own keeps its binding).
        DiscardReceive();
        if (PnIsNilUuid(m_abArUuid))
            EndCall();
        else
            ResetCall();
        return;
    }
    // The flag and timer first: every idle activity of every station passes here each cycle.
    if (!m_dwWaitingForFack || m_nFragmentTimer > 0 || PnIsNilUuid(m_abActivityUuid)) return;
    if (m_byRepeats == 0 || m_dwSendTotal == 0) {
        ResetCall();
        return;
    }
    if (m_bPinging) {
        SendWhole(0, kPing);
        m_nFragmentTimer = int32_t(kFragmentRepeatUs);
    } else if (m_dwSendTotal > kFragmentSize) {
        SendNextFragment();
    } else {
        SendWhole(m_dwSendTotal, kRequest);
        m_nFragmentTimer = int32_t(kFragmentRepeatUs);
    }
    --m_byRepeats;
}

bool CPnRpcActivity::AwaitingAnswer() const
{
    return m_dwKind == kRpcKindClient && m_dwWaitingForFack && m_dwSendTotal && !m_dwInProgress;
}

void CPnRpcActivity::KeepAwaiting(bool working)
{
    m_byRepeats = kFragmentRepeats;
    m_nFragmentTimer = int32_t(kFragmentRepeatUs);
    if (working) {
        m_bPinging = true;
        return;
    }
    // The server has no such call: an unfragmented request goes out again now; a fragmented one's
    // first fragments are no longer in the buffer, so its call ends.
    m_bPinging = false;
    if (m_dwSendTotal > kFragmentSize) {
        ResetCall();
        return;
    }
    SendWhole(m_dwSendTotal, kRequest);
}

void CPnRpcActivity::CountDownFragmentTimer(uint32_t us)
{
    if ((m_dwWaitingForFack || Receiving()) && m_nFragmentTimer > 0)
        m_nFragmentTimer = int32_t(int64_t(m_nFragmentTimer) - int64_t(us));
}

uint32_t CPnRpcActivity::SendPdu(uint8_t* frame, const uint8_t* pCall)
{
    uint8_t* h = frame + kFrameHeader;
    h[kVersion] = kRpcVersion;
    h[kDrep] = kDrepLittleEndian;
    h[kDrep + 1] = 0;
    h[kDrep + 2] = 0;
    StoreLe32(h + kBootTime, m_dwServerBootTime);
    if (pCall) {
        // A peer matches the answer to its call, object and interface included.
        std::memcpy(h + kObject, pCall + kObject, 16);
        std::memcpy(h + kInterface, pCall + kInterface, 16);
        StoreLe32(h + kInterfaceVersion, LoadLe32(pCall + kInterfaceVersion));
    } else {
        std::memcpy(h + kObject, m_abObjectUuid, 16);
        std::memcpy(h + kInterface, m_abInterfaceUuid, 16);
        StoreLe32(h + kInterfaceVersion,
                  m_byRole == kRpcRoleEndpointMapper ? kEpmInterfaceVersion : kPnioInterfaceVersion);
    }
    StoreLe16(h + kInterfaceHint, m_wInterfaceHint);
    StoreLe16(h + kActivityHint, m_wActivityHint);
    std::memcpy(frame + kFrameUdpSource, &m_wOwnUdpPort, 2);
    CPnStation* station = SendStation();
    if (!station) return 1;
    return station->BuildRpcIpUdpHeader(frame, LoadLe16(h + kFragmentLength) + kHeaderSize, m_nPortIndex);
}

void CPnRpcActivity::PrepareAnswer(uint8_t* answer, const uint8_t* frame, uint8_t type)
{
    std::memset(answer, 0, kAnswerFrameSize);
    const uint8_t* h = frame + kFrameHeader;
    uint32_t ip;
    uint16_t port;
    std::memcpy(&ip, frame + kFrameIpSource, 4);
    std::memcpy(&port, frame + kFrameUdpSource, 2);
    uint32_t sequence;
    std::memcpy(&sequence, h + kSequence, 4);
    PutCall(answer, h + kActivity, sequence, LoadLe16(h + kOpnum), frame + kFrameSrcMac, ip, port);
    answer[kFrameHeader + kPacketType] = type;
}

uint32_t CPnRpcActivity::SendAnswer(uint8_t* answer, uint32_t cbBody, const uint8_t* pCall)
{
    StoreLe16(answer + kFrameHeader + kFragmentLength, uint16_t(cbBody));
    return SendPdu(answer, pCall);
}

void CPnRpcActivity::SendFack(const uint8_t* frame, uint32_t fack)
{
    uint8_t answer[kAnswerFrameSize];
    PrepareAnswer(answer, frame, fack ? kFack : kAck);
    EchoFragment(answer, frame);
    SendAnswer(answer, 0);
}

void CPnRpcActivity::AnswerPing(const uint8_t* frame)
{
    const bool working = m_dwComplete != 0;
    uint8_t answer[kAnswerFrameSize];
    PrepareAnswer(answer, frame, working ? kWorking : kNocall);
    EchoFragment(answer, frame);
    SendAnswer(answer, 0);
    if (!working) ResetCall();
}

void CPnRpcActivity::SendReject(const uint8_t* frame, uint32_t status)
{
    if (m_dwKind != kRpcKindServer) return;
    uint8_t answer[kAnswerFrameSize];
    PrepareAnswer(answer, frame, kReject);
    StoreLe32(answer + kFrameBody, status);
    SendAnswer(answer, 4);
    if (status == kRpcStatusUnspecReject || status == kRpcStatusBadActivity || status == kRpcStatusUnknownInterface)
        EndCall();
}

void CPnRpcActivity::SendFault(const uint8_t* frame, uint32_t status, bool bOwnCall)
{
    uint8_t answer[kAnswerFrameSize];
    PrepareAnswer(answer, frame, kFault);
    StoreLe32(answer + kFrameBody, status);
    SendAnswer(answer, 4, bOwnCall ? nullptr : frame + kFrameHeader);
    if (bOwnCall) ResetCall();
    uint8_t sent[4];
    StoreLe32(sent, status);
    ReportFault(kEventRpcFaultSent, kLinkedRequestFaultSent, sent);
}

void CPnRpcActivity::SendCancelAck(const uint8_t* frame, uint32_t cbBody)
{
    uint8_t answer[kAnswerFrameSize];
    std::memset(answer, 0, sizeof answer);
    answer[kFrameHeader + kPacketType] = kCancelAck;
    PutCall(answer, m_abActivityUuid, m_dwSequence, uint16_t(m_nOpnum), m_abPeerMac, m_dwPeerIp, m_wPeerUdpPort);
    uint32_t cbAnswer = 0;
    if (cbBody >= 8) {
        // Version and cancel id as the cancel carried them, in the answer's byte order; then 0.
        const uint8_t* body = frame + kFrameBody;
        const bool bigEndian = (frame[kFrameHeader + kDrep] & kDrepLittleEndian) == 0;
        StoreLe32(answer + kFrameBody, bigEndian ? LoadBe32(body) : LoadLe32(body));
        StoreLe32(answer + kFrameBody + 4, bigEndian ? LoadBe32(body + 4) : LoadLe32(body + 4));
        answer[kFrameBody + 8] = 0;
        cbAnswer = kCancelAckBody;
    }
    SendAnswer(answer, cbAnswer);
}
