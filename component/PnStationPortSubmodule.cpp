/*
 * Holds what one port knows of its neighbours and what it expects of them. TakeNeighbour replaces
 * record 0 and has EvaluatePeerChecks compare the records with the expected names; the error bits
 * that flipped go through MarkPortChange to the ARs that expect this port. Texts are copies in the
 * stack's message memory owned by this object, and FreeBuffers returns them.
 */
#include "component/PnStationPortSubmodule.h"
#include <cstdio>
#include <cstring>
#include "cm/PnCm.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "net/PnPortName.h"

CPnPortSubmodule::CPnPortSubmodule(CPnStation* pStation, CPnStack* pStack, uint16_t portIndex)
    : m_pStation(pStation), m_pStack(pStack), m_nPortIndex(portIndex)
{
    // Ports are numbered from 1: index 0 gives port 1, which also ends the port MAC.
    const uint32_t number = uint32_t(portIndex) + 1;
    std::memcpy(m_abPortMac, kPnPortSubmoduleMacPrefix, 3);
    m_abPortMac[5] = uint8_t(number);
    if (pStack && pStack->GetRole() == kPnRoleDevice) {
        m_cbPortName = uint16_t(FormatPortName(m_szPortName, sizeof m_szPortName, number));
        int n = std::snprintf(m_szPortDescription, sizeof m_szPortDescription,
                          "Ethernet Port %u, Slot 0 PortSubmodule %u, Full Duplex, AutoNegotation", number, number);
        // snprintf returns the length it wanted, or a negative value on error. A one-digit port
        // number gives exactly 68 characters; port 10 would give 70 and is held to 68.
        m_cbPortDescription = uint16_t(n > 68 ? 68 : n > 0 ? n : 0);
    }
}

// Releases no message buffers, so FreeBuffers has to run while the stack still exists.
CPnPortSubmodule::~CPnPortSubmodule() = default;

void CPnPortSubmodule::Free(uint8_t** pp)
{
    if (*pp && m_pStack) m_pStack->FreeMessage(*pp);
    *pp = nullptr;
}

void CPnPortSubmodule::FreeBuffers()
{
    Free(&m_pExpectedPeerStation);
    m_cbExpectedPeerStation = 0;
    Free(&m_pExpectedPeerPort);
    m_cbExpectedPeerPort = 0;
    for (uint16_t i = 0; i < 4; ++i) ClearNeighbour(i);
    Free(&m_pSnmpPortId);
    m_cbSnmpPortId = 0;
    Free(&m_pSnmpPortDescription);
    m_cbSnmpPortDescription = 0;
}

void CPnPortSubmodule::ClearNeighbour(uint16_t index)
{
    if (index >= 4) return;
    PnPortNeighbour& n = m_aNeighbours[index];
    // The station's id table must not keep pointing at a cleared record.
    if (m_pStation) m_pStation->RemoveSortedId(&n.dwId);
    for (const PnPortNeighbour::Text& t : PnPortNeighbour::kTexts) {
        uint8_t* p = n.Pointer(t.pointer);
        // Clears only the local pointer; the record's own copy goes with the memset below, which
        // must therefore come after all the frees.
        Free(&p);
    }
    Free(&m_aNeighbourTlvs[index].pAlias);
    std::memset(&n, 0, sizeof n);
    std::memset(&m_aNeighbourTlvs[index], 0, sizeof m_aNeighbourTlvs[index]);
}

// Ids of neighbour records the port submodule takes, as those written from the configuration.
constexpr uint32_t kTakenNeighbourIdBase = 101;

// Null means the neighbour is gone: the record stays empty and the link goes down. pFrom must not
// be this port's own record 0, which is wiped before the copy.
void CPnPortSubmodule::TakeNeighbour(const PnPortNeighbour* pFrom)
{
    ClearNeighbour(0);
    PnPortNeighbour& n = m_aNeighbours[0];
    m_byLinkState = pFrom ? kPnLinkUp : kPnLinkDown;
    if (pFrom) {
        // This also copies the source's text pointers. The loop below must replace each one, or
        // ClearNeighbour would later free buffers that belong to the source.
        std::memcpy(&n, pFrom, sizeof n);
        n.dwId = 0;
        for (const PnPortNeighbour::Text& t : PnPortNeighbour::kTexts) {
            const uint8_t* text = pFrom->Pointer(t.pointer);
            const uint16_t cb = pFrom->U16(t.length);
            uint8_t* copy = text && cb && m_pStack ? static_cast<uint8_t*>(m_pStack->AllocMessage(cb)) : nullptr;
            if (copy) std::memcpy(copy, text, cb);
            n.SetPointer(t.pointer, copy);
            // Pointer and length change together: a failed allocation leaves an empty text, not a
            // length without data.
            n.SetU16(t.length, copy ? cb : 0);
        }
        n.SetU16(PnPortNeighbour::kSlot, 1);
        // An uptime count of 500 gives id 601. Without a stack the id stays 0 and is not entered
        // in the station's table.
        if (m_pStack) n.dwId = m_pStack->m_nUptime10ms + kTakenNeighbourIdBase;
        if (n.dwId && m_pStation) m_pStation->InsertSortedId(&n.dwId);
    }
    EvaluatePeerChecks();
}

