// Record data of the PDev records of the ports and the interface as reads report them and as the
// controller writes them to its devices: PDPortDataReal, PDPortDataCheck and PDPortDataAdjust bodies,
// PDPortStatistic, PDInterfaceDataReal and PDInterfaceAdjust. The MRP records are in PnCm_MrpRecords.
#include <cstdio>
#include <cstring>
#include "cm/PnCm.h"
#include "component/PnStack.h"
#include "component/PnStackTypes.h"
#include "component/PnStation.h"
#include "net/PnPort.h"
#include "records/PnCm_PdevRead.h"

using pdev::BeginBlock;
using pdev::CountedText;
using pdev::EndBlock;
using pdev::PadTo4;

namespace {

constexpr uint8_t kLldpPortSubtypeMac = 3;
constexpr uint8_t kLldpChassisSubtypeMac = 4;
constexpr uint32_t kLineDelayFormatCableDelay = 0x80000000;
constexpr uint32_t kMediaTypeCopper = 1;

bool HasPeerIds(const PnPortNeighbour& n)
{
    return n.InUse() && n.Pointer(PnPortNeighbour::kChassisId) && n.U16(PnPortNeighbour::kChassisIdLength) &&
           n.Pointer(PnPortNeighbour::kPortId) && n.U16(PnPortNeighbour::kPortIdLength);
}

void MacText(CBoundedWriter& w, const uint8_t* mac)
{
    char text[18];
    std::snprintf(text, sizeof text, "%.2x-%.2x-%.2x-%.2x-%.2x-%.2x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    CountedText(w, text, 17);
}

// PeerPortID and PeerChassisID of a neighbour. A PROFINET port id "port-002.dev-a" names both the peer
// port and the peer station; MAC-address ids are reported as text.
void PeerIds(CBoundedWriter& w, const PnPortNeighbour& n)
{
    const uint8_t* portId = n.Pointer(PnPortNeighbour::kPortId);
    const uint16_t cbPortId = n.U16(PnPortNeighbour::kPortIdLength);
    const uint16_t dot = n.U16(PnPortNeighbour::kDotPosition);
    const bool split = dot != 0 && dot < cbPortId;
    if (n.Bytes()[PnPortNeighbour::kPortSubtype] == kLldpPortSubtypeMac && cbPortId == 6)
        MacText(w, portId);
    else
        CountedText(w, portId, split ? dot : cbPortId);
    const uint8_t* chassis = n.Pointer(PnPortNeighbour::kChassisId);
    const uint16_t cbChassis = n.U16(PnPortNeighbour::kChassisIdLength);
    if (split)
        CountedText(w, portId + dot + 1, cbPortId - dot - 1u);
    else if (n.Bytes()[PnPortNeighbour::kChassisSubtype] == kLldpChassisSubtypeMac && cbChassis == 6)
        MacText(w, chassis);
    else
        CountedText(w, chassis, cbChassis);
}

const uint8_t* PeerMac(const PnPortNeighbour& n)
{
    static const uint8_t zero[6] = {};
    const uint8_t* chassisMac = n.Bytes() + PnPortNeighbour::kChassisMac;
    return std::memcmp(chassisMac, zero, 6) != 0 ? chassisMac : n.Bytes() + PnPortNeighbour::kSourceMac;
}

void OwnPortName(CBoundedWriter& w, CPnPort* port)
{
    if (port->m_pPortName && port->m_cbPortName) {
        CountedText(w, port->m_pPortName, port->m_cbPortName);
        return;
    }
    char name[16];
    const int cb = std::snprintf(name, sizeof name, "port-%03u", unsigned(port->m_nPortIndex + 1u));
    CountedText(w, name, size_t(cb));
}

// PDPortDataReal body (after SlotNumber and SubslotNumber) of an adapter port.
void PortDataReal(CBoundedWriter& w, CPnPort* port)
{
    const size_t start = w.Offset();
    const bool up = port->GetLinkState() == kPnLinkUp;
    OwnPortName(w, port);
    uint8_t peers = 0;
    if (up)
        for (const PnPortNeighbour& n : port->m_aNeighbours) peers += HasPeerIds(n) ? 1 : 0;
    w.U8(peers);
    PadTo4(w, start);
    if (peers) {
        const uint32_t delay = port->GetCableDelay();
        for (const PnPortNeighbour& n : port->m_aNeighbours) {
            if (!HasPeerIds(n)) continue;
            const size_t peer = w.Offset();
            PeerIds(w, n);
            PadTo4(w, peer);
            w.Be32(delay ? (delay | kLineDelayFormatCableDelay) : 0);
            w.Bytes(PeerMac(n), 6);
            w.Be16(0);
        }
    }
    w.Be16(up ? port->m_wOperationalMauType : 0);
    w.Be16(0);
    w.Be32(0);  // DomainBoundary
    w.Be32(0);  // MulticastBoundary
    w.Be16(port->GetLinkState());
    w.Be16(0);
    w.Be32(kMediaTypeCopper);
}

// PDPortDataCheck sub-blocks of an adapter port.
void PortDataCheck(CBoundedWriter& w, CPnPort* port, bool controller)
{
    const uint16_t checks = port->m_wCheckFlags;
    if (port->m_cbExpectedPeerPort && port->m_cbExpectedPeerStation && port->m_pExpectedPeerPort &&
        port->m_pExpectedPeerStation && (controller || (checks & kPnCheckPeers))) {
        const pdev::Block b = BeginBlock(w, 0x020A, 1, 0);
        w.U8(1);
        CountedText(w, port->m_pExpectedPeerPort, port->m_cbExpectedPeerPort);
        CountedText(w, port->m_pExpectedPeerStation, port->m_cbExpectedPeerStation);
        PadTo4(w, b.start);
        EndBlock(w, b);
    }
    if (controller) return;
    if (checks & kPnCheckMauType) {
        const pdev::Block b = BeginBlock(w, 0x020C, 1, 0);
        w.Le16(port->GetCheckMauType());  // kept in wire order
        EndBlock(w, b);
    }
    if (checks & kPnCheckMauTypeDifference) {
        const pdev::Block b = BeginBlock(w, 0x021F, 1, 0);
        w.Be16(port->GetCheckMauTypeDifference());
        EndBlock(w, b);
    }
    if (checks & kPnCheckLinkState) {
        const pdev::Block b = BeginBlock(w, 0x021C, 1, 0);
        w.Be16(port->GetCheckLinkState());
        EndBlock(w, b);
    }
    if (checks & kPnCheckLineDelay) {
        const pdev::Block b = BeginBlock(w, 0x020B, 1, 0);
        w.Be16(0);
        w.Be32(port->GetCheckLineDelay());
        EndBlock(w, b);
    }
    if (checks & (kPnCheckSyncCableDelay | kPnCheckSyncMaster)) {
        const pdev::Block b = BeginBlock(w, 0x021E, 1, 0);
        w.Be16(uint16_t(((checks & kPnCheckSyncCableDelay) ? 1 : 0) | ((checks & kPnCheckSyncMaster) ? 2 : 0)));
        EndBlock(w, b);
    }
}

void PortDataAdjust(CBoundedWriter& w, CPnPort* port)
{
    const uint16_t adjusts = port->m_wAdjustFlags;
    if (adjusts & kPnAdjustDomainBoundary) {
        const pdev::Block b = BeginBlock(w, 0x0209, 1, 1);
        w.Be16(0);
        w.Be32(port->GetDomainBoundaryIngress());
        w.Be32(port->GetDomainBoundaryEgress());
        w.Be32(0);
        EndBlock(w, b);
    }
    if (adjusts & kPnAdjustMauType) {
        const pdev::Block b = BeginBlock(w, 0x020E, 1, 0);
        w.Be16(0);
        w.Be16(port->GetAdjustMauType());
        w.Be16(0);
        EndBlock(w, b);
    }
    if (adjusts & kPnAdjustPeerToPeerBoundary) {
        const pdev::Block b = BeginBlock(w, 0x0224, 1, 0);
        w.Be16(0);
        w.Be32(port->GetPeerToPeerBoundary());
        w.Be32(0);
        EndBlock(w, b);
    }
    if (adjusts & kPnAdjustDcpBoundary) {
        const pdev::Block b = BeginBlock(w, 0x0225, 1, 0);
        w.Be16(0);
        w.Be32(port->GetDcpBoundary());
        w.Be32(0);
        EndBlock(w, b);
    }
}

// Counters of adapter port n - 1, or the sums over all adapter ports for n = 0 (the interface).
void PortStatistic(CBoundedWriter& w, CPnStack* stack, uint16_t n)
{
    uint32_t c[6] = {};
    const uint32_t ports = stack->GetAdapterPortCount();
    for (uint32_t k = 0; k < ports; ++k) {
        if (n != 0 && k != uint32_t(n - 1)) continue;
        const CPnPort* port = stack->AdapterPortOp76(k);
        if (!port) continue;
        const PnPortIfCounters& i = port->m_IfCounters;
        c[0] += i.dwInOctets;
        c[1] += i.dwOutOctets;
        c[2] += i.dwInDiscards;
        c[3] += i.dwOutDiscards;
        c[4] += i.dwInErrors;
        c[5] += i.dwOutErrors;
    }
    const pdev::Block b = BeginBlock(w, 0x0251, 1, 0);
    w.Be16(0);
    for (uint32_t v : c) w.Be32(v);
    EndBlock(w, b);
}

void InterfaceDataReal(CBoundedWriter& w, const CPnStation* station)
{
    const pdev::Block b = BeginBlock(w, 0x0240, 1, 0);
    const char* name = station->m_Texts.szNameOfStation;
    CountedText(w, name, strnlen(name, sizeof station->m_Texts.szNameOfStation - 1));
    PadTo4(w, b.start);
    w.Bytes(station->m_abMac, 6);
    w.Be16(0);
    w.Bytes(station->m_IpSuite + 4, 12);  // address, mask, gateway as on the wire
    EndBlock(w, b);
}

}  // namespace

SubmoduleEntry* CPnCm::FindInterfaceEntry() const
{
    if (!m_pSubmodules) return nullptr;
    for (uint32_t i = 0; i < m_nSubmoduleCount; ++i)
        if (m_pSubmodules[i].m_wKind & kSubmoduleKindInterface) return &m_pSubmodules[i];
    return nullptr;
}

bool CPnCm::IsInterfaceAddress(uint16_t slot, uint16_t subslot) const
{
    const SubmoduleEntry* e = FindInterfaceEntry();
    return e && e->m_wSlot == slot && (subslot & 0xF000) == 0x8000 && (subslot & 0xFF) == 0;
}

uint32_t CPnCm::BuildPdevRecord(uint8_t* pOut, uint32_t cbOut, uint16_t index, uint16_t port, bool* pbOverflow)
{
    if (pbOverflow) *pbOverflow = false;
    CBoundedWriter w(pOut, cbOut);
    const bool controller = m_pStack->GetRole() == kPnRoleController;
    switch (index) {
        case 0x802A:
        case 0x802B:
        case 0x802F: {
            CPnPort* p = m_pStack->AdapterPortOp76(port);
            if (!p) return 0;
            if (index == 0x802A)
                PortDataReal(w, p);
            else if (index == 0x802B)
                PortDataCheck(w, p, controller);
            else
                PortDataAdjust(w, p);
            break;
        }
        case 0x8050:
        case 0x8051:
        case 0x8052:
        case 0x8053:
        case 0x8054:
            BuildMrpRecord(w, index, port);
            break;
        case 0x8071:
            if (!(m_pStack->m_wPdevOptions & kPdevRecvInterfaceAdjust)) return 0;
            {
                const pdev::Block b = BeginBlock(w, 0x0250, 1, 0);
                w.Be16(0);
                w.Be32(m_pStack->m_dwMultipleInterfaceMode);
                EndBlock(w, b);
            }
            break;
        case 0x8072:
            PortStatistic(w, m_pStack, port);
            break;
        case 0x8080:
            InterfaceDataReal(w, m_pStation);
            break;
        default:
            // 0x902A/0x902B (port submodules of terminals) and the PDSyncData read-back are not served here.
            return 0;
    }
    if (w.Failed()) {
        if (pbOverflow) *pbOverflow = true;
        return 0;
    }
    return uint32_t(w.Offset());
}
