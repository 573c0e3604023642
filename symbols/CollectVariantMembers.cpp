/*
 * Finds the variants inside a value by recursing through its type description and reports them
 * through the found callback. CollectVariantMembers steps through structure members and hands
 * array types to ArrayForm, which lets Dimension loop over the indices and call back for elements
 * that are not variants themselves. Group, offset and persistence are passed down by value, while
 * one path buffer is shared: a step appends its part and cuts it back before returning, even when
 * the walk stops.
 */
#include "symbols/CollectVariantMembers.h"
#include <cstdio>
#include <cstring>
#include "symbols/SymbolFlags.h"
#include "symbols/ZemSymbolData.h"
#include "symbols/ZemSymbolLookup.h"

namespace {

constexpr uint32_t kMaxDims = 64;

// Recurses once per dimension, adding i * stride to the offset. With counts 2 and 3 in a 24-byte
// type the strides are 12 and 4, so zero-based element [1,2] lies at 12 + 8 = 20.
bool Dimension(const VariantVisit& v, const uint8_t* a, const uint8_t* e, uint32_t k, uint32_t group,
               uint64_t offset, bool persistent, VariantPath& path, uint32_t depth)
{
    const uint32_t count = TypeElementCount(a, k);
    const int32_t lower = int32_t(LoadLe32(TypeArrayInfo(a) + 8 * k));
    const uint64_t stride = ArrayElementStride(a, k);
    const bool last = k + 1u == TypeDimensions(a);
    for (uint32_t i = 0; i < count; ++i) {
        // Indices of outer dimensions draw on the budget too, and the step that brings it to 0
        // stops the walk.
        if (v.pBudget && !(*v.pBudget && --*v.pBudget)) return false;
        char index[16];
        // The sum is formed unsigned because signed overflow would be undefined.
        const int w = std::snprintf(index, sizeof index, "%d", int32_t(uint32_t(lower) + i));
        const VariantPath::Mark mark = path.Append(k ? "," : "[", index, size_t(w));
        bool go = true;
        if (last) {
            const VariantPath::Mark close = path.Append("]", "", 0);
            if (e == v.p->pVariantType)
                go = !path.fits || v.found(v.ctx, group, offset + i * stride, persistent, path.text, path.length);
            else
                go = CollectVariantMembers(v, e, group, offset + i * stride, persistent, path, depth + 1);
            path.CutBack(close);
        } else {
            go = Dimension(v, a, e, k + 1, group, offset + i * stride, persistent, path, depth);
        }
        path.CutBack(mark);
        if (!go) return false;
    }
    return true;
}

bool ArrayForm(const VariantVisit& v, const uint8_t* a, uint32_t group, uint64_t offset, bool persistent,
               VariantPath& path, uint32_t depth)
{
    const uint8_t* e = FindDataTypeN(v.p, TypeTypeName(a), TypeTypeLength(a));
    // Only elements that are or hold variants give records.
    if (!e || depth > kMaxTypeNesting || !ArrayElementCount(a)) return true;
    if (!(TypeFlags(e) & kTypeFlagVariants) && e != v.p->pVariantType) return true;
    return Dimension(v, a, e, 0, group, offset, persistent, path, depth);
}

} // namespace

uint64_t ArrayElementCount(const uint8_t* a)
{
    const uint16_t dims = TypeDimensions(a);
    if (!dims || dims > kMaxDims) return 0;
    uint64_t n = 1;
    // Checking after every factor stops an oversized product before the next multiplication could
    // overflow; a count of 0 ends the loop with 0.
    for (uint32_t d = 0; d < dims && n; ++d) {
        n *= TypeElementCount(a, d);
        if (n > TypeSize(a)) return 0;
    }
    return n;
}

uint64_t ArrayElementStride(const uint8_t* a, uint32_t k)
{
    uint64_t n = 1;
    for (uint32_t d = 0; d <= k; ++d)
        if (TypeElementCount(a, d)) n *= TypeElementCount(a, d);
    return TypeSize(a) / n;
}

void VariantPath::Set(const char* name, size_t n)
{
    fits = n < room;
    length = fits ? uint32_t(n) : 0;
    if (fits) std::memcpy(text, name, n);
    text[length] = 0;
}

VariantPath::Mark VariantPath::Append(const char* lead, const char* s, size_t n)
{
    const Mark mark{length, fits};
    const size_t k = std::strlen(lead);
    // The strict comparison leaves a byte for the terminator. Once a step fails, later ones are
    // refused as well, so a short name can't follow a missing one.
    if (fits && length + k + n < room) {
        std::memcpy(text + length, lead, k);
        std::memcpy(text + length + k, s, n);
        length += uint32_t(k + n);
        text[length] = 0;
    } else {
        fits = false;
    }
    return mark;
}

void VariantPath::CutBack(const Mark& mark)
{
    length = mark.length;
    fits = mark.fits;
    text[length] = 0;
}

bool CollectVariantMembers(const VariantVisit& v, const uint8_t* t, uint32_t group, uint64_t offset, bool persistent,
                           VariantPath& path, uint32_t depth)
{
    // True here means carry on: this branch gives nothing, but its siblings are still walked.
    if (!t || depth > kMaxTypeNesting) return true;
    if (TypeDimensions(t)) return ArrayForm(v, t, group, offset, persistent, path, depth);
    const uint8_t* m = TypeFirstMember(t);
    for (uint32_t i = TypeSubItems(t); i > 0; --i, m += EntryLength(m)) {
        const uint32_t mf = TypeFlags(m);
        if (mf & kMemberSkipped) continue;
        const uint8_t* u = FindDataTypeN(v.p, TypeTypeName(m), TypeTypeLength(m));
        // Members without variants are passed over before they cost budget or path room.
        if (!(mf & kTypeFlagVariants) && !(u && (TypeFlags(u) & kTypeFlagVariants))) continue;
        if (v.pBudget && !(*v.pBudget && --*v.pBudget)) return false;
        const VariantPath::Mark mark = path.Append(".", TypeName(m), TypeNameLength(m));
        const bool pm = persistent || (mf & kTypeFlagPersistent);
        const uint64_t at = offset + TypeOffset(m);
        bool go = true;
        if (mf & kTypeFlagVariants) {
            if (u && TypeDimensions(u))
                go = ArrayForm(v, u, group, at, pm, path, depth + 1);
            else if (path.fits)
                go = v.found(v.ctx, group, at, pm, path.text, path.length);
        } else {
            go = CollectVariantMembers(v, u, group, at, pm, path, depth + 1);
        }
        path.CutBack(mark);
        if (!go) return false;
    }
    return true;
}
