/*
 * Decides which stations see a received DCP request and reports the outcome to the caller. A frame
 * must first pass the parser, the service type, the length and the FrameID check. Identify
 * requests to a group address are then offered to every matching station, while other requests end
 * at the first station that owns the destination MAC. The stations do the answering; nothing is
 * written here.
 */
#include "net/PnDcpDispatch.h"
#include <cstring>
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "framework/ByteOrder.h"
#include "net/PnDcpFrame.h"
#include "net/PnDcpIdentity.h"

PnDcpDispatchResult PnDcpDispatchRequest(CPnStack* pStack, const uint8_t* frame, uint32_t length, uint16_t port)
{
    PnDcpRequest req;
    if (!pStack || !PnDcpParseRequest(frame, length, &req)) return PnDcpDispatchResult::Ignored;
    // Tested before length and FrameID, so a response with a bad length is still reported as
    // Response.
    if (req.bServiceType != kPnDcpTypeRequest) return PnDcpDispatchResult::Response;
    // Padding taken for blocks would be answered as if asked for; a short frame lacking only its last
    // block's pad byte is served as if it were padded.
    const uint32_t declared = LoadBe16(frame + kPnDcpReqDataLength);
    if (req.cbBlocks < declared && !PnDcpOnlyLastPadMissing(req, declared)) return PnDcpDispatchResult::Ignored;
    const uint16_t frameIdOfService =
        req.bServiceId == kPnDcpServiceIdentify ? kPnDcpFrameIdIdentify : kPnDcpFrameIdGetSet;
    if (req.wFrameId != frameIdOfService) return PnDcpDispatchResult::Ignored;

    const bool controller = pStack->GetRole() == kPnRoleController;
    // In the controller role the count is cut to 0 or 1, which confines both loops below to
    // station 0.
    const uint32_t count = controller ? (pStack->GetStationCount() ? 1 : 0) : pStack->GetStationCount();
    const bool identifyMulticast = req.wFrameId == kPnDcpFrameIdIdentify && req.bServiceId == kPnDcpServiceIdentify &&
                                   (PnDcpIsIdentifyMulticast(req.pDestination) || PnDcpIsBroadcast(req.pDestination));
    if (identifyMulticast) {
        bool taken = false;
        for (uint32_t i = 0; i < count; ++i) {
            CPnStation* station = pStack->GetStation(i);
            if (!station || !station->m_bConfigured) continue;
            if (controller && station->IsOwnMac(req.pSource)) continue;
            if (!station->m_Dcp.IsIdentifyAddressee(req.pDestination)) continue;
            station->HandleDcpIdentifyRequest(frame, length, port);
            // Set once a station was given the request, even if its filters then keep it silent.
            taken = true;
        }
        return taken ? PnDcpDispatchResult::Handled : PnDcpDispatchResult::NoStation;
    }

    for (uint32_t i = 0; i < count; ++i) {
        CPnStation* station = pStack->GetStation(i);
        if (!station || !station->m_bConfigured || !station->IsOwnMac(req.pDestination)) continue;
        return station->HandleDcpRequest(frame, length, port) ? PnDcpDispatchResult::Handled
                                                              : PnDcpDispatchResult::Refused;
    }
    return PnDcpDispatchResult::NoStation;
}
