// Indirections of symbol paths: '^' through pointers, variants and "DEREF OF " types, references, and
// properties reached through their getter and setter. Each starts a new level of the entry chain; the
// level behind is parsed first and hangs from the entry that reaches it.
#include <cstdio>
#include <cstring>
#include <strings.h>
#include "platform/ResultCodes.h"
#include "symbols/ZemSymbolLookup.h"
#include "symbols/ZemVariant.h"
#include "symbols/ZemWatchServerR0.h"

namespace {

// Builds chains in which the returned entry holds the pointer, variant, reference or accessor and
// pDeRef leads to the entry for what lies behind. Offsets behind start again at 0, in kGroupDeref
// or kGroupReference. ParseDeref and ParseReference start from a type name, ParseMemberIndirection
// from a member; the far side comes from ParseSymbol or NewTargetLevel, and LinkLevel hangs it on.
// pReuse is passed to the near entry, while the levels behind get null for it. Variants differ in
// that ParseVariantTarget has to read the current value to learn its type.
constexpr uint32_t kGroupDeref = 0xF014;
constexpr uint32_t kGroupReference = 0xF016;
// On a pointer member this bit sends '^' to ParseOpenArrayDeref instead of the plain pointer
// branch.
constexpr uint32_t kTypeFlagOpenArray = 0x100000;
// The one type code for which ParseVariantTarget builds a level.
constexpr uint8_t kVariantStructured = 65;
constexpr size_t kTypeText = kZemTypeTextSize;
constexpr size_t kPointerPrefix = 11;    // "POINTER TO "
constexpr size_t kReferencePrefix = 13;  // "REFERENCE TO "

}  // namespace

// Reads a type name in single angle brackets at the start of the text. Without a complete cast
// *pAfter stays as it was, so callers can pass one variable as both input and output and carry on
// with the unchanged text. A doubled bracket is left to ParseInterfaceSelector.
bool ParseCast(const char* at, char (&name)[kZemTypeTextSize], const char** pAfter)
{
    if (at[0] != '<' || at[1] == '<') return false;
    const char* close = std::strchr(at + 1, '>');
    // An empty name is no cast, and a name as long as the buffer is refused because the terminator
    // needs the last byte.
    if (!close || close == at + 1 || size_t(close - at - 1) >= kTypeText) return false;
    std::memcpy(name, at + 1, size_t(close - at - 1));
    name[close - at - 1] = 0;
    *pAfter = close + 1;
    return true;
}

// Counterpart of ParseCast for a name in doubled angle brackets, with the same contract: nothing
// is consumed unless the closing pair is found and the name fits.
bool ParseInterfaceSelector(const char* at, char (&name)[kZemTypeTextSize], const char** pAfter)
{
    if (at[0] != '<' || at[1] != '<') return false;
    const char* close = std::strstr(at + 2, ">>");
    if (!close || close == at + 2 || size_t(close - at - 2) >= kTypeText) return false;
    std::memcpy(name, at + 2, size_t(close - at - 2));
    name[close - at - 2] = 0;
    *pAfter = close + 2;
    return true;
}

// guidSuffices is set from kMemberFlagInterface of whatever holds the object. Otherwise the upper
// half of the word at offset 8 decides, the same test that ParseMemberIndirection makes on the
// type of a property.
bool IsInterfaceType(const uint8_t* t, bool guidSuffices)
{
    if (guidSuffices && (TypeFlags(t) & kTypeFlagGuid)) return true;
    return (LoadLe32(t + 8) >> 16) != 0;
}

namespace {

// Entry flags of an accessor whose member or symbol carries the flags.
uint32_t AccessorFlags(uint32_t behindFlags, uint32_t parseFlags)
{
    // Without the property object flag there is nothing to add. A caller that wants both flags
    // whatever the parse flags say passes 0 for them, as ParseProperty does for the property
    // itself.
    if (!(behindFlags & kMemberFlagPropertyObject)) return 0;
    return kDynFlagAdjust | ((parseFlags & kParseFlagNoProperty) ? 0 : kDynFlagInstancePtr);
}

// The result may point to *local, so the caller's variable has to live as long as the reference is
// used. A registered reference counts only if it describes this very entry.
const ZemDataTypeRef* RefOf(ZemSymbolData* p, const uint8_t* type, ZemDataTypeRef* local)
{
    const ZemDataTypeRef* ref = FindDataTypeRefN(p, TypeName(type), TypeNameLength(type));
    *local = {type, nullptr, 0, nullptr};
    return ref && ref->pEntry == type ? ref : local;
}

// "__get" and "__set" of the property name (cut at the first path character); false without either.
bool FindAccessors(const ZemDataTypeRef& ref, const char* name, size_t n, const uint8_t** ppGet, const uint8_t** ppSet)
{
    char text[kTypeText];
    // Five characters of prefix and the terminator make up the 6.
    if (n + 6 > sizeof text) return false;
    std::snprintf(text, sizeof text, "__get%.*s", int(n), name);
    *ppGet = ref.FindMethod(text, false);
    // Turns "__get" into "__set" in place, as the 't' and the name behind it are the same for
    // both.
    text[2] = 's';
    text[3] = 'e';
    *ppSet = ref.FindMethod(text, false);
    // One accessor is enough, so after success either pointer may still be null.
    return *ppGet || *ppSet;
}

// Gives the first path character, or the terminator if the name ends the text.
const char* Cut(const char* text)
{
    return text + std::strcspn(text, kZemPathCutChars);
}

}  // namespace

