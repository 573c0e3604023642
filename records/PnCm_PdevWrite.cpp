// Writes of the PDev records: PDPortDataCheck and PDPortDataAdjust taken over into the adapter port and
// evaluated at once, PDInterfaceAdjust, the time-sync port assignment 0x80F2 and the SNMP adjust record
// 0x8200. The MRP records are in PnCm_MrpRecords. Every record is checked whole before anything of it is
// taken over.
#include <cstring>
#include "cm/PnCm.h"
#include "component/PnStack.h"
#include "component/PnStackTypes.h"
#include "component/PnStation.h"
#include "component/PnStationPortSubmodule.h"
#include "component/PnStationRegistry.h"
#include "component/PnStationSnmpDefaults.h"
#include "net/PnAdapterPort.h"
#include "net/PnPort.h"
#include "records/PnCm_PdevRead.h"
#include "records/PnRecordServices.h"

namespace pdev {

void MarkPort(CPnPort* pPort, const PortMark& mark)
{
    pPort->MarkPortChange(uint16_t(mark.changeFlag));
    if (pPort->m_pDiagnosisRecord)
        pPort->m_pDiagnosisRecord->m_dwState |= mark.stateBit;
    else
        pPort->SetErrorBits(pPort->GetErrorBits() | mark.stateBit);
}

bool HasMark(const CPnPort* pPort, const PortMark& mark)
{
    return (pPort->GetErrorBits() & mark.stateBit) != 0 ||
           (pPort->m_pDiagnosisRecord && (pPort->m_pDiagnosisRecord->m_dwState & mark.stateBit));
}

}  // namespace pdev

