// Byte-level read and write of the binary archive; the typed values go through them.
#include "framework/BinaryArchive.h"
#include <algorithm>
#include "framework/ByteOrder.h"
#include "platform/ResultCodes.h"

void CBinaryArchive::Read(void* destination, uint32_t n)
{
    auto* out = static_cast<uint8_t*>(destination);
    while (n && !m_dwError) {
        const uint32_t c = std::min(n, Unread());
        if (out) {
            std::memcpy(out, m_pCursor, c);
            out += c;
        }
        m_pCursor += c;
        n -= c;
        if (!n) break;
        OnReadUnderflow();
        // A hook that brings nothing would otherwise spin here for ever.
        if (!m_dwError && !Unread()) m_dwError = qv::ZEMERR_NOTFOUND;
    }
}

void CBinaryArchive::Write(const void* source, uint32_t n)
{
    auto* in = static_cast<const uint8_t*>(source);
    while (n && !m_dwError) {
        const uint32_t c = std::min(n, uint32_t(m_pEnd - m_pCursor));
        std::memcpy(m_pCursor, in, c);
        m_pCursor += c;
        in += c;
        n -= c;
        if (!n) break;
        OnWriteOverflow();
        // Without room after the hook (no buffer, a stream that takes nothing) the write ends.
        if (!m_dwError && m_pCursor == m_pEnd) m_dwError = m_cbBuffer ? qv::ZEMERR_INTERNAL : qv::ZEMERR_NOMEMORY;
    }
}

CBinaryArchive& CBinaryArchive::Put32(uint32_t v)
{
    uint8_t b[4];
    StoreLe32(b, v);
    Write(b, sizeof b);
    return *this;
}

CBinaryArchive& CBinaryArchive::Put64(uint64_t v)
{
    uint8_t b[8];
    StoreLe64(b, v);
    Write(b, sizeof b);
    return *this;
}

CBinaryArchive& CBinaryArchive::Put8(uint8_t v)
{
    Write(&v, 1);
    return *this;
}

CBinaryArchive& CBinaryArchive::PutDouble(double v)
{
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return Put64(bits);
}

CBinaryArchive& CBinaryArchive::PutFloat(float v)
{
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return Put32(bits);
}

CBinaryArchive& CBinaryArchive::Put16(uint16_t v)
{
    uint8_t b[2];
    StoreLe16(b, v);
    Write(b, sizeof b);
    return *this;
}

// Each extract reads into the value's own little-endian bytes, so a read that ends early leaves the
// bytes it did not reach as they were.
CBinaryArchive& CBinaryArchive::Get32(uint32_t& v)
{
    uint8_t b[4];
    StoreLe32(b, v);
    Read(b, sizeof b);
    v = LoadLe32(b);
    return *this;
}

CBinaryArchive& CBinaryArchive::Get64(uint64_t& v)
{
    uint8_t b[8];
    StoreLe64(b, v);
    Read(b, sizeof b);
    v = LoadLe64(b);
    return *this;
}

CBinaryArchive& CBinaryArchive::Get8(uint8_t& v)
{
    Read(&v, 1);
    return *this;
}

CBinaryArchive& CBinaryArchive::GetDouble(double& v)
{
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    Get64(bits);
    std::memcpy(&v, &bits, sizeof bits);
    return *this;
}

CBinaryArchive& CBinaryArchive::GetFloat(float& v)
{
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    Get32(bits);
    std::memcpy(&v, &bits, sizeof bits);
    return *this;
}

CBinaryArchive& CBinaryArchive::Get16(uint16_t& v)
{
    uint8_t b[2];
    StoreLe16(b, v);
    Read(b, sizeof b);
    v = LoadLe16(b);
    return *this;
}

CBinaryArchive& CBinaryArchive::GetI32(int32_t& v)
{
    uint32_t u = uint32_t(v);
    Get32(u);
    v = int32_t(u);
    return *this;
}
