// Look-ups over a station's RSI endpoints: idle and bound initiators, and the endpoint a received RSI
// frame belongs to. A bound endpoint takes only its partner's frames: the 16-bit references alone do
// not say who sent a frame.
#include <cstring>
#include "cm/PnCm.h"
#include "component/PnStation.h"
#include "component/PnStationTransports.h"

using namespace pnrsi;

namespace {

bool FromPartner(const CPnRsiEndpoint* e, const uint8_t* frame)
{
    return std::memcmp(e->m_abPartnerMac, frame + kRxSrcMac, 6) == 0;
}

bool IsFreq(const uint8_t* frame)
{
    return PduType(frame[kRxPduType]) == kTypeFreq;
}

}  // namespace

CPnRsiEndpoint* CPnStation::FindIdleRsiInitiator()
{
    for (uint16_t i = 0; i < m_nRsiInitiators; ++i)
        if (m_ppRsiInitiators[i] && m_ppRsiInitiators[i]->IsIdleInitiator()) return m_ppRsiInitiators[i];
    return nullptr;
}

void CPnStation::EndRsiInitiatorCalls()
{
    for (uint16_t i = 0; i < m_nRsiInitiators; ++i)
        if (m_ppRsiInitiators[i]) m_ppRsiInitiators[i]->EndCall();
}

CPnRsiEndpoint* CPnStation::FindRsiInitiatorByPeer(const uint8_t* mac, uint8_t purpose)
{
    for (uint16_t i = 0; i < m_nRsiInitiators; ++i)
        if (m_ppRsiInitiators[i] && m_ppRsiInitiators[i]->MatchesPeer(mac, purpose)) return m_ppRsiInitiators[i];
    return nullptr;
}

CPnRsiEndpoint* CPnStation::FindRsiInitiatorForFrame(const uint8_t* frame, uint32_t length)
{
    if (!frame || length < kRxHeaderEnd) return nullptr;
    const uint16_t dst = RxU16(frame, kRxDstEndpoint);
    const uint16_t src = RxU16(frame, kRxSrcEndpoint);
    for (uint16_t i = 0; i < m_nRsiInitiators; ++i) {
        CPnRsiEndpoint* e = m_ppRsiInitiators[i];
        if (e && e->m_wLocalRef == dst && e->m_wRemoteRef == src && FromPartner(e, frame)) return e;
    }
    // The first answer of a partner whose reference is not known yet; a response names our call.
    const bool frsp = PduType(frame[kRxPduType]) == kTypeFrsp;
    if (frsp && length < kRxData) return nullptr;
    for (uint16_t i = 0; i < m_nRsiInitiators; ++i) {
        CPnRsiEndpoint* e = m_ppRsiInitiators[i];
        if (!e || e->HasRemoteRef() || e->m_wLocalRef != dst || !FromPartner(e, frame)) continue;
        if (frsp && RsiCallSeq(RxU32(frame, kRxRsiWord)) != e->m_byCallSeq) continue;
        return e;
    }
    return nullptr;
}

// The first responder is not handed frames: it answers those that no other responder takes.
CPnRsiResponder* CPnStation::FindRsiResponderForFrame(const uint8_t* frame, uint32_t length)
{
    if (!frame || length < kRxHeaderEnd) return nullptr;
    const uint16_t dst = RxU16(frame, kRxDstEndpoint);
    const bool freq = IsFreq(frame);
    const bool implicitRead = freq && length >= kRxData && RsiOpnum(RxU32(frame, kRxRsiWord)) == kOpReadImplicit;
    if (freq && (dst == kNoEndpoint || implicitRead)) {
        // A request repeated because our acknowledgement was lost goes back to the responder that took it.
        const uint16_t src = RxU16(frame, kRxSrcEndpoint);
        const uint16_t seq = RxU16(frame, kRxSendSeq);
        for (uint16_t i = 1; i < m_nRsiResponders; ++i) {
            CPnRsiResponder* r = m_ppRsiResponders[i];
            if (r && r->m_nState != 0 && r->m_wRemoteRef == src && FromPartner(r, frame) &&
                (r->m_dwFlags & kFlagSeqTaken) && r->m_wLastTakenSeq == seq)
                return r;
        }
        for (uint16_t i = 1; i < m_nRsiResponders; ++i) {
            CPnRsiResponder* r = m_ppRsiResponders[i];
            if (r && r->IsFree()) {
                r->BindPeer(frame);
                return r;
            }
        }
        return nullptr;
    }
    for (uint16_t i = 1; i < m_nRsiResponders; ++i) {
        CPnRsiResponder* r = m_ppRsiResponders[i];
        if (r && r->m_nState != 0 && r->m_wLocalRef == dst && FromPartner(r, frame)) return r;
    }
    return nullptr;
}