// Needs a ParseScope named s and leaves the enclosing method with null. The code replaces one that
// a deeper level may have written, so the outermost failure decides the result. Nothing is freed
// here: entries that are not linked yet have to be released before it is used.
#define PARSE_FAIL(code, ...)                   \
    do {                                        \
        *s.pResult = (code);                    \
        if (SearchLogs()) Log(20, __VA_ARGS__); \
        return nullptr;                         \
    } while (0)

// Returns a whole chain to the free list, including the length entries and notification blocks
// that hang from it. Null is accepted. The handle is left alone, as NewDynEntry reads it back from
// the slot on the next use.
void CZemWatchServerR0::FreeDynChain(ZemDynSymbolArrayEntry* e, ZemSymbolData* p)
{
    while (e) {
        // Has to be read before pDeRef is cleared below.
        ZemDynSymbolArrayEntry* next = e->pDeRef;
        if (e->pArrayLength) FreeDynChain(e->pArrayLength, p);
        // The flags tell whether pMethodBlock is a notification block, so this test has to precede
        // clearing them.
        if (e->flags & kDynFlagNotifyMethods) FreeNotificationMethodBlock(e->pMethodBlock);
        e->pDeRef = nullptr;
        e->pArrayLength = nullptr;
        e->pMethodBlock = nullptr;
        e->flags = 0;
        e->refCnt = 0;
        e->pSym = nullptr;
        e->node.nHeight = 0;
        p->listFreeDynSymbol.PushBack(e);
        // The counter stays at zero and does not step below it.
        if (p->nUsedDynSymbol) --p->nUsedDynSymbol;
        e = next;
    }
}

// Makes the entry for what a pointer or reference leads to. pParsed tells the caller who reports a
// null: ParseSymbol can fail without writing *pResult, so after a parse the caller reports it,
// whereas NewDynEntry has already set its own code.
ZemDynSymbolArrayEntry* CZemWatchServerR0::NewTargetLevel(const ParseScope& s, uint32_t group, const char* target,
                                                          const char* rest, uint32_t parseFlags, bool* pParsed)
{
    *pParsed = *rest != 0;
    if (*rest)
        return ParseSymbol(s.pBase, s.fullName, target, parseFlags, rest, group, 0, s.pResult, s.p, nullptr, s.version);
    const uint8_t* t = FindDataTypeFollowingTypedefs(target, s.p, true);
    // If the name has no entry, the size comes from GetTypeSize and the new entry has no type.
    return NewDynEntry(s.pBase, group, 0, t ? TypeSize(t) : GetTypeSize(target, s.p), t, s.pResult, s.p, nullptr);
}

// Takes over level from the moment of the call: it ends up in pDeRef or back in the free list, so
// a caller must not touch it after a null return. A null level is allowed and gives an entry with
// no chain behind it.
ZemDynSymbolArrayEntry* CZemWatchServerR0::LinkLevel(const ParseScope& s, uint32_t group, uint32_t offset,
                                                     uint32_t size, const uint8_t* type, ZemDynSymbolArrayEntry* level,
                                                     ZemDynSymbolArrayEntry* pReuse)
{
    ZemDynSymbolArrayEntry* e = NewDynEntry(s.pBase, group, offset, size, type, s.pResult, s.p, pReuse);
    if (!e) {
        FreeDynChain(level, s.p);
        return nullptr;
    }
    e->pDeRef = level;
    return e;
}

// Runs ParseSymbol with a base for reading variants. directBase, if given, is memory holding the
// value being parsed on, cbDirectBase bytes long, and variants inside it are read from there
// instead of through group and offset.
ZemDynSymbolArrayEntry* CZemWatchServerR0::ZemParseSymbol(ZemSymbolRef* pBase, const char* fullName,
                                                          const char* typeName, uint32_t parseFlags, const char* rest,
                                                          uint32_t group, uint32_t offset, uint32_t* pResult,
                                                          ZemSymbolData* pData, ZemDynSymbolArrayEntry* pReuse,
                                                          int64_t version, const uint8_t* directBase,
                                                          uint32_t cbDirectBase)
{
    const uint8_t* saved = m_pParseDirectBase;
    const uint32_t savedSize = m_cbParseDirectBase;
    m_pParseDirectBase = directBase;
    m_cbParseDirectBase = directBase ? cbDirectBase : 0;
    ZemDynSymbolArrayEntry* e =
        ParseSymbol(pBase, fullName, typeName, parseFlags, rest, group, offset, pResult, pData, pReuse, version);
    // ParseVariantTarget calls this method in the middle of an outer parse, which has to continue
    // with its own base afterwards.
    m_pParseDirectBase = saved;
    m_cbParseDirectBase = savedSize;
    return e;
}

