// MRP records of the interface (0x8050 real, 0x8051 check, 0x8052 adjust) and of the ports (0x8053
// adjust, 0x8054 real): built from the stack's current MRP domain, or per entry of the CM object's PDev
// MRP table when the configuration has one, and taken over on writes.
#include <cstring>
#include "cm/PnCm.h"
#include "cm/PnPortBlock.h"
#include "component/PnStack.h"
#include "component/PnStackTypes.h"
#include "net/PnPort.h"
#include "records/PnCm_PdevRead.h"

using pdev::BeginBlock;
using pdev::CountedText;
using pdev::EndBlock;
using pdev::PadTo4;

namespace {

constexpr uint16_t kMrpRoleAutoManager = 3;
constexpr uint16_t kMrpVersion = 1;
constexpr uint32_t kMrpCheckDomainUuid = 0x2;

// PDev MRP table entry fields (awValues of PdevPortEntry).
constexpr uint32_t kEntryDomain = 0;
constexpr uint32_t kEntryRole = 1;
constexpr uint32_t kEntryPort = 2;
constexpr uint32_t kEntrySubslotA = 3;
constexpr uint32_t kEntrySubslotB = 4;

// The interface's configured data announces several MRP instances: the records take the instance form
// (whatever the PDev table holds for one port).
bool SeveralMrpInstances(const SubmoduleEntry* interface)
{
    const uint8_t* block = interface ? interface->m_pInterfaceBlock1 : nullptr;
    return block && LoadLe16(block + interfaceblock::kMrpInstances) > 1;
}

uint16_t DomainU16(const uint8_t* d, uint32_t at)
{
    return d ? LoadLe16(d + at) : 0;
}

// The values of one MRP instance as the interface records report them.
struct MrpInstance {
    const uint8_t* pDomain;  // MrpDomainRecord bytes, or null: zeros
    uint16_t wRole;
    uint32_t dwCheck;
};

void ManagerParams(CBoundedWriter& w, const uint8_t* d)
{
    const pdev::Block b = BeginBlock(w, 0x0216, 1, 0);
    if (d)
        w.Bytes(d + kMrpDomainPrio, 2);  // kept as sent
    else
        w.Be16(0);
    w.Be16(DomainU16(d, kMrpDomainTopChgT));
    w.Be16(DomainU16(d, kMrpDomainTopNrMax));
    w.Be16(DomainU16(d, kMrpDomainTstShortT));
    w.Be16(DomainU16(d, kMrpDomainTstDefaultT));
    w.Be16(DomainU16(d, kMrpDomainTstNrMax));
    w.Be16(0);
    EndBlock(w, b);
}

void ClientParams(CBoundedWriter& w, const uint8_t* d)
{
    const pdev::Block b = BeginBlock(w, 0x0217, 1, 0);
    w.Be16(DomainU16(d, kMrpDomainLnkDownT));
    w.Be16(DomainU16(d, kMrpDomainLnkUpT));
    w.Be16(DomainU16(d, kMrpDomainLnkNReturn));
    EndBlock(w, b);
}

void DomainUuid(CBoundedWriter& w, const uint8_t* d)
{
    if (d)
        w.Bytes(d + kMrpDomainUuid, 16);
    else
        w.Fill(0, 16);
}

// UUID, role, version or padding, name and padding; blockStart is where padding is counted from.
void DomainPart(CBoundedWriter& w, const MrpInstance& m, bool real, size_t blockStart)
{
    DomainUuid(w, m.pDomain);
    w.Be16(m.wRole);
    w.Be16(real ? kMrpVersion : 0);
    const char* name = m.pDomain ? reinterpret_cast<const char*>(m.pDomain + kMrpDomainName) : "";
    CountedText(w, name, strnlen(name, kMrpDomainNameMax));
    PadTo4(w, blockStart);
}

// An instance's domain part and its parameter blocks: manager parameters (with the ring state in the
// real record) for the manager roles, client parameters for the client (and, adjusted, the auto-manager).
void InstanceBody(CBoundedWriter& w, const MrpInstance& m, bool real, size_t blockStart, bool ringClosed)
{
    DomainPart(w, m, real, blockStart);
    if (m.wRole == kMrpRoleManager || m.wRole == kMrpRoleAutoManager) {
        ManagerParams(w, m.pDomain);
        if (real) {
            const pdev::Block r = BeginBlock(w, 0x0219, 1, 0);
            w.Be16(ringClosed ? 1 : 0);
            EndBlock(w, r);
        }
    }
    if (m.wRole == kMrpRoleClient || (!real && m.wRole == kMrpRoleAutoManager)) ClientParams(w, m.pDomain);
}

}  // namespace

