// RSI endpoints sending: messages in one PDU or in fragments of 1,428 bytes, acknowledgements and
// ERRs. Data PDUs are formed in place in the service buffer's frame image.
#include <cstring>
#include "cm/PnRtaFrame.h"
#include "cm/PnioStatus.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "component/PnStationTransports.h"
#include "framework/ByteOrder.h"

using namespace pnrsi;

// Writes the 32 header bytes that ACK, ERR and data PDUs share. The RSI word behind them is left
// to the caller, yet varPartLength counts its four bytes: 0 for an ACK, 4 for an ERR, data length
// + 4 otherwise.
void CPnRsiEndpoint::FillHeader(uint8_t* frame, const uint8_t* dstMac, uint16_t dstRef, uint8_t pduType,
                                uint8_t addFlags, uint16_t sendSeq, uint16_t ackSeq, uint16_t varPartLength)
{
    using namespace pnrta;
    std::memcpy(frame, dstMac, 6);
    // In the controller role frames carry station 0's MAC; the endpoint's own station is the
    // source otherwise, or when there is no station 0.
    const CPnStation* source = m_pStation;
    if (m_pStack && m_pStack->GetRole() == kPnRoleController)
        if (const CPnStation* own = m_pStack->GetStation(0)) source = own;
    if (source)
        std::memcpy(frame + 6, source->m_abMac, 6);
    else
        std::memset(frame + 6, 0, 6);
    StoreBe16(frame + kAtTag, kVlanTpid);
    StoreBe16(frame + kAtTagControl, kTagControl);
    StoreBe16(frame + kAtEtherType, kEtherTypePnio);
    StoreBe16(frame + kAtFrameId, kFrameId);
    StoreBe16(frame + kAtDstEndpoint, dstRef);
    StoreBe16(frame + kAtSrcEndpoint, m_wLocalRef);
    frame[kAtPduType] = uint8_t(kPduVersion | pduType);
    frame[kAtAddFlags] = addFlags;
    StoreBe16(frame + kAtSendSeq, sendSeq);
    StoreBe16(frame + kAtAckSeq, ackSeq);
    StoreBe16(frame + kAtVarPartLength, varPartLength);
}

void CPnRsiEndpoint::Transmit(const uint8_t* frame, uint32_t length)
{
    if (m_pStack) m_pStack->SendFrame(frame, length, m_nPort);
}

bool CPnRsiEndpoint::SendMessage(uint32_t length)
{
    const bool fromReceive = (m_dwFlags & kFlagFromReceive) != 0;
    const uint8_t* message = MessageBuffer(fromReceive);
    // Both capacities exceed kFrameImage, so the subtraction below cannot wrap, as adding it to a
    // huge length could. The service buffer takes up to 64,464 message bytes.
    const uint32_t capacity = message == m_abBuffer ? kServiceBufferSize : kMaxBufferSize;
    if (!message || length > capacity - kFrameImage) return false;
    if (length > kSinglePduData) {
        m_cbSendTotal = length;
        m_dwFragmentOffset = 0;
        SendNextFragment();
        return true;
    }
    // Since kAtData equals kFrameImage, a message in the service buffer already lies where the PDU
    // needs it.
    if (message != m_abBuffer) std::memcpy(m_abBuffer + kAtData, message + kFrameImage, length);
    FillHeader(m_abBuffer, m_abPartnerMac, m_wRemoteRef, m_nRole == kRoleInitiator ? kTypeFreq : kTypeFrsp, kAddLast,
               m_wSendSeq, m_wAckSeq, uint16_t(length + 4));
    StoreBe32(m_abBuffer + kAtRsiWord, RsiWord(m_byCallSeq, m_byOpnum, 0));
    m_dwFlags &= ~kFlagFragmenting;
    Transmit(m_abBuffer, kAtData + length);
    return true;
}

