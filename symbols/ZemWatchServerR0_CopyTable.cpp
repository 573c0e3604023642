// Copies between the flat form a "DEREF OF " data type describes and the PLC form it was made from,
// entry by entry of the type's copy table. Every entry is checked against both sides' sizes.
#include <cstring>
#include "symbols/CopyTypedValue.h"
#include "symbols/ZemSymbolLookup.h"
#include "symbols/ZemWatchServerR0.h"
#include "symbolsvc/MethodCallContext.h"

namespace {

// The PLC offset is the place of an 8-byte pointer to the value, not of the value itself.
constexpr uint16_t kCopyPointer = 0x1;
// The value is of a type with its own copy table, so bounds come from that type's size and not
// from the entry's length.
constexpr uint16_t kCopyDeref = 0x2;
constexpr uint16_t kCopyNullAllowed = 0x4;
constexpr uint16_t kCopyMethod = 0x8;
// Little-endian layout: PLC offset at 0, flat offset at 4, length at 8, sub item index at 12,
// flags at 14.
constexpr uint32_t kCopyTableEntry = 16;
// Stands for a PLC side whose size is not known; the checks against the PLC limit are then left
// out.
constexpr uint64_t kUnknownSize = UINT64_MAX;
constexpr char kDerefOf[] = "DEREF OF ";

} // namespace

// Looks up the name from "DEREF OF " to its end, so any text in front of it is dropped. Gives null
// when the sub item's type name does not contain it.
const uint8_t* CZemWatchServerR0::DerefTypeOfSubItem(const uint8_t* type, uint32_t index)
{
    const uint8_t* m = TypeSubItem(type, index);
    if (!m || !m_pSymData) return nullptr;
    const char* text = TypeTypeName(m);
    const char* at = std::strstr(text, kDerefOf);
    return at ? FindDataTypeN(m_pSymData, at, std::strlen(at)) : nullptr;
}

const uint8_t* CZemWatchServerR0::DerefTypeNamed(const char* typeText)
{
    char name[kZemTypeTextSize];
    const size_t n = std::strlen(typeText);
    // sizeof kDerefOf is 10, the 9 characters and the terminator, so this covers the whole joined
    // name. A 4-character type name needs 14 bytes.
    if (!m_pSymData || n + sizeof kDerefOf > sizeof name) return nullptr;
    std::memcpy(name, kDerefOf, sizeof kDerefOf - 1);
    std::memcpy(name + sizeof kDerefOf - 1, typeText, n + 1);
    return FindDataTypeN(m_pSymData, name, n + sizeof kDerefOf - 1);
}