void CPnCm::BuildMrpRecord(CBoundedWriter& w, uint16_t index, uint16_t port)
{
    CPnStack* stack = m_pStack;
    const bool device = stack->GetRole() == kPnRoleDevice;
    const bool real = index == 0x8050;
    // The device reports what a controller wrote; until then these records are empty.
    if (device && index == 0x8052 && !(stack->m_wPdevOptions & kPdevRecvMrpAdjust)) return;
    if (device && index == 0x8051 && !(stack->m_wPdevContent & kPdevCheckMrp)) return;
    CPnPort* adapterPort = (index == 0x8053 || index == 0x8054) ? stack->AdapterPortOp76(port) : nullptr;
    if (device && index == 0x8053 && !(adapterPort && (adapterPort->m_wAdjustFlags & kPnAdjustMrp))) return;

    const uint8_t* current = reinterpret_cast<const uint8_t*>(stack->GetMrpDomain(stack->m_nMrpDomain));
    const bool table = m_pPdevPorts && m_nPdevPortCount;
    // The live ring: a manager's ring closed, or a client forwarding on both ring ports.
    const bool ringClosed = stack->m_nMrpState == kMrpManagerClosed || stack->m_nMrpState == kMrpClientForwarding;

    if (index == 0x8053 || index == 0x8054) {
        const uint8_t* uuid = adapterPort ? adapterPort->m_abMrpDomainUuid : nullptr;
        const PdevPortEntry* entry = nullptr;
        uint32_t instance = 0, instances = 0;
        if (table) {
            const uint16_t subslot = (adapterPort && adapterPort->m_pDiagnosisRecord)
                                         ? adapterPort->m_pDiagnosisRecord->m_wSubslot
                                         : uint16_t(0x8001 + port);
            for (uint32_t i = 0; i < m_nPdevPortCount && !entry; ++i) {
                const PdevPortEntry& e = m_pPdevPorts[i];
                if (e.awValues[kEntrySubslotA] == subslot || e.awValues[kEntrySubslotB] == subslot) entry = &e;
            }
            if (entry) {
                for (uint32_t i = 0; i < m_nPdevPortCount; ++i) {
                    if (m_pPdevPorts[i].awValues[kEntryPort] != entry->awValues[kEntryPort]) continue;
                    if (&m_pPdevPorts[i] == entry) instance = instances;
                    ++instances;
                }
            }
            const uint8_t* d =
                entry ? reinterpret_cast<const uint8_t*>(stack->GetMrpDomain(entry->awValues[kEntryDomain])) : nullptr;
            uuid = d ? d + kMrpDomainUuid : nullptr;
        }
        const bool several = table && SeveralMrpInstances(FindInterfaceEntry());
        const pdev::Block b = BeginBlock(w, index == 0x8053 ? 0x0214 : 0x0215, 1, several ? 1 : 0);
        w.U8(0);
        w.U8(several ? uint8_t(instance) : 0);
        if (uuid)
            w.Bytes(uuid, 16);
        else
            w.Fill(0, 16);
        EndBlock(w, b);
        return;
    }

    if (!table) {
        // The stack's own instance. A manager's parameters and ring state come with it as in the table
        // form: a controller's read-back takes the ring state from behind them, and the manager
        // parameters a controller wrote read back.
        MrpInstance m{current, stack->m_nMrpRole, stack->m_dwMrpCheck};
        if (index == 0x8051) {
            const pdev::Block b = BeginBlock(w, 0x0213, 1, 0);
            w.Be16(0);
            DomainUuid(w, m.pDomain);
            w.Be32(m.dwCheck);
            EndBlock(w, b);
            return;
        }
        const pdev::Block b = BeginBlock(w, real ? 0x0212 : 0x0211, 1, real ? 1 : 0);
        w.Be16(0);
        InstanceBody(w, m, real, b.start, ringClosed);
        EndBlock(w, b);
        return;
    }

    uint32_t instances = 0;
    for (uint32_t i = 0; i < m_nPdevPortCount; ++i) instances += m_pPdevPorts[i].awValues[kEntryPort] == port ? 1 : 0;
    if (instances == 0) return;
    // The single form describes one instance: the port's first entry.
    const bool several = SeveralMrpInstances(FindInterfaceEntry());
    if (!several) instances = 1;
    const uint16_t type = index == 0x8051 ? 0x0213 : real ? 0x0212 : 0x0211;
    const uint8_t versionLow = uint8_t((real ? 1 : 0) + (several ? 1 : 0));
    const pdev::Block b = BeginBlock(w, type, 1, versionLow);
    if (several) {
        w.U8(0);
        w.U8(uint8_t(instances));
    } else {
        w.Be16(0);
    }
    uint8_t number = 0;
    for (uint32_t i = 0; i < m_nPdevPortCount && number < instances; ++i) {
        const PdevPortEntry& e = m_pPdevPorts[i];
        if (e.awValues[kEntryPort] != port) continue;
        MrpInstance m{reinterpret_cast<const uint8_t*>(stack->GetMrpDomain(e.awValues[kEntryDomain])),
                      e.awValues[kEntryRole], e.dwFlags};
        pdev::Block sub{nullptr, b.start};
        if (several) {
            sub = BeginBlock(w, index == 0x8051 ? 0x0233 : real ? 0x0232 : 0x0231, 1, 0);
            w.U8(0);
            w.U8(number);
        }
        ++number;
        if (index == 0x8051) {
            DomainUuid(w, m.pDomain);
            w.Be32(m.dwCheck);
        } else {
            InstanceBody(w, m, real, sub.start, ringClosed);
        }
        if (several) EndBlock(w, sub);
    }
    EndBlock(w, b);
}

