// Symbol and data type information by name, asked by the host directly: entries, type names, GUIDs,
// sizes and the types a type depends on.
#include <cstring>
#include "platform/ResultCodes.h"
#include "symbols/StringRbTree.h"
#include "symbols/ZemSymbolLookup.h"
#include "symbols/ZemWatchServerR0.h"

namespace {

// Aliases chained deeper than this are taken for a hostile download rather than walked on the stack.
constexpr uint32_t kMaxDependencyDepth = 1000;

// The type named by a dynamic entry's record: a data item (or array, or member record) names it by its
// type text, any other type by its own name.
const char* DescribedTypeName(const uint8_t* t, ZemSymbolData* p, bool arraysByText)
{
    // With arraysByText an array type is described by its type text; without it, by its own name
    // unless another condition holds.
    const bool byText =
        (TypeFlags(t) & kTypeFlagDataItem) || (arraysByText && TypeDimensions(t)) || IsMemberRecord(t, p);
    return byText ? TypeTypeName(t) : TypeName(t);
}

// Without a buffer this is a size query: it succeeds and reports size. A short buffer gets nothing
// copied, but pLength still tells how much is needed.
uint32_t CopyOut(const void* src, uint32_t size, uint32_t* pLength, uint8_t* buffer)
{
    if (buffer && *pLength < size) {
        *pLength = size;
        return qv::ZEMERR_INVALIDSIZE;
    }
    if (buffer) std::memcpy(buffer, src, size);
    *pLength = size;
    return 0;
}

// Marks each type before walking it, so a type reaching itself ends the walk.
bool CollectDependentDataTypes(ZemSymbolData* p, bool all, StringRbTree* seen, StringRbTree* set, const uint8_t* type,
                               uint32_t* pFailed, uint32_t depth)
{
    if (depth > kMaxDependencyDepth) {
        *pFailed = qv::ZEMERR_INVALIDDATA;
        return false;
    }
    // Handles one type name: skips it if empty or already seen, otherwise walks its type first and
    // lists it afterwards.
    auto visit = [&](const char* t, uint16_t n) {
        if (!n || StringRbTreeFind(seen, t, n, nullptr)) return;
        if (!StringRbTreeInsert(seen, t, n, nullptr)) {
            *pFailed = qv::ZEMERR_NOMEMORY;
            return;
        }
        const uint8_t* found = FindDataTypeN(p, t, n);
        // A name without a type record is left out of the list and is not an error.
        if (!found) return;
        const bool uses = CollectDependentDataTypes(p, all, seen, set, found, pFailed, depth + 1);
        // Unless all is set, only types that name another type or have members are listed. For a
        // struct with an INT and a struct member, the INT is left out.
        if (!*pFailed && (all || uses) && !StringRbTreeInsert(set, t, n, found)) *pFailed = qv::ZEMERR_NOMEMORY;
    };
    const bool named = TypeTypeLength(type) != 0;
    visit(TypeTypeName(type), TypeTypeLength(type));
    const uint8_t* m = TypeFirstMember(type);
    // Member records vary in length, so each is reached from the one before; the loop ends at the
    // first failure.
    for (uint16_t k = 0; k < TypeSubItems(type) && !*pFailed; ++k, m += EntryLength(m))
        visit(TypeTypeName(m), TypeTypeLength(m));
    return named || TypeSubItems(type);
}

}  // namespace

