// Hardware mode: the real submodules are the terminals the connect describes. A connect whose expected
// submodules the real table does not hold yet makes the table grow by them.
#include <cstring>
#include "cm/CmConfig.h"
#include "cm/PnCm.h"
#include "cm/PnCmTerminalSlots.h"
#include "component/PnAlignedAlloc.h"
#include "component/PnConsumerPlan.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "component/PnStationPortSubmodule.h"
#include "component/PnTerminalModels.h"
#include "framework/BoundedBuffer.h"
#include "framework/ByteOrder.h"
#include "net/PnPort.h"
#include "platform/QvOsSys.h"

namespace {

constexpr uint16_t kInterfaceSubslot = 0x8000;
constexpr uint16_t kSubmodulePropertiesBoth = 3;
constexpr uint8_t kHostStateSlotMapActive = 0x40;
constexpr uint32_t kLinkedModuleState = 44;

// A real submodule for an expected one: same data lengths; an own terminal's real lengths are its class
// bits (1 for a direction with data), the terminal itself holds the lengths.
bool SameLengths(const SubmoduleEntry& real, const SubmoduleEntry& expected, bool ownTerminal)
{
    if (!ownTerminal)
        return real.m_dwInputLength == expected.m_dwExpectedInputLength &&
               real.m_dwOutputLength == expected.m_dwExpectedOutputLength;
    return (real.m_dwInputLength != 0) == (expected.m_dwExpectedInputLength != 0) &&
           (real.m_dwOutputLength != 0) == (expected.m_dwExpectedOutputLength != 0);
}

// The new real table and slot list take the place of the old ones, which go back to where they came
// from. The entries' optional blocks have moved with them: the destructor frees them from the new table.
void InstallRealTables(CPnCm* cm, SubmoduleEntry* table, uint16_t count, uint16_t* slots, uint16_t slotCount)
{
    SubmoduleEntry* old = cm->m_pSubmodules;
    if (cm->m_bTablesFromStack) {
        if (old) cm->m_pStack->FreeMessage(old);
        if (cm->m_pSlots) cm->m_pStack->FreeMessage(cm->m_pSlots);
    } else {
        PnFreeAligned(old, cm, __LINE__);
        QvMemFree(cm->m_pSlots, cm, __LINE__);
    }
    cm->m_pSubmodules = table;
    cm->m_nSubmoduleCount = count;
    cm->m_pSlots = slots;
    cm->m_nSlotCount = slotCount;
    cm->m_bTablesFromStack = true;
}

}  // namespace

uint32_t CPnCm::RematchOwnSubmodules(uint8_t arIndex)
{
    if (!m_pArs || arIndex >= m_nArCount) return 0;
    ArEntry* ar = &m_pArs[arIndex];
    uint32_t changed = 0;
    // While the host keeps slots to itself (its slot map) the expected count follows the host's slots.
    const bool hostSlots = m_pStack && (m_pStack->m_abHostState[0] & kHostStateSlotMapActive);
    if (!hostSlots && ar->m_nExpectedCount != m_nPreviousExpectedCount) {
        m_nPreviousExpectedCount = ar->m_nExpectedCount;
        changed = 1;
    }
    for (uint32_t i = 0; ar->m_pExpectedSubmodules && i < ar->m_nExpectedCount; ++i) {
        SubmoduleEntry& e = ar->m_pExpectedSubmodules[i];
        const bool own = PnIsOwnTerminal(e.m_dwModuleIdent);
        if (e.m_wSlot == 0 && !own) continue;
        const uint16_t realSlot = uint16_t(e.m_wSlot - s_nHwSlotOffset);
        SubmoduleEntry* match = nullptr;
        for (uint32_t n = 0; m_pSubmodules && n < m_nSubmoduleCount && !match; ++n) {
            SubmoduleEntry& r = m_pSubmodules[n];
            if (r.m_wSlot == realSlot && r.m_wSubslot == e.m_wSubslot && r.m_dwApi == e.m_dwApi &&
                r.m_dwSubmoduleIdent == e.m_dwSubmoduleIdent && SameLengths(r, e, own))
                match = &r;
        }
        if (!match) {
            changed = 1;
            continue;
        }
        e.m_wHwRatio = match->m_wHwRatio;
        e.m_wHwOffset = match->m_wHwOffset;
    }
    return changed;
}