// Handles one method entry: b is the flat side with room bytes left, plc the value that serves as
// the instance. Plain values pass directly between b and the method; structured ones go through a
// temporary buffer in the PLC form.
bool CZemWatchServerR0::CopyByMethod(const uint8_t* type, const uint8_t* entry, uint8_t* b, uint64_t room, uint8_t* plc,
                                     uint64_t plcLimit, bool reading, bool typed, uint32_t depth, bool* pSkipped)
{
    *pSkipped = false;
    const uint16_t flags = LoadLe16(entry + 14);
    const uint32_t length = LoadLe32(entry + 8);
    // Two method indexes in the PLC offset's place: the getter's first, the setter's second.
    const uint16_t index = reading ? LoadLe16(entry) : LoadLe16(entry + 2);
    uint16_t count = 0;
    const uint8_t* m = TypeMethods(type, &count);
    // An index outside the type's method list counts as success with nothing copied, and pSkipped
    // tells the caller so.
    if (!m || index >= count) {
        *pSkipped = true;
        return true;
    }
    // Method entries vary in length, so the wanted one is reached by stepping over those before
    // it.
    for (uint16_t i = 0; i < index; ++i) m += EntryLength(m);
    // The instance's method table pointer is read at the value's start.
    if (MethodFlags(m) & kMethodFlagNoReadWrite || plcLimit < sizeof(void*)) return false;
    // The instance is the value itself; getters and setters take no adjustment.
    const uint64_t context = GetMethodContext();
    if (reading && !(flags & kCopyDeref)) {
        if (length > room) return false;
        uint32_t out = length;
        return CallMethodByIndex(m_pSymData, m, plc, 0, nullptr, &out, b, context, false) == 0;
    }
    if (reading) {
        // The getter gives the PLC form of its return type; the flat form is copied out of it.
        const uint8_t* r = DerefTypeNamed(MethodReturnTypeName(m));
        if (!r || TypeSize(r) > room) return false;
        // The buffer takes the largest of three sizes, since both the getter and the table copy
        // use it. With a flat size of 24, an entry length of 40 and a return size of 32, it gets
        // 40 bytes.
        uint64_t size = TypeSize(r);
        if (size < length) size = length;
        if (size < MethodReturnSize(m)) size = MethodReturnSize(m);
        auto* value = static_cast<uint8_t*>(AllocSymbolMemory(size ? size : 1));
        if (!value) return false;
        std::memset(value, 0, size);
        uint32_t out = length;
        const bool ok = CallMethodByIndex(m_pSymData, m, plc, 0, nullptr, &out, value, context, false) == 0 &&
                        CopyTable(r, b, value, 0, size, true, typed, depth + 1);
        FreeSymbolMemory(value);
        return ok;
    }
    if (!(flags & kCopyDeref) || MethodParamCount(m) != 1) {
        if (length > room) return false;
        uint32_t none = 0;
        return CallMethodByIndex(m_pSymData, m, plc, length, b, &none, nullptr, context, false) == 0;
    }
    // A setter of a structure with pointers: the structure, and behind it the data its pointers lead
    // to, laid out in one work buffer from the flat form.
    const char* paramType = ParamTypeName(MethodFirstParam(m));
    const uint8_t* s = DerefTypeNamed(paramType);
    const uint8_t* p = FindDataTypeN(m_pSymData, paramType, std::strlen(paramType));
    if (!s || !p || !(TypeFlags(s) & kTypeFlagCopyTable) || TypeSize(s) > room) return false;
    uint16_t n = 0;
    const uint8_t* table = TypeCopyTable(s, &n);
    uint64_t size = TypeSize(p);
    // Adds the length of every entry, pointer or not, so this is an upper bound for the layout
    // below. A 32-byte structure with pointer entries of 16 and 8 and a plain one of 4 gives 60;
    // the pointed-to data starts at 32 and 48 and ends at 56.
    for (uint16_t i = 0; i < n; ++i) size += LoadLe32(table + i * kCopyTableEntry + 8);
    if (size > kZemSymbolDataLimit) return false;
    auto* work = static_cast<uint8_t*>(AllocSymbolMemory(size ? size : 1));
    if (!work) return false;
    std::memset(work, 0, size);
    bool ok = PrepareLoad(p, work, TypeSize(p)) == 0;
    uint64_t next = TypeSize(p);
    for (uint16_t i = 0; ok && i < n; ++i) {
        const uint8_t* c = table + i * kCopyTableEntry;
        if (!(LoadLe16(c + 14) & kCopyPointer)) continue;
        const uint32_t at = LoadLe32(c);
        // The whole pointer must lie inside the structure: in 32 bytes, offset 24 is accepted and
        // 28 is refused.
        if (uint64_t(at) + 8 > TypeSize(p)) {
            ok = false;
            break;
        }
        const uint8_t* target = work + next;
        std::memcpy(work + at, &target, sizeof target);
        next += LoadLe32(c + 8);
    }
    // Writing follows the pointers just stored, so the pointed-to data also lands in the work
    // buffer.
    ok = ok && CopyTable(s, b, work, 0, size, false, typed, depth + 1);
    uint32_t none = 0;
    // Only the structure itself is passed as input. Its pointers lead into the work buffer, which
    // must therefore live until the call returns.
    ok = ok && TypeSize(p) <= UINT32_MAX &&
         CallMethodByIndex(m_pSymData, m, plc, TypeSize(p), work, &none, nullptr, context, false) == 0;
    FreeSymbolMemory(work);
    return ok;
}

