// The acyclic cycle's drain of the three receive rings: each frame goes to its protocol and its buffer
// back to the ring's free pool, whatever became of the frame.
#include <cstring>
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "net/PnDcpDispatch.h"
#include "net/PnPort.h"
#include "platform/QvOsSys.h"

using namespace pnframe;

namespace {

constexpr uint32_t kLldpPerCycle = 4;
constexpr uint32_t kDcpPerCycle = 4;
constexpr uint32_t kHoldReleaseCount = 3;
constexpr int32_t kDcpHoldAfterLldpUs = 500000;

// A queued frame: where it starts in its buffer, its length, and the room left behind it.
struct RxFrame {
    uint8_t* p;
    uint32_t cb;
    uint16_t port;
    uint32_t stamp;
    uint32_t cbBehind;
    uint8_t abTag[kVlanTagSize];
    bool tagged;
};

// Reads the buffer header; a tagged frame is taken as untagged, its MAC addresses moved up over the
// tag. False for a header that does not fit the buffer (never written so by the classifier).
bool OpenBuffer(uint8_t* buffer, uint32_t cbBuffer, RxFrame* f)
{
    const uint32_t cb = LoadLe32(buffer);
    if (cb > cbBuffer - kPnRxFrameDataOffset) return false;
    f->p = buffer + kPnRxFrameDataOffset;
    f->cb = cb;
    f->stamp = LoadLe32(buffer + 4);
    f->port = LoadLe16(buffer + 8);
    f->cbBehind = cbBuffer - kPnRxFrameDataOffset - cb;
    f->tagged = false;
    if (cb >= kEthHeader + kVlanTagSize && LoadBe16(f->p + kEthType) == kEtherTypeVlan) {
        std::memcpy(f->abTag, f->p + kEthType, kVlanTagSize);
        std::memmove(f->p + kVlanTagSize, f->p, kEthType);
        f->p += kVlanTagSize;
        f->cb -= kVlanTagSize;
        f->tagged = true;
    }
    return true;
}

bool IsLldpBuffer(const uint8_t* buffer)
{
    const uint32_t cb = LoadLe32(buffer);
    const uint8_t* frame = buffer + kPnRxFrameDataOffset;
    if (cb < kEthHeader || cb > kPnSmallFrameSize - kPnRxFrameDataOffset) return false;
    uint16_t type = LoadBe16(frame + kEthType);
    if (type == kEtherTypeVlan && cb >= kEthHeader + kVlanTagSize) type = LoadBe16(frame + kEthType + kVlanTagSize);
    return type == kEtherTypeLldp;
}

template <class Ring>
void ReturnBuffer(Ring* pool, uint8_t* buffer)
{
    // The pool has room for every buffer it gave out; a refusal would mean a foreign buffer.
    if (!pool || !pool->Put(buffer)) QvMemFree(buffer, nullptr, __LINE__);
}

}  // namespace

void CPnStack::ProcessReceivedFrames()
{
    uint8_t* buffer = nullptr;
    RxFrame f{};
    // The rings marked since the last drain; the mark is taken before the rings are read, so a frame
    // put meanwhile keeps its ring marked for the next drain.
    const uint8_t queued =
        __atomic_load_n(&m_byRxQueued, __ATOMIC_ACQUIRE) ? __atomic_exchange_n(&m_byRxQueued, 0, __ATOMIC_ACQ_REL) : 0;

    // PTCP and alarm frames are handled up to the fifth LLDP frame of the cycle.
    uint32_t lldp = 0;
    while ((queued & kPnRxQueuedSmall) && m_pSmallReady) {
        if (lldp >= kLldpPerCycle) {
            uint8_t* next = nullptr;
            int32_t cursor = 0;
            if (!m_pSmallReady->PeekNext(&next, &cursor) || !next || IsLldpBuffer(next)) break;
        }
        if (!m_pSmallReady->Get(&buffer)) break;
        if (buffer && OpenBuffer(buffer, kPnSmallFrameSize, &f)) DispatchSmallFrame(f.p, f.cb, f.port, f.stamp, &lldp);
        ReturnBuffer(m_pSmallFree, buffer);
    }

    uint32_t dcp = 0;
    while ((queued & kPnRxQueuedDcp) && dcp < kDcpPerCycle && m_pDcpReady && m_pDcpReady->Get(&buffer)) {
        if (buffer && OpenBuffer(buffer, kPnLargeFrameSize, &f)) {
            if (m_nDcpHoldTimer > 0) {
                ++m_RxCounters.nDcpHeld;
                if (m_nDcpCount) --m_nDcpCount;  // its queuing raised the count
                // Discarded: the station may take its next request.
                if (f.cb >= kEthHeader)
                    if (CPnStation* s = FindStationByMac(f.p + kEthDst)) s->m_Dcp.ClearRequestPending();
            } else {
                DispatchDcpFrame(f.p, f.cb, f.port);
                ++dcp;
                if (m_nDcpCount) --m_nDcpCount;
            }
        }
        ReturnBuffer(m_pDcpFree, buffer);
    }
    const uint8_t refused = m_nDcpRefusedCount;
    m_nDcpRefusedCount = 0;
    m_nDcpCount = m_nDcpCount > refused ? uint8_t(m_nDcpCount - refused) : 0;
    if (m_nDcpCount <= kHoldReleaseCount && (m_bLimiterHolds & kPnHoldDcp)) {
        m_nDcpCount = 0;
        m_bLimiterHolds &= uint8_t(~kPnHoldDcp);
        if (m_dwModeFlags & kPnModeAdapterLimits) AccessAdapterBlock(1);
    }

    while ((queued & kPnRxQueuedGeneral) && m_pGeneralReady && m_pGeneralReady->Get(&buffer)) {
        if (buffer && OpenBuffer(buffer, kPnLargeFrameSize, &f))
            DispatchGeneralFrame(f.p, f.cb, f.port, f.cbBehind, f.tagged ? f.abTag : nullptr);
        ReturnBuffer(m_pGeneralFree, buffer);
    }
    // What the cycle's limits left waits for the next drain.
    uint8_t left = 0;
    if ((queued & kPnRxQueuedSmall) && m_pSmallReady && !m_pSmallReady->LooksEmpty()) left |= kPnRxQueuedSmall;
    if ((queued & kPnRxQueuedDcp) && m_pDcpReady && !m_pDcpReady->LooksEmpty()) left |= kPnRxQueuedDcp;
    if (left) __atomic_or_fetch(&m_byRxQueued, left, __ATOMIC_RELEASE);
    if (m_LimiterDecay.nLldp <= kHoldReleaseCount && (m_bLimiterHolds & kPnHoldLldp)) {
        m_nDcpHoldTimer = kDcpHoldAfterLldpUs;
        m_LimiterDecay.nLldp = 0;
        m_bLimiterHolds &= uint8_t(~kPnHoldLldp);
        if (m_dwModeFlags & kPnModeAdapterLimits) AccessAdapterBlock(1);
    }
}