// Sends one fragment per call; later calls come from the run cycle once the partner has
// acknowledged. 3,000 bytes go out as 1,428 at offset 0, 1,428 at 1,428 and the last 144 at 2,856.
void CPnRsiEndpoint::SendNextFragment()
{
    if (m_dwFragmentOffset >= m_cbSendTotal) return;
    const uint8_t* message = MessageBuffer((m_dwFlags & kFlagFromReceive) != 0);
    if (!message) return;
    const uint32_t offset = m_dwFragmentOffset;
    uint32_t size;
    uint8_t addFlags;
    if (offset + kSinglePduData < m_cbSendTotal) {
        size = kFragmentData;
        addFlags = kAddMore;
        // Dropping the old acknowledgement holds the next fragment back until this one is
        // acknowledged.
        m_dwFlags = (m_dwFlags | kFlagFragmenting) & ~kFlagFragmentAcked;
        m_dwFragmentOffset += kFragmentData;
    } else {
        size = m_cbSendTotal - offset;
        addFlags = kAddLast;
        // With this flag gone the initiator starts awaiting the response and the responder can
        // finish its answer.
        m_dwFlags &= ~kFlagFragmenting;
        m_dwFragmentOffset = 0;
        m_cbSendTotal = 0;
    }
    // In the service buffer the data moves down over fragments already sent.
    std::memmove(m_abBuffer + kAtData, message + kFrameImage + offset, size);
    FillHeader(m_abBuffer, m_abPartnerMac, m_wRemoteRef, m_nRole == kRoleInitiator ? kTypeFreq : kTypeFrsp, addFlags,
               m_wSendSeq, m_wAckSeq, uint16_t(size + 4));
    // Uses the saved offset, as m_dwFragmentOffset has already moved on or been cleared.
    StoreBe32(m_abBuffer + kAtRsiWord, RsiWord(m_byCallSeq, m_byOpnum, offset));
    m_nCountdown = kFragmentCountdownUs;
    Transmit(m_abBuffer, kAtData + size);
}

// Replies to the frame's sender with its sequence numbers exchanged: send 5, ack 4 is answered by
// send 4, ack 5. The endpoint's own counters stay untouched.
void CPnRsiEndpoint::SendAck(const uint8_t* frame)
{
    uint8_t ack[kAckFrameSize];
    // The mask strips the more-follows and acknowledge-requested bits, so 0x32 is echoed as 0x02.
    FillHeader(ack, frame + kRxSrcMac, RxU16(frame, kRxSrcEndpoint), kTypeAck, frame[kRxAddFlags] & kAddEchoMask,
               RxU16(frame, kRxAckSeq), RxU16(frame, kRxSendSeq), 0);
    Transmit(ack, sizeof ack);
}

// Built from the endpoint's own counters, with no received frame to answer. With notify set, a
// receiving initiator records only kFlagNotified.
void CPnRsiEndpoint::SendBareAck(bool notify)
{
    uint8_t ack[kAckFrameSize];
    FillHeader(ack, m_abPartnerMac, m_wRemoteRef, kTypeAck, notify ? kAddNotify : kAddLast, m_wSendSeq, m_wAckSeq, 0);
    Transmit(ack, sizeof ack);
}

// With a frame the ERR answers its sender; with null it goes to the bound partner under the
// current counters.
void CPnRsiEndpoint::SendErr(const uint8_t* frame, const PnioStatus& status)
{
    uint8_t err[kErrFrameSize];
    if (frame)
        FillHeader(err, frame + kRxSrcMac, RxU16(frame, kRxSrcEndpoint), kTypeErr, frame[kRxAddFlags] & kAddEchoMask,
                   RxU16(frame, kRxAckSeq), RxU16(frame, kRxSendSeq), 4);
    else
        FillHeader(err, m_abPartnerMac, m_wRemoteRef, kTypeErr, kAddLast, m_wSendSeq, m_wAckSeq, 4);
    // The status goes out in its memory order, without a swap.
    std::memcpy(err + kAtRsiWord, &status, 4);
    Transmit(err, sizeof err);
}
