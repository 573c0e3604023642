// Construction, teardown, shutdown, response routing, the RTA error log book and small accessors of a
// station.
#include "component/PnStation.h"
#include <cstring>
#include <new>
#include "cm/PnCm.h"
#include "cm/PnCmLifecycle.h"
#include "component/PnAlignedAlloc.h"
#include "component/PnConsumerPlan.h"
#include "component/PnProviderPlan.h"
#include "component/PnStack.h"
#include "component/PnStationPortSubmodule.h"
#include "component/PnStationTransports.h"
#include "framework/ByteOrder.h"
#include "net/PnPort.h"
#include "platform/ResultCodes.h"

// UUIDs as the RPC header holds them once converted to host order (first three fields little-endian).
const uint8_t kUuidEpmInterface[16] = {0x08, 0x83, 0xAF, 0xE1, 0x1F, 0x5D, 0xC9, 0x11,
                                       0x91, 0xA4, 0x08, 0x00, 0x2B, 0x14, 0xA0, 0xFA};
const uint8_t kUuidPnioDeviceInterface[16] = {0x01, 0x00, 0xA0, 0xDE, 0x97, 0x6C, 0xD1, 0x11,
                                              0x82, 0x71, 0x00, 0xA0, 0x24, 0x42, 0xDF, 0x7D};
const uint8_t kUuidPnioControllerInterface[16] = {0x02, 0x00, 0xA0, 0xDE, 0x97, 0x6C, 0xD1, 0x11,
                                                  0x82, 0x71, 0x00, 0xA0, 0x24, 0x42, 0xDF, 0x7D};
const uint8_t kUuidNil[16] = {};

namespace {

constexpr uint8_t kArStatusRunning = 1;
// RTA-ERR status of a station shut down while its AR runs.
constexpr PnioStatus kShutdownStatus = {0xCF, 0x81, 0xFD, 0x11};
// Flag of an AR that has a routed ZEM response waiting in its pending ring.
constexpr uint8_t kArResponseWaiting = 0x2;
constexpr uint8_t kArTunnelReadWaiting = 0x1;

// block, cbBlock: the station's list block; a list inside it is given back with the block.
template <class List, class Count>
void DeleteList(List& list, Count& count, const uint8_t* block = nullptr, uint32_t cbBlock = 0)
{
    decltype(&*list) p = list;
    uint16_t n = count;
    count = 0;
    list = nullptr;
    if (!p) return;
    for (uint16_t i = 0; i < n; ++i) delete p[i];
    const auto* at = reinterpret_cast<const uint8_t*>(p);
    if (block && at >= block && at < block + cbBlock) return;
    delete[] p;
}

void DestroyNotifyRing(CStationNotifyRing*& ring)
{
    if (!ring) return;
    uint16_t* entry = nullptr;
    while (ring->Get(&entry)) delete entry;
    ring->Delete();
    delete ring;
    ring = nullptr;
}

} // namespace

namespace {

// Where the walks' line starts in a station; a derived station keeps it, its station part coming first.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
constexpr size_t kWalkLineAt = offsetof(CPnStation, m_bConfigured);
#pragma GCC diagnostic pop
// Kept to the alignment every new gives: a member list that moves the line costs only the line.
constexpr size_t kStationLineOffset =
    (kPnLineAlign - kWalkLineAt % kPnLineAlign) % kPnLineAlign & ~(alignof(std::max_align_t) - 1);
static_assert(alignof(CPnStation) <= alignof(std::max_align_t), "operator new places the station off a line");

}  // namespace

void* CPnStation::operator new(std::size_t cb)
{
    if (void* p = PnAllocAtLineOffset(cb, kStationLineOffset, __builtin_return_address(0), __LINE__)) return p;
    throw std::bad_alloc();
}

void* CPnStation::operator new(std::size_t cb, const std::nothrow_t&) noexcept
{
    return PnAllocAtLineOffset(cb, kStationLineOffset, __builtin_return_address(0), __LINE__);
}

void CPnStation::operator delete(void* p) noexcept
{
    PnFreeAligned(p, __builtin_return_address(0), __LINE__);
}

CPnStation::CPnStation()
{
    std::memset(&m_Texts, 0, sizeof m_Texts);
}

CPnStation::~CPnStation() { Teardown(); }

bool CPnStation::IsController() const { return m_pStack && m_pStack->GetRole() == kPnRoleController; }

bool CPnStation::IsSupervisor() const
{
    return IsController() && m_pStack->GetStationCount() > 1 && m_nStationIndex + 1u == m_pStack->GetStationCount();
}