uint32_t CZemWatchServerR0::GetSymbolEntryByName(const char* name, uint32_t* pLength, uint8_t* buffer)
{
    ZemSymbolData* p = m_pSymData;
    if (!HasSymbolData() || !p || !pLength) return qv::ZEMERR_SYMBOLNOTFOUND;
    // An empty name asks for the whole symbol table.
    if (!name || !*name) return CopyOut(p->pTables->pSymbols, p->pTables->cbSymbols, pLength, buffer);
    uint32_t code = qv::ZEMERR_SYMBOLNOTFOUND;
    // A dynamic handle found here must be released on each way out, so later errors are kept in
    // result instead of returned at once.
    const uint32_t h = ZemSearchSymbol(name, uint32_t(std::strlen(name)), &code);
    if (!h) return code;
    if (!(h & kZemHandleDynamic)) {
        const uint8_t* s = GetSymbolEntry(h);
        // A static symbol already has an entry in the wanted form, which is copied unchanged.
        return s ? CopyOut(s, EntryLength(s), pLength, buffer) : qv::ZEMERR_SYMBOLNOTFOUND;
    }
    const ZemDynSymbolArrayEntry* e = ZemGetDynSymbolArrayEntry(h);
    uint32_t result = 0;
    if (!e || !e->refCnt)
        result = qv::ZEMERR_SYMBOLNOTFOUND;
    else if (e->pidOffs || !e->pDType || e->pDeRef)
        result = qv::ZEMERR_INCOMPATIBLE;
    if (result) {
        ReleaseHandle(h);
        return result;
    }
    // From here an entry is built for a value that has none of its own: address and size from the
    // dynamic entry, the rest from its type and base symbol.
    const uint8_t* t = e->pDType;
    const char* typeName = DescribedTypeName(t, p, true);
    SymbolEntryHead head{e->iGroup, e->iOffs, e->size, TypeDataType(t), 0};
    // This compares pointers, not text: the persistent flag is taken over only where the record
    // was described by its type text.
    if (typeName != TypeName(t) && (TypeFlags(t) & kTypeFlagPersistent)) head.flags |= kSymFlagPersistent;
    if (e->pSym && e->pSym->pEntry) head.flags |= SymFlags(e->pSym->pEntry) & kSymFlagsFromBase;
    const bool guid = TypeFlags(t) & kTypeFlagGuid;
    if (guid) head.flags |= kSymFlagGuid;
    const uint16_t attributes = GetDataTypeAttributeCount(t);
    uint32_t attributeBytes = 0;
    if (attributes) {
        head.flags |= kSymFlagAttributes;
        attributeBytes = 2;
        for (uint16_t i = 0; i < attributes; ++i) {
            const uint8_t* a = GetDataTypeAttribute(t, i);
            // Lengths of 5 and 3 add 5 + 3 + 4 = 12 bytes, or 14 in all with the 2-byte count in
            // front.
            attributeBytes += uint32_t(a[0]) + a[1] + 4;
        }
    }
    const uint32_t nameLength = e->symNameLength;
    const uint32_t typeLength = uint32_t(std::strlen(typeName));
    // This sum must match what is written below, in order: fixed part, texts, GUID, attributes.
    const uint32_t length =
        nameLength + typeLength + TypeCommentLength(t) + kSymEntryFixed + 3 + (guid ? 16 : 0) + attributeBytes;
    if (buffer && *pLength < length)
        result = qv::ZEMERR_INVALIDSIZE;
    else if (buffer) {
        // The zeros are needed before the name is printed, because GetSymbolFullName appends
        // behind text it finds in the buffer.
        std::memset(buffer, 0, length);
        char* text = reinterpret_cast<char*>(buffer + kSymEntryFixed);
        // The name is the printed path, as long as the name it was found by.
        GetSymbolFullName(e, text, nameLength + 1, p);
        // The answer points behind the texts, where the GUID and then the attributes go.
        uint8_t* q = WriteSymbolEntryTexts(buffer, length, head, nameLength, typeName, typeLength, TypeComment(t),
                                           TypeCommentLength(t));
        if (guid) {
            const ZemGuid g = GetDataTypeGuid(t);
            std::memcpy(q, g.bytes, 16);
            q += 16;
        }
        if (attributes) {
            q[0] = uint8_t(attributes);
            q[1] = uint8_t(attributes >> 8);
            // All attributes are copied in one block from the first, which relies on them lying
            // one behind the other. The 2 taken off is the count just written.
            std::memcpy(q + 2, GetDataTypeAttribute(t, 0), attributeBytes - 2);
        }
    }
    *pLength = length;
    // The entry is not used after this point; the reported length was worked out before.
    ReleaseHandle(h);
    return result;
}

uint32_t CZemWatchServerR0::GetSymbolTypeName(const char* name, uint32_t* pLength, char* buffer)
{
    if (!HasSymbolData() || !name || !*name || !pLength) return qv::ZEMERR_SYMBOLNOTFOUND;
    uint32_t code = qv::ZEMERR_SYMBOLNOTFOUND;
    const uint32_t h = ZemSearchSymbol(name, uint32_t(std::strlen(name)), &code);
    if (!h) return code;
    const char* text = nullptr;
    uint32_t result = 0;
    if (!(h & kZemHandleDynamic)) {
        const uint8_t* s = GetSymbolEntry(h);
        if (!s) return qv::ZEMERR_SYMBOLNOTFOUND;
        text = SymTypeName(s);
    } else {
        const ZemDynSymbolArrayEntry* e = ZemGetDynSymbolArrayEntry(h);
        // Unlike GetSymbolEntryByName, this accepts an entry with deeper levels, since only a type
        // is asked for and no address.
        if (!e || !e->refCnt)
            result = qv::ZEMERR_SYMBOLNOTFOUND;
        else if (e->pidOffs || !e->pDType)
            result = qv::ZEMERR_INCOMPATIBLE;
        else
            text = DescribedTypeName(e->pDType, m_pSymData, false);
    }
    // text is set only when no error occurred, so pLength stays untouched on the others.
    if (text) {
        // The reported length includes the NUL: "DINT" needs a buffer of 5, and 4 is refused.
        const uint32_t n = uint32_t(std::strlen(text));
        if (buffer && n >= *pLength)
            result = qv::ZEMERR_INVALIDSIZE;
        else if (buffer)
            std::memcpy(buffer, text, n + 1);
        *pLength = n + 1;
    }
    ReleaseHandle(h);
    return result;
}