// Reads the variant and resolves rest on the value it holds now, so the entries fit the type found
// at parse time. Null has two meanings: with *pFailed true the path is refused, and with false
// there is no level to link and the caller works with *ppType and *pSize. *pFailed starts as true
// and is cleared where a branch succeeds.
ZemDynSymbolArrayEntry* CZemWatchServerR0::ParseVariantTarget(const ParseScope& s, uint32_t group, uint32_t offset,
                                                              const char* rest, bool member, const uint8_t** ppType,
                                                              uint32_t* pSize, bool* pFailed)
{
    *pFailed = true;
    CZemVariant v;
    if (m_pParseDirectBase) {
        // The value parsed on may be smaller than a variant (an inline one is 8 bytes).
        if (uint64_t(offset) + kZemVariantSize > m_cbParseDirectBase)
            PARSE_FAIL(qv::ZEMERR_SYMBOLNOTFOUND,
                       "CZemWatchServerR0::ZemParseSymbol('%s') pointer to variant symbol not found!", s.fullName);
        std::memcpy(&v, m_pParseDirectBase + offset, sizeof v);
    } else {
        // want goes in as the size asked for and comes back as the size available; less than a
        // whole variant is refused.
        uint32_t want = kZemVariantSize, access = 0;
        const void* at = GetDataPtr(group, offset, &want, &access);
        if (!at || want < kZemVariantSize)
            PARSE_FAIL(qv::ZEMERR_SYMBOLNOTFOUND,
                       "CZemWatchServerR0::ZemParseSymbol('%s') pointer to variant symbol not found!", s.fullName);
        // The lock is held for the copy alone. Everything after it works on v, which cannot change
        // during the parse.
        LockPlcMemory();
        std::memcpy(&v, at, sizeof v);
        UnlockPlcMemory();
    }
    ZemGuid guid;
    std::memcpy(guid.bytes, v.m_guidType, sizeof guid.bytes);
    // The block being parsed, which in an online change is not yet the current one.
    const uint8_t* t = FindDataTypeByGuidIn(s.p, guid);
    *ppType = t;
    *pSize = v.m_cbSize;
    // Any other type code passes only for a '^' that ends the path on a type name. A member is
    // refused here even without a rest.
    if (v.m_nZemType != kVariantStructured) {
        if (*rest && !member)
            PARSE_FAIL(qv::ZEMERR_SYMBOLNOTFOUND,
                       "CZemWatchServerR0::ZemParseSymbol('%s') type of deref symbol not found!", s.fullName);
        if (member)
            PARSE_FAIL(qv::ZEMERR_SYMBOLNOTFOUND, "CZemWatchServerR0::ZemParseSymbol('%s') variant is empty!",
                       s.fullName);
        *pFailed = false;
        return nullptr;
    }
    // t may be null here, since the size comes from the variant. The type becomes necessary only
    // when a rest has to be resolved on it.
    if (!*rest) {
        ZemDynSymbolArrayEntry* e = NewDynEntry(s.pBase, kGroupDeref, 0, v.m_cbSize, t, s.pResult, s.p, nullptr);
        if (!e) return nullptr;
        e->flags |= kDynFlagVariant;
        *pFailed = false;
        return e;
    }
    if (!t) {
        if (member) PARSE_FAIL(qv::ZEMERR_NOMOREENTRIES, "CZemWatchServerR0::ZemParseSymbol no more unused handles!");
        PARSE_FAIL(qv::ZEMERR_NOMOREENTRIES, "CZemWatchServerR0::ZemParseSymbol variant datatype guid unknown!");
    }
    // Variants nested in the value are read where the value lies: out of line, or up to 8 bytes in
    // the variant itself (read from the copy taken above).
    const bool outOfLine = v.m_bFlags & kZemVariantOutOfLine;
    // For an inline value this points into the local copy v, so it is valid only for the nested
    // call below. That call is given the size of the value: 4 for an inline value of 4 bytes, and
    // no more than 8 for any inline one.
    const uint8_t* base = outOfLine ? v.Address() : reinterpret_cast<const uint8_t*>(&v.m_value);
    ZemDynSymbolArrayEntry* e =
        base ? ZemParseSymbol(s.pBase, s.fullName, TypeName(t), 0, rest, kGroupDeref, 0, s.pResult, s.p, nullptr,
                              s.version, base, outOfLine ? v.m_cbSize : (v.m_cbSize < 8 ? v.m_cbSize : 8))
             : nullptr;
    // Set on the first entry behind the variant, whereas a level without a rest gets
    // kDynFlagVariant.
    if (e) e->flags |= kDynFlagVariantValue;
    if (!e) {
        if (member)
            PARSE_FAIL(qv::ZEMERR_SYMBOLNOTFOUND,
                       "CZemWatchServerR0::ZemParseSymbol('%s') type of method symbol not found!", s.fullName);
        PARSE_FAIL(qv::ZEMERR_SYMBOLNOTFOUND, "CZemWatchServerR0::ZemParseSymbol('%s') type of deref symbol not found!",
                   s.fullName);
    }
    *pFailed = false;
    return e;
}