void CPnStack::DispatchSmallFrame(uint8_t* frame, uint32_t length, uint16_t port, uint32_t timeStamp, uint32_t* pnLldp)
{
    if (length < kEthHeader) return;
    const uint16_t type = LoadBe16(frame + kEthType);
    if (type == kEtherTypeLldp) {
        DispatchLldp(frame, length, port);
        ++*pnLldp;
        return;
    }
    if (type != kEtherTypePnio || length < kRtData) return;
    const uint16_t f = LoadBe16(frame + kRtFrameId);
    if (PnIsPtcpFrameId(f)) {
        if (CPnPort* p = GetAdapterPort(port)) p->ReceivePtcp(frame + kRtData, length - kRtData, f, timeStamp);
        return;
    }
    if (PnIsAlarmFrameId(f)) DispatchAlarmFrame(frame, length, f);
}

void CPnStack::DispatchLldp(const uint8_t* frame, uint32_t length, uint16_t port)
{
    CPnPort* p = length > kEthHeader ? GetAdapterPort(port) : nullptr;
    if (p) p->CompareLldpNeighbour(frame + kEthHeader, length - kEthHeader);
    if (m_LimiterDecay.nLldp) --m_LimiterDecay.nLldp;
}

QvResult CPnStack::DeliverLldpFrame(uint32_t port, const uint8_t* frame, uint32_t length)
{
    NoteStationEvent();  // a host request may give a sleeping station work
    // Frames the host's hardware LLDP took: checked against the records the host wrote.
    CPnPort* p = GetAdapterPort(port);
    if (!frame || !p || length <= kEthHeader || LoadBe16(frame + kEthType) != kEtherTypeLldp) return 1;
    return p->ReceiveLldp(frame + kEthHeader, length - kEthHeader, 255);
}

void CPnStack::DispatchDcpFrame(uint8_t* frame, uint32_t length, uint16_t port)
{
    CPnStation* addressed = length >= kEthHeader ? FindStationByMac(frame + kEthDst) : nullptr;
    if (length <= kDcpHeaderEnd) {
        ++m_RxCounters.nDcpIgnored;
        if (addressed) addressed->m_Dcp.ClearRequestPending();
        return;
    }
    const uint8_t serviceType = frame[kDcpServiceType];
    // A response's DCPDataLength is cut to the frame; a request that claims more is refused as malformed.
    if (serviceType != kDcpRequest && LoadBe16(frame + kDcpDataLength) + kDcpHeaderEnd > length)
        StoreBe16(frame + kDcpDataLength, uint16_t(length - kDcpHeaderEnd));
    if (serviceType == kDcpRequest) {
        PnDcpDispatchResult r = PnDcpDispatchResult::NoStation;
        if (GetStation(0)) r = PnDcpDispatchRequest(this, frame, length, port);
        if (r == PnDcpDispatchResult::Refused) ++m_RxCounters.nRefusedDcp;
        if (r == PnDcpDispatchResult::Handled) return;
        if (r != PnDcpDispatchResult::Refused) ++m_RxCounters.nDcpIgnored;
        // Not handled: the station may take its next request.
        if (addressed) addressed->m_Dcp.ClearRequestPending();
        return;
    }
    if (serviceType == kDcpResponse && GetRole() == kPnRoleController) {
        const uint32_t stations = GetStationCount();
        for (uint32_t s = 0; s < stations; ++s) {
            CPnStation* station = GetStation(s);
            // Station 0 runs the host's DCP requests also after the controller configuration shut its
            // own configuration down.
            if (!station || (!station->m_bConfigured && s != 0)) continue;
            if (HandleDcpResponse(station, frame, length, port) == 1) {
                station->m_nSendPort = port;
                return;
            }
        }
    }
    ++m_RxCounters.nDcpUnhandled;
}