void CPnStation::FreeLists()
{
    delete[] m_ppConsumerIocrs;
    delete[] m_ppProviderIocrs;
    m_ppConsumerIocrs = m_ppProviderIocrs = nullptr;
    m_nConsumerIocrs = m_nProviderIocrs = 0;
    PnSubmoduleLayoutChanged();  // the receive path's records of the consumer table

    // CM objects return their stack-allocator buffers before they go.
    if (m_ppCm) {
        for (uint16_t i = 0; i < m_nCm; ++i)
            if (m_ppCm[i]) m_ppCm[i]->FreeTables();
    }
    DeleteList(m_ppCm, m_nCm, m_pListBlock, m_cbListBlock);
    DeleteList(m_ppRpcActivities, m_nRpcActivities, m_pListBlock, m_cbListBlock);
    DeleteList(m_ppRsiInitiators, m_nRsiInitiators, m_pListBlock, m_cbListBlock);
    DeleteList(m_ppRsiResponders, m_nRsiResponders, m_pListBlock, m_cbListBlock);
    delete[] m_pListBlock;
    m_pListBlock = nullptr;
    m_cbListBlock = 0;
    DestroyNotifyRing(m_pNotifyFree);
    DestroyNotifyRing(m_pNotifyPending);
    DeleteList(m_ppPortSubmodules, m_nPortSubmodules);
}

void CPnStation::Teardown()
{
    m_bConfigured = 0;
    m_bConfigFailed = 0;
    m_wStationStatus = 0;
    FreeLists();
}

void CPnStation::ReleaseResources()
{
    auto giveBack = [this](uint8_t*& p) {
        if (p && m_pStack) m_pStack->FreeMessage(p);
        p = nullptr;
    };
    giveBack(m_pDcpRequestData);
    m_cbDcpRequestData = 0;
    giveBack(m_pDcpResults);
    m_nDcpResults = 0;
    if (m_pHeldRecordRequest && m_pStack) m_pStack->FreeMessage(m_pHeldRecordRequest);
    m_pHeldRecordRequest = nullptr;
    giveBack(m_pPortReadBufferA);
    giveBack(m_pPortReadBufferB);
    for (uint16_t i = 0; i < m_nPortSubmodules; ++i)
        if (m_ppPortSubmodules[i]) m_ppPortSubmodules[i]->FreeBuffers();
    for (uint16_t i = 0; i < m_nCm; ++i)
        if (m_ppCm[i]) m_ppCm[i]->FreeTables();
    for (uint16_t i = 0; i < m_nRpcActivities; ++i)
        if (m_ppRpcActivities[i]) m_ppRpcActivities[i]->FreeOverflowBuffers();
    for (uint16_t i = 0; i < m_nRsiInitiators; ++i)
        if (m_ppRsiInitiators[i]) m_ppRsiInitiators[i]->FreeOverflowBuffers();
    for (uint16_t i = 0; i < m_nRsiResponders; ++i)
        if (m_ppRsiResponders[i]) m_ppRsiResponders[i]->FreeOverflowBuffers();
}

QvResult CPnStation::Shutdown()
{
    for (uint16_t i = 0; i < m_nConsumerIocrs; ++i) {
        IocrEntry* iocr = m_ppConsumerIocrs[i];
        ArEntry* ar = iocr ? iocr->m_pAr : nullptr;
        if (!ar) continue;
        if (ar->m_nARStatus != 0) PnCmNoteArEnd(*ar, kArEndShutdown);
        if (ar->m_nARStatus == kArStatusRunning && ar->m_pCm) ar->m_pCm->SendRtaErrPdu(ar, kShutdownStatus);
        if (ar->m_pCm && ar->m_nARStatus != 0) ar->m_pCm->ReleaseAr(ar);
    }
    ReleaseResources();
    Teardown();
    return 0;
}

bool CPnStation::RouteZemResponse(HuxHeader* pMsg)
{
    if (!pMsg || !(pMsg->stateFlags & HUX_STATE_RESPONSE) || pMsg->invokeId == 0) return false;
    for (uint16_t c = 0; c < m_nCm; ++c) {
        CPnCm* cm = m_ppCm[c];
        if (!cm || !cm->m_pArs) continue;
        for (uint16_t a = 0; a < cm->m_nArCount; ++a) {
            ArEntry& ar = cm->m_pArs[a];
            if (ar.m_nARStatus != kArStatusRunning) continue;
            for (uint32_t& pending : ar.m_adwPendingInvokeIds) {
                if (pending != pMsg->invokeId) continue;
                pending = 0;
                ar.m_dwTunnelWait = 0;
                PnNotifyEntry* holder = nullptr;
                if (!ar.m_pNotifyFree || !ar.m_pNotifyFree->Get(&holder) || !holder) break;
                holder->pPayload = pMsg;
                if (!ar.m_pNotifyPending || !ar.m_pNotifyPending->Put(holder)) {
                    // No room to queue: the holder goes back and the message stays with the caller.
                    holder->pPayload = nullptr;
                    ar.m_pNotifyFree->Put(holder);
                    break;
                }
                ar.m_bHeldRead |= kArResponseWaiting;
                // A read of the tunnel waiting for it is answered now.
                if (ar.m_bHeldRead & kArTunnelReadWaiting) ar.SetHeldRead(0);
                // One message has one owner: it is delivered to the first AR that waits for it.
                return true;
            }
        }
    }
    return false;
}