uint32_t CZemWatchServerR0::GetDataTypeEntryByName(const char* name, uint32_t* pLength, uint8_t* buffer)
{
    ZemSymbolData* p = m_pSymData;
    if (!HasSymbolData() || !p || !pLength) return qv::ZEMERR_SYMBOLNOTFOUND;
    if (name && *name) {
        const uint8_t* t = FindDataType(name);
        return t ? CopyOut(t, EntryLength(t), pLength, buffer) : qv::ZEMERR_SYMBOLNOTFOUND;
    }
    // An empty name asks for the whole type table, which needs the tables to be present.
    if (!p->pTables) return qv::ZEMERR_INCOMPATIBLE;
    return CopyOut(p->pTables->pDataTypes, p->pTables->cbDataTypes, pLength, buffer);
}

// Both outputs are optional. An empty name is an error here, while GetDataTypeEntryByName takes it
// as a request for the whole table.
uint32_t CZemWatchServerR0::GetDataTypeSizeByName(const char* name, ZemGuid* pGuid, uint32_t* pSize)
{
    if (!HasSymbolData()) return qv::ZEMERR_SYMBOLNOTFOUND;
    if (!name || !*name) return qv::ZEMERR_INVALIDDATA;
    const uint8_t* t = FindDataType(name);
    if (!t) return qv::ZEMERR_SYMBOLNOTFOUND;
    if (pGuid) *pGuid = GetDataTypeGuid(t);
    if (pSize) *pSize = TypeSize(t);
    return 0;
}

uint32_t CZemWatchServerR0::GetDataTypeGuidByName(const char* name, ZemGuid* pGuid)
{
    uint32_t size = 0;
    return GetDataTypeSizeByName(name, pGuid, &size);
}

uint32_t CZemWatchServerR0::GetDependentDataTypes(const char* name, bool includeAll, uint32_t* pCount,
                                                  uint32_t* pLength, char* buffer)
{
    ZemSymbolData* p = m_pSymData;
    if (!HasSymbolData() || !p) return qv::ZEMERR_SYMBOLNOTFOUND;
    // An empty name succeeds without touching any output.
    if (!name || !*name) return 0;
    const uint8_t* type = FindDataType(name);
    if (!type) return qv::ZEMERR_SYMBOLNOTFOUND;
    // seen holds each name met, so that none is walked twice; set holds only the types to report,
    // with their records.
    StringRbTree* seen = StringRbTreeCreate();
    StringRbTree* set = StringRbTreeCreate();
    uint32_t failed = !seen || !set ? qv::ZEMERR_NOMEMORY : 0;
    // The queried type itself never joins the list.
    if (!failed && !StringRbTreeInsert(seen, TypeName(type), TypeNameLength(type), nullptr))
        failed = qv::ZEMERR_NOMEMORY;
    if (!failed) CollectDependentDataTypes(p, includeAll, seen, set, type, &failed, 0);
    uint32_t result = failed;
    if (!failed) {
        // total starts at 1 for the NUL that closes the list: the names "A" and "BC" need 2 + 3 +
        // 1 = 6. For an empty list a size query reports 0, while a call with a buffer writes the
        // closing NUL and reports 1.
        uint32_t count = 0, total = 1;
        for (const StringRbTreeNode* n = StringRbTreeFirst(set); n; n = StringRbTreeNext(set, n)) {
            ++count;
            total += TypeNameLength(n->pValue) + 1;
        }
        if (pCount) *pCount = count;
        // The count is already set at this point, but pLength keeps the caller's value; the needed
        // size comes from a call without a buffer.
        if (buffer && pLength && *pLength < total) {
            result = qv::ZEMERR_INVALIDSIZE;
        } else if (buffer && pLength) {
            char* q = buffer;
            for (const StringRbTreeNode* n = StringRbTreeFirst(set); n; n = StringRbTreeNext(set, n)) {
                std::memcpy(q, TypeName(n->pValue), TypeNameLength(n->pValue) + 1u);
                q += TypeNameLength(n->pValue) + 1;
            }
            *q = 0;
            *pLength = total;
        } else if (pLength) {
            *pLength = count ? total : 0;
        }
    }
    // Either tree may be null when its creation failed, and both are released on success and
    // failure alike.
    if (set) StringRbTreeDestroy(set);
    if (seen) StringRbTreeDestroy(seen);
    return result;
}