namespace {

// Sub-block walk of a record region [from, end): every sub-block must have its header and its
// BlockLength inside the region.
struct SubBlock {
    uint16_t type;
    const uint8_t* p;  // the whole sub-block, header included
    uint32_t cb;
};

template <class Visit>
bool WalkSubBlocks(const uint8_t* data, uint32_t from, uint32_t end, Visit visit)
{
    while (from < end) {
        if (end - from < 6) return false;
        const uint32_t cb = LoadBe16(data + from + 2) + 4u;
        if (cb < 6 || cb > end - from) return false;
        if (!visit(SubBlock{LoadBe16(data + from), data + from, cb})) return false;
        from += cb;
    }
    return true;
}

// The region of a record's first block: its BlockLength must lie inside the record.
bool BlockEnd(const uint8_t* data, uint32_t cb, uint32_t start, uint32_t* pEnd)
{
    if (cb < start + 6) return false;
    const uint32_t end = start + LoadBe16(data + start + 2) + 4u;
    if (end > cb) return false;
    *pEnd = end;
    return true;
}

void SetDomainU16(uint8_t* d, uint32_t at, uint16_t v)
{
    StoreLe16(d + at, v);
}

}  // namespace

uint32_t CPnCm::WriteMrpRecord(ArEntry* pAr, uint16_t index, uint16_t slot, uint16_t subslot, const uint8_t* pData,
                               uint32_t cbData)
{
    CPnStack* stack = m_pStack;
    const uint32_t invalid = PnioWriteError(kPnioRwInvalidParameter);
    uint32_t end = 0;
    if (!BlockEnd(pData, cbData, 0, &end)) return invalid;

    if (index == 0x8053) {
        const uint16_t n = subslot & 0xFF;
        CPnPort* port = ((subslot & 0xF000) == 0x8000 && n != 0 && stack->GetAdapterPortCount() >= 2)
                            ? stack->AdapterPortOp76(n - 1u)
                            : nullptr;
        if (!port || (port->m_pDiagnosisRecord && port->m_pDiagnosisRecord->m_wSlot != slot))
            return PnioWriteError(kPnioRwAccessInvalidIndex);
        if (end < 24) return invalid;
        std::memcpy(port->m_abMrpDomainUuid, pData + 8, 16);
        port->m_wAdjustFlags |= kPnAdjustMrp;
        return 0;
    }

    if (subslot != 0x8000 || !IsInterfaceAddress(slot, subslot)) return PnioWriteError(kPnioRwAccessInvalidIndex);
    // Version x.1 carries MRP instances; the first one is taken.
    if (end < 8) return invalid;
    uint32_t at = 8;
    if (pData[5] != 0) {
        if (pData[7] == 0) return 0;
        if (!BlockEnd(pData, end, 8, &end)) return invalid;
        at = 16;
    }
    uint8_t* domain = reinterpret_cast<uint8_t*>(stack->GetMrpDomain(stack->m_nMrpDomain));
    if (!domain) return PnioWriteError(kPnioRwAccessInvalidIndex);

    if (index == 0x8051) {
        if (end < at + 20) return invalid;
        std::memcpy(domain + kMrpDomainUuid, pData + at, 16);
        stack->m_dwMrpCheck = LoadBe32(pData + at + 16);
        stack->m_wPdevContent |= kPdevCheckMrp;
        if (stack->m_dwMrpCheck & kMrpCheckDomainUuid) {
            const uint32_t ports = stack->GetAdapterPortCount();
            for (uint32_t k = 0; k < ports; ++k) {
                CPnPort* port = stack->AdapterPortOp76(k);
                if (!port || !port->m_pDiagnosisRecord || port->GetLinkState() == kPnLinkDown) continue;
                if (port->CheckNeighbour(8) == 0 && port->CheckNeighbour(4) != 0)
                    pdev::MarkPort(port, pdev::kMarkMrpDomain);
            }
        }
        return 0;
    }

    // 0x8052: check the whole record before anything is taken over.
    if (end < at + 21) return invalid;
    const uint8_t cbName = pData[at + 20];
    if (cbName > kMrpDomainNameMax || end < at + 21 + cbName) return invalid;
    const uint32_t subBlocks = (at + 21 + cbName + 3) & ~3u;
    if (subBlocks > end) return invalid;
    const uint8_t* manager = nullptr;
    const uint8_t* client = nullptr;
    const bool walked = WalkSubBlocks(pData, subBlocks, end, [&](const SubBlock& s) {
        if (s.type == 0x0216) {
            if (s.cb < 18) return false;
            manager = s.p;
        } else if (s.type == 0x0217) {
            if (s.cb < 12) return false;
            client = s.p;
        }
        return true;  // other sub-blocks are skipped by their length
    });
    if (!walked) return invalid;

    std::memcpy(domain + kMrpDomainUuid, pData + at, 16);
    const uint16_t role = LoadBe16(pData + at + 16);
    if (role != stack->m_nMrpRole) {
        stack->m_dwModeFlags |= kPnModeRebuildLldp;
        stack->m_nMrpRole = role;
        stack->MrpRestartRole();
    }
    std::memset(domain + kMrpDomainName, 0, kMrpDomainNameSize);
    std::memcpy(domain + kMrpDomainName, pData + at + 21, cbName);
    if (manager) {
        std::memcpy(domain + kMrpDomainPrio, manager + 6, 2);
        SetDomainU16(domain, kMrpDomainTopChgT, LoadBe16(manager + 8));
        SetDomainU16(domain, kMrpDomainTopNrMax, LoadBe16(manager + 10));
        SetDomainU16(domain, kMrpDomainTstShortT, LoadBe16(manager + 12));
        SetDomainU16(domain, kMrpDomainTstDefaultT, LoadBe16(manager + 14));
        SetDomainU16(domain, kMrpDomainTstNrMax, LoadBe16(manager + 16));
        stack->m_wPdevOptions |= kPdevRecvMrpManager;
    }
    if (client) {
        SetDomainU16(domain, kMrpDomainLnkDownT, LoadBe16(client + 6));
        SetDomainU16(domain, kMrpDomainLnkUpT, LoadBe16(client + 8));
        SetDomainU16(domain, kMrpDomainLnkNReturn, LoadBe16(client + 10));
        stack->m_wPdevOptions |= kPdevRecvMrpClient;
    }
    stack->m_wPdevOptions |= kPdevRecvMrpAdjust;
    return 0;
}
