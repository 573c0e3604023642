// RSI endpoints as the station builds, binds and looks them up: identity, predicates, binding, buffers
// and the resets.
#include "component/PnStationTransports.h"
#include <cstring>
#include "cm/PnCm.h"
#include "component/PnStation.h"
#include "platform/QvOsSys.h"

using namespace pnrsi;

namespace {

bool IsNil(const uint8_t* u)
{
    return !u || PnIsNilUuid(u);
}
// A null b stands for the nil UUID; a must be valid.
bool Same(const uint8_t* a, const uint8_t* b)
{
    return std::memcmp(a, b ? b : kUuidNil, 16) == 0;
}

}  // namespace

CPnRsiEndpoint::CPnRsiEndpoint(CPnStation* pStation, uint16_t localRef, uint16_t role)
    : m_pStation(pStation), m_wLocalRef(localRef), m_nRole(role)
{
    if (pStation) {
        m_pStack = pStation->m_pStack;
        // The endpoint works with the first CM of the station; without one m_pCm stays null.
        if (pStation->m_nCm && pStation->m_ppCm) m_pCm = pStation->m_ppCm[0];
    }
}

CPnRsiEndpoint::~CPnRsiEndpoint()
{
    FreeOverflowBuffers();
}

bool CPnRsiEndpoint::IsIdleInitiator() const
{
    // State 1 without an ARUUID is an initiator ready for use; SetArUuid ends that, and EndCall
    // brings it back.
    return m_nState == 1 && PnIsNilUuid(m_abArUuid);
}

bool CPnRsiEndpoint::IsFree() const
{
    return m_nState == 0 && PnIsNilUuid(m_abArUuid) && m_wRemoteRef == kNoEndpoint;
}

bool CPnRsiEndpoint::HasArUuid(const uint8_t* arUuid) const
{
    // A nil UUID never matches, otherwise a search with it would find the endpoints that have no
    // AR.
    return !IsNil(arUuid) && Same(m_abArUuid, arUuid);
}

bool CPnRsiEndpoint::MatchesPeer(const uint8_t* mac, uint8_t purpose) const
{
    return mac && std::memcmp(m_abPartnerMac, mac, 6) == 0 && m_byPurpose == purpose;
}

void CPnRsiEndpoint::SetPeer(const uint8_t* mac, uint16_t remoteRef, uint8_t purpose)
{
    // A null mac keeps the stored address, while the reference and purpose are still replaced.
    if (mac) std::memcpy(m_abPartnerMac, mac, 6);
    m_wRemoteRef = remoteRef;
    m_byPurpose = purpose;
}

void CPnRsiEndpoint::SetArUuid(const uint8_t* arUuid)
{
    // The first UUID stays until Reset clears it; later ones are ignored.
    if (arUuid && PnIsNilUuid(m_abArUuid)) std::memcpy(m_abArUuid, arUuid, 16);
}

void CPnRsiEndpoint::BindPeer(const uint8_t* frame)
{
    std::memcpy(m_abPartnerMac, frame + kRxSrcMac, 6);
    m_wRemoteRef = RxU16(frame, kRxSrcEndpoint);
    // The partner's address and reference are refreshed for every frame, but the sequence numbers
    // start only on a responder in state 0. A later frame must not restart them in the middle of
    // an exchange.
    if (m_nRole != kRoleResponder || m_nState != 0) return;
    const uint16_t seq = RxU16(frame, kRxSendSeq);
    m_nCountdown = kBindCountdownUs;
    m_wSendSeq = kSeqInitialResponder;
    m_wLastRecvSeq = seq;
    // Nothing of this partner was taken yet: the number before its first is the last one "taken".
    m_wLastTakenSeq = SeqAdd(seq, kSeqMask);
    m_dwFlags |= kFlagSeqTaken;
    m_nState = 1;
}

void CPnRsiEndpoint::EndCall()
{
    if (m_nRole != kRoleInitiator || m_nState != 2) return;
    // Reset has to come first, since it zeroes the state and the call sequence that are set below.
    Reset();
    m_wSendSeq = kSeqInitialSend;
    m_wAckSeq = kSeqInitialAck;
    m_byCallSeq = 7;
    m_nState = 1;
}

uint8_t* CPnRsiEndpoint::GetTxBuffer(uint32_t size, uint32_t whole)
{
    return Buffer(false, size, whole);
}

