// RSI endpoints receiving: requests at a responder, responses and acknowledgements at an initiator, the
// reassembly of fragmented messages and the partner's ERR.
#include <cstring>
#include "cm/PnCm.h"
#include "cm/PnCmLifecycle.h"
#include "cm/PnioStatus.h"
#include "component/PnStationTransports.h"

using namespace pnrsi;

namespace {

constexpr uint8_t kErrCode2PeerAbort = 0x11;
constexpr uint8_t kErrCode2AnswerPeerAbort = 0x0D;
constexpr uint8_t kErrCode2AnswerOther = 0x02;
constexpr uint8_t kErrVarPartLength = 4;

// The ERR's status: the swap to host order turned its four bytes round.
PnioStatus ErrStatus(const uint8_t* frame)
{
    const uint8_t* w = frame + kRxRsiWord;
    return PnioStatus{w[3], w[2], w[1], w[0]};
}

bool IsErrPdu(const uint8_t* frame, uint32_t length)
{
    return length >= kRxRsiWord + 4 && RxU16(frame, kRxVarPartLength) == kErrVarPartLength;
}

}  // namespace

bool CPnRsiEndpoint::ReceiveRequestPdu(const uint8_t* frame, uint32_t length, uint16_t port)
{
    if (!frame || length < kRxHeaderEnd) return false;
    const uint16_t dst = RxU16(frame, kRxDstEndpoint);
    const bool freq = PduType(frame[kRxPduType]) == kTypeFreq;
    const bool implicit = freq && length >= kRxData && RsiOpnum(RxU32(frame, kRxRsiWord)) == kOpReadImplicit;
    if (dst != m_wLocalRef && dst != kNoEndpoint && !implicit) return false;
    m_nPort = port;
    if (ProcessPdu(frame, length)) m_wLastRecvSeq = RxU16(frame, kRxSendSeq);
    return true;
}

bool CPnRsiEndpoint::ReceiveResponsePdu(const uint8_t* frame, uint32_t length)
{
    if (!frame || length < kRxHeaderEnd) return false;
    const uint8_t typeByte = frame[kRxPduType];
    if ((typeByte & 0xF0) != kPduVersion) return false;
    const uint8_t type = PduType(typeByte);
    // Acknowledged are our last two sequence numbers and the current one, counted modulo 0x8000.
    const bool acked = SeqDistance(m_wSendSeq, RxU16(frame, kRxAckSeq)) <= 2;
    switch (type) {
        case kTypeFrsp: {
            // Not while our own fragments still go out: they share the service buffer.
            if ((m_nState != 3 && m_nState != 4) || (m_nState == 3 && (m_dwFlags & kFlagFragmenting)) ||
                length < kRxData || !acked)
                return false;
            const uint32_t word = RxU32(frame, kRxRsiWord);
            if (RsiCallSeq(word) != m_byCallSeq || RsiOpnum(word) != m_byOpnum) return false;
            break;
        }
        case kTypeAck:
            if (!acked) return false;
            break;
        case kTypeErr: {
            if (!IsErrPdu(frame, length)) return false;
            const PnioStatus s = ErrStatus(frame);
            if (!s.bErrorCode && !s.bErrorDecode && !s.bErrorCode1 && !s.bErrorCode2) return false;
            break;
        }
        default:
            return false;
    }
    if (m_wRemoteRef == kNoEndpoint) m_wRemoteRef = RxU16(frame, kRxSrcEndpoint);
    if (type == kTypeAck && (frame[kRxAddFlags] & kAddFlagNotification)) {
        m_dwFlags |= kFlagNotified;
        return true;
    }
    if (ProcessPdu(frame, length)) m_wLastRecvSeq = RxU16(frame, kRxSendSeq);
    return true;
}

bool CPnRsiEndpoint::ProcessPdu(const uint8_t* frame, uint32_t length)
{
    if (!frame || length < kRxHeaderEnd) return false;
    switch (PduType(frame[kRxPduType])) {
        case kTypeAck:
            if (RxU16(frame, kRxSendSeq) == m_wAckSeq && RxU16(frame, kRxAckSeq) == m_wSendSeq)
                m_dwFlags |= kFlagFragmentAcked;
            return false;
        case kTypeErr:
            if (!IsErrPdu(frame, length)) return false;
            TakeErr(frame);
            return true;
        case kTypeFreq:
            return m_nRole == kRoleResponder && StoreData(frame, length);
        case kTypeFrsp:
            return m_nRole == kRoleInitiator && StoreData(frame, length);
        default:
            return false;
    }
}

// A data PDU that was taken before: the partner repeats it because our acknowledgement was lost. While
// the request is with the CM or being answered nothing new is taken either.
bool CPnRsiEndpoint::IsRepeat(const uint8_t* frame) const
{
    if (m_nRole == kRoleResponder && (m_nState == 3 || m_nState == 4)) return true;
    if (m_dwFlags & kFlagComplete) return true;
    const uint32_t offset = RsiOffset(RxU32(frame, kRxRsiWord));
    if (m_dwFlags & kFlagFragmenting) return offset < GetRxPayloadLength();
    return (m_dwFlags & kFlagSeqTaken) && RxU16(frame, kRxSendSeq) == m_wLastTakenSeq;
}