// The real table and the slot list grow by one entry; both then live in the stack allocator. Ports that
// point at a real submodule are moved along.
static SubmoduleEntry* AppendRealSubmodule(CPnCm* cm, uint16_t slot)
{
    PnSubmoduleLayoutChanged();  // the receive path's copy plans hold no longer
    CPnStack* stack = cm->m_pStack;
    const uint32_t count = cm->m_nSubmoduleCount;
    if (count >= 0xFFFF) return nullptr;
    auto* table = static_cast<SubmoduleEntry*>(stack->AllocMessage((count + 1) * sizeof(SubmoduleEntry)));
    if (!table) return nullptr;
    std::memset(table, 0, (count + 1) * sizeof(SubmoduleEntry));
    SubmoduleEntry* old = cm->m_pSubmodules;
    if (old) std::memcpy(table, old, count * sizeof(SubmoduleEntry));
    for (uint32_t p = 0; old && p < stack->GetAdapterPortCount(); ++p) {
        CPnPort* port = stack->GetAdapterPort(p);
        if (port && port->m_pDiagnosisRecord >= old && port->m_pDiagnosisRecord < old + count)
            port->m_pDiagnosisRecord = table + (port->m_pDiagnosisRecord - old);
    }
    const CPnStation* station = cm->m_pStation;
    for (uint16_t k = 0; old && station && station->m_ppPortSubmodules && k < station->m_nPortSubmodules; ++k) {
        CPnPortSubmodule* sub = station->m_ppPortSubmodules[k];
        if (sub && sub->m_pSubmodule >= old && sub->m_pSubmodule < old + count)
            sub->m_pSubmodule = table + (sub->m_pSubmodule - old);
    }
    bool slotKnown = false;
    for (uint32_t k = 0; cm->m_pSlots && k < cm->m_nSlotCount; ++k) slotKnown = slotKnown || cm->m_pSlots[k] == slot;
    const uint32_t oldSlots = cm->m_pSlots ? cm->m_nSlotCount : 0;
    const uint32_t slotCount = oldSlots + (slotKnown ? 0 : 1);
    auto* slots = static_cast<uint16_t*>(stack->AllocMessage((slotCount ? slotCount : 1) * sizeof(uint16_t)));
    if (!slots) {
        stack->FreeMessage(table);
        return nullptr;
    }
    if (oldSlots) std::memcpy(slots, cm->m_pSlots, oldSlots * sizeof(uint16_t));
    if (!slotKnown) slots[oldSlots] = slot;
    InstallRealTables(cm, table, uint16_t(count + 1), slots, uint16_t(slotCount));
    SubmoduleEntry* e = &table[count];
    e->m_awSharingState[0] = 0xFFFF;
    e->m_awSharingState[1] = slot;
    return e;
}

