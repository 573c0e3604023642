// What a dynamic handle looks like from outside: its symbol entry, built as a static one would be,
// and its type GUID, size and address.
#include <cstring>
#include "framework/ByteOrder.h"
#include "platform/ResultCodes.h"
#include "symbols/ZemSymbolLookup.h"
#include "symbols/ZemWatchServerR0.h"

namespace {

constexpr uint32_t kGroupNoAddress = 0xF019;
constexpr uint32_t kGroupBehindReference = 0xF016;
constexpr uint32_t kSymFlagTypeOfDataItem = 0x0001;
constexpr uint32_t kTypeFlagDataItemType = 0x0100;
constexpr const char* kPointerTo = "POINTER TO ";
constexpr const char* kReferenceTo = "REFERENCE TO ";

// A member record stands for the type its text names; its own GUID, if any, comes first.
ZemGuid GuidOfEntryType(const uint8_t* t, ZemSymbolData* p)
{
    ZemGuid g = GetDataTypeGuid(t);
    // Only a member record without a GUID of its own borrows that of the type it names; if that
    // type is not found, the record's own value is returned.
    if ((TypeFlags(t) & kTypeFlagGuid) || !IsMemberRecord(t, p)) return g;
    const uint8_t* named = FindDataTypeFollowingTypedefs(TypeTypeName(t), p, true);
    return named ? GetDataTypeGuid(named) : g;
}

// Strips one level only: POINTER TO POINTER TO INT becomes POINTER TO INT. The result points into
// the given text, and BuildDynSymbolEntry relies on that when it compares pointers to see whether
// a prefix was removed.
const char* AfterIndirection(const char* text)
{
    if (HasPrefix(text, kPointerTo)) return text + std::strlen(kPointerTo);
    if (HasPrefix(text, kReferenceTo)) return text + std::strlen(kReferenceTo);
    return text;
}

}  // namespace

// Only pGuid is required. A static handle is answered from its entry; for a dynamic one with a
// dereference chain, GUID and size come from the end of the chain while the group stays that of
// the first entry.
uint32_t CZemWatchServerR0::GetSymbolTypeInfo(uint32_t handle, ZemGuid* pGuid, uint32_t* pSize, uint32_t* pOffset,
                                              uint32_t* pGroup, ZemSymbolData* pData, uint8_t follow)
{
    if (!handle || !pGuid) return qv::ZEMERR_INVALIDCONTEXT;
    ZemSymbolData* p = Current(pData);
    uint32_t size = 0, offset = 0, group = 0;
    if (!(handle & kZemHandleDynamic)) {
        const uint8_t* s = GetSymbolEntry(handle, p);
        if (!s) return qv::ZEMERR_SYMBOLNOTFOUND;
        *pGuid = GetSymbolGuid(s);
        size = SymSize(s);
        offset = SymOffset(s);
        group = SymGroup(s);
    } else {
        const ZemDynSymbolArrayEntry* e = ZemGetDynSymbolArrayEntry(handle, p);
        if (!e || !e->refCnt) return qv::ZEMERR_SYMBOLNOTFOUND;
        if (e->pidOffs) return qv::ZEMERR_INCOMPATIBLE;
        group = e->iGroup;
        offset = e->iOffs;
        const ZemDynSymbolArrayEntry* last = e;
        if (e->pDeRef) {
            const ZemDynSymbolArrayEntry* before = e;
            last = e->pDeRef;
            while (last->pDeRef) {
                before = last;
                last = last->pDeRef;
            }
            // With follow set, a last level in the reference group is passed over and the level
            // before it describes the type.
            if (follow && last->iGroup == kGroupBehindReference) last = before;
            // What lies behind a pointer has no fixed offset, so all ones stands in its place.
            offset = 0xFFFFFFFF;
        }
        *pGuid = last->pDType ? GuidOfEntryType(last->pDType, p) : ZemGuid{};
        size = last->size;
    }
    if (pSize) *pSize = size;
    if (pOffset) *pOffset = offset;
    if (pGroup) *pGroup = group;
    return 0;
}

