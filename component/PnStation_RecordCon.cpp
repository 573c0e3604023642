// Confirmations of record calls that the record services forwarded: a host write or a record tunnelled
// to the gateway's peer (invoke key 0x1239), and a record read from the host (0x1238). The transport
// that carried the request is found by the invoke id's low half; its AR's record state (else its CM
// object's) is closed with the result, and the CM object sends the held response.
#include <cstring>
#include "cm/PnCm.h"
#include "component/PnStation.h"
#include "component/PnStationTransports.h"

namespace {

constexpr uint16_t kRecordCallKey = 0x1239;
constexpr uint16_t kRecordReadKey = 0x1238;
constexpr int32_t kAnsweredTimerCapUs = 50000;

}  // namespace

PnPendingRecord* CPnStation::FindRecordWait(uint32_t invokeId, CPnCm** ppCm, void** ppTransport, uint8_t* pKind,
                                            ArEntry** ppAr)
{
    const uint16_t handle = uint16_t(invokeId);
    CPnCm* cm = nullptr;
    const uint8_t* arUuid = nullptr;
    if (handle < kRsiHandleBase) {
        for (uint16_t i = 0; m_ppRpcActivities && i < m_nRpcActivities; ++i) {
            CPnRpcActivity* a = m_ppRpcActivities[i];
            if (a && a->m_nIndex == handle) {
                cm = a->m_pOwner;
                arUuid = a->m_abArUuid;
                *ppTransport = a;
                *pKind = kCmTransportRpc;
                break;
            }
        }
    } else {
        for (uint16_t i = 0; m_ppRsiResponders && i < m_nRsiResponders; ++i) {
            CPnRsiResponder* r = m_ppRsiResponders[i];
            if (r && r->m_wLocalRef == handle) {
                cm = r->m_pCm;
                arUuid = r->m_abArUuid;
                *ppTransport = static_cast<CPnRsiEndpoint*>(r);
                *pKind = kCmTransportRsi;
                break;
            }
        }
    }
    if (!cm) return nullptr;
    *ppCm = cm;
    ArEntry* ar = cm->FindArByUuid(arUuid);
    if (ppAr) *ppAr = ar;
    return ar ? &ar->m_PendingHostRecord : &cm->m_PendingHostRecord;
}

void CPnStation::CompleteRecordCall(uint32_t invokeId, uint32_t result, bool bReadWrite, uint32_t length,
                                    const void* data)
{
    CPnCm* cm = nullptr;
    void* transport = nullptr;
    uint8_t kind = 0;
    ArEntry* ar = nullptr;
    PnPendingRecord* wait = FindRecordWait(invokeId, &cm, &transport, &kind, &ar);
    if (!wait) return;
    PnPendingRecord& p = *wait;
    // The host's answer to the own PROFIenergy entity's command (also one of a WriteMultiple, which
    // holds no response): kept for the AR's read, its mode applied.
    if (bReadWrite && (cm->m_dwCmFlags & kCmFlagProfiEnergyPending) && !(p.m_dwRecordWait & kRecordWaitReadWrite)) {
        if (ar && ar->m_pPeResponse) {
            const bool fits = result == 0 && data && length <= kPeResponseCapacity;
            if (fits && length) std::memcpy(ar->m_pPeResponse, data, length);
            ar->m_nPeResponseLength = uint16_t(fits ? length : 0);
            cm->ApplyProfiEnergyMode(ar);
            result = 0;
        }
        cm->m_dwCmFlags &= ~kCmFlagProfiEnergyPending;
        if ((p.m_dwRecordWait & kRecordWaitHostWrite) && !(p.m_dwRecordWait & kRecordWaitAnswered) &&
            (p.m_dwRecordWaitCode >> 16) == kRecordCallKey) {
            p.m_nRecordWaitResult = result;
            p.m_dwRecordWait |= kRecordWaitAnswered;
            p.m_nRecordWaitTimer = 0;
        }
        return;
    }
    if (p.m_dwRecordWait & kRecordWaitAnswered) return;
    const uint32_t bit = bReadWrite ? kRecordWaitReadWrite : kRecordWaitHostWrite;
    if (!(p.m_dwRecordWait & bit)) return;
    // A record read through the gateway's peer: its answer is the record.
    if (bReadWrite && (p.m_dwRecordWaitCode >> 16) == kRecordReadKey) {
        cm->TakeRecordReadAnswer(transport, kind, p, result, static_cast<const uint8_t*>(data), length);
        p.m_nRecordWaitTimer = 0;
        return;
    }
    if ((p.m_dwRecordWaitCode >> 16) != kRecordCallKey) return;
    // A WriteMultiple of several host writes waits for all of them.
    if (!bReadWrite && p.m_nRemainingParts && --p.m_nRemainingParts) return;
    p.m_nRecordWaitResult = result;
    p.m_dwRecordWait |= kRecordWaitAnswered;
    if (bReadWrite)
        p.m_nRecordWaitTimer = 0;
    else if (p.m_nRecordWaitTimer > kAnsweredTimerCapUs)
        p.m_nRecordWaitTimer = kAnsweredTimerCapUs;
}

void CPnStation::CompleteRecordRead(uint32_t invokeId, uint32_t result, uint32_t length, const void* data)
{
    CPnCm* cm = nullptr;
    void* transport = nullptr;
    uint8_t kind = 0;
    PnPendingRecord* wait = FindRecordWait(invokeId, &cm, &transport, &kind);
    if (!wait) return;
    PnPendingRecord& p = *wait;
    if ((p.m_dwRecordWait & kRecordWaitAnswered) || !(p.m_dwRecordWait & kRecordWaitHostWrite) ||
        (p.m_dwRecordWaitCode >> 16) != kRecordReadKey)
        return;
    cm->TakeRecordReadAnswer(transport, kind, p, result, static_cast<const uint8_t*>(data), length);
    if (p.m_nRecordWaitTimer > kAnsweredTimerCapUs) p.m_nRecordWaitTimer = kAnsweredTimerCapUs;
}
