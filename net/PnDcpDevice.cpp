// The DCP device side of a station: the requester lock, the name multicast address, the per-cycle upkeep,
// the countdowns and the reset.
#include "net/PnDcpDevice.h"
#include <cstring>
#include "component/PnPortUpcall.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "framework/BoundedBuffer.h"
#include "net/PnDcpFrame.h"
#include "net/PnDcpIdentity.h"
#include "net/PnPort.h"

namespace {

// ServicePending derives the state byte anew on each call. After Reset the first call only moves 0
// to 3; the next one picks 4, 5 or 6 from the name and the address.
constexpr uint8_t kDcpStateReset = 0;
constexpr uint8_t kDcpStateDerived = 3;
constexpr uint8_t kDcpStateNoName = 4;
constexpr uint8_t kDcpStateNoAddress = 5;
constexpr uint8_t kDcpStateReady = 6;
constexpr uint16_t kStationFlags3NameFilter = 0x0004;
constexpr uint16_t kMaxIpHelperRetries = 4;
constexpr int32_t kNameFilterRetryUs = 100000;
constexpr QvResult kNoAdapter = 1;  // CPnPortUpcall::SetMulticastFilter without an adapter

}  // namespace

bool CPnDcpDevice::IsIdentifyAddressee(const uint8_t* pDestination) const
{
    static const uint8_t kIdentifyAll[6] = {0x01, 0x0E, 0xCF, 0x00, 0x00, 0x00};
    if (!pDestination) return false;
    return PnDcpIsBroadcast(pDestination) || std::memcmp(pDestination, kIdentifyAll, 6) == 0 ||
           std::memcmp(pDestination, m_abNameMulticast, 6) == 0;
}

bool CPnDcpDevice::OpenRequest(const uint8_t* frame, uint32_t length, PnDcpRequest* pReq)
{
    if (!PnDcpParseRequest(frame, length, pReq)) {
        m_bRequestPending = 0;
        return false;
    }
    // The whole buffer is zeroed, so bytes that a handler leaves unwritten do not carry remains of
    // the previous answer.
    std::memset(m_abAnswer, 0, sizeof m_abAnswer);
    return true;
}

bool CPnDcpDevice::HandleRequest(const uint8_t* frame, uint32_t length, uint16_t port)
{
    PnDcpRequest req;
    // True means only that the lock did not refuse the frame: one that does not parse, or is not a
    // request, is consumed here without an answer and neither arms nor renews the lock.
    if (!PnDcpParseRequest(frame, length, &req) || req.bServiceType != kPnDcpTypeRequest) {
        m_bRequestPending = 0;
        return true;
    }
    // The holder itself passes and gets the full time again. With requests from A at 0 s and 2 s,
    // B is refused until about 5 s, since the 3 s restart at the second request.
    if (m_nRequesterLock > 0 && std::memcmp(req.pSource, m_abRequester, 6) != 0) {
        m_bRequestPending = 0;
        return false;
    }
    // Armed before the service is looked at, so a request with an unknown ServiceID takes the lock
    // as well.
    m_nRequesterLock = kPnDcpRequesterLockUs;
    std::memcpy(m_abRequester, req.pSource, 6);
    switch (req.bServiceId) {
        case kPnDcpServiceGet:
            HandleGetRequest(frame, length, port);
            break;
        case kPnDcpServiceSet:
            HandleSetRequest(frame, length, port);
            break;
        case kPnDcpServiceIdentify:
            HandleIdentifyRequest(frame, length, port);
            break;
        default:
            m_bRequestPending = 0;
            break;
    }
    return true;
}

void CPnDcpDevice::ComputeNameMulticast(uint8_t* pOut6) const
{
    const CPnStation& s = *m_pStation;
    CPnStack* stack = s.m_pStack;
    const uint32_t cbName = uint32_t(strnlen(s.m_Texts.szNameOfStation, sizeof s.m_Texts.szNameOfStation - 1));
    uint8_t digest[16];
    if (stack)
        stack->Md5Text(digest, s.m_Texts.szNameOfStation, cbName);
    else
        std::memset(digest, 0, sizeof digest);
    PnDcpNameMulticast(digest, pOut6);
}

