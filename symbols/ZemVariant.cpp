/*
 * Holds one typed value: up to 8 bytes inside the object, from 9 bytes in a heap block whose
 * address then sits in the same field. Two flag bits tell whether the field is an address and
 * whether the variant must free it. InitFromType sets up a value, Resize moves it between the two
 * forms as its element count changes, and Clear frees an owned block.
 */
#include "symbols/ZemVariant.h"
#include <cstring>
#include "platform/QvOsSys.h"

namespace {

constexpr uint32_t kBaseTypeGuidFamily = 0x18071995;

uint8_t* AllocValue(uint64_t size)
{
    if (!size || size > UINT32_MAX) return nullptr;
    auto* p = static_cast<uint8_t*>(QvMemAllocate(size_t(size), nullptr, __LINE__));
    if (p) std::memset(p, 0, size_t(size));
    return p;
}

void FreeValue(void* p)
{
    QvMemFree(p, nullptr, __LINE__);
}

} // namespace

// Size 0 gives 0 and a GUID outside the known pattern gives 65. Otherwise byte 15 picks the id,
// for example 0x07 gives 19.
uint8_t ZemTypeIdFromGuid(const uint8_t guid[16], uint32_t size)
{
    if (!size) return 0;
    if (LoadLe32(guid) != kBaseTypeGuidFamily) return 65;
    for (int i = 4; i < 11; ++i)
        if (guid[i]) return 65;
    // Strings are told by byte 11, so this test must precede the loop that demands zero there.
    if (guid[11] == 0x01) return kZemTypeString;
    for (int i = 11; i < 15; ++i)
        if (guid[i]) return 65;
    switch (guid[15]) {
    case 0x01: case 0x02: return 17;
    case 0x03: return 16;
    case 0x04: case 0x05: return 18;
    case 0x06: return 2;
    case 0x07: case 0x08: return 19;
    case 0x09: return 3;
    case 0x0A: case 0x0B: return 21;
    case 0x0C: return 20;
    case 0x0D: return 4;
    case 0x0E: return 5;
    case 0x1E: return 11;
    default: return 65;
    }
}

void CZemVariant::Clear()
{
    if ((m_bFlags & kZemVariantOwned) && m_value) FreeValue(Address());
    std::memset(this, 0, sizeof *this);
}

// The caller must have read the address before, since it is dropped here. The flags stay set, but
// Clear frees nothing while m_value is 0.
bool CZemVariant::Detach()
{
    if (!(m_bFlags & kZemVariantOwned)) return false;
    m_value = 0;
    return true;
}

const char* CZemVariant::GetString() const
{
    if (m_nZemType != kZemTypeString) return nullptr;
    return (m_bFlags & kZemVariantOutOfLine) ? reinterpret_cast<const char*>(Address())
                                            : reinterpret_cast<const char*>(&m_value);
}

// With keep, the old block is not freed and the flags are not reset, so the variant must not own
// one then.
void CZemVariant::InitFromType(const ZemGuid& guid, uint32_t size, const void* data, uint16_t count, bool keep)
{
    if (!keep) Clear();
    std::memcpy(m_guidType, guid.bytes, 16);
    m_cbSize = size;
    m_nElements = count;
    m_value = 0;
    if (!size) {
        m_nZemType = 0;
        return;
    }
    if (size <= 8) {
        if (data) std::memcpy(&m_value, data, size);
    } else if (uint8_t* block = AllocValue(size)) {
        m_bFlags |= kZemVariantOutOfLine | kZemVariantOwned;
        m_value = reinterpret_cast<uintptr_t>(block);
        if (data) std::memcpy(block, data, size);
    } else {
        std::memset(this, 0, sizeof *this);
    }
    m_nZemType = ZemTypeIdFromGuid(guid.bytes, size);
}

// A false return leaves the variant unchanged. Growing two 4-byte elements to three needs 12
// bytes: a zeroed block is taken, 8 bytes are copied and the last 4 stay 0. Going back to two
// moves the 8 bytes inline again.
bool CZemVariant::Resize(uint32_t n)
{
    const uint32_t e = m_cbSize / (m_nElements ? m_nElements : 1);
    const uint64_t size = uint64_t(n) * e;
    if (size > UINT32_MAX || n > UINT16_MAX) return false;
    if (n == 1 && m_nElements == 0) {
    } else if (n > m_nElements) {
        if (size >= 9) {
            uint8_t* block = AllocValue(size);
            if (!block) return false;
            const uint32_t old = m_cbSize < 8 || (m_bFlags & kZemVariantOutOfLine) ? m_cbSize : 8;
            if (const uint8_t* src = Value()) std::memcpy(block, src, old < size ? old : size_t(size));
            if ((m_bFlags & kZemVariantOwned) && m_value) FreeValue(Address());
            m_bFlags |= kZemVariantOutOfLine | kZemVariantOwned;
            m_value = reinterpret_cast<uintptr_t>(block);
        }
    } else if (n < m_nElements && (m_bFlags & kZemVariantOutOfLine) && size <= 8) {
        // The address must be saved first, because the inline bytes overwrite the field that holds
        // it.
        uint8_t* old = Address();
        const bool owned = m_bFlags & kZemVariantOwned;
        m_bFlags &= uint8_t(~(kZemVariantOutOfLine | kZemVariantOwned));
        m_value = 0;
        if (old) std::memcpy(&m_value, old, size_t(size));
        if (owned && old) FreeValue(old);
    }
    m_cbSize = uint32_t(size);
    m_nElements = uint16_t(n);
    return true;
}

void CZemVariant::Copy(const CZemVariant& source, bool keep, bool zeroTail)
{
    if (!keep) Clear();
    m_cbSize = source.m_cbSize;
    m_nElements = source.m_nElements;
    m_nZemType = source.m_nZemType;
    std::memcpy(m_guidType, source.m_guidType, 16);
    // The source keeps its block; with these bits taken over, both variants could free the same
    // one.
    m_bFlags = uint8_t(source.m_bFlags & ~(kZemVariantOutOfLine | kZemVariantOwned));
    if (zeroTail && m_cbSize < 8) {
        auto* v = reinterpret_cast<uint8_t*>(&m_value);
        std::memset(v + m_cbSize, 0, 8 - m_cbSize);
    }
    if (m_cbSize >= 9) {
        if (uint8_t* block = AllocValue(m_cbSize)) {
            m_bFlags |= kZemVariantOutOfLine | kZemVariantOwned;
            m_value = reinterpret_cast<uintptr_t>(block);
        } else {
            std::memset(this, 0, sizeof *this);
        }
    }
}
