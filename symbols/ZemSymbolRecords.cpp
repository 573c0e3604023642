/*
 * Checks symbol and data type records within their bounds, and later finds their variable-length
 * parts by walking the same layout again. Walk and WalkSymbol go through a record in storage order
 * and note where its optional parts begin. The two Validate functions use them to accept or reject
 * a record; accessors that need a later part rerun them through PartsOf or SymPartsOf and then
 * read at the offset without further checks. A record must therefore have passed validation before
 * an accessor sees it. Returned pointers lie inside the caller's record.
 */
#include "symbols/ZemSymbolRecords.h"
#include <cstring>
#include "framework/BoundedBuffer.h"

namespace {

// Offsets of a type entry's parts; 0 for an absent part.
struct TypeParts {
    // Zero can stand for absent because the parts lie behind the 42 fixed bytes, so a real offset
    // is never 0.
    size_t members, guid, mask, methods, attributes, enums, formerNames, copyTable, end;
};

// Three texts whose lengths are given: each must end in its NUL.
bool Texts(CBoundedReader& r, const uint16_t (&lengths)[3])
{
    for (uint16_t n : lengths) {
        const uint8_t* t = r.Take(size_t(n) + 1);
        if (!t || t[n] != 0) return false;
    }
    return true;
}

bool Text(CBoundedReader& r, size_t n)
{
    const uint8_t* t = r.Take(n + 1);
    return t && t[n] == 0;
}

// A u16 count, then two length bytes and two texts for each attribute. A name of 3 and a value of
// 5 characters take 1 + 1 + 4 + 6 = 12 bytes, the same stride AttributeAt uses.
bool Attributes(CBoundedReader& r)
{
    uint16_t count;
    if (!r.Le16(count)) return false;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t nl, vl;
        if (!r.U8(nl) || !r.U8(vl) || !Text(r, nl) || !Text(r, vl)) return false;
    }
    return true;
}

// {i32 key, u16 length, name, NUL} while the key has bit 31 set, then the last one.
bool FormerNames(CBoundedReader& r)
{
    // No count is stored: the loop ends at a clear bit 31 or when the bytes run out, so a chain
    // that never clears the bit is rejected.
    for (;;) {
        uint32_t key;
        uint16_t n;
        if (!r.Le32(key) || !r.Le16(n) || !Text(r, n)) return false;
        if (!(key & 0x80000000u)) return true;
    }
}

bool Method(const uint8_t* m, uint32_t len)
{
    if (len < kMethodFixed || EntryLength(m) != len) return false;
    CBoundedReader r(m, len);
    r.Skip(48);
    uint16_t lengths[3], params;
    if (!r.Le16(lengths[0]) || !r.Le16(lengths[1]) || !r.Le16(lengths[2]) || !r.Le16(params)) return false;
    if (!Texts(r, lengths)) return false;
    for (uint32_t i = 0; i < params; ++i) {
        if (!r.Need(4)) return false;
        const uint32_t pl = LoadLe32(r.Current());
        const uint8_t* p = r.Take(pl);
        if (pl < kMethodParamMin || !p) return false;
        // Its name, type name and comment lie inside it, each with its NUL: readers take them as C texts.
        CBoundedReader texts(p, pl);
        // The lengths sit at 42, 44 and 46 and the texts start at 48, so the smallest entry that
        // passes has 48 + 3 = 51 bytes.
        texts.Skip(42);
        uint16_t lengths[3];
        if (!texts.Le16(lengths[0]) || !texts.Le16(lengths[1]) || !texts.Le16(lengths[2]) || !Texts(texts, lengths))
            return false;
    }
    return true;
}

bool Walk(const uint8_t* e, uint32_t len, uint32_t depth, bool validate, TypeParts* out);

// Steps over the members by their own lengths. With validate set each is also walked as a full
// entry one level deeper; without it later look-ups need not descend the tree.
bool Members(CBoundedReader& r, uint16_t count, uint32_t depth, bool validate)
{
    for (uint32_t i = 0; i < count; ++i) {
        if (!r.Need(4)) return false;
        const uint32_t ml = LoadLe32(r.Current());
        const uint8_t* m = r.Take(ml);
        if (!m) return false;
        if (validate && !Walk(m, ml, depth + 1, true, nullptr)) return false;
    }
    return true;
}

