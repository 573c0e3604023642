// The order in which a station hands its transports' complete calls to its CM objects in one acyclic
// cycle. The engine and CM entries come through a Calls parameter (CPnStationCycleCalls in the module),
// so that the order itself can be followed without the engines behind it.
#pragma once
#include <cstdint>
#include "cm/PnCm.h"
#include "component/PnStation.h"
#include "component/PnStationTransports.h"

// A CM request names its AR by the ARUUID behind the NDR header, block header and sequence number.
constexpr uint32_t kPnCmRequestArUuidAt = 28;
constexpr uint8_t kPnArStatusDeferredFirst = 7;
constexpr uint16_t kPnOpnumReadImplicit = 5;
constexpr uint8_t kPnDcpStateNameAndAddress = 6;

// The module's calls: the real engine and CM entries.
struct CPnStationCycleCalls {
    uint8_t* ReceiveBody(CPnRpcActivity* pActivity) { return pActivity->GetRxBuffer(0, 0); }
    ArEntry* FindAr(CPnCm* pCm, const uint8_t* arUuid) { return pCm->FindArByUuid(arUuid); }
    uint32_t SendPendingResponses(CPnCm* pCm, void* pTransport, uint8_t kind)
    {
        return pCm->SendPendingResponses(pTransport, kind);
    }
    void FragmentTick(CPnRpcActivity* pActivity) { pActivity->FragmentTick(); }
    void SendEpmResponse(CPnRpcActivity* pActivity, int16_t opnum, uint8_t* pBody)
    {
        pActivity->SendEpmResponse(opnum, pBody, pActivity);
    }
    void HandleStartupReadResponse(CPnCm* pCm, uint16_t opnum, uint8_t* pBody, CPnRpcActivity* pActivity)
    {
        pCm->HandleStartupReadResponse(opnum, pBody, pActivity, 0);
    }
    void HandleEpmResponse(CPnCm* pCm, uint16_t opnum, uint8_t* pBody, CPnRpcActivity* pActivity)
    {
        pCm->HandleEpmResponse(opnum, pBody, pActivity, 0);
    }
    void HandleCmResponse(CPnCm* pCm, uint16_t opnum, uint8_t* pBody, CPnRpcActivity* pActivity)
    {
        pCm->HandleCmResponse(opnum, pBody, pActivity, 0, kCmTransportRpc);
    }
    // On RPC the responder takes the length from the request's ArgsLength.
    void HandleCmRequest(CPnCm* pCm, uint16_t opnum, uint8_t* pBody, CPnRpcActivity* pActivity)
    {
        pCm->HandleCmRequest(opnum, pBody, pActivity, 0, kCmTransportRpc);
    }
    void RunInitiator(CPnRsiEndpoint* pEndpoint) { pEndpoint->RunInitiator(); }
    void RunResponder(CPnRsiResponder* pResponder) { pResponder->RunResponder(); }
};

// The RPC activities in list order. At most one request per cycle, the first that concerns an AR in status 7,
// is handed over after every other activity of the station.
template <class Calls>
void PnDispatchQueuedRequests(CPnStation& station, bool controller, Calls& calls)
{
    CPnRpcActivity* pDeferred = nullptr;
    for (uint16_t i = 0; i < station.m_nRpcActivities; ++i) {
        CPnRpcActivity* a = station.m_ppRpcActivities[i];
        if (!a) continue;
        int16_t opnum = -1;
        const uint32_t complete = a->IsBusy(&opnum);
        if (a->m_byRole == kRpcRoleEndpointMapper && a->m_dwKind == kRpcKindServer && complete)
            calls.SendEpmResponse(a, opnum, calls.ReceiveBody(a));

        CPnCm* cm = a->m_pOwner;
        if (!cm || !a->IsBusy(&opnum) || a->m_dwInProgress) {
            calls.FragmentTick(a);
            continue;
        }
        // Responses still waiting for this activity go first; nothing else for it this cycle.
        if (calls.SendPendingResponses(cm, a, kCmTransportRpc)) continue;

        uint8_t* body = calls.ReceiveBody(a);
        const bool client = a->m_dwKind == kRpcKindClient;
        const bool readImplicit = a->m_byRole == kRpcRoleImplicitRead && opnum == int16_t(kPnOpnumReadImplicit);
        if (readImplicit && controller && client) {
            calls.HandleStartupReadResponse(cm, uint16_t(opnum), body, a);
            calls.FragmentTick(a);
            continue;
        }
        if (!readImplicit) {
            if (client) {
                if (a->m_byRole == kRpcRoleEndpointMapper)
                    calls.HandleEpmResponse(cm, uint16_t(opnum), body, a);
                else
                    calls.HandleCmResponse(cm, uint16_t(opnum), body, a);
                calls.FragmentTick(a);
                continue;
            }
            // A request waits in its activity until the station has a name and an address.
            if (station.m_byDcpState != kPnDcpStateNameAndAddress) continue;
        }

        // The receive buffer always holds the full body area, so the ARUUID is within it.
        ArEntry* ar = body ? calls.FindAr(cm, body + kPnCmRequestArUuidAt) : nullptr;
        if (ar && ar->m_nARStatus == kPnArStatusDeferredFirst && !pDeferred) {
            pDeferred = a;
            continue;
        }
        calls.HandleCmRequest(cm, uint16_t(opnum), body, a);
        calls.FragmentTick(a);
    }

    if (pDeferred) {
        int16_t opnum = -1;
        if (pDeferred->IsBusy(&opnum)) {
            calls.HandleCmRequest(pDeferred->m_pOwner, uint16_t(opnum), calls.ReceiveBody(pDeferred), pDeferred);
            calls.FragmentTick(pDeferred);
        }
    }
}

// Initiators run their state machines; a responder runs only when its CM has nothing waiting for it.
template <class Calls>
void PnRunRsiConnections(CPnStation& station, Calls& calls)
{
    for (uint16_t i = 0; i < station.m_nRsiInitiators; ++i)
        if (CPnRsiEndpoint* e = station.m_ppRsiInitiators[i]) calls.RunInitiator(e);
    for (uint16_t i = 0; i < station.m_nRsiResponders; ++i) {
        CPnRsiResponder* r = station.m_ppRsiResponders[i];
        if (!r) continue;
        if (r->m_pCm && calls.SendPendingResponses(r->m_pCm, r, kCmTransportRsi)) continue;
        calls.RunResponder(r);
    }
}
