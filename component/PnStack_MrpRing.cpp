// MRP ring ports: their forwarding state and the adapters' forwarding masks, the exchange of the
// primary and secondary port, the frames sent on them and the station port words that follow.
#include <cstring>
#include "cm/PnCm.h"
#include "cm/PnCmTypes.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "component/PnStationTransports.h"
#include "framework/ByteOrder.h"
#include "net/PnMrpFrame.h"
#include "net/PnPort.h"
#include "platform/EthernetAdapter.h"

namespace {

constexpr uint16_t kAllPorts = 0xFFFF;

uint8_t* ForwardMask(CPnPort* p)
{
    return p->m_pLinkRecord ? p->m_pLinkRecord + qv::ETHLINK_FORWARD_MASK : nullptr;
}

}  // namespace

CPnPort* CPnStack::MrpPort(uint16_t index)
{
    return AdapterPortOp76(index);
}

const MrpDomainRecord* CPnStack::MrpCurrentDomain()
{
    m_pMrpDomain = GetMrpDomain(m_nMrpDomain);
    return m_pMrpDomain;
}

void CPnStack::MrpSendFrame(uint32_t kind, uint32_t interval)
{
    for (uint16_t index : m_anMrpRingPort) {
        CPnPort* port = MrpPort(index);
        if (port && (port->m_wMrpRingState == 1 || kind == mrp::kKindTest)) port->SendMrpFrame(kind, interval);
    }
}

void CPnStack::MrpSendTest(uint16_t interval)
{
    m_bMrpRivalTest = false;  // counts from this test on
    MrpSendFrame(mrp::kKindTest, interval);
}

void CPnStack::MrpSetRingPortState(uint32_t port, uint32_t forward)
{
    CPnPort* p = MrpPort(uint16_t(port));
    if (!p) return;
    const uint16_t partnerIndex = port == m_nMrpSecondary ? m_nMrpPrimary : m_nMrpSecondary;
    CPnPort* partner = partnerIndex != port ? MrpPort(partnerIndex) : nullptr;
    const bool wasForwarding = p->m_wMrpRingState == 1;
    p->m_wMrpRingState = forward ? 1 : 0;
    const bool partnerForwards = partner && partner->m_wMrpRingState == 1;
    uint8_t* own = ForwardMask(p);
    uint8_t* other = partner ? ForwardMask(partner) : nullptr;
    // Mask bit n lets frames that enter this port leave through port n.
    if (own && other) {
        const uint16_t withoutPartner = partnerIndex == 0 ? 0xFFFE : 0xFFFD;
        if (!forward) {
            StoreLe16(own, 0);
            StoreLe16(other, partnerForwards ? (partnerIndex == 0 ? 0xFFFD : 0xFFFE) : 0);
        } else if (!partnerForwards) {
            StoreLe16(own, withoutPartner);
            StoreLe16(other, 0);
        } else {
            // Both forward: the partner, which excluded this port while it was blocked, forwards
            // towards it again, or frames entering the partner would never cross the ring.
            StoreLe16(own, 0xFFFF);
            StoreLe16(other, 0xFFFF);
        }
    }
    const uint8_t blocked = (forward && partnerForwards) ? 0 : 1;
    p->SetAdapterParameter(qv::ETHPARAM_PARAM_69, 1, &blocked);
    // An open ring reaches the stations over either port, a closed one over the primary only: a
    // frame sent through the blocked secondary is answered into a port that takes nothing in.
    if (port == m_nMrpSecondary && forward)
        MrpMoveStations(kAllPorts);
    else if (port == m_nMrpSecondary && wasForwarding)
        MrpMoveStations(m_nMrpPrimary);
}

void CPnStack::MrpMoveStations(uint16_t port)
{
    const bool controller = GetRole() == kPnRoleController;
    const uint32_t count = GetStationCount();
    for (uint32_t s = 0; s < count; ++s) {
        CPnStation* station = GetStation(s);
        if (!station) continue;
        if (controller) {
            station->m_nSendPort = port;
            for (uint16_t k = 0; station->m_ppRpcActivities && k < station->m_nRpcActivities; ++k)
                if (CPnRpcActivity* a = station->m_ppRpcActivities[k]) a->m_nPortIndex = port;
            for (uint16_t k = 0; station->m_ppRsiInitiators && k < station->m_nRsiInitiators; ++k)
                if (CPnRsiEndpoint* e = station->m_ppRsiInitiators[k]) e->m_nPort = port;
        }
        for (uint16_t c = 0; station->m_ppCm && c < station->m_nCm; ++c) {
            CPnCm* cm = station->m_ppCm[c];
            for (uint16_t a = 0; cm && cm->m_pArs && a < cm->m_nArCount; ++a)
                if (!PnIsNilUuid(cm->m_pArs[a].m_ARUUID)) cm->m_pArs[a].m_nPortIndex = port;
        }
    }
}

void CPnStack::MrpResetRingPorts()
{
    CPnPort* primary = MrpPort(m_nMrpPrimary);
    CPnPort* secondary = MrpPort(m_nMrpSecondary);
    if (primary && secondary) {
        std::memcpy(primary->m_abMrpPartnerMac, secondary->m_abPortMac, 6);
        std::memcpy(secondary->m_abMrpPartnerMac, primary->m_abPortMac, 6);
    }
    // A restart may find the secondary forwarding: both start blocked, or the ring would loop.
    MrpSetRingPortState(m_nMrpSecondary, 0);
    MrpSetRingPortState(m_nMrpPrimary, 0);
}

void CPnStack::MrpReleaseRingPorts()
{
    CPnPort* first = MrpPort(m_anMrpRingPort[0]);
    CPnPort* second = MrpPort(m_anMrpRingPort[1]);
    if (!first || !second || first == second) return;
    // Without a role no state machine would ever forward a port the last role left blocked. The
    // stations keep their ports: only a running role learns them again from the frames.
    const uint8_t open = 0;
    for (CPnPort* p : {first, second}) {
        p->m_wMrpRingState = 1;
        if (uint8_t* mask = ForwardMask(p)) StoreLe16(mask, 0xFFFF);
        p->SetAdapterParameter(qv::ETHPARAM_PARAM_69, 1, &open);
    }
}

void CPnStack::MrpExchangeRingPorts()
{
    const uint16_t old = m_nMrpPrimary;
    m_nMrpPrimary = m_nMrpSecondary;
    m_nMrpSecondary = old;
    MrpSetRingPortState(m_nMrpSecondary, 0);
    MrpSetRingPortState(m_nMrpPrimary, 1);
}

void CPnStack::MrpSwapRingPorts(uint32_t announce)
{
    const MrpDomainRecord* d = MrpCurrentDomain();
    if (!d) return;
    MrpExchangeRingPorts();
    MrpSendTest(d->wTestInterval);
    if (!announce) return;
    MrpSendFrame(mrp::kKindTopologyChange, d->wTopologyChangeInterval);
    MrpMoveStations(m_nMrpPrimary);
}
