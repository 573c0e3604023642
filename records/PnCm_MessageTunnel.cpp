// Record 0x2800, the AR's ZEM message tunnel: a written record is a whole HUX message that the station
// sends on, whose answer the AR keeps by its invoke id; a read takes the next kept answer, or waits
// for one.
#include <cstring>
#include "cm/PnCm.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "framework/ByteOrder.h"
#include "records/PnRecordServices.h"

namespace {

constexpr uint32_t kHuxHeaderBytes = 32;
constexpr uint32_t kHuxLengthAt = 20;
constexpr uint32_t kHuxInvokeAt = 28;
constexpr uint32_t kHuxTargetPortAt = 6;
constexpr uint32_t kHuxSourceNetIdAt = 8;
constexpr uint16_t kSystemServicePort = 10000;
constexpr int32_t kTunnelReadWaitUs = 1000000;
constexpr int32_t kTunnelAnnounceUs = 3000000;
constexpr uint32_t kZemGroupTunnelAnnounce = 0xFC01;
constexpr uint16_t kRouterPort = 120;
constexpr uint8_t kTunnelReadWaiting = 0x1;
constexpr uint8_t kTunnelMessageQueued = 0x2;

}  // namespace

uint32_t PnWriteMessageTunnel(CPnCm& cm, const PnRecordRequest& req, const uint8_t* pData, uint32_t cbData)
{
    ArEntry* ar = req.pAr;
    if (!ar) return PnioWriteError(kPnioRwStateConflict);
    // The record is one whole message: its header and exactly the data the header counts.
    if (cbData < kHuxHeaderBytes || uint64_t(kHuxHeaderBytes) + LoadLe32(pData + kHuxLengthAt) != cbData)
        return PnioWriteError(kPnioRwInvalidParameter);
    // The system service (registry, files) is no target for a controller's message.
    if (LoadLe16(pData + kHuxTargetPortAt) == kSystemServicePort) return PnioWriteError(kPnioRwAccessDenied);
    const uint32_t invokeId = LoadLe32(pData + kHuxInvokeAt);
    uint32_t* slot = nullptr;
    if (invokeId) {
        for (uint32_t& pending : ar->m_adwPendingInvokeIds)
            if (!pending) {
                slot = &pending;
                break;
            }
        if (!slot) return PnioWriteError(kPnioRwResourceBusy);
    }
    auto* msg = static_cast<uint8_t*>(cm.m_pStack->AllocMessage(cbData));
    if (!msg) return PnioWriteError(kPnioRwResourceUnavailable);
    std::memcpy(msg, pData, cbData);
    const uint8_t* mac = cm.m_pStack->GetMacAddress();
    static const uint8_t kZero[4] = {};
    for (uint32_t at : {0u, kHuxSourceNetIdAt})
        if (mac && std::memcmp(msg + at, kZero, 4) == 0) std::memcpy(msg + at, mac, 4);
    if (slot) *slot = invokeId;
    if (cm.m_pStack->m_dwModeFlags & kPnModeHardware) {
        cm.Arm(cm.m_TunnelTimer, kTunnelAnnounceUs);
        cm.m_dwCmFlags |= kCmFlagTunnelHwMode;
    }
    // The station sends a request on (and owns it then); one it does not take is freed here.
    if (!cm.m_pStation || !cm.m_pStation->RouteZemResponse(reinterpret_cast<HuxHeader*>(msg))) {
        if (slot) *slot = 0;
        cm.m_pStack->FreeMessage(msg);
        return PnioWriteError(kPnioRwWriteError);
    }
    return 0;
}

uint32_t PnReadMessageTunnel(CPnCm& cm, const PnRecordRequest& req, uint8_t* pData, uint32_t cbData,
                             uint32_t* pcbData, uint32_t* pbSendNow)
{
    ArEntry* ar = req.pAr;
    if (!ar) return PnioReadError(kPnioRwStateConflict);
    *pbSendNow = 0;
    PnNotifyEntry* e = nullptr;
    while (ar->m_pNotifyPending && ar->m_pNotifyPending->Get(&e)) {
        if (!e) continue;
        const auto* msg = static_cast<const uint8_t*>(e->pPayload);
        if (!msg) {
            if (ar->m_pNotifyFree) ar->m_pNotifyFree->Put(e);
            continue;
        }
        // A kept answer larger than the response can never be read: it is refused and dropped.
        const uint64_t cb = kHuxHeaderBytes + uint64_t(LoadLe32(msg + kHuxLengthAt));
        uint32_t status = 0;
        if (cb > cbData) {
            status = PnioReadError(kPnioRwResourceUnavailable);
        } else {
            std::memcpy(pData, msg, size_t(cb));
            *pcbData = uint32_t(cb);
        }
        cm.m_pStack->FreeMessage(e->pPayload);
        e->pPayload = nullptr;
        if (ar->m_pNotifyFree) ar->m_pNotifyFree->Put(e);
        ar->SetHeldRead(0);
        ar->m_bHeldRead = 0;
        *pbSendNow = 1;
        return status;
    }
    ar->SetHeldRead(kTunnelReadWaitUs);
    ar->m_bHeldRead = uint8_t((ar->m_bHeldRead & ~kTunnelMessageQueued) | kTunnelReadWaiting);
    return 0;
}

void CPnCm::AnnounceTunnelMessages()
{
    if (!(m_dwCmFlags & kCmFlagTunnelHwMode) || Left(m_TunnelTimer) > 0 || !m_pStack) return;
    m_dwCmFlags &= ~kCmFlagTunnelHwMode;
    SendRouterAnnouncement();
}

void CPnCm::SendRouterAnnouncement()
{
    if (!m_pStack || !m_pStation) return;
    HuxAddr router = {};
    m_pStack->GetOwnHuxAddress(&router);
    router.port = kRouterPort;
    m_pStation->ZemWriteReq(router, 0, kZemGroupTunnelAnnounce, 0, 0, nullptr);
}