// Fixed part, texts, dimensions, members, then the optional parts by flag. The order of the flag
// blocks is the layout itself: a part's offset depends on all before it, so moving a block shifts
// the later ones. *out is written only on success.
bool Walk(const uint8_t* e, uint32_t len, uint32_t depth, bool validate, TypeParts* out)
{
    // The top entry has depth 0 and its members depth 1, so 64 levels of members pass and a 65th
    // fails, which bounds the recursion.
    if (depth > kMaxTypeNesting || len < kTypeEntryFixed || EntryLength(e) != len) return false;
    TypeParts parts{};
    CBoundedReader r(e, len);
    r.Skip(kTypeEntryFixed);
    const uint16_t lengths[3] = {TypeNameLength(e), TypeTypeLength(e), TypeCommentLength(e)};
    if (!Texts(r, lengths)) return false;
    if (!r.Skip(size_t(TypeDimensions(e)) * 8)) return false;
    parts.members = r.Offset();
    if (!Members(r, TypeSubItems(e), depth, validate)) return false;
    const uint32_t flags = TypeFlags(e);
    if (flags & kTypeFlagGuid) {
        parts.guid = r.Offset();
        if (!r.Skip(16)) return false;
    }
    if (flags & kTypeFlagCopyMask) {
        parts.mask = r.Offset();
        if (!r.Skip(TypeSize(e))) return false;
    }
    if (flags & kTypeFlagMethods) {
        parts.methods = r.Offset();
        uint16_t count;
        if (!r.Le16(count)) return false;
        for (uint32_t i = 0; i < count; ++i) {
            if (!r.Need(4)) return false;
            const uint32_t ml = LoadLe32(r.Current());
            const uint8_t* m = r.Take(ml);
            if (!m || (validate && !Method(m, ml))) return false;
        }
    }
    if (flags & kTypeFlagAttributes) {
        parts.attributes = r.Offset();
        if (!Attributes(r)) return false;
    }
    if (flags & kTypeFlagEnum) {
        parts.enums = r.Offset();
        uint16_t count;
        if (!r.Le16(count)) return false;
        for (uint32_t i = 0; i < count; ++i) {
            uint8_t nl;
            // Values carry no length; they take the type's size, so a 2-byte enum's 3-character
            // name uses 1 + 4 + 2 = 7 bytes.
            if (!r.U8(nl) || !Text(r, nl) || !r.Skip(TypeSize(e))) return false;
        }
    }
    if (flags & kTypeFlagFormerNames) {
        parts.formerNames = r.Offset();
        if (!FormerNames(r)) return false;
    }
    // No offset is kept for this word, but it must be stepped over or the copy table would be read
    // four bytes too early.
    if ((flags & kTypeFlagExtraWord) && !r.Skip(4)) return false;
    if (flags & kTypeFlagCopyTable) {
        parts.copyTable = r.Offset();
        uint16_t count;
        if (!r.Le16(count) || !r.Skip(size_t(count) * 16)) return false;
    }
    parts.end = r.Offset();
    if (out) *out = parts;
    return true;
}

// Repeats the walk on each call, so the cost grows with the members and methods. If the walk
// fails, all offsets stay 0 and callers treat the part as absent.
TypeParts PartsOf(const uint8_t* type)
{
    TypeParts p{};
    Walk(type, EntryLength(type), 0, false, &p);
    return p;
}

// Offsets of a symbol entry's optional parts; 0 for an absent part.
struct SymParts {
    size_t guid, attributes, extFlags, formerNames;
};