uint8_t* CPnRsiEndpoint::GetRxBuffer(uint32_t size, uint32_t whole)
{
    return Buffer(true, size, whole);
}

// Size 0 asks for the buffer that holds the current message.
uint8_t* CPnRsiEndpoint::Buffer(bool receive, uint32_t size, uint32_t whole)
{
    // References let the code below update the pointer and size of the chosen direction. Small
    // messages of both directions share m_abBuffer, so building an answer there overwrites the
    // received request.
    uint8_t*& overflow = receive ? m_pRxOverflow : m_pTxOverflow;
    uint32_t& current = receive ? m_cbRxSize : m_cbTxSize;
    const uint32_t offset = whole ? 0 : kFrameImage;
    const uint32_t want = size ? size : current;
    // A small message uses the shared buffer even if an overflow buffer exists; that one stays
    // allocated until FreeOverflowBuffers.
    if (want <= kServiceBufferSize) {
        if (size) current = size;
        return m_abBuffer + offset;
    }
    if (want > kMaxBufferSize) return nullptr;
    // Overflow buffers are as large as the largest message they may hold: one allocation per message
    // and direction, whatever its fragments.
    if (!overflow) {
        overflow = static_cast<uint8_t*>(QvMemAllocate(kMaxBufferSize, this, __LINE__));
        if (!overflow) return nullptr;
        std::memset(overflow, 0, kMaxBufferSize);
        // What the endpoint held so far goes along.
        std::memcpy(overflow, m_abBuffer, current < kServiceBufferSize ? current : kServiceBufferSize);
    }
    // Recorded only once the buffer exists, so a refused size or a failed allocation leaves the
    // old size valid.
    if (size) current = size;
    return overflow + offset;
}

// Returns the start of the frame image and never allocates; Buffer has created the overflow buffer
// before it records a size that needs one.
uint8_t* CPnRsiEndpoint::MessageBuffer(bool receive)
{
    const uint32_t current = receive ? m_cbRxSize : m_cbTxSize;
    uint8_t* overflow = receive ? m_pRxOverflow : m_pTxOverflow;
    return current > kServiceBufferSize ? overflow : m_abBuffer;
}

uint32_t CPnRsiEndpoint::GetRxPayloadLength() const
{
    // The sizes are unsigned: without the test, a size of 0 would give a huge length.
    return m_cbRxSize > kFrameImage ? m_cbRxSize - kFrameImage : 0;
}

uint32_t CPnRsiEndpoint::GetRxRoom() const
{
    return (m_cbRxSize > kServiceBufferSize ? kMaxBufferSize : kServiceBufferSize) - kFrameImage;
}

void CPnRsiEndpoint::FreeOverflowBuffers()
{
    if (m_pRxOverflow) QvMemFree(m_pRxOverflow, this, __LINE__);
    if (m_pTxOverflow) QvMemFree(m_pTxOverflow, this, __LINE__);
    // Null pointers make a second call harmless and let Buffer allocate anew.
    m_pRxOverflow = m_pTxOverflow = nullptr;
    // A size that named an overflow buffer is gone with it.
    if (m_cbRxSize > kServiceBufferSize) m_cbRxSize = 0;
    if (m_cbTxSize > kServiceBufferSize) m_cbTxSize = 0;
}

// Drops the current message only. Partner, ARUUID, state and sequence numbers stay, so the next
// call can go on over the same binding.
void CPnRsiEndpoint::ResetCall()
{
    m_dwFlags &= ~(kFlagFragmenting | kFlagComplete | kFlagFromReceive);
    m_byOpnum = kNoOpnum;
    m_dwFragmentOffset = 0;
    m_cbSendTotal = 0;
    m_cbRxSize = m_cbTxSize = 0;
    std::memset(m_abBuffer, 0, sizeof m_abBuffer);
    FreeOverflowBuffers();
}

// Also undoes the binding, after which IsFree holds. Sequence numbers and purpose are left alone;
// EndCall and BindPeer set the numbers they need afterwards.
void CPnRsiEndpoint::Reset()
{
    ResetCall();
    m_nPort = 0xFFFF;
    m_wRemoteRef = kNoEndpoint;
    std::memset(m_abArUuid, 0, sizeof m_abArUuid);
    std::memset(m_abPartnerMac, 0, sizeof m_abPartnerMac);
    m_nState = 0;
    m_byCallSeq = 0;
    m_dwFlags = 0;
    m_nCountdown = 0;
}
