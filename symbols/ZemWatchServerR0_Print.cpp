// Symbol paths printed back from dynamic entries and addresses, in the form the search accepts.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include "symbols/SymbolFlags.h"
#include "symbols/ZemSymbolLookup.h"
#include "symbols/ZemWatchServerR0.h"

namespace {

// Every level prints at least two characters, so no path a search accepts is nearly this deep.
constexpr uint32_t kMaxPrintDepth = 512;

// Appends into a caller buffer, or only counts without one; fails once the text and its NUL do not fit.
struct PathOut {
    char* buf;
    uint32_t cap;
    // Counts from the start of the buffer, earlier text included; callers subtract their start to
    // get what was added.
    uint32_t len;
    // Stays false after the first failure, so several appends can be checked once at the end.
    bool ok = true;

    void Append(const char* s, size_t n)
    {
        if (!ok) return;
        // The sum is widened to 64 bits so it can't wrap. With cap 8 and len 5, two characters fit
        // (5 + 2 + 1 = 8); three do not, and nothing of that piece is written.
        if (buf && uint64_t(len) + n + 1 > cap) {
            ok = false;
            return;
        }
        if (buf) {
            std::memcpy(buf + len, s, n);
            buf[len + n] = 0;
        }
        len += uint32_t(n);
    }
    void Append(const char* s) { Append(s, std::strlen(s)); }
    void Number(int64_t v)
    {
        char t[24];
        const int n = std::snprintf(t, sizeof t, "%" PRId64, v);
        Append(t, size_t(n));
    }
};

struct ChainArgs {
    // Relative to the type being walked and reduced at each step down; like size, it counts bits
    // when bits is set.
    uint64_t offset;
    uint64_t size;
    const uint8_t* stop;  // type whose whole value ends the path
    bool strict;
    bool bits;
    // pathValue and pathRadix hold the member choices as mixed digits, outermost type first. With
    // 3 members at the top and 4 below, value 7 and radix 12 pick index 7 % 3 = 1, then index 7 /
    // 3 = 2. A radix of zero means members are found by offset.
    uint64_t pathValue;
    uint64_t pathRadix;
};

// Size of a type or member in the units of the walk.
uint64_t UnitSize(const uint8_t* t, bool bits)
{
    // A bit-sized record already holds its size in bits, so only the others are multiplied.
    return bits && !(TypeFlags(t) & kTypeFlagBitSized) ? uint64_t(TypeSize(t)) * 8 : TypeSize(t);
}
uint64_t UnitOffset(const uint8_t* m, bool bits)
{
    return bits && !(TypeFlags(m) & kTypeFlagBitSized) ? uint64_t(TypeOffset(m)) * 8 : TypeOffset(m);
}

// The array part "[i,j]" or "[a-b]"; false when the value is no element, sub-array or range.
bool PrintArrayPart(PathOut& out, const uint8_t* t, ChainArgs& a, bool* pWhole)
{
    // stride starts as the size of the whole array and shrinks to a row, then an element. For
    // [1..3, 0..4] of 2-byte elements, offset 14 and size 2: 30 / 3 = 10 gives k = 1, printed as
    // 2, and leaves offset 4; 10 / 5 = 2 gives k = 2, printed as 2. The result is "[2,2]".
    const uint32_t dims = TypeDimensions(t);
    uint64_t stride = UnitSize(t, a.bits);
    if (!stride) return true;
    out.Append("[");
    for (uint32_t d = 0; d < dims; ++d) {
        const int32_t lower = int32_t(LoadLe32(TypeArrayInfo(t) + 8 * d));
        const uint32_t count = TypeElementCount(t, d);
        if (!count) return false;
        stride /= count;
        // Integer division reaches zero when the count exceeds the stride, and the next line
        // divides by it.
        if (!stride) return false;
        const uint64_t k = a.offset / stride;
        if (k >= count) return false;
        if (d) out.Append(",");
        out.Number(int64_t(k) + lower);
        a.offset %= stride;
        if (d + 1 == dims) {
            // More than one element prints as a range, which must begin on an element and end
            // within the row. With 2-byte elements, lower bound 0 and k = 1, a size of 6 gives n =
            // 3 and "1-3".
            if (a.size > stride) {
                const uint64_t n = a.size / stride;
                if (a.offset || a.size % stride || n < 2 || k + n > count) return false;
                out.Append("-");
                out.Number(int64_t(k + n - 1) + lower);
                *pWhole = true;
            }
        } else if (a.size == stride && !a.offset) {
            // A sub-array of the leading dimensions.
            *pWhole = true;
            break;
        } else if (a.size > stride) {
            // Ranges exist in the last dimension only, so a size beyond one row here has no
            // notation.
            return false;
        }
    }
    out.Append("]");
    return true;
}

// The stop type may be a member record; compare by the type it names.
const uint8_t* StopTypeOf(const uint8_t* stop, ZemSymbolData* p)
{
    // A record that its own name leads back to is a type and stays. Otherwise its type text is
    // followed through typedefs, as the walk does, because the walk compares the stop type by
    // pointer.
    if (!stop || FindDataTypeN(p, TypeName(stop), TypeNameLength(stop)) == stop) return stop;
    return FindDataTypeFollowingTypedefs(TypeTypeName(stop), p, true);
}

// The path inside a type for an offset and size; false when no path expresses them.
bool PrintHandleChain(const ZemDynSymbolArrayEntry* e, const uint8_t* type, ChainArgs a, PathOut& out, ZemSymbolData* p,
                      uint32_t depth)
{
    // A type that holds itself would never end.
    if (!type || depth > p->nDataTypes || depth > kMaxPrintDepth) return out.ok;
    const uint8_t* t = type;
    bool whole = false;
    // A STRING has no members to go into, so the offset becomes a character index from 0; when it
    // is the stop type itself, no index is printed.
    if (!TypeDimensions(t) && !TypeSubItems(t) && HasPrefix(TypeName(t), "STRING")) {
        // A character of the string.
        if (a.offset < UnitSize(t, a.bits) && t != a.stop) {
            out.Append("[");
            out.Number(int64_t(a.offset));
            out.Append("]");
        }
        return out.ok;
    }
    // Tested before the general array case, which such a type would also match.
    if (TypeDimensions(t) == 1 && IsOversampling(e)) {
        // "[T]"/"[t]", or with the factor when the path had characters after the letter.
        const uint32_t d = e->iIndex[1];
        char text[24];
        const char letter = (d & kOvLowerCase) ? 't' : 'T';
        if (d & kOvCharacters)
            std::snprintf(text, sizeof text, "[%c%u]", letter, e->iIndex[0]);
        else
            std::snprintf(text, sizeof text, "[%c]", letter);
        out.Append(text);
    } else if (TypeDimensions(t)) {
        if (!PrintArrayPart(out, t, a, &whole)) return false;
        if (whole) return out.ok;
    } else if (TypeSubItems(t) && !(TypeSubItems(t) == 1 && t == a.stop)) {
        const uint16_t count = TypeSubItems(t);
        const uint8_t* m = TypeFirstMember(t);
        const uint8_t* hit = nullptr;
        // The recorded digit picks the member, since the search by offset below settles on the
        // first of several overlapping ones. A pick that does not contain the offset is dropped,
        // which ends the path here.
        if (a.pathRadix) {
            hit = TypeSubItem(t, uint32_t(a.pathValue % count));
            a.pathValue /= count;
            a.pathRadix /= count;
            if (hit &&
                (a.offset < UnitOffset(hit, a.bits) || a.offset - UnitOffset(hit, a.bits) >= UnitSize(hit, a.bits)))
                hit = nullptr;
        } else {
            for (uint16_t k = 0; k < count; ++k, m += EntryLength(m)) {
                const uint32_t f = TypeFlags(m);
                // The offset and size of a bit-sized member are in bits and can't be compared with
                // byte values.
                if ((f & kMemberFlagStatic) || (!a.bits && (f & kTypeFlagBitSized))) continue;
                const uint64_t mo = UnitOffset(m, a.bits), ms = UnitSize(m, a.bits);
                // The range starts in a gap and runs into the member: offset 2 with size 4 ends at
                // 6, past a member at 4.
                if (a.strict && a.offset < mo && a.offset + a.size > mo) return false;
                if (a.offset >= mo && a.offset - mo < ms) {
                    hit = m;
                    break;
                }
            }
        }
        // An offset that no member holds ends the path at the enclosing type, which is not a
        // failure.
        if (!hit) return out.ok;
        const uint64_t mo = UnitOffset(hit, a.bits);
        if (a.strict && a.offset + a.size > mo + UnitSize(hit, a.bits)) return false;
        out.Append(".");
        out.Append(TypeName(hit), TypeNameLength(hit));
        a.offset -= mo;
        // A member's own dimensions come before its type's.
        if (TypeDimensions(hit)) {
            if (a.size == UnitSize(hit, a.bits) && !a.offset) return out.ok;
            if (!PrintArrayPart(out, hit, a, &whole)) return false;
            if (whole) return out.ok;
        }
        t = hit;
    } else {
        return out.ok;
    }

    const char* text = TypeTypeName(t);
    // An indirect type ends this walk; what lies behind it belongs to the next entry of the chain,
    // printed by PrintDeeperLevels.
    if (IsIndirectTypeText(text, std::strlen(text))) return out.ok;
    const uint8_t* next = FindDataTypeFollowingTypedefs(text, p, true);
    if (!next) return out.ok;
    const uint64_t nextSize = UnitSize(next, a.bits);
    // Strict walks go on while the range is smaller than the next type. Others go on while the
    // next type is large enough and is not the stop type: where a struct's only member fills it,
    // the sizes are equal and the stop type alone tells "a" from "a.b". A property entry goes on
    // whatever the sizes.
    const bool more = (a.strict && a.size < nextSize) || (!a.strict && next != a.stop && nextSize >= a.size) ||
                      (e && (e->flags & kDynFlagProperty));
    if (!more) return out.ok;
    if (a.strict && nextSize < a.size) return false;
    return PrintHandleChain(e, next, a, out, p, depth + 1);
}

// The base symbol's part of an entry's path: its name and the path inside its type.
bool PrintFirstLevel(const ZemDynSymbolArrayEntry* e, PathOut& out, ZemSymbolData* p)
{
    if (!e->pSym || !e->pSym->pEntry) return false;
    const uint8_t* s = e->pSym->pEntry;
    uint32_t g = SymGroup(s), o = SymOffset(s);
    uint64_t symSize = SymSize(s), offset = 0;
    const bool bits = e->flags & kDynFlagBit;
    // The entry is in bit form, so a byte-addressed symbol is converted to match: 4 bytes become
    // 32 units, and the difference taken below is a bit offset.
    if (bits && !IsBitAddress(g, o)) {
        if (!ToBitAddress(&g, &o)) return false;
        symSize *= 8;
    }
    // The lower bound must be checked before the unsigned subtraction, which would otherwise wrap.
    if (e->iGroup != g || e->iOffs < o || e->iOffs - o >= symSize) return false;
    offset = e->iOffs - o;
    out.Append(SymName(s), SymNameLength(s));
    // A first member that fills its struct has the struct's address and size, so only the longer
    // name it was found by shows that the path goes on.
    if (e->size >= symSize && e->symNameLength <= SymNameLength(s)) return out.ok;
    if (IsIndirectTypeText(SymTypeName(s), SymTypeLength(s))) return out.ok;
    const uint8_t* type = e->pSym->pDType ? e->pSym->pDType : FindDataTypeFollowingTypedefs(SymTypeName(s), p, true);
    ChainArgs a{offset, e->size, StopTypeOf(e->pDType, p), false, bits, e->parserWords[0], e->parserWords[1]};
    return PrintHandleChain(e, type, a, out, p, 0);
}

// "#" and the method name of a method entry; the notification pair with its argument bytes in hex.
void PrintMethodPart(const ZemDynSymbolArrayEntry* e, PathOut& out)
{
    if (e->flags & kDynFlagNotifyMethods) {
        // The block holds two method pointers at 0 and 8, their argument counts at 16 and 20, and
        // argument bytes from 32. The second method's bytes lie 2 * in[0] further on: with in[0] =
        // 4 they start at 40.
        const auto* b = static_cast<const uint8_t*>(e->pMethodBlock);
        if (!b) return;
        const uint32_t in[2] = {LoadLe32(b + 16), LoadLe32(b + 20)};
        for (int k = 0; k < 2; ++k) {
            const uint8_t* m;
            std::memcpy(&m, b + 8 * k, 8);
            // Without a first method the second is not printed either.
            if (!m) break;
            out.Append("#");
            out.Append(MethodName(m), MethodNameLength(m));
            if (!in[k]) continue;
            out.Append("(");
            const uint8_t* args = b + 32 + (k ? 2 * in[0] : 0);
            for (uint32_t i = 0; i < in[k]; ++i) {
                char hex[3];
                std::snprintf(hex, sizeof hex, "%02x", args[i]);
                out.Append(hex, 2);
            }
            out.Append(")");
        }
    } else if ((e->flags & kDynFlagMethod) && !(e->flags & kDynFlagProperty) && e->pGetMethod) {
        out.Append("#");
        if (e->pIfType) {
            out.Append("<<");
            out.Append(TypeName(e->pIfType), TypeNameLength(e->pIfType));
            out.Append(">>");
        }
        out.Append(MethodName(e->pGetMethod), MethodNameLength(e->pGetMethod));
    } else if (e->flags & kDynFlagCopyTable) {
        out.Append("^");
    }
}

// The type a level's path is printed in: the type the level above leads to.
const uint8_t* LevelType(const ZemDynSymbolArrayEntry* above, ZemSymbolData* p)
{
    // A real type is the answer itself. A member record only names its type, so a reference or
    // pointer prefix is taken off and the rest looked up.
    const uint8_t* t = above->pDType;
    if (!t || !IsMemberRecord(t, p)) return t;
    const char* text = TypeTypeName(t);
    if (!FollowTypedefsToPrefix(p, "REFERENCE TO ", &text)) {
        // The failed search was given the address of text, so it is set again before the next one.
        text = TypeTypeName(t);
        if (!FollowTypedefsToPrefix(p, "POINTER TO ", &text)) return FindDataTypeFollowingTypedefs(text, p, true);
        return FindDataTypeFollowingTypedefs(text + 11, p, true);
    }
    return FindDataTypeFollowingTypedefs(text + 13, p, true);
}

// The indices given for a level's open dimensions; answers the element type the path goes on in.
const uint8_t* PrintOpenIndices(const ZemDynSymbolArrayEntry* level, const uint8_t* type, PathOut& out,
                                ZemSymbolData* p)
{
    // The flags carry the number of open dimensions, and 0xFFFFFFFF ends the indices early. Two
    // open dimensions with 3 and 5 print "[3,5]"; with only the 3 given, "[3]".
    const uint32_t open = (level->flags & kDynFlagOpenDims) >> kDynOpenDimsShift;
    for (uint32_t k = 0; k < open && level->iIndex[k] != 0xFFFFFFFF; ++k) {
        char text[16];
        const int n = std::snprintf(text, sizeof text, "%c%u", k ? ',' : '[', level->iIndex[k]);
        out.Append(text, size_t(n));
        if (k + 1 == open || level->iIndex[k + 1] == 0xFFFFFFFF) out.Append("]");
    }
    // The element type behind every open array.
    for (uint32_t depth = 0; type && TypeDimensions(type) && TypeElementCount(type, 0) == 0 && depth < 3; ++depth)
        type = FindDataTypeFollowingTypedefs(TypeTypeName(type), p, true);
    return type;
}

// The deeper levels of a chain: "^" behind pointers and variants, casts, and each level's path.
bool PrintDeeperLevels(const ZemDynSymbolArrayEntry* e, PathOut& out, ZemSymbolData* p)
{
    uint32_t depth = 0;
    for (const ZemDynSymbolArrayEntry* above = e; above->pDeRef; above = above->pDeRef) {
        if (++depth > kMaxPrintDepth) return false;
        const ZemDynSymbolArrayEntry* level = above->pDeRef;
        if (level->iGroup == 0xF014 || level->iGroup == 0xF01A) out.Append("^");
        const uint8_t* type = LevelType(above, p);
        if ((above->flags & kDynFlagCastReference) && type) {
            out.Append("<");
            out.Append(TypeName(type), TypeNameLength(type));
            out.Append(">");
        }
        if (type && (level->flags & kDynFlagOpenDims)) type = PrintOpenIndices(level, type, out, p);
        // A level without a type adds no path of its own, but the levels below it are still
        // printed.
        if (!type) continue;
        const bool bits = level->iGroup == 0xF01A || level->iGroup == 0xF01B;
        ChainArgs a{level->iOffs, level->size, StopTypeOf(level->pDType, p), false, bits, level->parserWords[0],
                    level->parserWords[1]};
        if (!PrintHandleChain(level, type, a, out, p, 0)) return false;
    }
    return out.ok;
}

}  // namespace

