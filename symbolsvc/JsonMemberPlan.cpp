/*
 * Resolves the members of all structure types of a symbol block ahead of time and keeps the
 * results in one allocation hung on the block. BuildJsonMemberPlans counts, allocates, then fills
 * a hash table keyed by the address of the type entry, and FindJsonMemberPlans probes it. Because
 * addresses are the keys, a table is valid only while the block's entries stay where they are.
 */
#include "symbolsvc/JsonMemberPlan.h"
#include <cstring>
#include "symbols/SymbolNames.h"
#include "symbols/ZemSymbolLookup.h"
#include "symbols/ZemWatchServerR0.h"

namespace {

constexpr uint32_t kSubItemPointer = 0x4;
constexpr uint32_t kSubItemReference = 0x8;

// One allocation: the header, the hash slots of type entries, the plans.
struct PlanTable {
    // The number of slots is a power of two, so that masking wraps an index.
    uint64_t mask;  // slots - 1
    struct Slot {
        const uint8_t* type;
        const JsonMemberPlan* plans;
    } slots[1];
};

// Multiplies the address by a large odd constant and drops the low 20 bits of the product, so that
// entries lying close together spread over the slots.
uint64_t SlotOf(const uint8_t* type, uint64_t mask)
{
    return (uint64_t(uintptr_t(type)) * 0x9E3779B97F4A7C15ull >> 20) & mask;
}

bool PlainKey(const uint8_t* m)
{
    const auto* s = reinterpret_cast<const uint8_t*>(TypeName(m));
    // These are the characters JSON requires to be escaped; bytes from 0x80 up pass as they are.
    for (uint32_t i = 0; i < TypeNameLength(m); ++i)
        if (s[i] < 0x20 || s[i] == '"' || s[i] == '\\') return false;
    return true;
}

}  // namespace

// The reply's own rule: a member that names a base type (no members, dimensions or further type text)
// by its type text is written as a scalar of that type; pointers, references, "POINTER TO " and "BOOL"
// members, and variants take the walk.
JsonMemberPlan PlanJsonMember(ZemSymbolData* p, const uint8_t* m)
{
    JsonMemberPlan plan{nullptr, 0, PlainKey(m)};
    if ((TypeFlags(m) & (kSubItemPointer | kSubItemReference)) || TypeSubItems(m) || TypeDimensions(m) ||
        TypeHasName(m, "POINTER TO ", true) || TypeHasName(m, "BOOL", false) || !TypeTypeLength(m))
        return plan;
    const uint8_t* r = FindDataTypeN(p, TypeTypeName(m), TypeTypeLength(m));
    if (r && !TypeTypeLength(r) && !TypeSubItems(r) && !TypeDimensions(r) && !TypeHasName(r, "VARIANTTYPE", false)) {
        plan.pScalarType = r;
        plan.nScalarId = TypeDataType(r);
    }
    return plan;
}

void BuildJsonMemberPlans(CZemWatchServerR0& server, ZemSymbolData* p)
{
    uint64_t types = 0, members = 0;
    for (uint32_t i = 0; i < p->nDataTypes; ++i) {
        if (const uint16_t n = TypeSubItems(p->pTypesByName[i].pEntry)) {
            ++types;
            members += n;
        }
    }
    if (!types) return;
    // At least twice as many slots as types: 5 types get 16. The table is never full, so a probe
    // for an unknown type ends at an empty slot.
    uint64_t slots = 2;
    while (slots < 2 * types) slots *= 2;
    // PlanTable already contains one slot, hence slots - 1 more. The plans begin right after the
    // last slot.
    const uint64_t head = sizeof(PlanTable) + (slots - 1) * sizeof(PlanTable::Slot);
    auto* table = static_cast<PlanTable*>(server.AllocSymbolMemory(head + members * sizeof(JsonMemberPlan)));
    if (!table) return;
    // Only the head is cleared, since an empty slot is known by its null type. The second pass
    // writes every plan.
    std::memset(table, 0, size_t(head));
    table->mask = slots - 1;
    auto* plan = reinterpret_cast<JsonMemberPlan*>(reinterpret_cast<uint8_t*>(table) + head);
    for (uint32_t i = 0; i < p->nDataTypes; ++i) {
        const uint8_t* t = p->pTypesByName[i].pEntry;
        if (!TypeSubItems(t)) continue;
        uint64_t s = SlotOf(t, table->mask);
        while (table->slots[s].type) s = (s + 1) & table->mask;
        table->slots[s] = {t, plan};
        const uint8_t* m = TypeFirstMember(t);
        // Plans are stored in member order, so the k-th plan belongs to the k-th member.
        for (uint32_t k = TypeSubItems(t); k > 0; --k, m += EntryLength(m)) *plan++ = PlanJsonMember(p, m);
    }
    // Set only once the table is filled, so a lookup does not find a half-built one through the
    // block.
    p->pJsonPlans = table;
}

void FreeJsonMemberPlans(CZemWatchServerR0& server, ZemSymbolData* p)
{
    server.FreeSymbolMemory(p->pJsonPlans);
    // Lookups after this return null instead of reading freed memory.
    p->pJsonPlans = nullptr;
}

const JsonMemberPlan* FindJsonMemberPlans(const ZemSymbolData* p, const uint8_t* type)
{
    const auto* table = p ? static_cast<const PlanTable*>(p->pJsonPlans) : nullptr;
    if (!table || !type) return nullptr;
    for (uint64_t s = SlotOf(type, table->mask);; s = (s + 1) & table->mask) {
        if (table->slots[s].type == type) return table->slots[s].plans;
        if (!table->slots[s].type) return nullptr;
    }
}
