// What the first application AR's PrmEnd does to the PDev: the port values that no record holds go back
// to their defaults, the MRP domain takes its default when nothing configured it, and a changed MAU type
// is checked against the port the AR runs on.
#include <cstring>
#include <utility>
#include "cm/PnCm.h"
#include "component/PnStack.h"
#include "component/PnStackTypes.h"
#include "component/PnStation.h"
#include "component/PnStationPortSubmodule.h"
#include "framework/ByteOrder.h"
#include "net/PnAdapterPort.h"
#include "net/PnPort.h"

namespace {

// IO presence bits of an AR (its ports' peer checks at PrmEnd), as the port's marks: no neighbour, peer
// port and peer station mismatch.
constexpr uint16_t kPresenceNoPeer = 0x1;
constexpr uint16_t kPresencePeerPort = 0x2;
constexpr uint16_t kPresencePeerStation = 0x4;
constexpr uint32_t kCheckNoNeighbour = 8;
constexpr uint32_t kCheckPeerStation = 1;
constexpr uint32_t kCheckPeerPort = 2;

// A port's neighbour against its peer check (check(kind) nonzero: the kind fails): no neighbour, unless
// the port is marked so already, else the peer station and peer port mismatches.
template <class Check>
uint16_t PeerPresence(Check check, uint32_t marks)
{
    if (check(kCheckNoNeighbour)) return (marks & kPresenceNoPeer) ? 0 : kPresenceNoPeer;
    return uint16_t((check(kCheckPeerStation) ? kPresencePeerStation : 0) |
                    (check(kCheckPeerPort) ? kPresencePeerPort : 0));
}

}  // namespace

void CPnCm::ResetUnheldPortValues(ArEntry* pAr)
{
    CPnStack* stack = m_pStack;
    const uint32_t ports = stack->GetAdapterPortCount();
    uint16_t heldAdjusts = 0;
    for (uint32_t p = 0; p < ports; ++p) {
        CPnPort* port = stack->AdapterPortOp76(p);
        if (!port) continue;
        const uint16_t checks = port->m_wCheckFlags;
        if (checks & kPnCheckPeers) {
            const uint32_t marks = port->GetErrorBits();
            const uint16_t presence =
                PeerPresence([&](uint32_t kind) { return port->CheckNeighbour(kind) != 0; }, marks);
            port->SetErrorBits(marks | presence);
            pAr->m_wIoPresence |= presence;
            // A new mark is a change the ARs report (the port's next LLDP frame finds it set).
            if (const uint16_t changed = uint16_t(presence & ~marks)) port->MarkPortChange(changed);
        } else {
            // No peer check held: the expected peer names go back to the stack, and their marks.
            for (auto [pp, pcb] : {std::pair{&port->m_pExpectedPeerStation, &port->m_cbExpectedPeerStation},
                                   std::pair{&port->m_pExpectedPeerPort, &port->m_cbExpectedPeerPort}}) {
                if (*pp) stack->FreeMessage(*pp);
                *pp = nullptr;
                *pcb = 0;
            }
            const uint32_t marks = port->GetErrorBits();
            port->SetErrorBits(marks & ~uint32_t(kPresencePeerStation | kPresencePeerPort));
            if (const uint16_t changed = uint16_t(marks & (kPresencePeerStation | kPresencePeerPort)))
                port->MarkPortChange(changed);
        }
        const uint16_t adjusts = port->m_wAdjustFlags;
        heldAdjusts |= adjusts;
        if (!(checks & kPnCheckMauType)) port->SetCheckMauType(0);
        if (!(checks & kPnCheckLinkState)) port->SetCheckLinkState(0);
        if (!(checks & kPnCheckLineDelay)) port->SetCheckLineDelay(0);
        if (!(adjusts & kPnAdjustPeerToPeerBoundary)) port->SetPeerToPeerBoundary(0);
        if (!(adjusts & kPnAdjustDcpBoundary)) {
            // The filters a DCP boundary set up would otherwise keep blocking what the value now lets through.
            if (port->GetDcpBoundary() != 0) {
                port->SetMulticastFilter(kPnMacDcpIdentify, 0, 0);
                port->SetMulticastFilter(kPnMacDcpHello, 0, 0);
            }
            port->SetDcpBoundary(0);
        }
        if (!(adjusts & kPnAdjustDomainBoundary)) {
            port->SetDomainBoundaryIngress(0);
            port->SetDomainBoundaryEgress(0);
        }
        if (!(adjusts & kPnAdjustMrp)) std::memset(port->m_abMrpDomainUuid, 0xFF, sizeof port->m_abMrpDomainUuid);
        if (!(adjusts & kPnAdjustMauType) && port->GetAdjustMauType() != 0) {
            port->SetAdjustMauType(0);
            m_dwCmFlags |= kCmFlagPortDataChanged;
        }
    }
    // The stack's boundary marks follow the ports' values: they go only when no port holds the setting.
    uint16_t keep = 0;
    if (heldAdjusts & kPnAdjustDcpBoundary) keep |= kPdevBoundaryDcpIdentify | kPdevBoundaryDcpHello;
    if (heldAdjusts & kPnAdjustDomainBoundary) keep |= kPdevBoundaryIngress | kPdevBoundaryEgress;
    stack->m_wBoundaryWord =
        uint16_t(stack->m_wBoundaryWord & (keep | ~uint16_t(kPdevBoundaryDcpIdentify | kPdevBoundaryDcpHello |
                                                            kPdevBoundaryIngress | kPdevBoundaryEgress)));
}

