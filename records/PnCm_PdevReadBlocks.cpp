// Record data of the PDev records of the ports and the interface as reads report them and as the
// controller writes them to its devices: PDPortDataReal, PDPortDataCheck and PDPortDataAdjust bodies,
// PDPortStatistic, PDInterfaceDataReal and PDInterfaceAdjust. The MRP records are in PnCm_MrpRecords.
#include <cstdio>
#include <cstring>
#include "cm/PnCm.h"
#include "cm/PnPortBlock.h"
#include "component/PnStack.h"
#include "component/PnStackTypes.h"
#include "component/PnStation.h"
#include "component/PnStationPortSubmodule.h"
#include "net/PnPort.h"
#include "records/PnCm_PdevRead.h"
#include "records/PnRecordServices.h"

using pdev::BeginBlock;
using pdev::CountedText;
using pdev::EndBlock;
using pdev::PadTo4;

namespace {

// Builds the bodies of the PDev records. BuildPdevRecord is the entry: it picks the source by
// index and role, lets a helper write through a local bounded writer, and returns the byte count.
// Port data passes through small view structs: one overload collects the values from an adapter
// port or a port submodule, another writes them, so both sources share one byte layout. When a
// controller's station has port submodules, check and adjust data come from the configuration
// instead. FindInterfaceEntry, IsInterfaceAddress and PnHasPortSubmodules answer the address and
// mode questions that the read path asks before it calls the builder.
constexpr uint8_t kLldpPortSubtypeMac = 3;
constexpr uint8_t kLldpChassisSubtypeMac = 4;
// Set in a line delay that is not zero; a delay of 0 is written as plain 0 without this bit.
constexpr uint32_t kLineDelayFormatCableDelay = 0x80000000;
constexpr uint32_t kMediaTypeCopper = 1;
constexpr uint16_t kMauType100BaseTxFd = 16;
constexpr uint16_t kOperatingKindIrt = 2;
constexpr uint32_t kPlannedLineDelayCheck = 2280;  // ns
// The same bit that PortDataCheck sets for the sync-master check, here without the cable delay
// bit.
constexpr uint16_t kCheckSyncModeMaster = 2;
// The interface's configured option word: which port boundaries the controller adjusts, and to what.
constexpr uint16_t kInterfacePeerToPeerBoundary = 0x08;
constexpr uint16_t kInterfaceDcpBoundary = 0x10;
// The two "On" bits only choose the value. They have no effect unless the matching boundary bit
// above is set too.
constexpr uint16_t kInterfacePeerToPeerBoundaryOn = 0x20;
constexpr uint16_t kInterfaceDcpBoundaryOn = 0x40;

// Guards PeerIds, which uses both pointers without testing them. PortDataReal counts and writes
// peers with this same test, so the number in the record matches the entries that follow.
bool HasPeerIds(const PnPortNeighbour& n)
{
    return n.InUse() && n.Pointer(PnPortNeighbour::kChassisId) && n.U16(PnPortNeighbour::kChassisIdLength) &&
           n.Pointer(PnPortNeighbour::kPortId) && n.U16(PnPortNeighbour::kPortIdLength);
}

void MacText(CBoundedWriter& w, const uint8_t* mac)
{
    // Six pairs of digits and five dashes make 17 characters, plus the terminator, which is not
    // sent.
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
    // Position 0 means that there is no dot. For "port-002.dev-a" the dot is at 8 and the length
    // is 14, so the port text gets 8 characters and the station text 14 - 8 - 1 = 5.
    const bool split = dot != 0 && dot < cbPortId;
    // The length is tested along with the subtype because MacText reads exactly six bytes.
    if (n.Bytes()[PnPortNeighbour::kPortSubtype] == kLldpPortSubtypeMac && cbPortId == 6)
        MacText(w, portId);
    else
        CountedText(w, portId, split ? dot : cbPortId);
    const uint8_t* chassis = n.Pointer(PnPortNeighbour::kChassisId);
    const uint16_t cbChassis = n.U16(PnPortNeighbour::kChassisIdLength);
    // A split port id already names the station, so the chassis id is used only when there was no
    // dot to split at.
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
    // The MAC address from the chassis data is preferred; six zero bytes mean that none is known,
    // and the source MAC takes its place.
    return std::memcmp(chassisMac, zero, 6) != 0 ? chassisMac : n.Bytes() + PnPortNeighbour::kSourceMac;
}

void OwnPortName(CBoundedWriter& w, const uint8_t* name, uint16_t cbName, uint16_t portIndex)
{
    if (name && cbName) {
        CountedText(w, name, cbName);
        return;
    }
    // Large enough for the highest index: 65535 gives "port-65536", 10 characters and the
    // terminator. Index 0 gives "port-001".
    char text[16];
    const int cb = std::snprintf(text, sizeof text, "port-%03u", unsigned(portIndex + 1u));
    CountedText(w, text, size_t(cb));
}

// What a PDPortDataReal body reports, from an adapter port or from a port submodule.
struct PortRealView {
    // Borrowed from the port or submodule and used only during the call. A null pointer or a zero
    // length makes OwnPortName generate a name from the index.
    const uint8_t* name;
    uint16_t cbName;
    uint16_t portIndex;
    const PnPortNeighbour* neighbours;  // four
    bool peersCount;                    // false: NumberOfPeers 0 (an adapter port without link)
    bool submodule;                     // 0x902A: no line delay; MAU type and link state from the peers
    uint32_t lineDelay;
    uint16_t mauType;
    uint16_t linkState;
};

// PDPortDataReal body (after SlotNumber and SubslotNumber).
void PortDataReal(CBoundedWriter& w, const PortRealView& v)
{
    const size_t start = w.Offset();
    OwnPortName(w, v.name, v.cbName, v.portIndex);
    uint8_t peers = 0;
    if (v.peersCount)
        for (uint32_t i = 0; i < 4; ++i) peers += HasPeerIds(v.neighbours[i]) ? 1 : 0;
    w.U8(peers);
    // The name, its length byte and the peer count are padded together: "port-001" takes 1 + 8 + 1
    // = 10 bytes, so two zero bytes follow.
    PadTo4(w, start);
    // The test of the count matters for an adapter port without link: its table may still hold
    // neighbours, and these must not be written after a count of 0.
    for (uint32_t i = 0; peers && i < 4; ++i) {
        const PnPortNeighbour& n = v.neighbours[i];
        if (!HasPeerIds(n)) continue;
        const size_t peer = w.Offset();
        PeerIds(w, n);
        PadTo4(w, peer);
        // A delay of 100 goes out as 0x80000064.
        w.Be32(v.lineDelay ? (v.lineDelay | kLineDelayFormatCableDelay) : 0);
        w.Bytes(PeerMac(n), 6);
        w.Be16(0);
    }
    // A port submodule has no MAU type or link state of its own in the view. One usable peer is
    // taken as proof of a link, reported as 100BASE-TX full duplex and up; without a peer it is 0
    // and down.
    w.Be16(v.submodule ? (peers ? kMauType100BaseTxFd : 0) : v.mauType);
    w.Be16(0);
    w.Be32(0);  // DomainBoundary
    w.Be32(0);  // MulticastBoundary
    w.Be16(v.submodule ? (peers ? kPnLinkUp : kPnLinkDown) : v.linkState);
    w.Be16(0);
    w.Be32(kMediaTypeCopper);
}

void PortDataReal(CBoundedWriter& w, CPnPort* port)
{
    // Without link, both the peers and the MAU type are suppressed, whatever the port still
    // stores.
    const bool up = port->GetLinkState() == kPnLinkUp;
    PortDataReal(w, {port->m_pPortName, port->m_cbPortName, port->m_nPortIndex, port->m_aNeighbours, up, false,
                     port->GetCableDelay(), uint16_t(up ? port->m_wOperationalMauType : 0), port->GetLinkState()});
}

void PortDataReal(CBoundedWriter& w, const CPnPortSubmodule& sub)
{
    // The last three zeros are never reported as port values: the submodule flag makes the writer
    // derive MAU type and link state from the peers, and a zero delay stays zero.
    PortDataReal(w, {reinterpret_cast<const uint8_t*>(sub.m_szPortName), sub.m_cbPortName, sub.m_nPortIndex,
                     sub.m_aNeighbours, true, true, 0, 0, 0});
}

// What PDPortDataCheck reads back, from an adapter port or from a port submodule.
struct PortCheckView {
    const uint8_t* peerPort;
    uint32_t cbPeerPort;
    const uint8_t* peerStation;
    uint32_t cbPeerStation;
    uint16_t checks;
    uint16_t mauType;  // wire order
    uint16_t mauTypeDifference;
    uint16_t linkState;
    uint32_t lineDelay;
};

// PDPortDataCheck sub-blocks.
void PortDataCheck(CBoundedWriter& w, const PortCheckView& v, bool controller)
{
    const uint16_t checks = v.checks;
    // Both texts must be present. The controller writes a configured peer without looking at the
    // check bit, while a device reports it only if the check was set.
    if (v.cbPeerPort && v.cbPeerStation && v.peerPort && v.peerStation && (controller || (checks & kPnCheckPeers))) {
        const pdev::Block b = BeginBlock(w, 0x020A, 1, 0);
        w.U8(1);
        CountedText(w, v.peerPort, v.cbPeerPort);
        CountedText(w, v.peerStation, v.cbPeerStation);
        // With a port text of 8 and a station text of 5 characters the block has 6 + 1 + 9 + 6 =
        // 22 bytes, is padded to 24 and gets the length 20.
        PadTo4(w, b.start);
        EndBlock(w, b);
    }
    // The remaining checks are reported by a device only. The controller's line delay and sync
    // checks are added by ControllerPortDataCheck, so they must not be written here as well.
    if (controller) return;
    if (checks & kPnCheckMauType) {
        const pdev::Block b = BeginBlock(w, 0x020C, 1, 0);
        // A big-endian write would swap the bytes a second time. MAU type 16 is held as 0x1000,
        // and written low byte first it gives 00 10.
        w.Le16(v.mauType);  // kept in wire order
        EndBlock(w, b);
    }
    if (checks & kPnCheckMauTypeDifference) {
        const pdev::Block b = BeginBlock(w, 0x021F, 1, 0);
        w.Be16(v.mauTypeDifference);
        EndBlock(w, b);
    }
    if (checks & kPnCheckLinkState) {
        const pdev::Block b = BeginBlock(w, 0x021C, 1, 0);
        w.Be16(v.linkState);
        EndBlock(w, b);
    }
    if (checks & kPnCheckLineDelay) {
        const pdev::Block b = BeginBlock(w, 0x020B, 1, 0);
        // Two bytes of padding put the 32-bit value at offset 8 of the block.
        w.Be16(0);
        w.Be32(v.lineDelay);
        EndBlock(w, b);
    }
    if (checks & (kPnCheckSyncCableDelay | kPnCheckSyncMaster)) {
        const pdev::Block b = BeginBlock(w, 0x021E, 1, 0);
        // Both checks share one block: cable delay alone gives 1, sync master alone 2, both
        // together 3.
        w.Be16(uint16_t(((checks & kPnCheckSyncCableDelay) ? 1 : 0) | ((checks & kPnCheckSyncMaster) ? 2 : 0)));
        EndBlock(w, b);
    }
}

void PortDataCheck(CBoundedWriter& w, CPnPort* port, bool controller)
{
    PortDataCheck(w,
                  {port->m_pExpectedPeerPort, port->m_cbExpectedPeerPort, port->m_pExpectedPeerStation,
                   port->m_cbExpectedPeerStation, port->m_wCheckFlags, port->GetCheckMauType(),
                   port->GetCheckMauTypeDifference(), port->GetCheckLinkState(), port->GetCheckLineDelay()},
                  controller);
}

void PortDataCheck(CBoundedWriter& w, CPnPortSubmodule& sub, bool controller)
{
    PortDataCheck(w,
                  {sub.m_pExpectedPeerPort, sub.m_cbExpectedPeerPort, sub.m_pExpectedPeerStation,
                   sub.m_cbExpectedPeerStation, sub.m_wCheckFlags, sub.GetCheckMauType(),
                   sub.GetCheckMauTypeDifference(), sub.GetCheckLinkState(), sub.GetCheckLineDelay()},
                  controller);
}

// The controller's check of a device port that is a port submodule: the configured peer, and for an IRT
// device a port with planned begin/end data also the line delay and sync-master check.
void ControllerPortDataCheck(CBoundedWriter& w, CPnPortSubmodule& sub, const CPnStation& device)
{
    PortDataCheck(w, sub, true);
    // Other devices, and ports without begin/end data, get just the peer check written above.
    if (device.m_nOperatingKind != kOperatingKindIrt || sub.m_nBeginEnd == 0) return;
    pdev::Block b = BeginBlock(w, 0x020B, 1, 0);
    w.Be16(0);
    w.Be32(kPlannedLineDelayCheck);
    EndBlock(w, b);
    b = BeginBlock(w, 0x021E, 1, 0);
    w.Be16(kCheckSyncModeMaster);
    EndBlock(w, b);
}

// What PDPortDataAdjust reads back: the set adjust bits and their values.
struct PortAdjustView {
    // Selects which of the values below are written; a value whose bit is clear is ignored.
    uint16_t adjusts;
    uint32_t ingress;
    uint32_t egress;
    uint16_t mauType;
    uint32_t peerToPeer;
    uint32_t dcp;
};

// Each set bit adds one block, in a fixed order that does not depend on where the values came
// from. With no bit set nothing is written.
void PortDataAdjust(CBoundedWriter& w, const PortAdjustView& v)
{
    if (v.adjusts & kPnAdjustDomainBoundary) {
        const pdev::Block b = BeginBlock(w, 0x0209, 1, 1);
        w.Be16(0);
        w.Be32(v.ingress);
        w.Be32(v.egress);
        w.Be32(0);
        EndBlock(w, b);
    }
    if (v.adjusts & kPnAdjustMauType) {
        const pdev::Block b = BeginBlock(w, 0x020E, 1, 0);
        w.Be16(0);
        w.Be16(v.mauType);
        // Fills the block up to 12 bytes, a multiple of 4, so that the next sub-block starts
        // aligned; the length field holds 8.
        w.Be16(0);
        EndBlock(w, b);
    }
    if (v.adjusts & kPnAdjustPeerToPeerBoundary) {
        const pdev::Block b = BeginBlock(w, 0x0224, 1, 0);
        w.Be16(0);
        w.Be32(v.peerToPeer);
        w.Be32(0);
        EndBlock(w, b);
    }
    if (v.adjusts & kPnAdjustDcpBoundary) {
        const pdev::Block b = BeginBlock(w, 0x0225, 1, 0);
        w.Be16(0);
        w.Be32(v.dcp);
        w.Be32(0);
        EndBlock(w, b);
    }
}

void PortDataAdjust(CBoundedWriter& w, CPnPort* port)
{
    PortDataAdjust(w, {port->m_wAdjustFlags, port->GetDomainBoundaryIngress(), port->GetDomainBoundaryEgress(),
                       port->GetAdjustMauType(), port->GetPeerToPeerBoundary(), port->GetDcpBoundary()});
}

// The controller's adjust values for a device port that is a port submodule: from the port's configured
// data and the interface's configured option word.
void PortDataAdjust(CBoundedWriter& w, const CPnPortSubmodule& sub, const CPnStation& device,
                    const SubmoduleEntry* interface)
{
    // Starts with no adjust bits and zero values. A missing port block therefore leaves only the
    // boundaries from the interface options.
    PortAdjustView v{};
    const uint8_t* block = sub.m_pSubmodule ? sub.m_pSubmodule->m_pPortBlock : nullptr;
    if (block) {
        const uint8_t flags = block[portblock::kFlags];
        // The egress boundary applies to IRT devices only. Ingress is not set here and goes out as
        // 0 in the same block.
        if ((flags & portblock::kFlagDomainBoundaryEgress) && device.m_nOperatingKind == kOperatingKindIrt) {
            v.adjusts |= kPnAdjustDomainBoundary;
            v.egress = 1;
        }
        // A non-zero topology value suppresses the configured MAU type.
        if ((flags & portblock::kFlagAdjustMauType) && sub.m_bTopologyValue == 0) {
            v.adjusts |= kPnAdjustMauType;
            v.mauType = LoadLe16(block + portblock::kMauType);
        }
    }
    // The option word is the first two bytes of the interface block, little-endian. Without an
    // interface or its block it counts as 0, and no boundary is adjusted.
    const uint16_t options = interface && interface->m_pInterfaceBlock1 ? LoadLe16(interface->m_pInterfaceBlock1) : 0;
    if (options & kInterfacePeerToPeerBoundary) {
        v.adjusts |= kPnAdjustPeerToPeerBoundary;
        // Options 0x28 give 7 and 0x08 gives 0. The zero is still written, so that a boundary can
        // be switched off explicitly.
        v.peerToPeer = (options & kInterfacePeerToPeerBoundaryOn) ? 7 : 0;
    }
    if (options & kInterfaceDcpBoundary) {
        v.adjusts |= kPnAdjustDcpBoundary;
        // In the same way options 0x50 give 3, and 0x10 gives a block with 0.
        v.dcp = (options & kInterfaceDcpBoundaryOn) ? 3 : 0;
    }
    PortDataAdjust(w, v);
}

// Counters of adapter port n - 1, or the sums over all adapter ports for n = 0 (the interface).
void PortStatistic(CBoundedWriter& w, CPnStack* stack, uint16_t n)
{
    // The array order is the order on the wire: octets, discards and errors, each as in, then out.
    // Sums over several ports wrap at 32 bits.
    uint32_t c[6] = {};
    const uint32_t ports = stack->GetAdapterPortCount();
    for (uint32_t k = 0; k < ports; ++k) {
        // For n = 2 only k = 1 passes; for n = 0 the test lets each port through.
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
    // Six counters make 6 + 2 + 24 = 32 bytes, so the length field holds 28.
    const pdev::Block b = BeginBlock(w, 0x0251, 1, 0);
    w.Be16(0);
    for (uint32_t v : c) w.Be32(v);
    EndBlock(w, b);
}

void InterfaceDataReal(CBoundedWriter& w, const CPnStation* station)
{
    const pdev::Block b = BeginBlock(w, 0x0240, 1, 0);
    const char* name = station->m_Texts.szNameOfStation;
    // The search stops one byte short of the array's end, so a name without a terminator is cut
    // there and not read past.
    CountedText(w, name, strnlen(name, sizeof station->m_Texts.szNameOfStation - 1));
    PadTo4(w, b.start);
    w.Bytes(station->m_abMac, 6);
    w.Be16(0);
    // Skips the first four bytes of the stored IP suite and copies the rest unchanged, since they
    // are already in network order.
    w.Bytes(station->m_IpSuite + 4, 12);  // address, mask, gateway as on the wire
    EndBlock(w, b);
}

}  // namespace

// A true result means that the list exists and is not empty, which lets callers index it up to the
// count. Single entries may still be null.
bool PnHasPortSubmodules(const CPnStation* pStation)
{
    if (!pStation || !pStation->m_ppPortSubmodules || pStation->m_nPortSubmodules == 0 || !pStation->m_pStack)
        return false;
    CPnStack* stack = pStation->m_pStack;
    // The controller role is enough by itself; a device must also run in port-submodule mode.
    return stack->GetRole() == kPnRoleController || (stack->m_dwModeFlags & kPnModePortSubmodules);
}

SubmoduleEntry* CPnCm::FindInterfaceEntry() const
{
    if (!m_pSubmodules) return nullptr;
    // The kind is a bit mask, hence the AND. The first match wins, and the result points into the
    // submodule table, so it must not outlive the table.
    for (uint32_t i = 0; i < m_nSubmoduleCount; ++i)
        if (m_pSubmodules[i].m_wKind & kSubmoduleKindInterface) return &m_pSubmodules[i];
    return nullptr;
}

bool CPnCm::IsInterfaceAddress(uint16_t slot, uint16_t subslot) const
{
    const SubmoduleEntry* e = FindInterfaceEntry();
    // The slot must equal the entry's, but the subslot is tested by pattern: 0x8000 and 0x8100
    // pass, 0x8001 does not.
    return e && e->m_wSlot == slot && (subslot & 0xF000) == 0x8000 && (subslot & 0xFF) == 0;
}

// Returns the bytes written. Zero with the overflow flag clear means nothing to report, zero with
// it set means that the buffer was too small, so callers must look at the flag. What `port` means
// depends on the index: an adapter port index, a place in the station's list, or for 0x8072 a
// number counted from 1.
uint32_t CPnCm::BuildPdevRecord(uint8_t* pOut, uint32_t cbOut, uint16_t index, uint16_t port, bool* pbOverflow)
{
    if (pbOverflow) *pbOverflow = false;
    CBoundedWriter w(pOut, cbOut);
    const bool controller = m_pStack->GetRole() == kPnRoleController;
    switch (index) {
        case 0x802A:
        case 0x802B:
        case 0x802F: {
            // A controller's device station whose ports are port submodules: the port is port submodule
            // `port` and the values are the configured ones.
            if (controller && index != 0x802A && PnHasPortSubmodules(m_pStation)) {
                // A number beyond the list or an empty place in it counts as nothing to report,
                // not as an error.
                if (port >= m_pStation->m_nPortSubmodules || !m_pStation->m_ppPortSubmodules[port]) return 0;
                CPnPortSubmodule& sub = *m_pStation->m_ppPortSubmodules[port];
                if (index == 0x802B)
                    ControllerPortDataCheck(w, sub, *m_pStation);
                else
                    PortDataAdjust(w, sub, *m_pStation, FindInterfaceEntry());
                break;
            }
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
            // `port` is handed on as it came: the read path passes the interface's subslot for
            // 0x8050 to 0x8052 and a port index for 0x8053 and 0x8054.
            BuildMrpRecord(w, index, port);
            break;
        case 0x8071:
            // Nothing is reported until an interface adjust has been received; the multiple-block
            // read relies on this.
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
        // Numbers used between the read path and this function: a client asks for 0x802A, 0x802B
        // or a multiple-block record, and ReadPdevRecord chooses these when a port submodule has
        // no port object.
        case 0x902A:
        case 0x902B: {
            // A port submodule of the station (its number in the station's list).
            CPnPortSubmodule* sub = m_pStation && m_pStation->m_ppPortSubmodules && port < m_pStation->m_nPortSubmodules
                                        ? m_pStation->m_ppPortSubmodules[port]
                                        : nullptr;
            if (!sub) return 0;
            if (index == 0x902A)
                PortDataReal(w, *sub);
            else
                PortDataCheck(w, *sub, controller);
            break;
        }
        case 0x802D:
        case 0x8031:
            if (!PnBuildSyncData(w, m_pStack, m_pStation)) return 0;
            break;
        default:
            return 0;
    }
    // Some bytes may already be in the buffer at this point. The zero return keeps the caller from
    // advancing over them.
    if (w.Failed()) {
        if (pbOverflow) *pbOverflow = true;
        return 0;
    }
    return uint32_t(w.Offset());
}
