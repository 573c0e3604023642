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

}  // namespace

bool BindJsonMember(CZemWatchServerR0& server, const JsonValueStackEntry& parent, const char* key, size_t length,
                    JsonValueStackEntry* pOut)
{
    ZemSymbolData* p = server.GetSymbolData();
    if (!p || !parent.pDataType || !parent.pPosition || std::strlen(key) != length) return false;
    const ZemDataTypeRef* ref = FindDataTypeRefN(p, TypeName(parent.pDataType), TypeNameLength(parent.pDataType));
    uint16_t index = 0, nameLength = 0;
    const uint8_t* m = ref ? ref->FindSubItem(key, &index, &nameLength, -1) : nullptr;
    if (!m || nameLength != length) return false;
    const uint8_t* type = server.FindDataType(TypeTypeName(m));
    if (!type) return false;
    *pOut = JsonValueStackEntry{type, nullptr, TypeSize(m), 0, 0, EndOf(parent)};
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
