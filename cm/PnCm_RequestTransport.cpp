// The endpoint a controller request of an AR travels on: its RPC client activity behind the NDR
// words, or its RSI initiator behind the RspMaxLength (a Connect: the 12-byte target header).
#include "cm/PnCm.h"
#include "cm/PnCmLifecycle.h"
#include "cm/PnRpcActivity.h"
#include "component/PnStation.h"
#include "component/PnStationTransports.h"
#include "framework/ByteOrder.h"

namespace {

constexpr uint32_t kRsiShortHeader = 4;
constexpr uint32_t kRsiTargetHeader = 12;
constexpr uint8_t kRsiInterfaceCm = 0;

}  // namespace

bool CPnCm::BeginRequest(ArEntry* pAr, uint32_t cbArgs, bool bTargetHeader, PnCmRequest* pOut)
{
    if (!pAr || !pOut || !m_pStation) return false;
    *pOut = PnCmRequest{};
    if (!(pAr->m_dwFlags & kArFlagRsi)) {
        CPnRpcActivity* activity = m_pStation->FindRpcActivityByArUuidAndKind(pAr->m_ARUUID, kRpcKindClient);
        uint8_t* body =
            activity ? GetTransportBuffer(activity, kCmTransportRpc, 0, kCmNdrHeaderSize + cbArgs) : nullptr;
        if (!body) return false;
        *pOut = {activity, kCmTransportRpc, false, body, body + kCmNdrHeaderSize, cbArgs};
        return true;
    }
    // The initiator shares its service buffer between the request and the answer: only an idle one
    // takes a new request.
    CPnRsiEndpoint* e = m_pStation->FindRsiInitiatorByArUuid(pAr->m_ARUUID);
    if (!e || e->m_nState == 3 || e->m_nState == 4) return false;
    const uint32_t cbHeader = bTargetHeader ? kRsiTargetHeader : kRsiShortHeader;
    const uint32_t room = pnrsi::kMaxBufferSize - pnrsi::kFrameImage - cbHeader;
    if (cbArgs > room) return false;
    uint8_t* body = GetTransportBuffer(e, kCmTransportRsi, 0, cbHeader + cbArgs);
    if (!body) return false;
    *pOut = {e, kCmTransportRsi, bTargetHeader, body, body + cbHeader, cbArgs};
    return true;
}

uint32_t CPnCm::SendRequestBody(const PnCmRequest& r, uint8_t opnum, uint32_t cbArgs, uint32_t rspMaxLength)
{
    if (!r.pTransport || !r.pHeader || cbArgs > r.cbRoom) return 0;
    if (r.kind == kCmTransportRpc) {
        PnWriteNdrHeader(r.pHeader, cbArgs, false);
        return static_cast<CPnRpcActivity*>(r.pTransport)->SendRequest(opnum, kCmNdrHeaderSize + cbArgs) == 0;
    }
    auto* e = static_cast<CPnRsiEndpoint*>(r.pTransport);
    StoreBe32(r.pHeader, rspMaxLength ? rspMaxLength : kCmRsiResponseBuffer);
    uint32_t cbHeader = kRsiShortHeader;
    if (r.bTargetHeader) {
        StoreBe16(r.pHeader + 4, m_pStation ? m_pStation->m_wVendorId : 0);
        StoreBe16(r.pHeader + 6, m_pStation ? m_pStation->m_wDeviceId : 0);
        StoreBe16(r.pHeader + 8, m_wInstance);
        r.pHeader[10] = kRsiInterfaceCm;
        r.pHeader[11] = 0;
        cbHeader = kRsiTargetHeader;
    }
    if (m_pStation) e->m_nPort = m_pStation->m_nSendPort;
    return e->SendRequest(opnum, cbHeader + cbArgs) == 0;
}
