// VARIANTTYPE values in JSON requests: written as {"$type": name, "$value": value}, and bound the same
// way, the variant re-initialised for the named type and grown by the elements of an array "$value".
#include <cstdio>
#include <cstring>
#include "symbols/ZemSymbolRecords.h"
#include "symbols/ZemVariant.h"
#include "symbols/ZemWatchServerR0.h"
#include "symbolsvc/ZemJsonRequestHandler.h"

namespace {

// Writes variants from PLC memory as JSON objects and binds such objects back into them. On the
// way in the type name has to come before the value: VariantType readies the variant and moves
// m_state on, and only then does VariantKey accept the value key. StartVariantArray and
// NextArrayElement then fit the storage to the elements as they arrive. The three that change a
// variant load a copy, alter it, store it back and only then point the stack entries at its
// storage, which is either the variant's own bytes from offset 24 or a separate block.
constexpr uint32_t kMaxVariantElements = 0xFFFF;

bool IsZeroGuid(const uint8_t* g)
{
    for (int i = 0; i < 16; ++i)
        if (g[i]) return false;
    return true;
}

}  // namespace

bool CZemJsonRequestHandler::WriteVariant(const uint8_t* data, uint32_t size, uint32_t depth)
{
    if (size < kZemVariantSize) return false;
    CZemVariant v;
    // The copy gives aligned access to the fields; an inline value is still read from data, not
    // from the copy.
    std::memcpy(static_cast<void*>(&v), data, kZemVariantSize);
    // An inline value holds at most its 8 bytes.
    const uint8_t* value = (v.m_bFlags & kZemVariantOutOfLine) ? v.Address() : data + 24;
    if (!(v.m_bFlags & kZemVariantOutOfLine) && v.m_cbSize > 8) value = nullptr;
    const uint32_t count = v.m_nElements;
    // A count of 0 marks a single value that takes the whole size. With 12 bytes, 3 elements give
    // 4 bytes each and a count of 0 gives one value of 12.
    const uint32_t each = v.m_cbSize / (count ? count : 1);
    if (!m_writer.StartObject()) return false;
    if (v.m_nZemType == kZemTypeString) {
        char name[24];
        // The size includes the terminating NUL, so 81 bytes are named STRING(80).
        std::snprintf(name, sizeof name, "STRING(%u)", v.m_cbSize ? v.m_cbSize - 1 : 0);
        if (!m_writer.Key("$type") || !m_writer.String(name) || !m_writer.Key("$value")) return false;
        if (!value) return m_writer.Null() && m_writer.EndObject();
        auto text = [&](const uint8_t* s, uint32_t n) {
            return m_writer.String(reinterpret_cast<const char*>(s),
                                   rapidjson::SizeType(strnlen(reinterpret_cast<const char*>(s), n)));
        };
        // strnlen ends the text at its NUL or at the end of its element, so a full string does not
        // run into the next one.
        if (!count) return text(value, v.m_cbSize) && m_writer.EndObject();
        if (!m_writer.StartArray()) return false;
        for (uint32_t i = 0; i < count; ++i)
            if (!text(value + uint64_t(i) * each, each)) return false;
        return m_writer.EndArray() && m_writer.EndObject();
    }
    ZemGuid g;
    std::memcpy(g.bytes, v.m_guidType, 16);
    // A zero GUID or one the server does not know leaves no type to name, and the variant is
    // written as an empty object.
    const uint8_t* type = IsZeroGuid(g.bytes) ? nullptr : m_pServer->FindDataTypeByGuid(g);
    if (type) {
        if (!m_writer.Key("$type") || !m_writer.String(TypeName(type)) || !m_writer.Key("$value")) return false;
        if (!value) {
            if (!m_writer.Null()) return false;
        } else if (!count && !v.m_cbSize) {
            // An array "$value" that received no element.
            if (!m_writer.StartArray() || !m_writer.EndArray()) return false;
        } else if (!count) {
            if (!WriteValueAt(v.m_nZemType, type, v.m_cbSize, value, depth + 1)) return false;
        } else {
            if (!m_writer.StartArray()) return false;
            for (uint32_t i = 0; i < count; ++i) {
                // Whatever one element adds to the hop count is taken back, so each element starts
                // with the same allowance for followed pointers.
                const uint32_t hops = m_nHops;
                const bool ok = WriteValueAt(v.m_nZemType, type, each, value + uint64_t(i) * each, depth + 1);
                m_nHops = hops;
                if (!ok) return false;
            }
            if (!m_writer.EndArray()) return false;
        }
    }
    return m_writer.EndObject();
}

namespace {

// Variants in PLC memory need not be aligned: they are worked on as copies.
CZemVariant LoadVariant(const uint8_t* at)
{
    CZemVariant v;
    std::memcpy(static_cast<void*>(&v), at, kZemVariantSize);
    return v;
}

void StoreVariant(uint8_t* at, const CZemVariant& v) { std::memcpy(at, static_cast<const void*>(&v), kZemVariantSize); }

// Where the variant at `at` keeps its value.
uint8_t* VariantStorage(uint8_t* at, const CZemVariant& v)
{
    return (v.m_bFlags & kZemVariantOutOfLine) ? v.Address() : at + 24;
}

// Tells whether a stack entry is bound to a variant with room for the whole record. The binding
// steps ask this before they load or store one.
bool HoldsVariant(const JsonValueStackEntry& e)
{
    return e.pPosition && e.pDataType && !std::strcmp(TypeName(e.pDataType), "VARIANTTYPE") &&
           e.cbSize >= kZemVariantSize && e.pEnd - e.pPosition >= std::ptrdiff_t(kZemVariantSize);
}

}  // namespace