void CPnCm::AdoptExpectedSubmodules(uint8_t arIndex, uint32_t length, const uint8_t* block)
{
    PnSubmoduleLayoutChanged();  // the receive path's copy plans hold no longer
    if (!m_pStack || !block || !m_pArs || arIndex >= m_nArCount || length + 4 < 8) return;
    ArEntry* ar = &m_pArs[arIndex];
    const bool supervisor = ar->m_wARType == Swap16(kArTypeSupervisor);
    CBoundedReader r(block + 8, length - 4);
    const uint16_t apis = LoadBe16(block + 6);
    for (uint32_t i = 0; i < apis; ++i) {
        uint32_t api = 0, modIdent = 0;
        uint16_t slot = 0, modProps = 0, submodules = 0;
        if (!r.Be32(api) || !r.Be16(slot) || !r.Be32(modIdent) || !r.Be16(modProps) || !r.Be16(submodules)) return;
        for (uint32_t k = 0; k < submodules; ++k) {
            uint16_t subslot = 0, props = 0;
            uint32_t ident = 0;
            if (!r.Be16(subslot) || !r.Be32(ident) || !r.Be16(props)) return;
            const uint32_t descriptions = (props & 0x3) == 3 ? 2 : 1;
            uint32_t inLength = 0, outLength = 0;
            for (uint32_t d = 0; d < descriptions; ++d) {
                uint16_t type = 0, cb = 0;
                if (!r.Be16(type) || !r.Be16(cb) || !r.Skip(2)) return;
                (type == 2 ? outLength : inLength) = cb;
            }
            const uint16_t realSlot = uint16_t(slot - s_nHwSlotOffset);
            SubmoduleEntry* real = nullptr;
            for (uint32_t n = 0; m_pSubmodules && n < m_nSubmoduleCount && !real; ++n)
                if (m_pSubmodules[n].m_wSlot == realSlot && m_pSubmodules[n].m_wSubslot == subslot)
                    real = &m_pSubmodules[n];
            if (!real) {
                real = AppendRealSubmodule(this, realSlot);
                if (!real) return;
                const bool terminal = PnIsOwnTerminal(modIdent);
                real->m_dwApi = api;
                real->m_wSlot = realSlot;
                real->m_wSubslot = subslot;
                real->m_dwModuleIdent = modIdent;
                real->m_dwSubmoduleIdent = ident;
                real->m_wModuleProperties = modProps;
                real->m_wHwOffset = realSlot;
                real->m_wSubmoduleProperties = Swap16(props);
                real->m_dwInputLength = terminal && inLength ? 1 : inLength;
                real->m_dwOutputLength = terminal && outLength ? 1 : outLength;
                if (!(props & kSubmodulePropertySharedInput)) {
                    real->m_pOwnerAr = ar;
                    real->m_nOwnerKind = supervisor ? 2 : 3;
                }
                s_nHwInputBytes += inLength;
                s_nHwOutputBytes += outLength;
                if (terminal) AdoptTerminalLengths(realSlot, inLength, outLength);
                if (subslot == kInterfaceSubslot && !FindInterfaceEntry()) real->m_wKind |= kSubmoduleKindInterface;
                if (subslot > kInterfaceSubslot && subslot <= 0x8FFF && (subslot & 0xF) != 0) {
                    if (CPnPort* port = m_pStack->GetAdapterPort((subslot & 0xF) - 1u)) port->m_pDiagnosisRecord = real;
                }
            }
            for (uint32_t e = 0; ar->m_pExpectedSubmodules && e < ar->m_nExpectedCount; ++e) {
                SubmoduleEntry& x = ar->m_pExpectedSubmodules[e];
                if (x.m_wSlot == slot && x.m_wSubslot == subslot) x.m_wHwOffset = real->m_wHwOffset;
            }
        }
    }
}

// The linked object is asked for the terminal's lengths (its sizes in bits) and whether it answers for
// the terminal (its module state, request 44); lengths other than the connect's are handed over, and a
// change owes the host a notice at PrmEnd.
void CPnCm::AdoptTerminalLengths(uint16_t hwSlot, uint32_t inLength, uint32_t outLength)
{
    uint32_t inBits = 0, outBits = 0;
    uint8_t state[4] = {1, 0, 0, 0};
    if (m_pStack->LinkedOp9(hwSlot, &inBits, &outBits, 0) != 0) return;
    if (m_pStack->LinkedRequest(kLinkedModuleState, hwSlot, state, sizeof state, 0) != 0) return;
    if (inBits / 8 == inLength && outBits / 8 == outLength) return;
    if (m_pStack->LinkedOp8(hwSlot, inLength, outLength) == 0) m_bHostNoticePending = true;
}

// The heap blocks and stack buffers an entry holds, given back (an entry the new table does not keep).
static void FreeEntryBuffers(CPnCm* cm, SubmoduleEntry& e)
{
    for (void*& buffer : e.m_apStackBuffers) {
        if (buffer) cm->m_pStack->FreeMessage(buffer);
        buffer = nullptr;
    }
    cm->FreeOwnRecordData(e);
    cm->FreeEntryBlocks(e);
}

