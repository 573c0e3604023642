// Symbol search: a path names a static symbol (static handle) or becomes a chain of dynamic entries
// built by the path parser; equal chains are shared through the base symbol's tree.
#include <cstring>
#include "platform/ResultCodes.h"
#include "symbols/SymbolNames.h"
#include "symbols/ZemSymbolLookup.h"
#include "symbols/ZemWatchServerR0.h"

namespace {

constexpr uint32_t kNameBufferLimit = 499;
constexpr uint32_t kOptionDottedNames = 0x10;

uint32_t ParseFlagsOf(uint16_t symFlags)
{
    uint32_t f = 0;
    if (symFlags & 0x0004) f |= 0x0004;
    if (symFlags & 0x0010) f |= 0x0400;
    if (symFlags & 0x0080) f |= 0x0008;
    return f;
}

size_t CutLength(const char* name, size_t len)
{
    for (size_t i = 0; i < len; ++i)
        if (std::strchr(kZemPathCutChars, name[i])) return i;
    return len;
}

} // namespace

uint32_t CZemWatchServerR0::ZemSearchSymbol(const char* name, uint32_t length, uint32_t* pResult,
                                            ZemSymbolData* pData, ZemDynSymbolArrayEntry* pReuse, uint32_t noSharing,
                                            int64_t version)
{
    return SearchSymbol(name, length, pResult, pData, pReuse, noSharing, version, false);
}

uint32_t CZemWatchServerR0::NewReferenceChain(ZemSymbolRef* sym, const char* target, uint32_t nameLength,
                                              uint32_t* pResult, ZemSymbolData* p, ZemDynSymbolArrayEntry* pReuse)
{
    const uint8_t* t = FindDataTypeFollowingTypedefs(target, p, true);
    const uint8_t* s = sym->pEntry;
    ZemDynSymbolArrayEntry* r = NewDynEntry(sym, SymGroup(s), SymOffset(s), SymSize(s), t, pResult, p, pReuse);
    if (!r) return 0;
    ZemDynSymbolArrayEntry* level =
        NewDynEntry(sym, 0xF016, 0, t ? TypeSize(t) : GetBaseTypeSize(target), t, pResult, p, nullptr);
    if (!level) {
        FreeDynChain(r, p);
        return 0;
    }
    r->pidOffs = 0;
    r->pDeRef = level;
    r->symNameLength = nameLength;
    // Every search makes its own chain: no sharing.
    AvlInsert(&sym->pDynRoot, &r->node, CompareDynSymbolTreeNodes);
    return r->handle;
}