// Tries a pointer, then a variant, then a type with a "DEREF OF " partner. More path may follow in
// the first two cases; in the last the '^' has to end it.
ZemDynSymbolArrayEntry* CZemWatchServerR0::ParseDeref(const ParseScope& s, const char* typeName, const char* rest,
                                                      uint32_t group, uint32_t offset, ZemDynSymbolArrayEntry* pReuse)
{
    const char* name = typeName;
    const char* after = rest + 1;
    if (FollowTypedefsToPrefix(s.p, "POINTER TO ", &name)) {
        char cast[kTypeText];
        const bool casted = ParseCast(after, cast, &after);
        // A cast replaces the declared target both for resolving the rest and for the type
        // recorded in the near entry.
        const char* target = casted ? cast : name + kPointerPrefix;
        bool parsed = false;
        ZemDynSymbolArrayEntry* level = NewTargetLevel(s, kGroupDeref, target, after, 0, &parsed);
        // A null level without a parse means that NewDynEntry failed, and its code in *pResult is
        // kept.
        if (!level && parsed)
            PARSE_FAIL(qv::ZEMERR_SYMBOLNOTFOUND,
                       "CZemWatchServerR0::ZemParseSymbol('%s') type of sub symbol ('%s') not found!", s.fullName,
                       after);
        // The near entry is the pointer, 8 bytes at the current place, but it carries the type of
        // the target.
        ZemDynSymbolArrayEntry* e =
            level ? LinkLevel(s, group, offset, 8, FindDataTypeFollowingTypedefs(target, s.p, true), level, pReuse)
                  : nullptr;
        if (e && casted) e->flags |= kDynFlagCastDeref;
        return e;
    }
    if (std::strcmp(name, "VARIANTTYPE") == 0) {
        const uint8_t* t = nullptr;
        uint32_t size = 0;
        bool failed = false;
        ZemDynSymbolArrayEntry* level = ParseVariantTarget(s, group, offset, after, false, &t, &size, &failed);
        if (failed) return nullptr;
        // The linked entry starts 24 bytes into the variant. LinkLevel has not taken the level
        // over at this point, so it is freed here; it may also be null.
        if (uint64_t(offset) + 24 > UINT32_MAX) {
            FreeDynChain(level, s.p);
            return nullptr;
        }
        // With a level the entry is 8 bytes wide and leads on to it. Without one it stands for the
        // value itself and takes the size recorded in the variant.
        return LinkLevel(s, group, offset + 24, level ? 8 : size, t, level, pReuse);
    }
    if (*after) return nullptr;
    const uint8_t* t = FindDataTypeFollowingTypedefs(typeName, s.p, true);
    if (!t) PARSE_FAIL(qv::ZEMERR_NOMOREENTRIES, "CZemWatchServerR0::ZemParseSymbol data type not found!");
    char deref[kTypeText];
    // For a type T_Ref the partner is named "DEREF OF T_Ref". snprintf returns the length it
    // needed, so a name that was cut to the buffer is noticed and not looked up.
    const int n = std::snprintf(deref, sizeof deref, "DEREF OF %s", typeName);
    const uint8_t* d = n > 0 && size_t(n) < sizeof deref ? FindDataTypeFollowingTypedefs(deref, s.p, true) : nullptr;
    if (!d)
        PARSE_FAIL(qv::ZEMERR_NOMOREENTRIES,
                   "CZemWatchServerR0::ZemParseSymbol corresponding data type starts with 'DEREF OF ' not found!");
    ZemDynSymbolArrayEntry* e = NewDynEntry(s.pBase, group, offset, TypeSize(d), d, s.pResult, s.p, pReuse);
    if (!e) return nullptr;
    // The entry has the address of the original but the size and type of the partner, so the
    // original's size is kept separately in cbDerefSize.
    e->flags |= kDynFlagCopyTable;
    e->cbDerefSize = TypeSize(t);
    return e;
}

// A reference needs no '^': the rest, or a cast followed by the rest, applies to the target
// directly. ParseSymbol calls this only with text left, and a cast with nothing behind it is
// refused.
ZemDynSymbolArrayEntry* CZemWatchServerR0::ParseReference(const ParseScope& s, const char* typeName,
                                                          uint32_t parseFlags, const char* rest, uint32_t group,
                                                          uint32_t offset, ZemDynSymbolArrayEntry* pReuse)
{
    const char* name = typeName;
    if (!FollowTypedefsToPrefix(s.p, "REFERENCE TO ", &name)) return nullptr;
    char cast[kTypeText];
    const char* after = rest;
    const bool casted = ParseCast(rest, cast, &after);
    if (!*after) return nullptr;
    const char* target = casted ? cast : name + kReferencePrefix;
    // Flags of 0 keep the reference flag away from the target, which would otherwise be taken for
    // a reference again.
    ZemDynSymbolArrayEntry* level =
        ParseSymbol(s.pBase, s.fullName, target, 0, after, kGroupReference, 0, s.pResult, s.p, nullptr, s.version);
    if (!level)
        PARSE_FAIL(qv::ZEMERR_SYMBOLNOTFOUND,
                   "CZemWatchServerR0::ZemParseSymbol('%s') type of sub symbol ('%s') not found!", s.fullName, after);
    ZemDynSymbolArrayEntry* e =
        LinkLevel(s, group, offset, 8, FindDataTypeFollowingTypedefs(target, s.p, true), level, pReuse);
    if (!e) return nullptr;
    if (casted) e->flags |= kDynFlagCastReference;
    // An accessor at the end of the chain got its instance flags from a parse that started with
    // flags 0. They are replaced here by what the flags of the reference itself call for.
    ZemDynSymbolArrayEntry* last = level;
    while (last->pDeRef) last = last->pDeRef;
    if (last->flags & kDynFlagMethod) {
        last->flags &= ~(kDynFlagAdjust | kDynFlagInstancePtr);
        if (parseFlags & kMemberFlagPropertyObject) last->flags |= kDynFlagAdjust | kDynFlagInstancePtr;
    }
    return e;
}