void CPnDcpDevice::UpdateNameMulticast()
{
    CPnStation& s = *m_pStation;
    CPnStack* stack = s.m_pStack;
    uint8_t fresh[6];
    ComputeNameMulticast(fresh);
    CPnPort* port0 = stack ? stack->GetAdapterPort(0) : nullptr;
    // The old address has to leave the filter before the copy below overwrites it; afterwards
    // nothing here knows which entry to remove.
    if (port0 && m_bNameFilterJoined) port0->SetMulticastFilter(m_abNameMulticast, 1, 0);
    // Cleared whether or not the address is joined again below, so that ServicePending keeps
    // trying as long as the station flag asks for the filter.
    m_bNameFilterJoined = 0;
    std::memcpy(m_abNameMulticast, fresh, 6);
    if (s.m_wStationFlags3 & kStationFlags3NameFilter) JoinNameMulticast();
}

bool CPnDcpDevice::JoinNameMulticast()
{
    CPnStack* stack = m_pStation->m_pStack;
    CPnPort* port0 = stack ? stack->GetAdapterPort(0) : nullptr;
    // A full filter makes the port receive every multicast instead: the address arrives as well.
    const QvResult r = port0 ? port0->SetMulticastFilter(m_abNameMulticast, 0, 1) : 1;
    m_bNameFilterJoined = (r == 0 || r == qv::QV_E_NOMOREENTRIES) ? 1 : 0;
    // Without an adapter the call costs nothing and the next upkeep tries again; an adapter that
    // refused it is asked again after a pause.
    m_nNameFilterRetry = (m_bNameFilterJoined || r == kNoAdapter) ? 0 : kNameFilterRetryUs;
    return m_bNameFilterJoined != 0;
}

uint8_t CPnDcpDevice::ServicePending()
{
    CPnStation& s = *m_pStation;
    CPnStack* stack = s.m_pStack;

    // The branches are ordered: a reset wins over a missing name, and a missing name wins over any
    // address. A station with an address but no name therefore reports 4.
    if (s.m_byDcpState == kDcpStateReset) {
        s.m_byDcpState = kDcpStateDerived;
        m_bRequestPending = 0;
    } else if (s.m_Texts.szNameOfStation[0] == 0) {
        s.m_byDcpState = kDcpStateNoName;
    } else if (s.GetIpAddress() != 0 || (s.m_wStationFlags2 & kStationFlags2Rsi) ||
               (s.m_wStationFlags3 & kStationFlags3Addressed)) {
        // Either of the two station flags stands in for an IP address, so state 6 does not prove
        // that GetIpAddress is non-zero.
        s.m_byDcpState = kDcpStateReady;
    } else {
        s.m_byDcpState = kDcpStateNoAddress;
    }

    // The mask is tested again on each pass, so the walk ends as soon as the last waiting slot has
    // been sent.
    for (uint32_t i = 0; m_byMarkedSlots && i < kPnDcpSlotCount; ++i) {
        PnDcpDelayedAnswer& slot = m_aSlots[i];
        // A due countdown is usually below 0, not exactly 0: 300 µs left and a 1000 µs cycle give
        // -700. The test must therefore stay "above 0".
        if (slot.wMarker != kPnDcpSlotMarker || slot.nCountdown > 0) continue;
        if (stack && slot.cbFrame <= sizeof slot.abFrame) stack->SendFrame(slot.abFrame, slot.cbFrame, slot.nPort);
        ++m_Counters.anIdentifyResponses[(s.m_wStateFlags & kStationStateNameMulticast) ? 1 : 0];
        slot.nCountdown = 0;
        slot.wMarker = 0;
        // Marker and mask bit have to change together, because Tick and this loop skip the slots
        // when the mask is 0. With slots 0 and 2 waiting the mask is 0x05; sending slot 2 leaves
        // 0x01.
        m_byMarkedSlots &= uint8_t(~(1u << i));
        m_bRequestPending = 0;
    }

    // A retry count of 0 means nothing is due. Counts 1 to 4 apply the IP suite again once the
    // timer has run out; a higher count falls back to 0 below, which ends the attempts.
    if (s.m_nIpHelperTimer <= 0 && s.m_nIpHelperRetries >= 1 && s.m_nIpHelperRetries <= kMaxIpHelperRetries)
        s.ApplyIpSuite();
    if (s.m_nIpHelperRetries > kMaxIpHelperRetries) s.m_nIpHelperRetries = 0;

    if ((s.m_wStationFlags3 & kStationFlags3NameFilter) && !m_bNameFilterJoined && m_nNameFilterRetry <= 0)
        JoinNameMulticast();

    if (s.m_wStateFlags & kStationStateMauTypes) {
        if (stack) stack->ApplyPortMauTypes();
        // Cleared after the work, so one setting of the flag leads to one pass over the ports.
        s.m_wStateFlags &= ~kStationStateMauTypes;
    }
    return s.m_byDcpState;
}