uint32_t CZemWatchServerR0::SearchSymbol(const char* name, uint32_t length, uint32_t* pResult, ZemSymbolData* pData,
                                         ZemDynSymbolArrayEntry* pReuse, uint32_t noSharing, int64_t version,
                                         bool redirected)
{
    ZemSymbolData* p = Current(pData);
    if (!name || !length || !p || !p->nSymbolArray || !p->pSymbolArray) return 0;
    const int64_t v = (version != int64_t(p->ext.nNameVersion) && p->ext.nNameVersion) ? version : -1;

    // Work on a terminated copy: the request's bytes are not ours to change or read past. A name that
    // is not zero-terminated fits the block's name buffer or is not taken; a zero-terminated one has no
    // limit and a longer one gets a copy of its own, with room for its cast type behind it.
    const bool terminated = name[length - 1] == 0;
    while (length && name[length - 1] == 0) --length;
    if (!length || (!terminated && length > kNameBufferLimit)) return 0;
    struct Owned {
        CZemWatchServerR0* server;
        char* text = nullptr;
        ~Owned() { server->FreeSymbolMemory(text); }
    } owned{this};
    char castBuffer[kNameBufferLimit + 1];
    char* text = p->szNameBuffer;
    char* castType = castBuffer;
    if (length > kNameBufferLimit) {
        owned.text = static_cast<char*>(AllocSymbolMemory(2 * (uint64_t(length) + 1)));
        if (!owned.text) return 0;
        text = owned.text;
        castType = owned.text + length + 1;
    }
    std::memcpy(text, name, length);
    text[length] = 0;
    if (std::memchr(text, 0, length)) length = uint32_t(std::strlen(text));
    if (!length) return 0;

    // Cast: '<' type '>' in front of the name.
    const char* typeOverride = nullptr;
    const char* sym = text;
    if (text[0] == '<' && text[1] != '<') {
        if (const char* close = std::strchr(text + 1, '>')) {
            const size_t n = size_t(close - text - 1);
            std::memcpy(castType, text + 1, n);
            castType[n] = 0;
            typeOverride = castType;
            sym = close + 1;
        }
    }
    const size_t symLen = std::strlen(sym);

    ZemSymbolRef* found = FindSymbolByName(p, sym, symLen, v);
    if (found) {
        if (!found->pEntry) return 0;
        if (!(SymFlags(found->pEntry) & kSymFlagReference)) return found->hStatic;
        const char* refType = SymTypeName(found->pEntry);
        if (FollowTypedefsToPrefix(p, "REFERENCE TO ", &refType)) return NewReferenceChain(found, refType + 13, length, pResult, p, pReuse);
    }

    // The longest name segment that names a symbol; the rest is its sub-path.
    size_t L = CutLength(sym, symLen);
    ZemSymbolRef* base = nullptr;
    if (found && L == symLen) base = found;
    while (!base && L < symLen) {
        base = FindSymbolByName(p, sym, L, v);
        if (base) break;
        const size_t next = CutLength(sym + L + 1, symLen - L - 1);
        L = L + 1 + next;
    }
    if (!base) {
        if (SearchLogs()) Log(20, "CZemWatchServerR0::ZemSearchSymbol('%s') symbol not found!", text);
        return 0;
    }
    if (p->ext.dwOptions & kOptionDottedNames) {
        for (;;) {
            const size_t L2 = L + 1 + CutLength(sym + L + 1, L + 1 <= symLen ? symLen - L - 1 : 0);
            if (L2 >= symLen) break;
            ZemSymbolRef* longer = FindSymbolByName(p, sym, L2, v);
            if (!longer) break;
            base = longer;
            L = L2;
        }
    }
    if (!base->pEntry) return 0;

    p->szRedirectBuffer[0] = 0;
    const char* typeName = typeOverride ? typeOverride : SymTypeName(base->pEntry);
    ZemDynSymbolArrayEntry* e =
        ParseSymbol(base, text, typeName, ParseFlagsOf(SymFlags(base->pEntry)), sym + L, SymGroup(base->pEntry),
                    SymOffset(base->pEntry), pResult, p, pReuse, v);
    if (!e) {
        if (p->szRedirectBuffer[0]) {
            // One redirect per search: a static member owned by its own type would loop forever.
            if (redirected) {
                *pResult = qv::ZEMERR_SYMBOLNOTFOUND;
                return 0;
            }
            char redirect[sizeof p->szRedirectBuffer];
            std::memcpy(redirect, p->szRedirectBuffer, sizeof redirect);
            return SearchSymbol(redirect, uint32_t(std::strlen(redirect)), pResult, p, pReuse, noSharing, version,
                                true);
        }
        if (SearchLogs()) Log(20, "CZemWatchServerR0::ZemSearchSymbol('%s') sub symbol ('%s') not found!", text, sym + L);
        return 0;
    }
    e->symNameLength = length;
    if (!noSharing) {
        for (AvlNode* n = base->pDynRoot; n;) {
            auto* node = reinterpret_cast<ZemDynSymbolArrayEntry*>(n);
            const int c = CompareDynSymbolNodes(e, node);
            if (c == 0) {
                ++node->refCnt;
                ReleaseHandle(e->handle, p);
                return node->handle;
            }
            n = c < 0 ? n->pLeft : n->pRight;
        }
    }
    AvlInsert(&base->pDynRoot, &e->node, CompareDynSymbolTreeNodes);
    return e->handle;
}