bool PnRebuildRealTable(CPnCm* cm, uint32_t ports, uint16_t terminalSlots)
{
    PnSubmoduleLayoutChanged();  // the receive path's copy plans hold no longer
    if (!cm || !cm->m_pStack) return false;
    CPnStack* stack = cm->m_pStack;
    const uint32_t count = ports + 2 + terminalSlots;
    if (ports > 0x7FFE || count > 0xFFFF) return false;
    auto* table = static_cast<SubmoduleEntry*>(stack->AllocMessage(count * sizeof(SubmoduleEntry)));
    auto* slots = static_cast<uint16_t*>(stack->AllocMessage((terminalSlots + 1u) * sizeof(uint16_t)));
    if (!table || !slots) {
        if (table) stack->FreeMessage(table);
        if (slots) stack->FreeMessage(slots);
        return false;
    }
    std::memset(table, 0, count * sizeof(SubmoduleEntry));
    SubmoduleEntry* old = cm->m_pSubmodules;
    const uint32_t oldCount = old ? cm->m_nSubmoduleCount : 0;
    // Each place of the new table takes over the entry the old one held for its slot and subslot (the
    // configured identity of the device access point, the interface and the ports; a terminal's key).
    // A taken-over entry is marked in the old table by subslot 0, which no submodule has.
    for (uint32_t i = 0; i < count; ++i) {
        const uint16_t slot = i < ports + 2 ? 0 : uint16_t(i - ports - 1);
        const uint16_t subslot = i == 0 ? 1 : i == 1 ? kInterfaceSubslot : i < ports + 2 ? uint16_t(0x8000 + i - 1) : 1;
        SubmoduleEntry& e = table[i];
        for (uint32_t n = 0; n < oldCount; ++n) {
            if (old[n].m_wSubslot == 0 || old[n].m_wSlot != slot || old[n].m_wSubslot != subslot) continue;
            std::memcpy(&e, &old[n], sizeof e);
            old[n].m_wSubslot = 0;
            break;
        }
        e.m_wSlot = slot;
        e.m_wSubslot = subslot;
        e.m_awSharingState[0] = e.m_awSharingState[0] ? e.m_awSharingState[0] : 0xFFFF;
        e.m_awSharingState[1] = slot;
        e.m_wSubmoduleProperties = Swap16(kSubmodulePropertiesBoth);
    }
    for (uint32_t n = 0; n < oldCount; ++n)
        if (old[n].m_wSubslot != 0) FreeEntryBuffers(cm, old[n]);
    slots[0] = 0;
    for (uint16_t j = 1; j <= terminalSlots; ++j) slots[j] = j;

    // What pointed into the old table points into the new one: each port at its port submodule.
    for (uint32_t p = 0; p < stack->GetAdapterPortCount(); ++p) {
        CPnPort* port = stack->GetAdapterPort(p);
        if (!port) continue;
        if (p < ports) {
            port->m_pDiagnosisRecord = &table[2 + p];
            port->UpdatePortStateBits();
        } else if (old && port->m_pDiagnosisRecord >= old && port->m_pDiagnosisRecord < old + oldCount) {
            port->m_pDiagnosisRecord = nullptr;
        }
    }
    const CPnStation* station = cm->m_pStation;
    for (uint16_t k = 0; station && station->m_ppPortSubmodules && k < station->m_nPortSubmodules; ++k) {
        CPnPortSubmodule* sub = station->m_ppPortSubmodules[k];
        if (!sub) continue;
        if (k < ports && (!sub->m_pSubmodule || (old && sub->m_pSubmodule >= old && sub->m_pSubmodule < old + oldCount)))
            sub->m_pSubmodule = &table[2 + k];
        else if (old && sub->m_pSubmodule >= old && sub->m_pSubmodule < old + oldCount)
            sub->m_pSubmodule = nullptr;
    }

    InstallRealTables(cm, table, uint16_t(count), slots, uint16_t(terminalSlots + 1));
    return true;
}