bool CPnRsiEndpoint::StoreData(const uint8_t* frame, uint32_t length)
{
    if (length < kRxData) return ++m_nDropped, false;
    const uint16_t varPartLength = RxU16(frame, kRxVarPartLength);
    const uint32_t offset = RsiOffset(RxU32(frame, kRxRsiWord));
    const uint8_t addFlags = frame[kRxAddFlags];
    // The data must lie within the frame as received.
    if (varPartLength < 4 || varPartLength - 4u > length - kRxData) return ++m_nDropped, false;
    const uint32_t cbData = varPartLength - 4u;
    if (IsRepeat(frame)) {
        ++m_nRepeats;
        if (addFlags & kAddFlagAckRequested) SendAck(frame);
        return false;
    }
    const bool more = (addFlags & kAddFlagMoreFollows) != 0;
    if (!(m_dwFlags & kFlagFragmenting)) {
        if (offset != 0) return ++m_nDropped, false;
        uint8_t* buffer = GetRxBuffer(kFrameImage + cbData, 1);
        if (!buffer) return false;
        std::memset(buffer, 0, kFrameImage + cbData);
        std::memcpy(buffer, frame, kRxEtherType);
        std::memcpy(buffer + kRxEtherType + kStoreGap, frame + kRxEtherType, kRxData - kRxEtherType + cbData);
        if (m_nRole == kRoleResponder) {
            const uint32_t word = RxU32(frame, kRxRsiWord);
            m_byOpnum = RsiOpnum(word);
            m_byCallSeq = RsiCallSeq(word);
        }
    } else {
        // Fragments follow each other without gaps; a message larger than any the CM serves is not kept.
        if (offset != GetRxPayloadLength() || uint64_t(kFrameImage) + offset + cbData > kMaxBufferSize)
            return ++m_nDropped, false;
        uint8_t* buffer = GetRxBuffer(kFrameImage + offset + cbData, 1);
        if (!buffer) return false;
        std::memcpy(buffer + kFrameImage + offset, frame + kRxData, cbData);
    }
    if (more) {
        m_dwFlags |= kFlagFragmenting;
        m_nCountdown = kFragmentCountdownUs;
    } else {
        m_dwFlags = (m_dwFlags & ~kFlagFragmenting) | kFlagComplete;
    }
    m_wLastTakenSeq = RxU16(frame, kRxSendSeq);
    m_dwFlags |= kFlagSeqTaken;
    if (addFlags & kAddFlagAckRequested) SendAck(frame);
    if (m_nRole == kRoleResponder && m_nState == 1) m_nState = 2;
    return !more;
}

void CPnRsiEndpoint::TakeErr(const uint8_t* frame)
{
    const PnioStatus s = ErrStatus(frame);
    const bool transport = s.bErrorCode == kPnioErrRta && s.bErrorDecode == kPnioDecodePnio;
    if (!transport && m_nRole == kRoleInitiator && (m_nState == 3 || m_nState == 4)) return TakeErrAnswer(s);
    if (!transport || s.bErrorCode1 != kPnioCode1RtaProtocol) return;
    ArEntry* ar = m_pCm && !PnIsNilUuid(m_abArUuid) ? m_pCm->FindArByUuid(m_abArUuid) : nullptr;
    const bool releasing = ar && (ar->m_dwFlags & kArFlagReleasePending);
    uint8_t code = s.bErrorCode2;
    if (m_nRole == kRoleResponder) {
        m_wLastRecvSeq = RxU16(frame, kRxSendSeq);
        PnioStatus answer = {};
        if (ar && !releasing) {
            code = code == kErrCode2PeerAbort ? kErrCode2AnswerPeerAbort : kErrCode2AnswerOther;
            answer = PnioRtaErrStatus(code);
        } else {
            PnioSetStatus(&answer, kPnioErrRelease, kPnioDecodePnio, kPnioCode1Cmrpc, kPnioCode2UnknownAr);
        }
        SendErr(nullptr, answer);
    }
    if (ar && ar->m_nARStatus != kArStatusReleaseSent && !releasing) {
        PnCmNoteArEnd(*ar, kArEndRtaErrReceived, &s);
        m_pCm->SendRtaErrPdu(ar, PnioRtaErrStatus(code));
        m_pCm->ReleaseAr(ar);
    } else {
        Reset();
    }
}

// A responder refuses a request with an ERR of the CM's status: the answer to the call, as the status
// alone (the RSI answer's first four bytes), so the call ends and the CM learns the refusal.
void CPnRsiEndpoint::TakeErrAnswer(const PnioStatus& status)
{
    uint8_t* buffer = GetRxBuffer(kFrameImage + sizeof status, 1);
    if (!buffer) return;
    std::memcpy(buffer + kFrameImage, &status, sizeof status);
    m_dwFlags = (m_dwFlags & ~kFlagFragmenting) | kFlagComplete;
    m_nState = 4;
}