namespace {

using pdev::HasMark;
using pdev::MarkPort;

constexpr uint32_t kPortRecordHeader = 12;  // BlockHeader, padding, SlotNumber, SubslotNumber
// The station keeps each community in a field of kSnmpCommunitySize bytes with its NUL.
constexpr uint32_t kSnmpCommunityMax = kSnmpCommunitySize - 1;

// Whether the port has a neighbour (the no-neighbour check passes).
bool HasNeighbour(CPnPort* port)
{
    return port->CheckNeighbour(8) == 0;
}

struct SubBlock {
    uint16_t type;
    const uint8_t* p;  // header included
    uint32_t cb;
};

// Walks the sub-blocks of a port record from byte 12 to the end of its outer block; false when a
// header or a BlockLength does not fit, or a visitor refuses a sub-block.
template <class Visit>
bool WalkPortRecord(const uint8_t* data, uint32_t cb, Visit visit)
{
    if (cb < 6) return false;
    const uint32_t end = LoadBe16(data + 2) + 4u;
    if (end > cb || end < kPortRecordHeader) return false;
    uint32_t at = kPortRecordHeader;
    while (at < end) {
        if (end - at < 6) return false;
        const uint32_t size = LoadBe16(data + at + 2) + 4u;
        if (size < 6 || size > end - at) return false;
        if (!visit(SubBlock{LoadBe16(data + at), data + at, size})) return false;
        at += size;
    }
    return true;
}

// The smallest size of each known check sub-block; CheckPeers is checked field by field.
bool CheckSubBlockFits(const SubBlock& s)
{
    switch (s.type) {
        case 0x020A: {
            if (s.cb < 8 || s.p[6] == 0) return false;
            const uint32_t cbPort = s.p[7];
            if (8 + cbPort + 1 > s.cb) return false;
            const uint32_t cbChassis = s.p[8 + cbPort];
            return 9 + cbPort + cbChassis <= s.cb;
        }
        case 0x020B:
            return s.cb >= 12;
        case 0x020C:
        case 0x021C:
        case 0x021E:
        case 0x021F:
            return s.cb >= 8;
        default:
            return true;
    }
}

bool AdjustSubBlockFits(const SubBlock& s)
{
    switch (s.type) {
        case 0x0209:
            return s.cb >= 16;
        case 0x020E:
            return s.cb >= 10;
        case 0x0224:
        case 0x0225:
            return s.cb >= 12;
        default:
            return true;
    }
}

// The adapter port a port subslot names, with its submodule in the request's slot.
CPnPort* PortOfSubslot(CPnStack* stack, uint16_t slot, uint16_t subslot)
{
    const uint16_t n = subslot & 0xFF;
    if ((subslot & 0xF000) != 0x8000 || n == 0) return nullptr;
    CPnPort* port = stack->AdapterPortOp76(n - 1u);
    if (port && port->m_pDiagnosisRecord && port->m_pDiagnosisRecord->m_wSlot != slot) return nullptr;
    return port;
}

// Stores an expected peer id; true when it changed.
bool StorePeerId(CPnStack* stack, const uint8_t* text, uint32_t cb, uint8_t** ppHolder, uint16_t* pcbHolder)
{
    uint32_t cbHolder = *pcbHolder;
    const uint32_t changed = stack->ReplaceBlob(text, cb, ppHolder, &cbHolder);
    *pcbHolder = uint16_t(cbHolder);
    return changed != 0;
}

bool AppliesForAr(const ArEntry* pAr)
{
    return pAr && (pAr->m_dwFlags & (kArFlagPrimary | kArFlagSrAssigned));
}

// In port-submodule mode (device role, mode flag 0x80000): the station's port submodule whose real
// submodule has the subslot.
CPnPortSubmodule* PortSubmoduleOfSubslot(CPnStack* stack, CPnStation* station, uint16_t subslot)
{
    if (stack->GetRole() != kPnRoleDevice || !(stack->m_dwModeFlags & kPnModePortSubmodules) || !station ||
        !station->m_ppPortSubmodules)
        return nullptr;
    for (uint16_t k = 0; k < station->m_nPortSubmodules; ++k) {
        CPnPortSubmodule* sub = station->m_ppPortSubmodules[k];
        if (sub && sub->m_pSubmodule && sub->m_pSubmodule->m_wSubslot == subslot) return sub;
    }
    return nullptr;
}

// A check sub-block (already bounded by CheckSubBlockFits) kept by a port submodule without port object.
bool ApplyCheckToPortSubmodule(CPnPortSubmodule& sub, const SubBlock& s)
{
    const uint8_t* p = s.p;
    switch (s.type) {
        case 0x020A: {
            const uint8_t cbPort = p[7];
            sub.SetExpectedPeerPort(p + 8, cbPort);
            sub.SetExpectedPeerStation(p + 9 + cbPort, p[8 + cbPort]);
            sub.m_wCheckFlags |= kPnCheckPeers;
            break;
        }
        case 0x020B:
            sub.SetCheckLineDelay(LoadBe32(p + 8));
            sub.m_wCheckFlags |= kPnCheckLineDelay;
            break;
        case 0x020C:
            sub.SetCheckMauType(LoadLe16(p + 6));  // kept in wire order
            sub.m_wCheckFlags |= kPnCheckMauType;
            break;
        case 0x021C:
            sub.SetCheckLinkState(LoadBe16(p + 6));
            sub.m_wCheckFlags |= kPnCheckLinkState;
            break;
        case 0x021E: {
            const uint16_t mode = LoadBe16(p + 6);
            if (mode & 0x1) sub.m_wCheckFlags |= kPnCheckSyncCableDelay;
            if (mode & 0x2) sub.m_wCheckFlags |= kPnCheckSyncMaster;
            break;
        }
        case 0x021F: {
            const uint16_t mode = LoadBe16(p + 6);
            sub.SetCheckMauTypeDifference(mode);
            if (mode) sub.m_wCheckFlags |= kPnCheckMauTypeDifference;
            break;
        }
        default:
            break;
    }
    return true;
}

}  // namespace

