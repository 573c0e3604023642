// Copies between the flat form a "DEREF OF " data type describes and the PLC form it was made from,
// entry by entry of the type's copy table. Every entry is checked against both sides' sizes.
#include <cstring>
#include "symbols/CopyTypedValue.h"
#include "symbols/ZemSymbolLookup.h"
#include "symbols/ZemWatchServerR0.h"

namespace {

constexpr uint16_t kCopyPointer = 0x1;
constexpr uint16_t kCopyDeref = 0x2;
constexpr uint16_t kCopyNullAllowed = 0x4;
constexpr uint16_t kCopyMethod = 0x8;
constexpr uint32_t kTypeFlagNotCopied = 0x80000;
constexpr uint32_t kCopyTableEntry = 16;
constexpr uint64_t kUnknownSize = UINT64_MAX;
constexpr char kDerefOf[] = "DEREF OF ";

} // namespace

const uint8_t* CZemWatchServerR0::DerefTypeOfSubItem(const uint8_t* type, uint32_t index)
{
    const uint8_t* m = TypeSubItem(type, index);
    if (!m || !m_pSymData) return nullptr;
    const char* text = TypeTypeName(m);
    const char* at = std::strstr(text, kDerefOf);
    return at ? FindDataTypeN(m_pSymData, at, std::strlen(at)) : nullptr;
}

bool CZemWatchServerR0::ApplyCopyTable(const uint8_t* type, uint8_t* buffer, uint8_t* plc, uint64_t plcLimit,
                                       bool reading, bool typed, uint32_t depth)
{
    uint16_t count = 0;
    const uint8_t* table = TypeCopyTable(type, &count);
    const uint64_t flatSize = TypeSize(type);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* c = table + i * kCopyTableEntry;
        const uint32_t plcOffset = LoadLe32(c), flatOffset = LoadLe32(c + 4), length = LoadLe32(c + 8);
        const uint16_t subItem = LoadLe16(c + 12), flags = LoadLe16(c + 14);
        // Property entries call PLC methods, which this server does not do yet.
        if (flags & kCopyMethod) return false;
        if (uint64_t(flatOffset) + length > flatSize) return false;
        uint8_t* b = buffer + flatOffset;
        uint8_t* p = nullptr;
        uint64_t pLimit = kUnknownSize;
        if (flags & kCopyPointer) {
            if (plcLimit != kUnknownSize && uint64_t(plcOffset) + 8 > plcLimit) return false;
            std::memcpy(&p, plc + plcOffset, sizeof p);
        } else {
            if (plcLimit != kUnknownSize && uint64_t(plcOffset) + ((flags & kCopyDeref) ? 0 : length) > plcLimit)
                return false;
            p = plc + plcOffset;
            if (plcLimit != kUnknownSize) pLimit = plcLimit - plcOffset;
        }
        if (!p) {
            if (flags & kCopyNullAllowed) continue;
            return false;
        }
        if (flags & kCopyDeref) {
            const uint8_t* nested = DerefTypeOfSubItem(type, subItem);
            if (!nested || uint64_t(flatOffset) + TypeSize(nested) > flatSize) return false;
            if (!CopyTable(nested, b, p, 0, pLimit, reading, typed, depth + 1)) return false;
            continue;
        }
        if (pLimit != kUnknownSize && length > pLimit) return false;
        if (reading) {
            std::memcpy(b, p, length);
        } else if (typed) {
            const uint8_t* m = TypeSubItem(type, subItem);
            if (!m) return false;
            const uint8_t* t = FindDataTypeN(m_pSymData, TypeTypeName(m), TypeTypeLength(m));
            if (!t)
                std::memcpy(p, b, length);
            else if (!(TypeFlags(t) & kTypeFlagNotCopied) && CopyTypedValue(m_pSymData, t, p, b, length))
                return false;
        } else {
            std::memcpy(p, b, length);
        }
    }
    return true;
}

bool CZemWatchServerR0::CopyTable(const uint8_t* type, uint8_t* buffer, uint8_t* plc, uint32_t plcSize,
                                  uint64_t plcLimit, bool reading, bool typed, uint32_t depth)
{
    if (!type || !(TypeFlags(type) & kTypeFlagCopyTable) || depth > kMaxTypeNesting) return false;
    uint16_t count = 0;
    TypeCopyTable(type, &count);
    if (count) return ApplyCopyTable(type, buffer, plc, plcLimit, reading, typed, depth);

    // An array of a type with a table: each element by the element type's table.
    if (!TypeDimensions(type) || !plcSize || !m_pSymData) return false;
    const uint8_t* element = FindDataTypeN(m_pSymData, TypeTypeName(type), TypeTypeLength(type));
    for (uint32_t steps = 0; element && steps < m_pSymData->nDataTypes; ++steps) {
        if (TypeDimensions(element) || TypeSubItems(element) || !TypeDataType(element) || !TypeTypeLength(element))
            break;
        const uint8_t* next = FindDataTypeN(m_pSymData, TypeTypeName(element), TypeTypeLength(element));
        if (!next || TypeSize(next) != TypeSize(element)) break;
        element = next;
    }
    if (!element || !(TypeFlags(element) & kTypeFlagCopyTable)) return false;
    uint64_t n = 1;
    for (uint32_t d = 0; d < TypeDimensions(type); ++d) n *= TypeElementCount(type, d);
    // Zero elements, or more than either side holds.
    if (!n || n > plcSize || n * TypeSize(element) > TypeSize(type)) return false;
    const uint32_t plcStride = uint32_t(plcSize / n);
    for (uint64_t i = 0; i < n; ++i) {
        if (!ApplyCopyTable(element, buffer + i * TypeSize(element), plc + i * plcStride, plcStride, reading, typed,
                            depth + 1))
            return false;
    }
    return true;
}

bool CZemWatchServerR0::CopyByCopyTable(const uint8_t* type, uint8_t* buffer, uint8_t* plc, uint32_t plcSize,
                                        uint8_t direction, uint8_t typed)
{
    return CopyTable(type, buffer, plc, plcSize, plcSize ? plcSize : kUnknownSize, direction == 1, typed != 0, 0);
}
