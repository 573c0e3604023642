/*
 * Finds an AR's expected submodule by API, slot and subslot through an open-addressed hash table
 * that holds positions in the expected table, not copies. Building allocates it empty; a lookup
 * first adds the entries appended since the last one, so even a lookup writes to the AR. If the
 * index is absent, made for another table or too full, a linear walk gives the same answer.
 */
#include "cm/PnCmExpectedIndex.h"
#include <cstring>
#include "cm/PnCmTypes.h"
#include "component/PnStack.h"

namespace {

uint32_t Hash(uint32_t api, uint16_t slot, uint16_t subslot)
{
    uint64_t key = (uint64_t(api) << 32) | (uint32_t(slot) << 16) | subslot;
    key *= 0x9E3779B97F4A7C15ull;
    // With 16 slots, the product's lowest bits would depend on four subslot bits alone; the upper
    // half has slot and API mixed in.
    return uint32_t(key >> 32);
}

bool Same(const SubmoduleEntry& e, uint32_t api, uint16_t slot, uint16_t subslot)
{
    return e.m_wSlot == slot && e.m_wSubslot == subslot && e.m_dwApi == api;
}

// Indexes the entries appended since the last call; from scratch when the table shrank.
void CatchUp(ArEntry* ar)
{
    const uint32_t mask = ar->m_nExpectedIndexMask;
    // Stored positions may now lie past the count, and emptying single slots would break probe
    // chains, so all are cleared.
    if (ar->m_nExpectedIndexed > ar->m_nExpectedCount) {
        std::memset(ar->m_pExpectedIndex, 0, sizeof(uint16_t) * (mask + 1));
        ar->m_nExpectedIndexed = 0;
    }
    for (; ar->m_nExpectedIndexed < ar->m_nExpectedCount; ++ar->m_nExpectedIndexed) {
        const SubmoduleEntry& e = ar->m_pExpectedSubmodules[ar->m_nExpectedIndexed];
        for (uint32_t at = Hash(e.m_dwApi, e.m_wSlot, e.m_wSubslot) & mask;; at = (at + 1) & mask) {
            const uint16_t held = ar->m_pExpectedIndex[at];
            if (held == 0) {
                // Position plus one, since 0 marks an empty slot: entry 0 is stored as 1.
                ar->m_pExpectedIndex[at] = uint16_t(ar->m_nExpectedIndexed + 1);
                break;
            }
            // An earlier entry with the same address keeps it, as a walk finds it first.
            if (Same(ar->m_pExpectedSubmodules[held - 1], e.m_dwApi, e.m_wSlot, e.m_wSubslot)) break;
        }
    }
}

}  // namespace

bool PnIndexExpectedTable(CPnStack* stack, ArEntry* ar)
{
    PnFreeExpectedIndex(stack, ar);
    const uint32_t capacity = ar->m_nExpectedCapacity;
    if (!ar->m_pExpectedSubmodules || capacity == 0) return false;
    // Capacity 5 gives 16 slots and mask 15; a power of two lets the mask wrap the probing.
    uint32_t size = 8;
    while (size < 2 * capacity) size <<= 1;
    auto* index = static_cast<uint16_t*>(stack->AllocMessage(size * sizeof(uint16_t)));
    if (!index) return false;
    std::memset(index, 0, size * sizeof(uint16_t));
    ar->m_pExpectedIndex = index;
    ar->m_pExpectedIndexTable = ar->m_pExpectedSubmodules;
    ar->m_nExpectedIndexMask = size - 1;
    ar->m_nExpectedIndexed = 0;
    return true;
}

void PnFreeExpectedIndex(CPnStack* stack, ArEntry* ar)
{
    if (ar->m_pExpectedIndex) stack->FreeMessage(ar->m_pExpectedIndex);
    ar->m_pExpectedIndex = nullptr;
    ar->m_pExpectedIndexTable = nullptr;
    ar->m_nExpectedIndexMask = 0;
    ar->m_nExpectedIndexed = 0;
}

SubmoduleEntry* PnFindExpected(ArEntry* ar, uint32_t api, uint16_t slot, uint16_t subslot)
{
    if (!ar->m_pExpectedSubmodules) return nullptr;
    // Probing for an absent address ends only at an empty slot, so the count is held to half the
    // mask: 7 entries for mask 15.
    const bool indexed = ar->m_pExpectedIndex && ar->m_pExpectedIndexTable == ar->m_pExpectedSubmodules &&
                         ar->m_nExpectedCount <= ar->m_nExpectedIndexMask / 2;
    if (indexed) {
        CatchUp(ar);
        const uint32_t mask = ar->m_nExpectedIndexMask;
        for (uint32_t at = Hash(api, slot, subslot) & mask;; at = (at + 1) & mask) {
            const uint16_t held = ar->m_pExpectedIndex[at];
            if (held == 0) return nullptr;
            SubmoduleEntry& e = ar->m_pExpectedSubmodules[held - 1];
            if (Same(e, api, slot, subslot)) return &e;
        }
    }
    for (uint32_t i = 0; i < ar->m_nExpectedCount; ++i) {
        SubmoduleEntry& e = ar->m_pExpectedSubmodules[i];
        if (Same(e, api, slot, subslot)) return &e;
    }
    return nullptr;
}