uint32_t CPnCm::WritePdevRecord(ArEntry* pAr, const uint8_t* pRequest, const uint8_t* pData, uint32_t cbData)
{
    CPnStack* stack = m_pStack;
    const uint16_t slot = LoadBe16(pRequest + kRecSlot);
    const uint16_t subslot = LoadBe16(pRequest + kRecSubslot);
    const uint16_t index = LoadBe16(pRequest + kRecIndex);
    const uint32_t unknown = PnioWriteError(kPnioRwAccessInvalidIndex);
    const uint32_t invalid = PnioWriteError(kPnioRwInvalidParameter);
    if (cbData == 0) return 0;

    switch (index) {
        case 0x802A: {
            CPnPort* port = PortOfSubslot(stack, slot, subslot);
            return port && port->m_pDiagnosisRecord ? PnioWriteError(kPnioRwAccessDenied) : unknown;
        }
        case 0x8080:
            return IsInterfaceAddress(slot, subslot) ? PnioWriteError(kPnioRwAccessDenied) : unknown;
        case 0x802C:
            return PnWriteIrData(*this, pAr, pData, cbData);
        case 0x80F5:
            return PnWriteTimeSync(*this, subslot, pData, cbData);
        case 0x802D:
        case 0x8031:
            return PnWriteSyncData(*this, pAr, subslot, pData, cbData);

        case 0x802B: {
            CPnPort* port = nullptr;
            // Port-submodule mode: the station's port submodule of the subslot takes the record, through its
            // port object when it has one.
            CPnPortSubmodule* sub = PortSubmoduleOfSubslot(stack, m_pStation, subslot);
            if (sub) {
                if (!WalkPortRecord(pData, cbData, CheckSubBlockFits)) return invalid;
                if (!AppliesForAr(pAr) || LoadBe16(pData + 2) + 4u <= kPortRecordHeader) return 0;
                if (!sub->m_pPort) {
                    WalkPortRecord(pData, cbData, [&](const SubBlock& s) { return ApplyCheckToPortSubmodule(*sub, s); });
                    sub->EvaluatePeerChecks();
                    return 0;
                }
                port = sub->m_pPort;
            } else {
                port = PortOfSubslot(stack, slot, subslot);
            }
            if (!port) return unknown;
            if (!WalkPortRecord(pData, cbData, CheckSubBlockFits)) return invalid;
            // A station's ports are its own adapter ports here: the check is taken over whenever the
            // record holds sub-blocks.
            if (LoadBe16(pData + 2) + 4u <= kPortRecordHeader) return 0;
            const bool linkDown = port->GetLinkState() != kPnLinkUp;
            bool changed = false;
            WalkPortRecord(pData, cbData, [&](const SubBlock& s) {
                const uint8_t* p = s.p;
                switch (s.type) {
                    case 0x020A: {
                        const uint8_t cbPort = p[7];
                        changed |=
                            StorePeerId(stack, p + 8, cbPort, &port->m_pExpectedPeerPort, &port->m_cbExpectedPeerPort);
                        changed |= StorePeerId(stack, p + 9 + cbPort, p[8 + cbPort], &port->m_pExpectedPeerStation,
                                               &port->m_cbExpectedPeerStation);
                        port->m_wCheckFlags |= kPnCheckPeers;
                        break;
                    }
                    case 0x020B: {
                        const uint32_t delay = LoadBe32(p + 8);
                        changed |= delay != port->GetCheckLineDelay();
                        port->SetCheckLineDelay(delay);
                        port->m_wCheckFlags |= kPnCheckLineDelay;
                        if (linkDown)
                            MarkPort(port, pdev::kMarkLinkDown);
                        else if (port->CheckNeighbour(6) && (stack->m_dwModeFlags & kPnModeHardwarePorts))
                            MarkPort(port, pdev::kMarkLineDelay);
                        break;
                    }
                    case 0x020C: {
                        const uint16_t wire = LoadLe16(p + 6);  // kept in wire order
                        changed |= wire != port->GetCheckMauType();
                        port->SetCheckMauType(wire);
                        port->m_wCheckFlags |= kPnCheckMauType;
                        if (linkDown)
                            MarkPort(port, pdev::kMarkLinkDown);
                        else if (!port->IsMauTypeSupported(LoadBe16(p + 6)))
                            MarkPort(port, pdev::kMarkMauTypeNotSupported);
                        break;
                    }
                    case 0x021C: {
                        const uint16_t state = LoadBe16(p + 6);
                        changed |= state != port->GetCheckLinkState();
                        port->SetCheckLinkState(state);
                        port->m_wCheckFlags |= kPnCheckLinkState;
                        if ((state & 0xFF) != port->GetLinkState()) MarkPort(port, pdev::kMarkLinkDown);
                        break;
                    }
                    case 0x021E: {
                        const uint16_t mode = LoadBe16(p + 6);
                        const uint16_t before = port->m_wCheckFlags;
                        if (mode & 0x1) {
                            port->m_wCheckFlags |= kPnCheckSyncCableDelay;
                            if (linkDown || port->CheckNeighbour(8)) {
                                if (!HasMark(port, pdev::kMarkNoSyncNeighbour))
                                    MarkPort(port, pdev::kMarkNoSyncNeighbour);
                            } else if (port->CheckNeighbour(5)) {
                                MarkPort(port, pdev::kMarkCableDelayDifference);
                            }
                        }
                        if ((mode & 0x2) && !linkDown) {
                            port->m_wCheckFlags |= kPnCheckSyncMaster;
                            // A port without a neighbour has no peer whose PTCP could differ (its missing
                            // sync neighbour is the cable-delay part's).
                            if (HasNeighbour(port) && port->CheckNeighbour(7) && !HasMark(port, pdev::kMarkSyncMaster))
                                MarkPort(port, pdev::kMarkSyncMaster);
                        }
                        changed |= before != port->m_wCheckFlags;
                        break;
                    }
                    case 0x021F: {
                        const uint16_t mode = LoadBe16(p + 6);
                        port->SetCheckMauTypeDifference(mode);
                        changed = true;  // every write of an adapter port counts
                        if (mode) {
                            port->m_wCheckFlags |= kPnCheckMauTypeDifference;
                            if (HasNeighbour(port) && port->CheckNeighbour(3))
                                MarkPort(port, pdev::kMarkMauTypeDifference);
                        }
                        break;
                    }
                    default:
                        break;
                }
                return true;
            });
            // A peer check is held against the neighbours the port has now (none: no peer).
            if (port->m_wCheckFlags & kPnCheckPeers) port->UpdatePortStateBits();
            if (changed) m_dwCmFlags |= kCmFlagPortValueChanged;
            return 0;
        }

        case 0x802F: {
            // The host adjusts the ports itself.
            if (stack->m_dwHostOptions & 0x4) return 0;
            CPnPort* port = PortOfSubslot(stack, slot, subslot);
            if (!port) return unknown;
            if (!WalkPortRecord(pData, cbData, AdjustSubBlockFits)) return invalid;
            if (!AppliesForAr(pAr) || LoadBe16(pData + 2) + 4u <= kPortRecordHeader) return 0;
            WalkPortRecord(pData, cbData, [&](const SubBlock& s) {
                const uint8_t* p = s.p;
                switch (s.type) {
                    case 0x0209: {
                        const uint32_t ingress = LoadBe32(p + 8), egress = LoadBe32(p + 12);
                        if (ingress != port->GetDomainBoundaryIngress()) port->SetDomainBoundaryIngress(ingress);
                        if (egress != port->GetDomainBoundaryEgress()) port->SetDomainBoundaryEgress(egress);
                        stack->m_wBoundaryWord = uint16_t(
                            (stack->m_wBoundaryWord & ~(kPdevBoundaryIngress | kPdevBoundaryEgress)) |
                            ((ingress & 1) ? kPdevBoundaryIngress : 0) | ((egress & 1) ? kPdevBoundaryEgress : 0));
                        port->m_wAdjustFlags |= kPnAdjustDomainBoundary;
                        break;
                    }
                    case 0x020E: {
                        port->m_wAdjustFlags |= kPnAdjustMauType;
                        const uint16_t mau = LoadBe16(p + 8);
                        if (mau == port->GetAdjustMauType()) break;
                        if (port->IsMauTypeSupported(mau)) {
                            port->SetAdjustMauType(mau);
                            m_dwCmFlags |= kCmFlagPortDataChanged;
                        } else {
                            MarkPort(port, pdev::kMarkMauTypeNotSupported);
                        }
                        break;
                    }
                    case 0x0224: {
                        const uint32_t value = LoadBe32(p + 8);
                        if (value != port->GetPeerToPeerBoundary()) {
                            port->SetPeerToPeerBoundary(value);
                            m_dwCmFlags |= kCmFlagPortValueChanged;
                        }
                        port->m_wAdjustFlags |= kPnAdjustPeerToPeerBoundary;
                        break;
                    }
                    case 0x0225: {
                        const uint32_t value = LoadBe32(p + 8);
                        if (value != port->GetDcpBoundary()) {
                            port->SetDcpBoundary(value);
                            m_dwCmFlags |= kCmFlagPortValueChanged;
                            port->SetMulticastFilter(kPnMacDcpIdentify, 0, value & 0x1);
                            port->SetMulticastFilter(kPnMacDcpHello, 0, (value >> 1) & 0x1);
                        }
                        stack->m_wBoundaryWord = uint16_t(
                            (stack->m_wBoundaryWord & ~(kPdevBoundaryDcpIdentify | kPdevBoundaryDcpHello)) |
                            ((value & 1) ? kPdevBoundaryDcpIdentify : 0) | ((value & 2) ? kPdevBoundaryDcpHello : 0));
                        port->m_wAdjustFlags |= kPnAdjustDcpBoundary;
                        break;
                    }
                    default:
                        break;
                }
                return true;
            });
            return 0;
        }

        case 0x8051:
        case 0x8052:
        case 0x8053:
            return WriteMrpRecord(pAr, index, slot, subslot, pData, cbData);

        case 0x8071: {
            if (!IsInterfaceAddress(slot, subslot)) return unknown;
            if (cbData < 12) return invalid;
            const uint32_t mode = LoadBe32(pData + 8);
            if (mode != stack->m_dwMultipleInterfaceMode) stack->m_dwModeFlags |= kPnModeRebuildLldp;
            stack->m_dwMultipleInterfaceMode = mode;
            stack->m_wPdevOptions |= kPdevRecvInterfaceAdjust;
            return 0;
        }

        case 0x80F2: {
            if (!IsInterfaceAddress(slot, subslot)) return unknown;
            if (cbData < 8) return invalid;
            const uint32_t count = LoadBe16(pData + 6);
            if (8 + 8 * count > cbData) return invalid;
            const uint32_t ports = stack->GetAdapterPortCount();
            const bool portSubmoduleMode =
                stack->GetRole() == kPnRoleDevice && (stack->m_dwModeFlags & kPnModePortSubmodules);
            for (uint32_t i = 0; i < count; ++i) {
                const uint8_t* e = pData + 8 + 8 * i;
                bool named = false;
                // Port-submodule mode: the station's port submodules are the ports (and their port objects
                // take the values too).
                if (portSubmoduleMode) {
                    CPnPortSubmodule* sub = PortSubmoduleOfSubslot(stack, m_pStation, LoadBe16(e + 2));
                    if (!sub || sub->m_pSubmodule->m_wSlot != LoadBe16(e)) return invalid;
                    sub->m_wTimeDomainNumber = LoadBe16(e + 4);
                    sub->m_bTimeSyncValue = e[6];
                    if (sub->m_pPort) {
                        sub->m_pPort->m_wTimeDomainNumber = sub->m_wTimeDomainNumber;
                        sub->m_pPort->m_bTimeSyncValue = sub->m_bTimeSyncValue;
                    }
                    continue;
                }
                for (uint32_t k = 0; k < ports; ++k) {
                    CPnPort* port = stack->AdapterPortOp76(k);
                    const SubmoduleEntry* sub = port ? port->m_pDiagnosisRecord : nullptr;
                    if (!sub || sub->m_wSlot != LoadBe16(e) || sub->m_wSubslot != LoadBe16(e + 2)) continue;
                    port->m_wTimeDomainNumber = LoadBe16(e + 4);
                    port->m_bTimeSyncValue = e[6];
                    named = true;
                }
                if (!named) return invalid;
            }
            return 0;
        }

        case 0x8200: {
            // Value, then the read-only and the read-write community, each a length byte and its text.
            if (cbData < 9) return invalid;
            const uint32_t cbRo = pData[8];
            if (cbRo > kSnmpCommunityMax || 9 + cbRo + 1 > cbData) return invalid;
            const uint32_t cbRw = pData[9 + cbRo];
            if (cbRw > kSnmpCommunityMax || 10 + cbRo + cbRw > cbData) return invalid;
            const uint16_t value = LoadBe16(pData + 6);
            if (stack->SetSnmpMode(value)) m_dwCmFlags |= kCmFlagValue8200Changed;
            struct Community {
                const uint8_t* text;
                uint32_t cb;
                char* field;  // kSnmpCommunitySize bytes
                uint16_t key;
            };
            static_assert(sizeof m_pStation->m_szSnmpCommunityRO == kSnmpCommunitySize);
            static_assert(sizeof m_pStation->m_szSnmpCommunityRW == kSnmpCommunitySize);
            const Community texts[] = {
                {pData + 9, cbRo, m_pStation->m_szSnmpCommunityRO, kRegKeySnmpCommunityRO},
                {pData + 10 + cbRo, cbRw, m_pStation->m_szSnmpCommunityRW, kRegKeySnmpCommunityRW},
            };
            for (const Community& c : texts) {
                if (c.cb == 0) continue;
                if (strnlen(c.field, kSnmpCommunitySize) == c.cb && std::memcmp(c.field, c.text, c.cb) == 0) continue;
                std::memset(c.field, 0, kSnmpCommunitySize);
                std::memcpy(c.field, c.text, c.cb);
                m_pStation->WriteRegistryParameter(uint32_t(c.key) << 16, c.text, c.cb);
            }
            stack->m_wPdevOptions |= kPdevRecvSnmpAdjust;
            return 0;
        }

        default:
            return unknown;
    }
}