// Stops at the first entry that fails; entries before it have already been copied and are not
// undone.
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
        // An offset equal to the flat size passes here, leaving zero bytes of room; the later
        // checks decide whether the entry needs more.
        if (flatOffset > flatSize) return false;
        uint8_t* b = buffer + flatOffset;
        if (flags & kCopyMethod) {
            // A property: its getter or setter on the value, which must be in memory the call can reach.
            bool skipped = false;
            if (!CopyByMethod(type, c, b, flatSize - flatOffset, plc, plcLimit, reading, typed, depth, &skipped))
                return false;
            continue;
        }
        // Summed in 64 bits so that the two words cannot wrap. For a flat size of 20, offset 16
        // with length 8 gives 24 and fails. A nested type is measured by its own size further
        // down.
        if (uint64_t(flatOffset) + ((flags & kCopyDeref) ? 0 : length) > flatSize) return false;
        uint8_t* p = nullptr;
        uint64_t pLimit = kUnknownSize;
        // The pointer's own 8 bytes are checked against the limit, but nothing tells how large its
        // target is, so pLimit stays unknown.
        if (flags & kCopyPointer) {
            if (plcLimit != kUnknownSize && uint64_t(plcOffset) + 8 > plcLimit) return false;
            std::memcpy(&p, plc + plcOffset, sizeof p);
        } else {
            if (plcLimit != kUnknownSize && uint64_t(plcOffset) + ((flags & kCopyDeref) ? 0 : length) > plcLimit)
                return false;
            p = plc + plcOffset;
            // The check above has shown that plcOffset is not beyond plcLimit, so the subtraction
            // cannot wrap.
            if (plcLimit != kUnknownSize) pLimit = plcLimit - plcOffset;
        }
        // Null ends the whole copy with a failure unless the entry allows it; then the flat bytes
        // stay as they were.
        if (!p) {
            if (flags & kCopyNullAllowed) continue;
            return false;
        }
        if (flags & kCopyDeref) {
            const uint8_t* nested = DerefTypeOfSubItem(type, subItem);
            if (!nested || uint64_t(flatOffset) + TypeSize(nested) > flatSize) return false;
            // A PLC size of 0 is passed, so a nested type with an empty table, the array form, is
            // refused.
            if (!CopyTable(nested, b, p, 0, pLimit, reading, typed, depth + 1)) return false;
            continue;
        }
        if (pLimit != kUnknownSize && length > pLimit) return false;
        if (reading) {
            std::memcpy(b, p, length);
        } else if (typed) {
            // A typed write goes by the sub item's type: an unknown type is copied as raw bytes,
            // one flagged as not copied is passed over without error, and the others go through
            // CopyTypedValue, where nonzero means failure.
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

// Chooses between a type's own entries and the array form, and ends recursion at kMaxTypeNesting.
// The array form needs plcSize for its stride; plcLimit only bounds accesses.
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
    // Follows plain aliases to the type that holds the table, as long as the size stays the same.
    // The step count ends the loop even if aliases refer to each other in a circle.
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
    // Elements are spaced by the PLC side's own size: 120 bytes for 10 elements gives 12, whatever
    // the flat element size. Since n is at most plcSize, the stride is at least 1.
    const uint32_t plcStride = uint32_t(plcSize / n);
    for (uint64_t i = 0; i < n; ++i) {
        // The stride is also the element's limit, so an entry stored in place cannot reach into
        // the next element.
        if (!ApplyCopyTable(element, buffer + i * TypeSize(element), plc + i * plcStride, plcStride, reading, typed,
                            depth + 1))
            return false;
    }
    return true;
}

// Direction 1 copies from the PLC to the flat buffer, and any other value copies back. A plcSize
// of 0 means the size is unknown, which lifts the PLC bounds checks at the top level.
bool CZemWatchServerR0::CopyByCopyTable(const uint8_t* type, uint8_t* buffer, uint8_t* plc, uint32_t plcSize,
                                        uint8_t direction, uint8_t typed)
{
    return CopyTable(type, buffer, plc, plcSize, plcSize ? plcSize : kUnknownSize, direction == 1, typed != 0, 0);
}