// Builds the accessor entry for the property named at the start of text. The property and its
// accessors are looked up in ifType if the path selected an interface, otherwise in searched,
// while the entry's type is searched in both cases. group and offset are those of the object, not
// of a stored value.
ZemDynSymbolArrayEntry* CZemWatchServerR0::ParseProperty(const ParseScope& s, const uint8_t* searched,
                                                         const uint8_t* ifType, uint32_t entryFlags,
                                                         uint32_t accessorFlags, const char* text, uint32_t group,
                                                         uint32_t offset, ZemDynSymbolArrayEntry* pReuse, bool member)
{
    ZemDataTypeRef local;
    const ZemDataTypeRef& ref = *RefOf(s.p, ifType ? ifType : searched, &local);
    uint16_t ordinal = 0, nameLength = 0;
    const uint8_t* m = ref.FindSubItem(text, &ordinal, &nameLength, s.version);
    // A name that exists but belongs to an ordinary member is refused like an unknown one.
    if (!m || !(TypeFlags(m) & kMemberFlagProperty))
        PARSE_FAIL(qv::ZEMERR_SYMBOLNOTFOUND, "CZemWatchServerR0::ZemParseSymbol('%s') property symbol not found!",
                   s.fullName);
    const uint8_t *get = nullptr, *set = nullptr;
    const char* after = Cut(text);
    // Getter and setter are looked up in the same type as the property, by its name without the
    // rest of the path.
    if (!FindAccessors(ref, text, size_t(after - text), &get, &set))
        PARSE_FAIL(qv::ZEMERR_UNKNOWNCODE, "CZemWatchServerR0::ZemParseSymbol('%s') no getter or setter found!",
                   s.fullName);
    const uint32_t mFlags = TypeFlags(m);
    ZemDynSymbolArrayEntry* level = nullptr;
    // A reference property gets a level for its target even if nothing follows; NewTargetLevel
    // then describes the whole target.
    if (mFlags & kMemberFlagReference) {
        const char* name = TypeTypeName(m);
        if (!FollowTypedefsToPrefix(s.p, "REFERENCE TO ", &name))
            PARSE_FAIL(member ? qv::ZEMERR_SYMBOLNOTFOUND : qv::ZEMERR_NOTFOUND,
                       "CZemWatchServerR0::ZemParseSymbol invalid type name ('%s' missing REFERENCE TO)!",
                       TypeTypeName(m));
        char cast[kTypeText];
        const bool casted = ParseCast(after, cast, &after);
        const char* target = casted ? cast : name + kReferencePrefix;
        bool parsed = false;
        level = NewTargetLevel(s, kGroupReference, target, after, 0, &parsed);
        if (!level && parsed) {
            if (member)
                PARSE_FAIL(qv::ZEMERR_SYMBOLNOTFOUND, "CZemWatchServerR0::ZemParseSymbol('%s') symbol not found!",
                           s.fullName);
            PARSE_FAIL(qv::ZEMERR_SYMBOLNOTFOUND,
                       "CZemWatchServerR0::ZemParseSymbol('%s') type of method symbol not found!", s.fullName);
        }
        // Only a failed NewDynEntry gets here, and it has already set *pResult.
        if (!level) return nullptr;
        if (casted) level->flags |= kDynFlagCastReference;
    } else if (*after) {
        // Only a reference property leads further.
        PARSE_FAIL(qv::ZEMERR_UNKNOWNCODE,
                   "CZemWatchServerR0::ZemParseSymbol('%s') property item with rest only supported for PLC pointers, "
                   "references and interfaces!",
                   s.fullName);
    }
    ZemDynSymbolArrayEntry* e = LinkLevel(s, group, offset, TypeSize(m), searched, level, pReuse);
    if (!e) return nullptr;
    e->pGetMethod = get;
    e->pSetMethod = set;
    e->pIfType = ifType;
    e->parserWords[0] = ordinal;
    e->parserWords[1] = 1;
    // Flags come together from the cast in the path (entryFlags), from the way the object is held
    // (accessorFlags) and from the property's own flags.
    e->flags |= kDynFlagMethod | kDynFlagProperty | entryFlags | accessorFlags | AccessorFlags(mFlags, 0);
    return e;
}

// Handles a dot on an object with the property object flag. A cast and an interface selector may
// precede the name: for ".<FB_B><<I_Run>>Speed" the searched type is FB_B, the interface I_Run,
// and "Speed" goes on to ParseProperty. The member argument merely selects which error is
// reported.
ZemDynSymbolArrayEntry* CZemWatchServerR0::ParseObjectProperty(const ParseScope& s, const char* typeName,
                                                               uint32_t behindFlags, uint32_t parseFlags,
                                                               const char* rest, uint32_t group, uint32_t offset,
                                                               ZemDynSymbolArrayEntry* pReuse, bool member)
{
    const char* at = rest + 1;
    char cast[kTypeText];
    const bool casted = ParseCast(at, cast, &at);
    const char* searchedName = casted ? cast : typeName;
    const uint8_t* searched = FindDataTypeFollowingTypedefs(searchedName, s.p, true);
    if (!searched)
        PARSE_FAIL(qv::ZEMERR_SYMBOLNOTFOUND,
                   "CZemWatchServerR0::ZemParseSymbol type ('%s') of property symbol not found!", searchedName);
    char ifName[kTypeText];
    const uint8_t* ifType = nullptr;
    if (ParseInterfaceSelector(at, ifName, &at)) {
        ifType = FindDataTypeFollowingTypedefs(ifName, s.p, true);
        // A name between the doubled brackets that exists but is no interface is refused like one
        // that is not found.
        if (!ifType || !IsInterfaceType(ifType, behindFlags & kMemberFlagInterface)) {
            if (member)
                PARSE_FAIL(qv::ZEMERR_SYMBOLNOTFOUND,
                           "CZemWatchServerR0::ZemParseSymbol('%s') peroperty symbol not found!", s.fullName);
            PARSE_FAIL(qv::ZEMERR_SYMBOLNOTFOUND, "CZemWatchServerR0::ZemParseSymbol('%s') property symbol not found!",
                       s.fullName);
        }
    }
    // The object held through a pointer (flag 0x0008): its instance is read there.
    return ParseProperty(s, searched, ifType, casted ? kDynFlagCastMember : 0,
                         AccessorFlags(behindFlags & kMemberFlagPropertyObject, parseFlags), at, group, offset, pReuse,
                         member);
}

