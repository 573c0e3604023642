// Confirmations of record calls that the record services forwarded (invoke key 0x1239): a host write,
// or a record tunnelled to the gateway's peer. The transport that carried the request is found by the
// invoke id's low half; its AR's record state (else its CM object's) is closed with the result, and
// the CM object sends the held response.
#include "cm/PnCm.h"
#include "component/PnStation.h"
#include "component/PnStationTransports.h"

namespace {

constexpr uint16_t kRecordCallKey = 0x1239;
constexpr int32_t kAnsweredTimerCapUs = 50000;

}  // namespace

void CPnStation::CompleteRecordCall(uint32_t invokeId, uint32_t result, bool bReadWrite)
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
                break;
            }
        }
    } else {
        for (uint16_t i = 0; m_ppRsiResponders && i < m_nRsiResponders; ++i) {
            CPnRsiResponder* r = m_ppRsiResponders[i];
            if (r && r->m_wLocalRef == handle) {
                cm = r->m_pCm;
                arUuid = r->m_abArUuid;
                break;
            }
        }
    }
    if (!cm) return;
    ArEntry* ar = cm->FindArByUuid(arUuid);
    PnPendingRecord& p = ar ? ar->m_PendingHostRecord : cm->m_PendingHostRecord;
    if ((p.m_dwRecordWait & kRecordWaitAnswered) || (p.m_dwRecordWaitCode >> 16) != kRecordCallKey) return;
    const uint32_t bit = bReadWrite ? kRecordWaitReadWrite : kRecordWaitHostWrite;
    if (!(p.m_dwRecordWait & bit)) return;
    // A WriteMultiple of several host writes waits for all of them.
    if (!bReadWrite && p.m_nRemainingParts && --p.m_nRemainingParts) return;
    p.m_nRecordWaitResult = result;
    p.m_dwRecordWait |= kRecordWaitAnswered;
    if (bReadWrite)
        p.m_nRecordWaitTimer = 0;
    else if (p.m_nRecordWaitTimer > kAnsweredTimerCapUs)
        p.m_nRecordWaitTimer = kAnsweredTimerCapUs;
}
