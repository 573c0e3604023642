// The run-up of hardware mode with PROFINET terminals on an EtherCAT bus: station 0's real submodules
// are the terminal slots the linked object reports, a PROFINET terminal gets its two port entries and
// an image area with the mailboxes, and each port's settings are read from the terminal.
#include <algorithm>
#include <cstring>
#include "cm/PnCm.h"
#include "cm/PnCmTerminalSlots.h"
#include "component/PnConsumerPlan.h"
#include "component/PnMakerCodes.h"
#include "component/PnStack.h"
#include "component/PnStackRunUpTerminals.h"
#include "component/PnStation.h"
#include "component/PnTerminalModels.h"
#include "framework/ByteOrder.h"
#include "net/PnPort.h"
#include "platform/QvOsSys.h"

namespace {

constexpr uint32_t kLinkedTerminalNetId = 110;
constexpr uint32_t kLinkedSlotAnnounced = 75;
constexpr uint16_t kTerminalPortBase = 1000;  // the terminal's HUX port: 1000 + its slot
constexpr uint16_t kSubmodulePropertiesBoth = 3;
constexpr uint16_t kNoArea = 0xFFFF;
constexpr uint32_t kPortsPerTerminal = 2;
constexpr uint32_t kAreaOutput = 0;  // stack to terminal
constexpr uint32_t kAreaInput = 1;
constexpr uint16_t kAdvertisedGigabit = 0x0003;  // 1000BASE-T full and half duplex

// The image area of a slot, added when there is room; null otherwise.
TerminalImageArea* AreaOfSlot(CPnStack& stack, uint16_t slot)
{
    for (uint32_t k = 0; k < stack.m_nTerminalAreas && k < kPnTerminalAreaCapacity; ++k)
        if (stack.m_aTerminalAreas[k].wAreaId == slot) return &stack.m_aTerminalAreas[k];
    if (stack.m_nTerminalAreas >= kPnTerminalAreaCapacity) return nullptr;
    TerminalImageArea& a = stack.m_aTerminalAreas[stack.m_nTerminalAreas++];
    a.wAreaId = slot;
    return &a;
}

// Both process-image areas mapped: each terminal area's mailboxes at the offsets the host gives for
// its slot, when they lie inside.
void MapTerminalAreas(CPnStack& stack)
{
    uint32_t sizes[2] = {};
    void* maps[2] = {};
    for (uint32_t i = 0; i < 2; ++i)
        if (stack.GetImageAreaSize(i, &sizes[i]) == 0 && sizes[i] != 0) stack.MapImageArea(sizes[i], 0, i, &maps[i]);
    if (!maps[kAreaOutput] || !maps[kAreaInput]) {
        for (void* p : maps)
            if (p) stack.UnmapImageArea(p);
        return;
    }
    stack.m_apTerminalMaps[0] = maps[0];
    stack.m_apTerminalMaps[1] = maps[1];
    for (uint32_t k = 0; k < stack.m_nTerminalAreas && k < kPnTerminalAreaCapacity; ++k) {
        TerminalImageArea& a = stack.m_aTerminalAreas[k];
        uint32_t in = 0, out = 0;
        if (stack.LinkedOp6(a.wAreaId, &in, &out) != 0) continue;
        if (uint64_t(in) + a.cbInput <= sizes[kAreaInput] && a.cbInput >= kPnMailboxHeader)
            a.pInput = static_cast<uint8_t*>(maps[kAreaInput]) + in;
        if (uint64_t(out) + a.cbOutput <= sizes[kAreaOutput] && a.cbOutput >= kPnMailboxHeader)
            a.pOutput = static_cast<uint8_t*>(maps[kAreaOutput]) + out;
    }
}

}  // namespace