// Works in two passes: the lengths of all parts are summed, then a block of that size is filled
// and sent. It returns 0 after sending the response itself; on an error nothing has been sent and
// the caller must answer.
uint32_t CZemWatchServerR0::BuildDynSymbolEntry(uint8_t kind, const HuxAddr& requester, uint32_t invokeId,
                                                uint32_t maxLength, uint32_t handle)
{
    ZemSymbolData* p = m_pSymData;
    const ZemDynSymbolArrayEntry* e = p ? ZemGetDynSymbolArrayEntry(handle, p) : nullptr;
    if (!e || !e->refCnt) return qv::ZEMERR_SYMBOLNOTFOUND;
    if (e->pidOffs) return qv::ZEMERR_INCOMPATIBLE;
    const uint8_t* base = e->pSym ? e->pSym->pEntry : nullptr;
    const uint16_t baseFlags = base ? SymFlags(base) & kSymFlagsFromBase : 0;
    // This call has no buffer and only measures the path; a second one writes it into the block.
    const uint32_t pathLength = GetSymbolFullName(e, nullptr, 0, p);
    if (!pathLength || pathLength > 0xFFFF) return qv::ZEMERR_SYMBOLNOTFOUND;

    SymbolEntryHead h{};
    const char* typeText = nullptr;
    uint32_t typeLength = 0, commentLength = 0;
    const char* comment = "";
    const uint8_t* type = e->pDType;
    uint64_t extra = 0;
    ZemGuid guid{};
    uint16_t attributes = 0;
    uint64_t attributeBytes = 0;
    if (!type) {
        // A pointer or reference symbol dereferenced once: described by its target's base type.
        if (!base || !e->pDeRef || e->pDeRef->pDeRef) return qv::ZEMERR_SYMBOLNOTFOUND;
        // For POINTER TO INT the target is INT, whose text gives both the type name and the data
        // type.
        const char* text = SymTypeName(base);
        const char* marker = std::strstr(text, kPointerTo);
        const char* target = marker ? marker + std::strlen(kPointerTo) : nullptr;
        if (!target && (marker = std::strstr(text, kReferenceTo))) target = marker + std::strlen(kReferenceTo);
        if (!target) return qv::ZEMERR_SYMBOLNOTFOUND;
        h = {e->pDeRef->iGroup, e->pDeRef->iOffs, e->pDeRef->size, GetZemTypeIdOfBaseType(target), baseFlags};
        typeText = target;
        typeLength = uint32_t(std::strlen(target));
    } else {
        // Two cursors walk the chain: at reaches the first level without a type, while type stays
        // on the last one known. Group, offset and size thus come from the deepest level reached,
        // and the text from the last typed record, with its pointer prefix removed below.
        const ZemDynSymbolArrayEntry* at = e;
        for (const ZemDynSymbolArrayEntry* m = e->pDeRef; m; m = m->pDeRef) {
            at = m;
            if (!m->pDType) break;
            type = m->pDType;
        }
        h = {at->iGroup, at->iOffs, at->size, TypeDataType(type), baseFlags};
        if (at == e && (e->flags & kDynFlagMethod) && (e->flags & kDynFlagProperty))
            h.group = kGroupNoAddress, h.offset = 0;
        // Member records are data items whether or not the download marks them.
        if ((TypeFlags(type) & kTypeFlagDataItem) || IsMemberRecord(type, p)) {
            typeText = AfterIndirection(TypeTypeName(type));
            if (TypeFlags(type) & kTypeFlagDataItemType) h.flags |= kSymFlagTypeOfDataItem;
        } else {
            typeText = TypeName(type);
        }
        typeLength = uint32_t(std::strlen(typeText));
        // Pointers are compared, not texts: typeText equals neither name only if AfterIndirection
        // moved it, and the data type must then be that of the remaining text.
        if (typeText != TypeName(type) && typeText != TypeTypeName(type)) h.dataType = GetZemTypeIdOfBaseType(typeText);
        comment = TypeComment(type);
        commentLength = TypeCommentLength(type);
        guid = GuidOfEntryType(type, p);
        if (std::memcmp(guid.bytes, ZemGuid{}.bytes, 16) != 0) {
            h.flags |= kSymFlagGuid;
            extra += 16;
        }
        if ((attributes = GetDataTypeAttributeCount(type))) {
            attributeBytes = 2;
            for (uint16_t i = 0; i < attributes; ++i) {
                const uint8_t* a = GetDataTypeAttribute(type, i);
                // Two attributes with length bytes 3, 4 and 5, 0 take 11 and 9 bytes, 22 with the
                // count in front.
                attributeBytes += uint64_t(a[0]) + a[1] + 4;
            }
        }
    }
    // Bit members count their size in bits, as static bit symbols do.
    if (e->flags & kDynFlagBit) h.flags |= kSymFlagBitAddress;
    uint64_t length = uint64_t(pathLength) + typeLength + commentLength + kSymEntryFixed + 3 + extra;
    // Attributes are the only part left out when the requester's maxLength is too small; the rest
    // is kept at full length.
    if (attributes && length + attributeBytes <= maxLength) {
        h.flags |= kSymFlagAttributes;
        length += attributeBytes;
    }
    if (length > UINT32_MAX - kZemResponseBlockHead) return qv::ZEMERR_NOMEMORY;
    HuxHeader* block = AllocResponseBlock(uint32_t(length), 0);
    if (!block) return qv::ZEMERR_NOMEMORY;
    uint8_t* out = reinterpret_cast<uint8_t*>(block) + kZemResponseBlockHead;
    char* name = reinterpret_cast<char*>(out + kSymEntryFixed);
    name[0] = 0;
    GetSymbolFullName(e, name, pathLength + 1, p);
    uint8_t* q = WriteSymbolEntryTexts(out, uint32_t(length), h, pathLength, typeText, typeLength, comment, commentLength);
    if (h.flags & kSymFlagGuid) {
        std::memcpy(q, guid.bytes, 16);
        q += 16;
    }
    if (h.flags & kSymFlagAttributes) {
        StoreLe16(q, attributes);
        // The attributes lie back to back in the type record, so one copy from the first takes
        // them all.
        std::memcpy(q + 2, GetDataTypeAttribute(type, 0), size_t(attributeBytes - 2));
    }
    // The block holds the whole entry, but the length field never exceeds the request: 120 bytes
    // for a maxLength of 64 are entered as 64.
    StoreLe32(reinterpret_cast<uint8_t*>(block) + kHuxHeaderSize + 4,
              maxLength < length ? maxLength : uint32_t(length));
    SendResponseBlock(kind != 0, requester, invokeId, block);
    return 0;
}