void CPnStation::GetAssignmentStatus(uint32_t* pStatus, uint8_t* pDcpState)
{
    if (pStatus) *pStatus = m_wStationStatus;
    if (pDcpState) *pDcpState = m_byDcpState;
}

void CPnStation::ClearArFlag(uint16_t arNumber)
{
    if (!m_ppCm || m_nCm == 0 || !m_ppCm[0]) return;
    CPnCm* cm = m_ppCm[0];
    if (!cm->m_pArs || arNumber >= cm->m_nArCount) return;
    cm->m_pArs[arNumber].m_dwFlags &= ~kArFlagHostCompletesReady;
}

uint16_t CPnStation::CollectProviderIocrs()
{
    uint32_t n = 0;
    for (uint16_t i = 0; i < m_nCm && m_ppProviderIocrs; ++i)
        if (m_ppCm[i] && n < m_nProviderIocrs)
            n += m_ppCm[i]->GetProviderIocrs(m_ppProviderIocrs + n, m_nProviderIocrs - n);
    PnProviderSourcesChanged();  // the cycle's send takes a planned frame's IOCR without the table
    return uint16_t(n);
}

uint16_t CPnStation::CollectConsumerIocrs()
{
    PnSubmoduleLayoutChanged();  // the receive path's records of the consumer table
    return m_ppConsumerIocrs.Fill([this](IocrEntry** table) {
        uint32_t n = 0;
        for (uint16_t i = 0; i < m_nCm && table; ++i)
            if (m_ppCm[i] && n < m_nConsumerIocrs)
                n += m_ppCm[i]->GetConsumerIocrs(table + n, m_nConsumerIocrs - n);
        return uint16_t(n);
    });
}

ArEntry* CPnStation::FindArByAlarmRef(uint16_t localRef, uint16_t remoteRef)
{
    for (uint16_t i = 0; i < m_nCm; ++i)
        if (m_ppCm[i])
            if (ArEntry* ar = m_ppCm[i]->FindArByAlarmRef(localRef, remoteRef)) return ar;
    return nullptr;
}

uint32_t CPnStation::GetIpAddress() const
{
    uint32_t a;
    std::memcpy(&a, m_IpSuite + 4, 4);
    return a;
}

bool CPnStation::GetIpSuite(uint8_t* pSuite16) const
{
    if (pSuite16) std::memcpy(pSuite16, m_IpSuite, 16);
    return GetIpAddress() != 0;
}

void CPnStation::GetMacAddress(uint8_t* pMac) const
{
    if (pMac) std::memcpy(pMac, m_abMac, 6);
}

bool CPnStation::IsOwnMac(const uint8_t* pMac) const { return pMac && std::memcmp(pMac, m_abMac, 6) == 0; }

void CPnStation::LogRtaError(const ArEntry* pAr, const PnioStatus* pStatus, uint32_t detail)
{
    if (!pAr || !pStatus) return;
    RtaErrorRecord& r = m_aRtaErrors[m_nRtaErrorWrite % kRtaErrorRingSize];
    std::memset(&r, 0, sizeof r);
    // The log book's local time: port 0's adapter time, 0 without a port or an adapter time.
    CPnPort* port0 = m_pStack ? m_pStack->GetAdapterPort(0) : nullptr;
    StoreBe64(r.abTimeStamp, port0 ? port0->GetAdapterTime() : 0);
    std::memcpy(r.abArUuid, pAr->m_ARUUID, 16);
    std::memcpy(r.abPnioStatus, pStatus, 4);
    StoreBe32(r.abDetail, detail);
    if (m_nRtaErrorCount < kRtaErrorRingSize - 1) {
        ++m_nRtaErrorWrite;
        ++m_nRtaErrorCount;
    } else {
        m_nRtaErrorCount = kRtaErrorRingSize;
        m_nRtaErrorWrite = uint16_t((m_nRtaErrorWrite + 1) % kRtaErrorRingSize);
    }
}