void PnRunUpTerminals(CPnStack& stack, CPnStation& station0)
{
    PnSubmoduleLayoutChanged();  // the receive path's copy plans hold no longer
    // Station 0's IO data are the terminals' from here on: its provider frames follow the terminal rules.
    station0.m_bTerminalImage = 1;
    uint32_t slots = 0;
    if (stack.LinkedOp13(&slots) != 0) return;
    if (slots > 0xFFFE) slots = 0xFFFE;

    // The tables start empty; the terminals' net id names where their services answer.
    stack.ReleaseTerminalTables();
    for (TerminalImageArea& a : stack.m_aTerminalAreas) a.wAreaId = kNoArea;
    for (TerminalPortEntry& e : stack.m_aTerminalPorts) e = TerminalPortEntry{}, e.wStackPort = kNoArea;
    uint8_t netId[6] = {};
    stack.LinkedRequest(kLinkedTerminalNetId, 0, netId, sizeof netId, 0);

    // Station 0's real submodules: the device access point, the interface, one per port and one per
    // terminal slot. The ports are the adapter ports, or the station's port submodules where it has
    // more (a PROFINET terminal's ports).
    const uint32_t ports = std::max<uint32_t>(stack.GetAdapterPortCount(), station0.m_nPortSubmodules);
    bool rebuilt = false;
    for (uint16_t c = 0; station0.m_ppCm && c < station0.m_nCm; ++c)
        if (station0.m_ppCm[c] && PnRebuildRealTable(station0.m_ppCm[c], ports, uint16_t(slots))) rebuilt = true;

    uint32_t pnTerminals = 0;
    for (uint16_t slot = 1; slot <= slots; ++slot) {
        uint32_t moduleIdent = 0, submoduleIdent = 0, inBits = 0, outBits = 0;
        if (stack.LinkedOp11(slot, &moduleIdent, &submoduleIdent) != 0) continue;
        if (stack.LinkedOp9(slot, &inBits, &outBits, 0) != 0) inBits = outBits = 0;
        // A PROFINET terminal's place in the image holds its mailboxes: its submodule has no IO data,
        // or the controller's outputs would overwrite the stack's mailbox every cycle.
        const bool pnTerminal = stack.IsPnTerminalType(moduleIdent, submoduleIdent);
        // The models' own rules: system terminals report no submodule ident of their own, and a gateway
        // terminal asks for its start-up writes at PrmEnd.
        if (PnHasFixedSubmoduleIdent(moduleIdent)) submoduleIdent = kPnFixedTerminalSubmoduleIdent;
        const bool gateway = PnIsGatewaySubmodule(submoduleIdent);
        for (uint16_t c = 0; rebuilt && station0.m_ppCm && c < station0.m_nCm; ++c) {
            CPnCm* cm = station0.m_ppCm[c];
            const uint32_t index = ports + 1 + slot;
            if (!cm || !cm->m_pSubmodules || index >= cm->m_nSubmoduleCount) continue;
            SubmoduleEntry* e = &cm->m_pSubmodules[index];
            // The slot is also the terminal's hardware slot word: the linked object knows it by it.
            cm->InitSubmoduleEntry(uint16_t(index), slot, 1, moduleIdent, submoduleIdent, 0, slot);
            e->m_wModuleNumber = slot;
            e->m_wSubmoduleProperties = Swap16(kSubmodulePropertiesBoth);
            e->m_dwInputLength = pnTerminal ? 0 : inBits / 8;
            e->m_dwOutputLength = pnTerminal ? 0 : outBits / 8;
            if (gateway) cm->m_dwCmFlags |= kCmFlagTerminalStartup;
        }
        stack.LinkedRequest(kLinkedSlotAnnounced, slot, nullptr, 0, 0);

        if (!pnTerminal || pnTerminals >= kPnTerminalAreaCapacity) continue;
        ++pnTerminals;
        for (uint32_t p = 0; p < kPortsPerTerminal && stack.m_nTerminalPorts < kPnTerminalPortCapacity; ++p) {
            const uint32_t entry = stack.m_nTerminalPorts++;
            TerminalPortEntry& e = stack.m_aTerminalPorts[entry];
            e = TerminalPortEntry{};
            std::memcpy(e.Address.netId.b, netId, sizeof netId);
            e.Address.port = uint16_t(kTerminalPortBase + slot);
            e.wAreaId = slot;
            e.wPortNumber = uint16_t(p);
            e.wStackPort = kNoArea;
            stack.RequestTerminalSettings(&station0, entry);
        }
        if (TerminalImageArea* a = AreaOfSlot(stack, slot)) {
            a->cbInput = inBits / 8;
            a->cbOutput = outBits / 8;
            a->wSendSequence.store(kPnMailboxNoSequence);
            a->wReceiveSequence = 0;
            a->wAcknowledged.store(0);
            a->cbPending.store(0);
            if (!a->pQueue && a->cbOutput)
                a->pQueue = static_cast<uint8_t*>(QvMemAllocate(a->cbOutput, &stack, __LINE__));
        }
    }
    if (stack.m_nTerminalAreas) MapTerminalAreas(stack);

    // One coupler of the maker runs its ports without 1000BASE-T: they stop offering MAU types 30 and
    // 29.
    if (station0.m_wDeviceId != kPnDeviceIdCouplerNoGigabit) return;
    for (uint32_t i = 0; i < stack.GetAdapterPortCount(); ++i)
        if (CPnPort* port = stack.GetAdapterPort(i))
            port->SetAutonegAdvertisedCap(uint16_t(port->m_wAutonegAdvertisedCap & ~kAdvertisedGigabit));
}