// Only the state and the delayed answers are dropped: the requester lock, the Signal countdown and
// the filter membership run on. The frame bytes may stay, since a slot without its marker is free.
void CPnDcpDevice::Reset()
{
    m_pStation->m_byDcpState = kDcpStateReset;
    for (PnDcpDelayedAnswer& slot : m_aSlots) {
        slot.nCountdown = 0;
        slot.cbFrame = 0;
        slot.wMarker = 0;
        slot.nPort = 0;
    }
    m_byMarkedSlots = 0;
}

void CPnDcpDevice::Tick(uint32_t us, bool bDeviceRole)
{
    // Compared in 64 bits because us may exceed the int32_t range. The subtraction runs only when
    // us is smaller than the countdown, so it cannot wrap: 3000000 less 1000 gives 2999000, while
    // 500 less 1000 gives 0.
    auto lower = [us](int32_t* p) { *p = int64_t(*p) > int64_t(us) ? *p - int32_t(us) : 0; };
    if (m_nRequesterLock > 0) lower(&m_nRequesterLock);
    if (m_nNameFilterRetry > 0) lower(&m_nNameFilterRetry);
    if (m_nSignalCountdown > 0) {
        lower(&m_nSignalCountdown);
        // Reached once per Signal, on the step that brings the countdown to 0, since the outer
        // test skips a countdown already there.
        if (m_nSignalCountdown == 0 && bDeviceRole && m_pStation->m_pStack)
            m_pStation->m_pStack->SetStationStatusBit1(m_pStation, 0);
    }
    // A waiting answer's countdown has no floor: it is lowered while above 0 and may end below 0.
    if (!m_byMarkedSlots) return;
    for (PnDcpDelayedAnswer& slot : m_aSlots)
        if (slot.wMarker == kPnDcpSlotMarker && slot.nCountdown > 0)
            slot.nCountdown = int32_t(int64_t(slot.nCountdown) - int64_t(us));
}

// Looser than NothingToTick: a marked slot whose countdown has run out counts as quiet here,
// although ServicePending still has to send it.
bool CPnDcpDevice::IsQuiet() const
{
    if (m_nRequesterLock > 0 || m_nNameFilterRetry > 0 || m_nSignalCountdown > 0) return false;
    if (!m_byMarkedSlots) return true;
    for (const PnDcpDelayedAnswer& slot : m_aSlots)
        if (slot.wMarker == kPnDcpSlotMarker && slot.nCountdown > 0) return false;
    return true;
}

void CPnDcpDevice::SendAnswer(uint32_t cbFrame, uint16_t port)
{
    // The padding is zeroed explicitly: an answer of 46 bytes gets 14 zero bytes. m_cbAnswer then
    // holds the padded length.
    if (cbFrame < kPnDcpMinFrame) {
        std::memset(m_abAnswer + cbFrame, 0, kPnDcpMinFrame - cbFrame);
        cbFrame = kPnDcpMinFrame;
    }
    m_cbAnswer = uint16_t(cbFrame);
    if (m_pStation->m_pStack) m_pStation->m_pStack->SendFrame(m_abAnswer, cbFrame, port);
}

void CPnDcpDevice::DropRequest()
{
    ++m_Counters.nMalformed;
    m_bRequestPending = 0;
}