// Adds to the text already in buffer and answers the number of characters added; a null buffer
// only counts. Zero means failure, with the earlier text left as it was.
uint32_t CZemWatchServerR0::GetSymbolFullName(const ZemDynSymbolArrayEntry* e, char* buffer, uint32_t length,
                                              ZemSymbolData* pData)
{
    ZemSymbolData* p = Current(pData);
    if (!e || !p || (buffer && !length)) return 0;
    const uint32_t start = buffer ? uint32_t(strnlen(buffer, length)) : 0;
    if (buffer && start >= length) return 0;
    PathOut out{buffer, length, start};
    const bool first = PrintFirstLevel(e, out, p) && PrintDeeperLevels(e, out, p);
    // The method part is taken from the last entry of the chain, so it follows the paths of all
    // levels.
    const ZemDynSymbolArrayEntry* last = e;
    for (uint32_t depth = 0; last->pDeRef && depth < kMaxPrintDepth; ++depth) last = last->pDeRef;
    if (first) PrintMethodPart(last, out);
    if (!first || !out.ok) {
        if (buffer) buffer[start] = 0;
        return 0;
    }
    // The name the entry was found by bounds the printed one.
    uint32_t n = out.len - start;
    if (e->symNameLength && n > e->symNameLength) {
        n = e->symNameLength;
        if (buffer) buffer[start + n] = 0;
    }
    return n;
}

