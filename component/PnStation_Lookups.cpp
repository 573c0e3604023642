// Look-ups over a station's connection lists: RPC activities and RSI endpoints.
#include <cstring>
#include "cm/PnCm.h"
#include "component/PnRpcDispatch.h"
#include "component/PnStation.h"
#include "component/PnStationRpcFrame.h"
#include "component/PnStationTransports.h"
#include "framework/ByteOrder.h"

CPnRpcActivity* CPnStation::FindRpcActivityByArUuid(const uint8_t* arUuid)
{
    for (uint16_t i = 0; i < m_nRpcActivities; ++i)
        if (m_ppRpcActivities[i] && m_ppRpcActivities[i]->HasArUuid(arUuid)) return m_ppRpcActivities[i];
    return nullptr;
}

CPnRpcActivity* CPnStation::FindRpcActivityByArUuidAndKind(const uint8_t* arUuid, uint32_t kind)
{
    for (uint16_t i = 0; i < m_nRpcActivities; ++i) {
        CPnRpcActivity* a = m_ppRpcActivities[i];
        if (a && a->m_dwKind == kind && a->HasArUuid(arUuid)) return a;
    }
    return nullptr;
}

CPnRpcActivity* CPnStation::FindRpcActivityByRole(uint8_t role)
{
    for (uint16_t i = 0; i < m_nRpcActivities; ++i)
        if (m_ppRpcActivities[i] && m_ppRpcActivities[i]->m_byRole == role) return m_ppRpcActivities[i];
    return nullptr;
}

CPnRpcActivity* CPnStation::FindFreeRpcActivity(CPnCm* pCm, uint32_t kind)
{
    for (uint16_t i = 0; i < m_nRpcActivities; ++i) {
        CPnRpcActivity* a = m_ppRpcActivities[i];
        if (a && !a->IsBusy(nullptr) && a->IsFreeFor(pCm, kind)) return a;
    }
    return nullptr;
}

CPnRpcActivity* CPnStation::FindRpcActivityForFrame(const uint8_t* pdu, uint32_t cbReceived, uint16_t srcPort,
                                                    uint16_t dstPort)
{
    if (!pdu || cbReceived < kRpcHeaderSize) return nullptr;
    const uint8_t* objectUuid = pdu + kRpcObjectUuid;
    const uint8_t* interfaceUuid = pdu + kRpcInterfaceUuid;
    const uint8_t* activityUuid = pdu + kRpcActivityUuid;
    const uint16_t local = Swap16(dstPort);
    const uint16_t peer = Swap16(srcPort);

    // 1. An activity that already serves this call.
    for (uint16_t i = 0; i < m_nRpcActivities; ++i) {
        CPnRpcActivity* a = m_ppRpcActivities[i];
        if (a && a->ServesCall(local, peer, interfaceUuid, objectUuid, activityUuid)) return a;
    }

    // A response belongs to a call of this station's: it binds no activity.
    const bool response = pdu[kRpcPacketType] == kRpcPacketResponse;

    // 2. The server activity bound to the call's AR, rebound to this activity UUID.
    uint8_t arUuid[16];
    if (!response && PnGetRpcCallArUuid(pdu, cbReceived, arUuid) && !PnIsNilUuid(arUuid)) {
        CPnRpcActivity* a = FindRpcActivityByArUuidAndKind(arUuid, kRpcKindServer);
        if (a && a->AcceptsRequest(local, peer, interfaceUuid, objectUuid, activityUuid)) {
            a->BindActivity(activityUuid, peer);
            return a;
        }
    }

    // 3. A new call, unless the caller names a server boot time: an unbound server activity binds to it,
    // else one that takes it as it stands (the endpoint mapper).
    uint32_t bootTime;
    std::memcpy(&bootTime, pdu + kRpcBootTime, 4);
    if (bootTime != 0) return nullptr;
    for (uint16_t i = 0; i < m_nRpcActivities && !response; ++i) {
        CPnRpcActivity* a = m_ppRpcActivities[i];
        if (a && a->MatchesCall(local, peer, interfaceUuid, objectUuid) &&
            a->BindClientActivity(local, peer, interfaceUuid, objectUuid, activityUuid))
            return a;
    }
    for (uint16_t i = 0; i < m_nRpcActivities; ++i) {
        CPnRpcActivity* a = m_ppRpcActivities[i];
        if (a && a->AcceptsRequest(local, peer, interfaceUuid, objectUuid, activityUuid)) return a;
    }
    // 4. Every activity busy: fragmented calls that never finish do not keep a new one out until they
    // time out; the one stalled longest gives its activity up.
    if (pdu[kRpcPacketType] != kRpcPacketRequest) return nullptr;
    CPnRpcActivity* a = PnTakeStalledActivity(m_ppRpcActivities, 0, m_nRpcActivities, local, interfaceUuid, objectUuid);
    if (a && a->MatchesCall(local, peer, interfaceUuid, objectUuid) &&
        a->BindClientActivity(local, peer, interfaceUuid, objectUuid, activityUuid))
        return a;
    return nullptr;
}

CPnRsiEndpoint* CPnStation::FindRsiInitiatorByArUuid(const uint8_t* arUuid)
{
    for (uint16_t i = 0; i < m_nRsiInitiators; ++i)
        if (m_ppRsiInitiators[i] && m_ppRsiInitiators[i]->HasArUuid(arUuid)) return m_ppRsiInitiators[i];
    return nullptr;
}

CPnRsiResponder* CPnStation::FindRsiResponderByArUuid(const uint8_t* arUuid)
{
    for (uint16_t i = 0; i < m_nRsiResponders; ++i)
        if (m_ppRsiResponders[i] && m_ppRsiResponders[i]->HasArUuid(arUuid)) return m_ppRsiResponders[i];
    return nullptr;
}

