/*
 * Saves and loads values that may contain variants as byte streams, using the server's symbol
 * data. The by-name entry points handle the variant type themselves and look up other names before
 * passing them to the by-type methods. A save without an output buffer only measures, adding to
 * the caller's running size; with a buffer, the same argument gives the capacity. Loads read
 * through a VariantReader bounded by the source length.
 */
#include <cstring>
#include "platform/ResultCodes.h"
#include "symbols/VariantStream.h"
#include "symbols/ZemSymbolLookup.h"
#include "symbols/ZemWatchServerR0.h"

namespace {

constexpr const char kVariantTypeName[] = "VARIANTTYPE";

// Name and size must both match; a null name is simply no match.
bool IsVariantName(const char* name, uint32_t size)
{
    return size == kZemVariantSize && name && std::strcmp(name, kVariantTypeName) == 0;
}

// Adds a 64-bit size to a 32-bit running size; false when it no longer fits.
bool AddSize(uint32_t* pSize, uint64_t add)
{
    // The sum is formed in 64 bits: 0xFFFFFFF0 + 0x0F still fits, while + 0x10 is refused and
    // leaves *pSize as it was.
    if (uint64_t(*pSize) + add > UINT32_MAX) return false;
    *pSize += uint32_t(add);
    return true;
}

} // namespace

uint32_t CZemWatchServerR0::ClearVariant(CZemVariant* v)
{
    return ClearVariantIn(m_pSymData, v);
}

uint32_t CZemWatchServerR0::CopyValueWithVariants(const ZemGuid& guid, uint8_t* dst, const uint8_t* src,
                                                  uint32_t count)
{
    return CopyValueWithVariantsImpl(m_pSymData, guid, dst, src, count);
}

// When measuring, *pSize must be initialised by the caller, since the need is added to it: 10 with
// a need of 24 becomes 34.
uint32_t CZemWatchServerR0::SaveVariant(const CZemVariant* v, uint32_t* pSize, uint8_t* out)
{
    if (!v || !pSize) return qv::ZEMERR_INVALIDDATA;
    uint64_t need = 0;
    if (!out) {
        if (uint32_t r = GetVariantSerializedSize(m_pSymData, v, &need)) return r;
        return AddSize(pSize, need) ? 0 : qv::ZEMERR_INVALIDSIZE;
    }
    // A buffer smaller than a whole variant is refused before anything is written.
    if (*pSize < kZemVariantSize) return qv::ZEMERR_INVALIDSIZE;
    VariantWriter w{out, *pSize};
    const uint32_t r = SerializeVariant(m_pSymData, v, &w);
    if (r == qv::ZEMERR_INVALIDSIZE) {
        if (!GetVariantSerializedSize(m_pSymData, v, &need)) AddSize(pSize, need);
        return r;
    }
    // Turns the capacity into the bytes used: 100 with 60 left gives 40.
    if (!r) *pSize -= w.left;
    return r;
}

uint32_t CZemWatchServerR0::SaveValueWithVariants(const uint8_t* type, uint32_t, const uint8_t* value,
                                                  uint32_t* pSize, uint8_t* out)
{
    if (!type || !value || !pSize) return qv::ZEMERR_INVALIDDATA;
    // The variant type is recognised by pointer identity, not by name, so type must come from this
    // symbol data.
    if (m_pSymData && type == m_pSymData->pVariantType)
        return ReadVariantAt(value, [&](const CZemVariant& v) { return SaveVariant(&v, pSize, out); });
    if (!out) {
        // Measured into a local total first, so a failure part-way leaves the caller's running
        // size unchanged.
        uint64_t need = 0;
        if (uint32_t r = SaveValueWithVariantsIn(m_pSymData, type, value, &need, nullptr)) return r;
        return AddSize(pSize, need) ? 0 : qv::ZEMERR_INVALIDSIZE;
    }
    VariantWriter w{out, *pSize};
    const uint32_t r = SaveValueWithVariantsIn(m_pSymData, type, value, nullptr, &w);
    if (!r) *pSize = w.left;
    return r;
}