// Resolves '^' on a pointer to an array whose lengths lie in another member. Besides the pointer
// and its target it makes an entry for that member and hangs it from the target. offset is the
// start of the containing value, from which the length member is reached, whereas at is the place
// of the pointer itself.
ZemDynSymbolArrayEntry* CZemWatchServerR0::ParseOpenArrayDeref(const ParseScope& s, const ZemDataTypeRef& containing,
                                                               const uint8_t* m, const char* target, const char* rest,
                                                               uint32_t group, uint32_t offset, uint32_t at,
                                                               ZemDynSymbolArrayEntry* pReuse)
{
    char cast[kTypeText];
    const bool casted = ParseCast(rest, cast, &rest);
    if (casted) target = cast;
    // The member named by "QvArrayLengthIs" holds the current lengths of the open dimensions.
    const uint8_t* lengthMember = nullptr;
    uint16_t lengthOrdinal = 0;
    for (uint32_t i = 0; const uint8_t* a = GetDataTypeAttribute(m, i); ++i) {
        // The name is compared without regard to case, and the attribute's value is the name of a
        // member in the same containing type.
        if (a[0] == std::strlen("QvArrayLengthIs") && strncasecmp(reinterpret_cast<const char*>(a + 2),
                                                                  "QvArrayLengthIs", a[0]) == 0) {
            uint16_t nameLength = 0;
            lengthMember = containing.FindSubItem(reinterpret_cast<const char*>(a + 2 + a[0] + 1), &lengthOrdinal,
                                                  &nameLength, s.version);
            break;
        }
    }
    // Without a length member the strides are unknown, so only a '^' that ends the path can be
    // resolved.
    if (!lengthMember && *rest)
        PARSE_FAIL(qv::ZEMERR_NOMOREENTRIES, "CZemWatchServerR0::ZemParseSymbol no more unused handles!");
    ZemDynSymbolArrayEntry* length = nullptr;
    if (lengthMember) {
        const uint64_t lengthAt = uint64_t(offset) + TypeOffset(lengthMember);
        if (lengthAt > UINT32_MAX) return nullptr;
        length = NewDynEntry(s.pBase, group, uint32_t(lengthAt), TypeSize(lengthMember), lengthMember, s.pResult, s.p,
                             nullptr);
        if (!length) return nullptr;
        length->parserWords[0] = lengthOrdinal;
        length->parserWords[1] = 1;
        length->flags &= ~kDynFlagMethod;
    }
    ZemDynSymbolArrayEntry* level = nullptr;
    if (*rest) {
        // This flag makes ParseSymbol send an index on an open dimension to ParseOpenDimensions.
        level = ParseSymbol(s.pBase, s.fullName, target, kParseFlagOpenDims, rest, kGroupDeref, 0, s.pResult, s.p,
                            nullptr, s.version);
        if (!level) {
            // length hangs from nothing yet, so the failure exits up to the assignment of
            // pArrayLength have to free it themselves.
            FreeDynChain(length, s.p);
            PARSE_FAIL(qv::ZEMERR_SYMBOLNOTFOUND,
                       "CZemWatchServerR0::ZemParseSymbol('%s') type of sub symbol ('%s') not found!", s.fullName,
                       rest);
        }
    } else {
        uint32_t open = 0;
        // GetArrayTypeSize also counts the open dimensions. Without a length member it is not
        // called, and size and open both stay 0.
        const uint32_t size = length ? GetArrayTypeSize(target, s.p, &open) : 0;
        if (open > 2) {
            FreeDynChain(length, s.p);
            PARSE_FAIL(qv::ZEMERR_INVALIDARRAYIDX,
                       "CZemWatchServerR0::ZemParseSymbol('%s') anysize array to much dimensions!", s.fullName);
        }
        level = NewDynEntry(s.pBase, kGroupDeref, 0, size, FindDataTypeFollowingTypedefs(target, s.p, true),
                            s.pResult, s.p, nullptr);
        if (!level) {
            FreeDynChain(length, s.p);
            return nullptr;
        }
        if (length && open) {
            level->flags |= open << kDynOpenDimsShift;
            // The path gives no index, so all three are marked as not given and the entry stands
            // for the array as a whole.
            level->iIndex[0] = level->iIndex[1] = level->iIndex[2] = 0xFFFFFFFF;
            level->cbElement = size;
        }
    }
    // From here on the level owns length, and LinkLevel frees both together if it fails.
    level->pArrayLength = length;
    ZemDynSymbolArrayEntry* e = LinkLevel(s, group, at, TypeSize(m), FindDataTypeFollowingTypedefs(target, s.p, true),
                                          level, pReuse);
    if (e && casted) e->flags |= kDynFlagCastDeref;
    return e;
}

