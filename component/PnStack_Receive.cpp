// The receive classifier: every frame an adapter delivers is evaluated at once (cyclic RT), copied into
// one of the three rings for the acyclic cycle, or refused. It runs in the adapter's receive context,
// never allocates and never blocks; the rings are its only shared state.
#include <atomic>
#include <cstring>
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "net/PnDhcpClient.h"
#include "platform/QvOsSys.h"
#include "platform/ResultCodes.h"

using namespace pnframe;

namespace {

constexpr uint32_t kLldpHoldCount = 50;
constexpr uint8_t kDcpHoldCount = 100;

// Writes the buffer header and copies the frame; the caller has checked that it fits.
void FillBuffer(uint8_t* buffer, uint32_t port, const uint8_t* frame, uint32_t length, uint32_t timeStamp)
{
    StoreLe32(buffer, length);
    StoreLe32(buffer + 4, timeStamp);
    StoreLe16(buffer + 8, uint16_t(port));
    std::memcpy(buffer + kPnRxFrameDataOffset, frame, length);
}

// Takes a free buffer, copies the frame and queues it. A frame longer than cbMax is dropped (counted);
// without a free buffer or room in the ring the frame is refused as ring full.
template <class Ring>
uint32_t Enqueue(Ring* ready, Ring* pool, uint32_t port, const uint8_t* frame, uint32_t length, uint32_t timeStamp,
                 uint32_t cbMax, uint32_t* pnOversize)
{
    if (length > cbMax) {
        ++*pnOversize;
        return kPnClassifyTaken;
    }
    uint8_t* buffer = nullptr;
    if (!ready || !pool || !pool->Get(&buffer) || !buffer) return qv::QV_E_NOMEMORY;
    FillBuffer(buffer, port, frame, length, timeStamp);
    if (ready->Put(buffer)) return kPnClassifyTaken;
    if (!pool->Put(buffer)) QvMemFree(buffer, nullptr, __LINE__);  // cannot happen: the pool gave it
    return qv::QV_E_NOMEMORY;
}

// The highest combined fill of the receive rings that any stack of the module saw (parameter code 16).
std::atomic<uint32_t> g_nPeakRingFill{0};

}  // namespace

uint16_t CPnStack::PeakRingFill()
{
    const uint32_t peak = g_nPeakRingFill.load(std::memory_order_relaxed);
    return uint16_t(peak > 0xFFFF ? 0xFFFF : peak);
}

void CPnStack::NoteQueued(uint8_t ring)
{
    // After the put: a drain that cleared the mark before it still finds the frame by the mark.
    __atomic_or_fetch(&m_byRxQueued, ring, __ATOMIC_RELEASE);
    NoteRingFill();
}

void CPnStack::NoteRingFill()
{
    const uint32_t fill =
        uint32_t((m_pSmallReady ? m_pSmallReady->Count() : 0) + (m_pGeneralReady ? m_pGeneralReady->Count() : 0) +
                 (m_pDcpReady ? m_pDcpReady->Count() : 0));
    uint32_t seen = g_nPeakRingFill.load(std::memory_order_relaxed);
    while (fill > seen && !g_nPeakRingFill.compare_exchange_weak(seen, fill, std::memory_order_relaxed)) {
    }
}

uint32_t CPnStack::ClassifyFrame(uint32_t port, const uint8_t* frame, uint32_t length, uint32_t timeStamp,
                                 uint32_t adapterFlags)
{
    // Only tail calls from here: a frame pays for no set-up of a path it does not take.
    if ((m_dwModeFlags & kPnModeTerminal) && !(m_dwModeFlags & kPnModeOperating)) return kPnClassifyNotTaken;
    if (!frame || length < kEthHeader) return kPnClassifyNotTaken;
    if (LoadBe16(frame + kEthType) == kEtherTypePnio && length >= kRtData) {
        // The plain path takes no RTC3 frame: those go by their type at once.
        const uint16_t frameId = LoadBe16(frame + kRtFrameId);
        if (PnIsRtc12FrameId(frameId)) return ClassifyCyclicFrame(port, frame, length, timeStamp, adapterFlags);
        if (PnIsRtc3FrameId(frameId)) return ClassifyByType(port, frame, length, timeStamp, adapterFlags);
    }
    // Any frame but a cyclic one may be for a sleeping station (a cyclic one reports it itself).
    NoteStationEvent();
    return ClassifyByType(port, frame, length, timeStamp, adapterFlags);
}

uint32_t CPnStack::ClassifyByType(uint32_t port, const uint8_t* frame, uint32_t length, uint32_t timeStamp,
                                  uint32_t adapterFlags)
{
    const uint16_t type = LoadBe16(frame + kEthType);
    if (m_bLimiterMode == 1 && !(m_dwModeFlags & kPnModeAdapterLimits) && LimitReceiveRate(frame, length))
        return kPnClassifyTaken;
    switch (type) {
        case kEtherTypeIpv4:
            return ClassifyIpv4(port, frame, length);
        case kEtherTypeArp:
            return ClassifyArp(port, frame, length);
        case kEtherTypePnio:
            return ClassifyPnio(port, frame, length, timeStamp, adapterFlags);
        case kEtherTypeLldp:
            return ClassifyLldp(port, frame, length);
        case kEtherTypeMrp:
            return m_nMrpRole != 0 ? QueueGeneral(port, frame, length) : kPnClassifyNotTaken;
        case kEtherTypeVlan:
            // MRP frames travel tagged (priority 7); the drain moves the tag out of the way.
            if (length >= kEthHeader + kVlanTagSize && LoadBe16(frame + kEthType + kVlanTagSize) == kEtherTypeMrp)
                return m_nMrpRole != 0 ? QueueGeneral(port, frame, length) : kPnClassifyNotTaken;
            return qv::QV_E_NOTFOUND;
        default:
            return qv::QV_E_NOTFOUND;
    }
}