// Returns 0 only if at least one record is in use and all those in use pass; 1 stands for a
// mismatch or no neighbour. Kind 1 compares the station name, 2 the port name and 3 the MAU type.
uint32_t CPnPortSubmodule::CheckPeer(uint32_t kind)
{
    bool any = false;
    for (const PnPortNeighbour& n : m_aNeighbours) {
        if (!n.InUse()) continue;
        any = true;
        bool pass = true;
        if (kind == 1)
            pass = PnPeerNameMatches(n, 1, m_pExpectedPeerStation, m_cbExpectedPeerStation);
        else if (kind == 2)
            pass = PnPeerNameMatches(n, 2, m_pExpectedPeerPort, m_cbExpectedPeerPort);
        else if (kind == 3)
            pass = GetCheckMauType() == n.U16(PnPortNeighbour::kMauType);
        if (!pass) return 1;
    }
    return any ? 0 : 1;
}

void CPnPortSubmodule::EvaluatePeerChecks()
{
    bool any = false;
    for (const PnPortNeighbour& n : m_aNeighbours) any = any || n.InUse();
    // With no neighbour this is the sole error bit; the peer bits are added only when there is a
    // record to compare.
    uint32_t errors = any ? 0 : kPnPortChangeNoNeighbour;
    if (any && (m_wCheckFlags & kPnCheckPeers)) {
        if (CheckPeer(2)) errors |= kPnPortChangePeerPort;
        if (CheckPeer(1)) errors |= kPnPortChangePeerStation;
    }
    // The XOR keeps bits that were set and bits that were cleared, so a recovery is reported too.
    // If a matching neighbour appears after none, errors is 0 and changed is
    // kPnPortChangeNoNeighbour. An unchanged result marks nothing.
    const uint32_t changed = errors ^ m_dwErrorBits;
    m_dwErrorBits = errors;
    if (changed) MarkPortChange(uint16_t(changed));
}

// Flags are OR-ed in, so changes collect until they are consumed. If no AR expects this port,
// m_wPendingChanges stays as it was too.
void CPnPortSubmodule::MarkPortChange(uint16_t changeFlags)
{
    if (!m_pStation || !m_pStation->m_ppCm) return;
    for (uint16_t c = 0; c < m_pStation->m_nCm; ++c) {
        CPnCm* cm = m_pStation->m_ppCm[c];
        if (!cm || !cm->m_pArs) continue;
        for (uint16_t a = 0; a < cm->m_nArCount; ++a) {
            ArEntry& ar = cm->m_pArs[a];
            // As the adapter ports do: an AR that expects the port keeps the change until it runs (the
            // check data arrive while it starts up).
            if (!ar.m_pExpectedSubmodules) continue;
            const uint16_t slot = m_pSubmodule ? m_pSubmodule->m_wSlot : 0;
            // Until a submodule is attached, the port is sought at slot 0 under the subslot
            // derived from its index.
            const uint16_t subslot = m_pSubmodule ? m_pSubmodule->m_wSubslot : uint16_t(kPnPortSubslotBase + m_nPortIndex);
            for (uint16_t e = 0; e < ar.m_nExpectedCount; ++e) {
                const SubmoduleEntry& sub = ar.m_pExpectedSubmodules[e];
                if (sub.m_wSlot != slot || sub.m_wSubslot != subslot) continue;
                // The AR's cycle turns the flags into port data change alarms; the port submodule keeps
                // them until then.
                ar.m_wPendingPortChanges |= changeFlags;
                m_wPendingChanges |= changeFlags;
                break;
            }
        }
    }
}

// Frees the old value first, so p must not point into it, and a failure leaves the value empty.
// Null or zero length is a successful clear. The length is kept in one byte, so 255 bytes are
// accepted and 256 refused.
bool CPnPortSubmodule::Replace(uint8_t** pp, uint8_t* pcb, const uint8_t* p, uint32_t cb)
{
    Free(pp);
    *pcb = 0;
    if (!p || cb == 0) return true;
    if (cb > 255 || !m_pStack) return false;
    auto* copy = static_cast<uint8_t*>(m_pStack->AllocMessage(cb));
    if (!copy) return false;
    std::memcpy(copy, p, cb);
    *pp = copy;
    *pcb = uint8_t(cb);
    return true;
}

// Only stores the name; the error bits follow at the next EvaluatePeerChecks.
bool CPnPortSubmodule::SetExpectedPeerStation(const uint8_t* p, uint32_t cb)
{
    return Replace(&m_pExpectedPeerStation, &m_cbExpectedPeerStation, p, cb);
}

bool CPnPortSubmodule::SetExpectedPeerPort(const uint8_t* p, uint32_t cb)
{
    return Replace(&m_pExpectedPeerPort, &m_cbExpectedPeerPort, p, cb);
}