// The walk starts inside type, so the text carries no symbol name. Offset and size are in bytes,
// and zero answers both a failure and an empty path.
uint32_t CZemWatchServerR0::PrintSymbolPath(const uint8_t* type, uint32_t offset, uint32_t size,
                                            const uint8_t* stopType, char* buffer, uint32_t length,
                                            ZemSymbolData* pData, bool strict)
{
    ZemSymbolData* p = Current(pData);
    if (!type || !p || (buffer && !length)) return 0;
    const uint32_t start = buffer ? uint32_t(strnlen(buffer, length)) : 0;
    if (buffer && start >= length) return 0;
    PathOut out{buffer, length, start};
    ChainArgs a{offset, size, StopTypeOf(stopType, p), strict, false, 0, 0};
    if (!PrintHandleChain(nullptr, type, a, out, p, 0) || !out.ok) {
        if (buffer) buffer[start] = 0;
        return 0;
    }
    return out.len - start;
}

uint32_t CZemWatchServerR0::GetSymbolNameByAddress(uint32_t indexGroup, uint32_t offset, uint32_t size, char* buffer,
                                                   uint32_t length, ZemSymbolData* pData)
{
    ZemSymbolData* p = Current(pData);
    if (!p || (buffer && !length)) return 0;
    const ZemSymbolRef* found = nullptr;
    // The first symbol in table order that overlaps the range wins.
    for (uint32_t i = 0; i < p->nSymbolArray && !found; ++i) {
        const uint8_t* s = p->pSymbolArray[i].pEntry;
        if (!s || SymGroup(s) != indexGroup) continue;
        // 64-bit bounds keep offset plus size from wrapping. A symbol at 100 with size 8 matches 8
        // bytes at 96, since 96 < 108 and 104 > 100.
        const uint64_t lo = SymOffset(s), hi = lo + SymSize(s);
        if (uint64_t(offset) < hi && uint64_t(offset) + size > lo) found = &p->pSymbolArray[i];
    }
    if (!found) return 0;
    const uint8_t* s = found->pEntry;
    const uint32_t start = buffer ? uint32_t(strnlen(buffer, length)) : 0;
    if (buffer && start >= length) return 0;
    PathOut out{buffer, length, start};
    out.Append(SymName(s), SymNameLength(s));
    // A range as large as the symbol, or one starting before it, gets the name alone. The offset
    // check also keeps the subtraction below from wrapping.
    if (out.ok && size < SymSize(s) && offset >= SymOffset(s) &&
        !IsIndirectTypeText(SymTypeName(s), SymTypeLength(s))) {
        const uint8_t* type = found->pDType ? found->pDType : FindDataTypeFollowingTypedefs(SymTypeName(s), p, true);
        ChainArgs a{offset - SymOffset(s), size, nullptr, true, false, 0, 0};
        // A failed strict walk drops the symbol name too, so the caller never gets half a path.
        if (!PrintHandleChain(nullptr, type, a, out, p, 0)) out.ok = false;
    }
    if (!out.ok) {
        if (buffer) buffer[start] = 0;
        return 0;
    }
    return out.len - start;
}