uint32_t CZemWatchServerR0::SaveValueByTypeName(const char* name, uint32_t byteSize, const uint8_t* value,
                                                uint32_t* pSize, uint8_t* out)
{
    // Tested before the lookup, so a variant is accepted by name even without symbol data.
    if (IsVariantName(name, byteSize))
        return value ? ReadVariantAt(value, [&](const CZemVariant& v) { return SaveVariant(&v, pSize, out); })
                     : qv::ZEMERR_INVALIDDATA;
    const uint8_t* type = m_pSymData && name ? FindDataType(name) : nullptr;
    if (!type) return qv::ZEMERR_NOTFOUND;
    // The value is read over the whole type.
    if (byteSize < TypeSize(type)) return qv::ZEMERR_INVALIDSIZE;
    return SaveValueWithVariants(type, byteSize, value, pSize, out);
}

uint32_t CZemWatchServerR0::LoadVariant(uint32_t, const uint8_t* src, uint32_t srcLength, CZemVariant* v)
{
    if (!v) return qv::ZEMERR_INVALIDDATA;
    // The old content is dropped before src is looked at, so a stream that is too short still
    // leaves the previous value gone.
    if ((v->m_bFlags & kZemVariantOutOfLine) && v->m_value)
        ClearVariant(v);
    else
        v->Clear();
    // No source is a success that leaves v emptied, unlike LoadValueWithVariants, which rejects
    // it.
    if (!src) return 0;
    // Also keeps the subtraction in the next size check from wrapping below zero.
    if (srcLength < kZemVariantHeader) return qv::ZEMERR_INVALIDSIZE;
    CZemVariant header;
    std::memcpy(&header, src, kZemVariantHeader);
    // A size beyond the stream allocates nothing.
    if (header.m_cbSize > srcLength - kZemVariantHeader) return qv::ZEMERR_INVALIDSIZE;
    v->Copy(header, true, true);
    // Only sizes from 9 bytes up treat a null address as a failed allocation; 8 bytes or fewer
    // skip this test.
    if (header.m_cbSize >= 9 && !v->Address()) return qv::ZEMERR_NOMEMORY;
    // The header has already been applied to v, so the reader starts at the data behind it.
    VariantReader r{src + kZemVariantHeader, srcLength - kZemVariantHeader};
    const uint32_t res = LoadVariantDataIn(m_pSymData, &r, v);
    // A failed read must not leave a half-filled variant with the caller.
    if (res) ClearVariant(v);
    return res;
}

uint32_t CZemWatchServerR0::LoadValueWithVariants(uint32_t, const uint8_t* src, uint32_t srcLength,
                                                  const uint8_t* type, uint32_t, uint8_t* dst)
{
    if (!src) return qv::ZEMERR_INVALIDDATA;
    VariantReader r{src, srcLength};
    return LoadValueWithVariantsIn(m_pSymData, type, dst, &r);
}

uint32_t CZemWatchServerR0::LoadValueByTypeName(uint32_t unused, const uint8_t* src, uint32_t srcLength,
                                                const char* name, uint32_t size, uint8_t* dst)
{
    if (IsVariantName(name, size))
        return dst ? UpdateVariantAt(dst, [&](CZemVariant& v) { return LoadVariant(unused, src, srcLength, &v); })
                   : qv::ZEMERR_INVALIDDATA;
    const uint8_t* type = m_pSymData && name ? FindDataType(name) : nullptr;
    if (!type) return qv::ZEMERR_NOTFOUND;
    // LoadValueWithVariants ignores its size argument, so the destination has to be checked here:
    // 8 bytes for a 16-byte type are refused.
    if (size < TypeSize(type)) return qv::ZEMERR_INVALIDSIZE;
    return LoadValueWithVariants(unused, src, srcLength, type, size, dst);
}

uint32_t CZemWatchServerR0::LoadMembersFromStream(ZemSymbolData* p, const uint8_t* type, uint8_t* dst,
                                                  VariantReader* pReader, uint32_t size)
{
    // Must succeed before the first byte is taken from the reader; an error here leaves the stream
    // position unchanged.
    if (uint32_t r = PrepareLoad(type, dst, size)) return r;
    return LoadMembersFromStreamIn(p, type, dst, pReader, size);
}

uint32_t CZemWatchServerR0::LoadVariantData(ZemSymbolData* p, VariantReader* pReader, CZemVariant* v)
{
    return LoadVariantDataIn(p, pReader, v);
}