// Port-submodule mode: the check values no record holds of the station's port submodules go back to
// their defaults.
void CPnCm::ResetUnheldPortSubmoduleValues(ArEntry* pAr)
{
    for (uint16_t i = 0; m_pStation->m_ppPortSubmodules && i < m_pStation->m_nPortSubmodules; ++i) {
        CPnPortSubmodule* sub = m_pStation->m_ppPortSubmodules[i];
        if (!sub || !sub->m_pSubmodule) continue;
        const uint16_t checks = sub->m_wCheckFlags;
        if (checks & kPnCheckPeers) {
            const uint16_t presence =
                PeerPresence([&](uint32_t kind) { return sub->CheckPeer(kind) != 0; }, sub->m_pSubmodule->m_dwState);
            const uint16_t changed = uint16_t(presence & ~sub->m_dwErrorBits);
            sub->m_dwErrorBits |= presence;
            sub->m_pSubmodule->m_dwState |= presence;
            pAr->m_wIoPresence |= presence;
            if (changed) sub->MarkPortChange(changed);
        } else {
            sub->SetExpectedPeerStation(nullptr, 0);
            sub->SetExpectedPeerPort(nullptr, 0);
            const uint16_t changed = uint16_t(sub->m_dwErrorBits & (kPresencePeerStation | kPresencePeerPort));
            sub->m_dwErrorBits &= ~uint32_t(kPresencePeerStation | kPresencePeerPort);
            sub->m_pSubmodule->m_dwState &= ~uint32_t(kPresencePeerStation | kPresencePeerPort);
            if (changed) sub->MarkPortChange(changed);
        }
        if (!(checks & kPnCheckMauType)) sub->SetCheckMauType(0);
        if (!(checks & kPnCheckLinkState)) sub->SetCheckLinkState(0);
        if (!(checks & kPnCheckLineDelay)) sub->SetCheckLineDelay(0);
    }
}

void CPnCm::ApplyDefaultMrpDomain()
{
    CPnStack* stack = m_pStack;
    if ((stack->m_wPdevOptions & kPdevRecvMrpAdjust) || (stack->m_wPdevContent & kPdevCheckMrp)) return;
    uint8_t* domain = reinterpret_cast<uint8_t*>(stack->GetMrpDomain(stack->m_nMrpDomain));
    if (!domain) return;
    std::memset(domain + kMrpDomainUuid, 0xFF, 16);
    if (stack->GetAdapterPortCount() > 1 && stack->m_nMrpRole != kMrpRoleClient) {
        stack->m_nMrpRole = kMrpRoleClient;
        stack->MrpRestartRole();
        StoreLe16(domain + kMrpDomainLnkDownT, kMrpDefaultLinkIntervalMs);
        StoreLe16(domain + kMrpDomainLnkUpT, kMrpDefaultLinkIntervalMs);
        StoreLe16(domain + kMrpDomainLnkNReturn, kMrpDefaultLinkChangeCount);
        stack->m_dwModeFlags |= kPnModeRebuildLldp;
    }
}

// True when the AR cannot go on: its port is to take a new MAU type (or auto-negotiation), which costs
// the link the AR was connected over.
bool CPnCm::TakePortDataChange(ArEntry* pAr)
{
    CPnStack* stack = m_pStack;
    bool lost = false;
    if (stack->m_dwModeFlags & kPnModeNoPhyRegisters) {
        const uint32_t ports = stack->GetAdapterPortCount();
        for (uint32_t p = 0; p < ports; ++p) {
            CPnPort* port = stack->AdapterPortOp76(p);
            if (!port) continue;
            const uint16_t mau = port->GetAdjustMauType();
            if (mau != 0 && port->m_bLinkLostMark) {
                port->m_bLinkLostMark = 0;
                stack->m_dwModeFlags |= kPnModeRebuildLldp;
            } else if (mau != 0) {
                port->SetOperationalMauType(mau);
            } else {
                port->m_bLinkLostMark = 1;
                stack->m_dwModeFlags |= kPnModeRebuildLldp;
            }
        }
    } else if (CPnPort* port = stack->AdapterPortOp76(pAr->m_nPortIndex)) {
        const uint16_t mau = port->GetAdjustMauType();
        lost = mau == 0 ? !port->m_bLinkLostMark : (port->m_bLinkLostMark || mau != port->m_wOperationalMauType);
    }
    m_pStation->m_wStateFlags |= kStationStateMauTypes;
    m_dwCmFlags &= ~kCmFlagPortDataChanged;
    return lost;
}