bool WalkSymbol(const uint8_t* e, uint32_t len, SymParts* out)
{
    if (len < kSymEntryFixed || EntryLength(e) != len) return false;
    SymParts parts{};
    CBoundedReader r(e, len);
    r.Skip(kSymEntryFixed);
    const uint16_t lengths[3] = {SymNameLength(e), SymTypeLength(e), SymCommentLength(e)};
    if (!Texts(r, lengths)) return false;
    const uint16_t flags = SymFlags(e);
    if (flags & kSymFlagGuid) {
        parts.guid = r.Offset();
        if (!r.Skip(16)) return false;
    }
    if (flags & kSymFlagAttributes) {
        parts.attributes = r.Offset();
        if (!Attributes(r)) return false;
    }
    if (flags & kSymFlagExtFlags) {
        parts.extFlags = r.Offset();
        uint32_t ext;
        if (!r.Le32(ext)) return false;
        if (ext & kSymExtFlagFormerNames) {
            parts.formerNames = r.Offset();
            if (!FormerNames(r)) return false;
        }
    }
    if (out) *out = parts;
    return true;
}

SymParts SymPartsOf(const uint8_t* sym)
{
    SymParts p{};
    WalkSymbol(sym, EntryLength(sym), &p);
    return p;
}

const uint8_t* AttributeAt(const uint8_t* list, uint32_t i)
{
    const uint16_t count = LoadLe16(list);
    if (i >= count) return nullptr;
    const uint8_t* a = list + 2;
    for (; i > 0; --i) a += size_t(a[0]) + a[1] + 4;
    return a;
}

} // namespace

bool ValidateSymbolEntry(const uint8_t* e, uint32_t len) { return WalkSymbol(e, len, nullptr); }

bool ValidateDataTypeEntry(const uint8_t* e, uint32_t len) { return Walk(e, len, 0, true, nullptr); }

// Adds up the member lengths without calling PartsOf. The result is the GUID's position when its
// flag is set, since the GUID comes first; GetDataTypeGuid depends on that.
const uint8_t* TypeOptional(const uint8_t* e)
{
    const uint8_t* m = TypeFirstMember(e);
    for (uint32_t i = TypeSubItems(e); i > 0; --i) m += EntryLength(m);
    return m;
}

// The result points behind the u16 count, at the first record. With the flag set but no records it
// is non-null and *pCount is 0.
const uint8_t* TypeMethods(const uint8_t* e, uint16_t* pCount)
{
    *pCount = 0;
    if (!(TypeFlags(e) & kTypeFlagMethods)) return nullptr;
    const TypeParts p = PartsOf(e);
    if (!p.methods) return nullptr;
    *pCount = LoadLe16(e + p.methods);
    return e + p.methods + 2;
}

const uint8_t* TypeEnumerators(const uint8_t* e, uint16_t* pCount)
{
    *pCount = 0;
    if (!(TypeFlags(e) & kTypeFlagEnum)) return nullptr;
    const TypeParts p = PartsOf(e);
    if (!p.enums) return nullptr;
    *pCount = LoadLe16(e + p.enums);
    return e + p.enums + 2;
}

const uint8_t* TypeCopyTable(const uint8_t* e, uint16_t* pCount)
{
    *pCount = 0;
    if (!(TypeFlags(e) & kTypeFlagCopyTable)) return nullptr;
    const TypeParts p = PartsOf(e);
    if (!p.copyTable) return nullptr;
    *pCount = LoadLe16(e + p.copyTable);
    return e + p.copyTable + 2;
}

const uint8_t* TypeSubItem(const uint8_t* e, uint32_t index)
{
    if (index >= TypeSubItems(e)) return nullptr;
    const uint8_t* m = TypeFirstMember(e);
    while (index--) m += EntryLength(m);
    return m;
}

ZemGuid GetDataTypeGuid(const uint8_t* type)
{
    ZemGuid g{};
    if (TypeFlags(type) & kTypeFlagGuid) std::memcpy(g.bytes, TypeOptional(type), 16);
    return g;
}

ZemGuid GetSymbolGuid(const uint8_t* sym)
{
    ZemGuid g{};
    if (SymFlags(sym) & kSymFlagGuid) std::memcpy(g.bytes, SymOptional(sym), 16);
    return g;
}

uint16_t GetDataTypeAttributeCount(const uint8_t* type)
{
    if (!(TypeFlags(type) & kTypeFlagAttributes)) return 0;
    const TypeParts p = PartsOf(type);
    return p.attributes ? LoadLe16(type + p.attributes) : 0;
}

