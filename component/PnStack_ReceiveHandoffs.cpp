// Where the acyclic dispatch hands received frames to the protocols that serve them: DCP responses of
// the controller side, alarms, RSI, connectionless RPC, SNMP and the ARP probe. Until a protocol is
// built its hand-off takes nothing (0): the dispatch counts the frame and returns its buffer to the
// pool, so nothing waits on it and nothing leaks.
#include <cstring>
#include "cm/PnCm.h"
#include "cm/PnRpcActivity.h"
#include "cm/PnioStatus.h"
#include "component/PnRpcDispatch.h"
#include "component/PnStack.h"
#include "component/PnStackFrames.h"
#include "component/PnStation.h"
#include "component/PnStationTransports.h"
#include "framework/ByteOrder.h"

uint32_t CPnStack::HandleDcpResponse(CPnStation* pStation, const uint8_t* frame, uint32_t length, uint16_t port)
{
    using namespace pnframe;
    if (!pStation || !frame || length <= kDcpHeaderEnd || frame[kDcpServiceType] != kDcpResponse) return 0;
    switch (frame[kDcpServiceId]) {
        case kDcpServiceIdentify:
            return pStation->HandleDcpIdentifyResponse(frame, length, port);
        case kDcpServiceGet:
            return pStation->HandleDcpGetResponse(frame, length);
        case kDcpServiceSet:
            return pStation->HandleDcpSetResponse(frame, length);
        default:
            return 0;
    }
}

uint32_t CPnStack::HandleAlarmPdu(ArEntry* pAr, const uint8_t* pdu, uint32_t cb, uint32_t bHigh, uint32_t bAcknowledge)
{
    CPnCm* cm = pAr ? pAr->m_pCm : nullptr;
    if (!cm || !pdu || cb < pnframe::kRtaHeader) return 0;
    if (bAcknowledge)
        cm->SendAlarmPdu(pdu, pAr, bHigh, 0, 0);
    else
        cm->ReceiveAlarmPdu(pdu, cb, pAr, bHigh);
    return 1;
}

// Device role: the station's responder for the frame; a frame no responder takes is answered CF 81 50 03
// by the first responder (an ERR is not answered: two sides doing the same would never stop). Controller
// role: the station's initiator, else station 0's responder.
uint32_t CPnStack::HandleRsiFrame(CPnStation* pStation, uint8_t* frame, uint32_t length, uint16_t port)
{
    using namespace pnrsi;
    if (!pStation || !frame || length < kRxHeaderEnd) return 0;
    if (GetRole() == kPnRoleController) {
        if (CPnRsiEndpoint* e = pStation->FindRsiInitiatorForFrame(frame, length))
            return e->ReceiveResponsePdu(frame, length) ? 1 : 0;
        CPnStation* own = GetStation(0);
        CPnRsiResponder* r = own ? own->FindRsiResponderForFrame(frame, length) : nullptr;
        return r && r->ReceiveRequestPdu(frame, length, port) ? 1 : 0;
    }
    if (CPnRsiResponder* r = pStation->FindRsiResponderForFrame(frame, length))
        return r->ReceiveRequestPdu(frame, length, port) ? 1 : 0;
    CPnRsiResponder* first = pStation->m_nRsiResponders ? pStation->m_ppRsiResponders[0] : nullptr;
    if (first && PduType(frame[kRxPduType]) != kTypeErr) {
        PnioStatus noEndpoint = {};
        PnioSetStatus(&noEndpoint, kPnioErrRta, kPnioDecodePnio, kPnioCode1Transport, kRsiErrCode2NoEndpoint);
        first->m_nPort = port;
        first->SendErr(frame, noEndpoint);
    }
    return 0;
}