// Accepts a key only in its turn: "$type" while the state is JsonReqResolved, "$value" only after
// VariantType has set JsonReqVariantValue. A "$value" that comes first is therefore refused.
bool CZemJsonRequestHandler::VariantKey(const char* name, rapidjson::SizeType length)
{
    if (length == 6 && strncasecmp(name, "$value", 6) == 0 && m_state == JsonReqVariantValue) {
        m_state = JsonReqResolved;
        return true;
    }
    if (length == 5 && strncasecmp(name, "$type", 5) == 0 && m_state == JsonReqResolved) {
        m_state = JsonReqVariantType;
        return true;
    }
    return false;
}

bool CZemJsonRequestHandler::VariantType(const char* name, rapidjson::SizeType length)
{
    // A name with a NUL inside would be looked up by its first part only; comparing the lengths
    // rules that out.
    const uint8_t* type = std::strlen(name) == length ? Named(name) : nullptr;
    // An unknown type leaves the state: the "$value" that follows fails.
    if (!type) return true;
    // Elements are counted by their size.
    if (!TypeSize(type)) return false;
    const JsonValueStackEntry& parent = m_valueStack.Parent();
    if (!HoldsVariant(parent)) return true;
    CZemVariant v = LoadVariant(parent.pPosition);
    const ZemGuid g = GetDataTypeGuid(type);
    v.InitFromType(g, TypeSize(type), nullptr, 0, false);
    // Stored before the size check, so that the memory holds the variant as InitFromType left it
    // even when the request fails here.
    StoreVariant(parent.pPosition, v);
    if (v.m_cbSize != TypeSize(type)) return false;  // no memory for the value
    // Taken from the variant in memory, not from v: an inline value has to be written to the PLC's
    // bytes, not to the local copy.
    uint8_t* storage = VariantStorage(parent.pPosition, v);
    m_valueStack.Current() =
        JsonValueStackEntry{type, storage, TypeSize(type), kJsonEntryVariant, 0, storage + TypeSize(type)};
    m_state = JsonReqVariantValue;
    return true;
}

// Turns the freshly typed variant into an array of one element when "$value" opens an array. The
// non-zero element count is what NextArrayElement later recognises an array by. The variant's
// entry lies two levels below the top of the stack, so the depth must be at least 2.
bool CZemJsonRequestHandler::StartVariantArray(const JsonValueStackEntry& owner)
{
    JsonValueStackEntry& variantEntry = m_valueStack.At(Depth() - 2);
    if (!HoldsVariant(variantEntry)) return false;
    CZemVariant v = LoadVariant(variantEntry.pPosition);
    if (!v.Resize(1)) return false;
    StoreVariant(variantEntry.pPosition, v);
    uint8_t* storage = VariantStorage(variantEntry.pPosition, v);
    m_valueStack.Current() = JsonValueStackEntry{owner.pDataType, storage, owner.cbSize, 0, 0, storage + v.m_cbSize};
    return true;
}

// Makes room for the element at the current position, or with end set cuts the array to the
// elements received. Growth triples the count, 1, 3, 9 and so on up to 59,049 and then 65,535, so
// that long arrays need few resizes. Entries that do not belong to a variant array pass through
// with true.
bool CZemJsonRequestHandler::NextArrayElement(bool end)
{
    const uint32_t d = Depth();
    if (d < 3 || !Binding()) return true;
    if (InParameterArray()) return NextParameterElement(end);
    JsonValueStackEntry& parent = m_valueStack.Parent();
    if (!(parent.wDimension & kJsonEntryVariant) || !parent.pDataType || !parent.pPosition) return true;
    JsonValueStackEntry& variantEntry = m_valueStack.At(d - 2);
    if (!HoldsVariant(variantEntry)) return true;
    CZemVariant v = LoadVariant(variantEntry.pPosition);
    // No elements means a single value, whose storage VariantType has already sized.
    if (!v.m_nElements) return true;
    JsonValueStackEntry& e = m_valueStack.Current();
    const uint32_t elem = TypeSize(parent.pDataType);
    // The index is the distance from the start of the storage: 20 bytes in with 4-byte elements is
    // i = 5. A position before the start counts as 0.
    const uint64_t i = e.pPosition >= parent.pPosition ? uint64_t(e.pPosition - parent.pPosition) / elem : 0;
    bool ok = true;
    if (end) {
        // With room for 9 and 5 received, the array shrinks to 5; an empty JSON array ends with 0
        // elements.
        ok = v.Resize(uint32_t(i));
    } else if (i >= v.m_nElements) {
        // The count is 16 bits wide: growth stops at 65,535 elements.
        const uint64_t n = uint64_t(v.m_nElements) * 3 > kMaxVariantElements ? kMaxVariantElements
                                                                              : uint64_t(v.m_nElements) * 3;
        // At the limit n no longer grows, so a 65,536th element fails the request.
        if (i >= n) return false;
        ok = v.Resize(uint32_t(n));
    } else {
        return true;
    }
    if (!ok) return false;
    StoreVariant(variantEntry.pPosition, v);
    // The storage may have moved.
    uint8_t* storage = VariantStorage(variantEntry.pPosition, v);
    // Both entries are moved to the new storage at the same index; the old pointers must not be
    // used after Resize.
    parent.pPosition = storage;
    parent.cbSize = uint32_t(i * elem);
    e.pPosition = storage + i * elem;
    e.pEnd = storage + v.m_cbSize;
    return true;
}