// Tries the ways in which a member leads out of its own memory: property with a rest, reference,
// object property, '^', and property at the end of the path. *pTaken true makes the result final,
// even a null one; false sends ParseMember on to treat the member as plain data.
ZemDynSymbolArrayEntry* CZemWatchServerR0::ParseMemberIndirection(const ParseScope& s, const uint8_t* type,
                                                                  const uint8_t* m, uint16_t ordinal,
                                                                  uint32_t parseFlags, const char* after,
                                                                  uint32_t group, uint32_t offset,
                                                                  ZemDynSymbolArrayEntry* pReuse, bool* pTaken)
{
    *pTaken = true;
    const uint32_t mFlags = TypeFlags(m);
    const uint64_t at64 = uint64_t(offset) + TypeOffset(m);
    // Such a member has no 32-bit byte address to start from. If its form can only be an
    // indirection, the null is final; otherwise ParseMember continues and applies its own rules
    // for bit members and offsets.
    if (at64 > UINT32_MAX || (mFlags & kTypeFlagBitSized)) {
        *pTaken = (mFlags & (kMemberFlagProperty | kMemberFlagReference)) || *after == '^';
        return nullptr;
    }
    const uint32_t at = uint32_t(at64);
    ZemDataTypeRef local;
    const ZemDataTypeRef& containing = *RefOf(s.p, type, &local);
    const char* mName = TypeName(m);
    // Records this member as the single step of the near entry. Positions found behind the
    // indirection stay in the words of the deeper level. Null passes through unchanged.
    auto finish = [&](ZemDynSymbolArrayEntry* e) {
        if (e) {
            e->parserWords[0] = ordinal;
            e->parserWords[1] = 1;
        }
        return e;
    };

    if ((mFlags & kMemberFlagProperty) && *after && *after != '^') {
        // Property with rest: the property's value must be a pointer, reference or interface.
        if (const uint8_t* kt = FindDataTypeFollowingTypedefs(TypeTypeName(m), s.p, true)) {
            // The rest is applied to an address that the getter delivers, so the type has to be 8
            // bytes wide and of a kind that holds one. A type name without an entry skips this
            // check.
            if (TypeSize(kt) != 8 || TypeOffset(kt) != 0 || (!(LoadLe32(kt + 8) >> 16) && !(mFlags & kMemberFlagReference)))
                PARSE_FAIL(qv::ZEMERR_UNKNOWNCODE,
                           "CZemWatchServerR0::ZemParseSymbol('%s') property item with rest only supported for PLC "
                           "pointers, references and interfaces!",
                           s.fullName);
        }
        const uint8_t *get = nullptr, *set = nullptr;
        if (!FindAccessors(containing, mName, TypeNameLength(m), &get, &set))
            PARSE_FAIL(qv::ZEMERR_UNKNOWNCODE, "CZemWatchServerR0::ZemParseSymbol no getter or setter found!");
        // The getter of a reference property gives the referenced value's address: the rest applies there.
        const char* valueType = TypeTypeName(m);
        uint32_t restFlags = mFlags;
        // The prefix and the flag are removed together. With the flag left in, ParseSymbol would
        // go to ParseReference, which expects a name that leads to "REFERENCE TO ".
        if ((mFlags & kMemberFlagReference) && FollowTypedefsToPrefix(s.p, "REFERENCE TO ", &valueType)) {
            valueType += kReferencePrefix;
            restFlags &= ~kMemberFlagReference;
        }
        ZemDynSymbolArrayEntry* level = ParseSymbol(s.pBase, s.fullName, valueType, restFlags, after, kGroupReference,
                                                    0, s.pResult, s.p, nullptr, s.version);
        if (!level)
            PARSE_FAIL(qv::ZEMERR_SYMBOLNOTFOUND,
                       "CZemWatchServerR0::ZemParseSymbol('%s') sub symbol ('%s') not found!", s.fullName, after);
        ZemDynSymbolArrayEntry* e = LinkLevel(s, group, offset, TypeSize(m), m, level, pReuse);
        if (!e) return nullptr;
        e->pGetMethod = get;
        e->pSetMethod = set;
        e->flags |= kDynFlagMethod | kDynFlagProperty | AccessorFlags(mFlags, parseFlags);
        return finish(e);
    }

    if (mFlags & kMemberFlagReference) {
        const char* name = TypeTypeName(m);
        // A reference member leads to its target even at the end of the path, so the path names
        // the value and not the stored address. Reference properties are left out, because their
        // address comes from the getter.
        if (FollowTypedefsToPrefix(s.p, "REFERENCE TO ", &name) && !(mFlags & kMemberFlagProperty)) {
            char cast[kTypeText];
            const char* rest = after;
            const bool casted = ParseCast(after, cast, &rest);
            const char* target = casted ? cast : name + kReferencePrefix;
            bool parsed = false;
            ZemDynSymbolArrayEntry* level = NewTargetLevel(s, kGroupReference, target, rest, 0, &parsed);
            if (!level && parsed)
                PARSE_FAIL(qv::ZEMERR_SYMBOLNOTFOUND,
                           "CZemWatchServerR0::ZemParseSymbol('%s') type of method symbol not found!", s.fullName);
            ZemDynSymbolArrayEntry* e = level
                                            ? LinkLevel(s, group, at, TypeSize(m),
                                                        FindDataTypeFollowingTypedefs(target, s.p, true), level, pReuse)
                                            : nullptr;
            if (!e) return nullptr;
            if (casted) e->flags |= kDynFlagCastReference;
            return finish(e);
        }
    }

    // kParseFlagNoProperty turns the dot back into ordinary member access.
    if (*after == '.' && !(parseFlags & kParseFlagNoProperty) && (mFlags & kMemberFlagPropertyObject)) {
        ZemDynSymbolArrayEntry* e =
            ParseObjectProperty(s, TypeTypeName(m), mFlags, parseFlags, after, group, at, pReuse, true);
        if (e) {
            const uint16_t members = TypeSubItems(type);
            // The word already holds the position of the property, which finish would overwrite.
            // With this member at 2 of 6 and the property at 4 it becomes 4 * 6 + 2 = 26, and 26 %
            // 6 gives back 2.
            e->parserWords[0] = e->parserWords[0] * members + ordinal;
            e->parserWords[1] = members;
        }
        return e;
    }

    if (*after == '^') {
        const char* rest = after + 1;
        const char* name = TypeTypeName(m);
        if (FollowTypedefsToPrefix(s.p, "POINTER TO ", &name)) {
            // An open array needs the length member of the containing type, which the plain
            // pointer branch does not look for.
            if (mFlags & kTypeFlagOpenArray)
                return finish(ParseOpenArrayDeref(s, containing, m, name + kPointerPrefix, rest, group, offset, at,
                                                  pReuse));
            char cast[kTypeText];
            const bool casted = ParseCast(rest, cast, &rest);
            const char* target = casted ? cast : name + kPointerPrefix;
            bool parsed = false;
            ZemDynSymbolArrayEntry* level = NewTargetLevel(s, kGroupDeref, target, rest, 0, &parsed);
            if (!level && parsed)
                PARSE_FAIL(qv::ZEMERR_SYMBOLNOTFOUND,
                           "CZemWatchServerR0::ZemParseSymbol('%s') type of sub symbol ('%s') not found!", s.fullName,
                           rest);
            // Here the near entry takes its size from the member, where ParseDeref uses a fixed 8.
            ZemDynSymbolArrayEntry* e = level
                                            ? LinkLevel(s, group, at, TypeSize(m),
                                                        FindDataTypeFollowingTypedefs(target, s.p, true), level, pReuse)
                                            : nullptr;
            if (!e) return nullptr;
            if (casted) e->flags |= kDynFlagCastDeref;
            return finish(e);
        }
        if (std::strcmp(name, "VARIANTTYPE") == 0) {
            // Tested before the variant is read, so there is no level to free yet.
            if (at > UINT32_MAX - 24) return nullptr;
            const uint8_t* t = nullptr;
            uint32_t size = 0;
            bool failed = false;
            // For a member, success comes with a level in every case, so the type and size
            // returned are not needed and the near entry uses the member as its type.
            ZemDynSymbolArrayEntry* level = ParseVariantTarget(s, group, at, rest, true, &t, &size, &failed);
            if (failed) return nullptr;
            return finish(LinkLevel(s, group, at + 24, 8, m, level, pReuse));
        }
        // What remains is a type with a "DEREF OF " partner, which takes no further path and does
        // not apply to a property.
        if (*rest || (mFlags & kMemberFlagProperty))
            PARSE_FAIL(qv::ZEMERR_SYMBOLNOTFOUND, "CZemWatchServerR0::ZemParseSymbol type ('%s') not a valid pointer!",
                       TypeTypeName(m));
        const uint8_t* t = FindDataTypeFollowingTypedefs(TypeTypeName(m), s.p, true);
        if (!t) PARSE_FAIL(qv::ZEMERR_NOTFOUND, "CZemWatchServerR0::ZemParseSymbol data type not found!");
        char deref[kTypeText];
        // Same lookup as in ParseDeref, starting from the type name declared for the member.
        const int n = std::snprintf(deref, sizeof deref, "DEREF OF %s", TypeTypeName(m));
        const uint8_t* d =
            n > 0 && size_t(n) < sizeof deref ? FindDataTypeFollowingTypedefs(deref, s.p, true) : nullptr;
        if (!d)
            PARSE_FAIL(qv::ZEMERR_NOTFOUND,
                       "CZemWatchServerR0::ZemParseSymbol corresponding data type starts with 'DEREF OF ' not found!");
        ZemDynSymbolArrayEntry* e = NewDynEntry(s.pBase, group, at, TypeSize(d), d, s.pResult, s.p, pReuse);
        if (!e) return nullptr;
        e->flags |= kDynFlagCopyTable;
        e->cbDerefSize = TypeSize(t);
        return finish(e);
    }

    // At the end of the path a property needs no second level: the entry holds the accessors and
    // describes the value by its resolved type, or by the member itself if that type has no entry.
    if ((mFlags & kMemberFlagProperty) && !*after) {
        const uint8_t *get = nullptr, *set = nullptr;
        if (!FindAccessors(containing, mName, TypeNameLength(m), &get, &set))
            PARSE_FAIL(qv::ZEMERR_UNKNOWNCODE, "CZemWatchServerR0::ZemParseSymbol no getter or setter found!");
        const uint8_t* vt = FindDataTypeFollowingTypedefs(TypeTypeName(m), s.p, true);
        ZemDynSymbolArrayEntry* e = NewDynEntry(s.pBase, group, at, TypeSize(m), vt ? vt : m, s.pResult, s.p, pReuse);
        if (!e) return nullptr;
        e->pGetMethod = get;
        e->pSetMethod = set;
        e->flags |= kDynFlagMethod | kDynFlagProperty | AccessorFlags(mFlags, parseFlags);
        return finish(e);
    }
    *pTaken = false;
    // One example that gets here is a member with the reference flag whose type name does not lead
    // to "REFERENCE TO ".
    return nullptr;
}