uint32_t CPnStack::ClassifyLldp(uint32_t port, const uint8_t* frame, uint32_t length)
{
    if (HasTerminalFrameService() || (m_dwExtraFlags & kPnExtraNoLldp) || (m_bLimiterHolds & kPnHoldLldp))
        return kPnClassifyNotTaken;
    uint32_t r = qv::QV_E_NOMEMORY;
    if (length < kPnSmallFrameLimit) r = QueueSmall(port, frame, length, 0);
    if (r != kPnClassifyTaken) r = QueueGeneral(port, frame, length);
    // The limiter counted the frame; the classifier only raises the hold once the count is reached.
    if (r == kPnClassifyTaken && m_bLimiterMode && m_LimiterDecay.nLldp >= kLldpHoldCount)
        RaiseLimiterHold(kPnHoldLldp);
    return r;
}

uint32_t CPnStack::ClassifyDcp(uint32_t port, const uint8_t* frame, uint32_t length, CPnStation* pStation,
                               uint16_t frameId)
{
    if (!IsPortAvailable(port)) return kPnClassifyNotTaken;
    const bool controller = GetRole() == kPnRoleController;
    const bool shares = !IsHardwareVariant() && GetAdapterPortCount() >= 2;
    if (controller) {
        static const uint8_t identifyMulticast[6] = {0x01, 0x0E, 0xCF, 0x00, 0x00, 0x00};
        CPnStation* station0 = GetStation(0);
        if (std::memcmp(frame + kEthDst, identifyMulticast, 6) != 0 && !(station0 && station0->IsOwnMac(frame))) {
            if (shares) m_dwModeFlags |= kPnModeFrameShared;
            return kPnClassifyNotTaken;
        }
    }
    OfferToTerminal(frame, length, port);
    const bool marks = !controller && frameId == kFrameIdDcpGetSet && pStation;
    if (marks) {
        if (pStation->m_Dcp.IsRequestPending()) {
            // Counted so that a flood meets the limit, and lowered again by the next drain: no frame
            // of it stays in the ring to lower it.
            if (m_nDcpCount < 0xFF) {
                ++m_nDcpCount;
                ++m_nDcpRefusedCount;
            }
            return kPnClassifyTaken;
        }
        pStation->m_Dcp.MarkRequestPending();
    }
    const uint32_t r = QueueDcp(port, frame, length);
    if (marks && r != kPnClassifyTaken) pStation->m_Dcp.ClearRequestPending();  // nothing waits after all
    if (r == kPnClassifyTaken && m_bLimiterMode) {
        if (m_nDcpCount < 0xFF) ++m_nDcpCount;
        if (m_nDcpCount >= kDcpHoldCount) RaiseLimiterHold(kPnHoldDcp);
    }
    if (!IsHardwareVariant()) {
        if ((controller && frameId == kFrameIdDcpIdentify) ||
            (!controller && pStation && frameId != kFrameIdDcpGetSet) || !pStation)
            m_dwModeFlags |= kPnModeFrameShared;
    }
    return r;
}

void CPnStack::RaiseLimiterHold(uint8_t hold)
{
    m_bLimiterHolds |= hold;
    if (m_dwModeFlags & kPnModeAdapterLimits) AccessAdapterBlock(1);
}

uint32_t CPnStack::QueueSmall(uint32_t port, const uint8_t* frame, uint32_t length, uint32_t timeStamp)
{
    const uint32_t r = Enqueue(m_pSmallReady, m_pSmallFree, port, frame, length, timeStamp, kPnSmallFrameLimit - 1,
                               &m_RxCounters.nOversize);
    if (r == kPnClassifyTaken) NoteQueued(kPnRxQueuedSmall);
    return r;
}

uint32_t CPnStack::QueueGeneral(uint32_t port, const uint8_t* frame, uint32_t length)
{
    const uint32_t r =
        Enqueue(m_pGeneralReady, m_pGeneralFree, port, frame, length, 0, kPnGeneralFrameMax, &m_RxCounters.nOversize);
    if (r == kPnClassifyTaken) NoteQueued(kPnRxQueuedGeneral);
    return r;
}

uint32_t CPnStack::QueueDcp(uint32_t port, const uint8_t* frame, uint32_t length)
{
    const uint32_t r =
        Enqueue(m_pDcpReady, m_pDcpFree, port, frame, length, 0, kPnDcpFrameMax, &m_RxCounters.nOversize);
    if (r == kPnClassifyTaken) NoteQueued(kPnRxQueuedDcp);
    return r;
}

PnStationReceiveState* CPnStack::GetReceiveState(const CPnStation* pStation)
{
    PnStackStationState* state = GetStationState(pStation);
    return state ? &state->Rx : nullptr;
}