const uint8_t* GetDataTypeAttribute(const uint8_t* type, uint32_t i)
{
    if (!(TypeFlags(type) & kTypeFlagAttributes)) return nullptr;
    const TypeParts p = PartsOf(type);
    return p.attributes ? AttributeAt(type + p.attributes, i) : nullptr;
}

const uint8_t* GetSymbolAttribute(const uint8_t* sym, uint32_t i)
{
    if (!(SymFlags(sym) & kSymFlagAttributes)) return nullptr;
    const SymParts p = SymPartsOf(sym);
    return p.attributes ? AttributeAt(sym + p.attributes, i) : nullptr;
}

uint32_t GetSymbolExtFlags(const uint8_t* sym)
{
    if (!(SymFlags(sym) & kSymFlagExtFlags)) return 0;
    const SymParts p = SymPartsOf(sym);
    return p.extFlags ? LoadLe32(sym + p.extFlags) : 0;
}

// A key without bit 31 is the first version in which its name no longer holds. With former names A
// (key 3) and B (key 5) and current name C, version 2 gives A, 3 and 4 give B, and 5 gives C.
const char* MemberNameAtVersion(const uint8_t* member, uint32_t v, uint16_t* pLength)
{
    if (TypeFlags(member) & kTypeFlagFormerNames) {
        const TypeParts p = PartsOf(member);
        const uint8_t* rec = p.formerNames ? member + p.formerNames : nullptr;
        for (bool first = true; rec; first = false) {
            const uint32_t key = LoadLe32(rec);
            const uint16_t n = LoadLe16(rec + 4);
            // Version 0 is the oldest: the first former name holds for it.
            if ((first && v == 0) || (key & 0x7FFFFFFFu) > v) {
                *pLength = n;
                return reinterpret_cast<const char*>(rec + 6);
            }
            if (!(key & 0x80000000u)) break;
            rec += size_t(n) + 7;
        }
    }
    *pLength = TypeNameLength(member);
    return TypeName(member);
}

// Same rule as for members, without the special case for version 0. The masked key is at most
// 0x7FFFFFFF, so a v from there up, such as -1 cast to unsigned, gives the current name.
const char* SymbolNameAtVersion(const uint8_t* sym, uint32_t v, uint16_t* pLength)
{
    const SymParts p = SymPartsOf(sym);
    if (p.formerNames) {
        const uint8_t* rec = sym + p.formerNames;
        for (;;) {
            const uint32_t key = LoadLe32(rec);
            const uint16_t n = LoadLe16(rec + 4);
            if ((key & 0x7FFFFFFFu) > v) {
                *pLength = n;
                return reinterpret_cast<const char*>(rec + 6);
            }
            if (!(key & 0x80000000u)) break;
            rec += size_t(n) + 7;
        }
    }
    *pLength = SymNameLength(sym);
    return SymName(sym);
}

// length is stored as given, not computed from the texts. Each text length must fit 16 bits. With
// a name of 4, a type of 3 and no comment, the texts end at 30 + 5 + 4 + 1 = 40, the position
// returned.
uint8_t* WriteSymbolEntryTexts(uint8_t* out, uint32_t length, const SymbolEntryHead& h, uint32_t nameLength,
                               const char* type, uint32_t typeLength, const char* comment, uint32_t commentLength)
{
    std::memset(out, 0, kSymEntryFixed);
    StoreLe32(out, length);
    StoreLe32(out + 4, h.group);
    StoreLe32(out + 8, h.offset);
    StoreLe32(out + 12, h.size);
    StoreLe32(out + 16, h.dataType);
    StoreLe16(out + 20, uint16_t(h.flags));
    StoreLe16(out + 24, uint16_t(nameLength));
    StoreLe16(out + 26, uint16_t(typeLength));
    StoreLe16(out + 28, uint16_t(commentLength));
    uint8_t* q = out + kSymEntryFixed + nameLength + 1;
    std::memcpy(q, type, typeLength);
    q[typeLength] = 0;
    q += typeLength + 1;
    // comment may be null when its length is 0, as memcpy is not called then.
    if (commentLength) std::memcpy(q, comment, commentLength);
    q[commentLength] = 0;
    return q + commentLength + 1;
}