// The activity for the PDU receives it; a request that no activity takes is answered with a fault
// through the station's first activity (station 0's in the controller role). A response goes only to a
// client activity: one that no client takes is dropped (a fault for it would answer an answer, and two
// servers would keep each other busy).
uint32_t CPnStack::HandleRpcFrame(CPnStation* pStation, uint8_t* frame, uint32_t length, uint16_t port)
{
    using namespace pnrpc;
    if (!pStation || !frame || length < kFrameBody) return 0;
    const uint8_t* h = frame + kFrameHeader;
    const uint8_t type = h[kPacketType];
    const bool controller = GetRole() == kPnRoleController;
    CPnRpcActivity* a = PnSelectRpcActivity(pStation, frame, length, false);
    if (!a && controller && pStation->IsSupervisor()) {
        // The supervisor's calls may be served by the device station of the same peer.
        const uint32_t stations = GetStationCount();
        for (uint32_t s = 0; s + 1 < stations && !a; ++s) {
            CPnStation* device = GetStation(s);
            if (device && device != pStation && device->IsOwnMac(frame + kFrameSrcMac))
                a = PnSelectRpcActivity(device, frame, length, true);
        }
    }
    if (a && type == kResponse && a->m_dwKind != kRpcKindClient) a = nullptr;
    if (a) {
        uint32_t bootTime, peerIp;
        std::memcpy(&bootTime, h + kBootTime, 4);
        std::memcpy(&peerIp, frame + kFrameIpSource, 4);
        const bool rebind =
            (a->m_dwKind == kRpcKindServer && bootTime == 0) || (a->m_byRole == kRpcRoleImplicitRead && !controller);
        if (rebind && !a->IsBusy(nullptr) && !a->m_dwInProgress)
            a->SetupCall(frame + kFrameSrcMac, peerIp, LoadBe16(frame + kFrameUdpSource), h + kActivity, h + kInterface,
                         h + kObject);
        a->m_nPortIndex = port;
        a->ReceivePdu(frame, length);
        return 1;
    }
    if (type == kFault || type == kReject) {
        // The status is the body's first word when the datagram (not just the frame) holds one.
        uint8_t status[4] = {};
        const uint32_t udpLength = LoadBe16(frame + kFrameUdpLength);
        if (length >= kFrameBody + 4 && udpLength >= kFrameBody - kFrameUdpSource + 4)
            std::memcpy(status, frame + kFrameBody, 4);
        PnReportRpcFault(pStation, this, kEventRpcFaultReceived, kLinkedRequestFaultReceived, status);
    } else if (type == kRequest) {
        CPnStation* s = controller ? GetStation(0) : pStation;
        CPnRpcActivity* first = s && s->m_ppRpcActivities && s->m_nRpcActivities ? s->m_ppRpcActivities[0] : nullptr;
        if (first) {
            const uint16_t lent = first->m_nPortIndex;
            first->m_nPortIndex = port;
            first->SendFault(frame, kRpcStatusObjectNotFound, false);
            first->m_nPortIndex = lent;
        }
    }
    return 0;
}

uint32_t CPnStack::HandleSnmpFrame(CPnStation* pStation, const uint8_t* frame, uint32_t length, uint16_t port,
                                   uint32_t bResponse)
{
    using namespace pnframe;
    if (!pStation || !frame || length < kEthHeader + kIpHeader) return 0;
    if (bResponse)
        return pStation->m_byPortReadState == kSnmpManagerWaiting ? pStation->HandleSnmpResponse(frame, length, port)
                                                                  : 0;
    // In the controller role a datagram is found by its source: only a request to station 0 is ours.
    if (GetRole() == kPnRoleController && pStation->m_nStationIndex != 0) {
        CPnStation* station0 = GetStation(0);
        uint32_t destination = 0;
        std::memcpy(&destination, frame + kEthHeader + kIpDestination, 4);
        if (!station0 || !station0->IsOwnMac(frame + kEthDst) || destination != station0->GetIpAddress()) return 0;
        pStation = station0;
    }
    return pStation->HandleSnmpRequest(frame, length, port);
}

uint32_t CPnStack::HandleArpReply(CPnStation* pStation, const uint8_t* senderMac)
{
    return pStation ? pStation->NoteArpReply(senderMac) : 0;
}

uint16_t CPnStack::GetArpProbePort()
{
    const bool ringRole = m_nMrpRole == 2 || m_nMrpRole == 3;
    const bool ringState = m_nMrpState == 5 || m_nMrpState == 9;
    return ringRole && ringState ? m_anMrpRingPort[0] : 0xFFFF;
}
