#include "symbolsvc/JsonValueBinding.h"
#include <cstring>
#include "symbols/ZemSymbolLookup.h"
#include "symbols/ZemWatchServerR0.h"

namespace {

uint8_t* EndOf(const JsonValueStackEntry& parent)
{
    uint8_t* end = parent.pPosition + parent.cbSize;
    return end < parent.pEnd ? end : parent.pEnd;
}

constexpr uint32_t kGroupBehindReference = 0xF016;
constexpr size_t kMaxMemberPath = 512;

// A key that is a path ("a.b", "x[2]") goes through the symbol path parser relative to the parent's
// type: the dynamic symbol's offset is the target's place inside the parent.
bool BindJsonMemberPath(CZemWatchServerR0& server, const JsonValueStackEntry& parent, const char* key, size_t length,
                        JsonValueStackEntry* pOut)
{
    char path[kMaxMemberPath];
    if (length + 2 > sizeof path) return false;
    path[0] = '.';
    std::memcpy(path + 1, key, length);
    path[length + 1] = 0;
    uint32_t result = 0;
    // The parsed entry hangs in a base of its own for the lookup, as searched entries hang in their
    // symbol's tree, so that releasing it finds it there.
    ZemSymbolRef base{};
    ZemDynSymbolArrayEntry* e = server.ParseSymbol(&base, path, TypeName(parent.pDataType), 0, path,
                                                   kGroupBehindReference, 0, &result, server.GetSymbolData(), nullptr,
                                                   -1);
    if (!e) return false;
    AvlInsert(&base.pDynRoot, &e->node, CompareDynSymbolTreeNodes);
    const uint8_t* type = e->pDType;
    if (type && !TypeSubItems(type) && !TypeDimensions(type) && *TypeTypeName(type))
        if (const uint8_t* named = server.FindDataType(TypeTypeName(type))) type = named;
    // Only plain places inside the parent: no pointer, property, method or serialised form.
    const bool plain = !e->pDeRef && !(e->flags & (kDynFlagMethod | kDynFlagProperty | kDynFlagSerialised));
    const bool bit = e->flags & kDynFlagBit;
    const uint32_t offset = e->iOffs, size = e->size;
    const bool placed = plain && type && (bit || (e->iGroup == kGroupBehindReference && !e->pidOffs));
    server.ReleaseHandle(e->handle);
    if (!placed) return false;
    *pOut = JsonValueStackEntry{type, nullptr, size, 0, 0, EndOf(parent)};
    if (bit) {
        pOut->pPosition = parent.pPosition + offset / 8;
        pOut->wBit = uint16_t(kJsonEntryBit + offset % 8);
    } else {
        pOut->pPosition = parent.pPosition + offset;
    }
    return true;
}

}  // namespace

bool BindJsonMember(CZemWatchServerR0& server, const JsonValueStackEntry& parent, const char* key, size_t length,
                    JsonValueStackEntry* pOut)
{
    ZemSymbolData* p = server.GetSymbolData();
    if (!p || !parent.pDataType || !parent.pPosition || std::strlen(key) != length) return false;
    if (std::memchr(key, '.', length) || std::memchr(key, '[', length))
        return BindJsonMemberPath(server, parent, key, length, pOut);
    const ZemDataTypeRef* ref = FindDataTypeRefN(p, TypeName(parent.pDataType), TypeNameLength(parent.pDataType));
    uint16_t index = 0, nameLength = 0;
    const uint8_t* m = ref ? ref->FindSubItem(key, &index, &nameLength, -1) : nullptr;
    if (!m || nameLength != length) return false;
    // A member whose type the table lacks keeps its place, untyped: values for it are consumed
    // without being stored, and the caller decides whether that refuses the text.
    *pOut = JsonValueStackEntry{server.FindDataType(TypeTypeName(m)), nullptr, TypeSize(m), 0, 0, EndOf(parent)};
    const uint32_t offset = TypeOffset(m);
    if (TypeFlags(m) & kTypeFlagBitSized) {
        pOut->pPosition = parent.pPosition + offset / 8;
        pOut->wBit = uint16_t(kJsonEntryBit + offset % 8);
    } else {
        pOut->pPosition = parent.pPosition + offset;
    }
    return true;
}

bool BindJsonArrayLevel(CZemWatchServerR0& server, const JsonValueStackEntry& owner, JsonValueStackEntry* pOut)
{
    const uint8_t* type = owner.pDataType;
    if (!type || !owner.pPosition) return false;
    const uint32_t d = owner.wDimension & 0x7FFF;
    const uint16_t dims = TypeDimensions(type);
    // An empty dimension is refused before its count divides anything.
    if (d >= dims || !TypeElementCount(type, d)) return false;
    *pOut = JsonValueStackEntry{type, owner.pPosition, owner.cbSize / TypeElementCount(type, d), 0, 0, EndOf(owner)};
    if (dims - d < 2) {
        pOut->pDataType = *TypeTypeName(type) ? server.FindDataType(TypeTypeName(type)) : nullptr;
        return pOut->pDataType != nullptr;
    }
    pOut->wDimension = uint16_t(d + 1);
    return true;
}
