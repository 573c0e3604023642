/*
 * Plain writes append to one byte vector, and reads move a separate cursor through it. With
 * sharing switched on, a block can instead be noted by pointer, together with the place in the
 * vector it belongs before. Operations that need the bytes in one piece merge the noted blocks
 * first, through Flatten; Save writes them without merging. A noted pointer must stay valid until
 * a merge, a full cut or a load drops it.
 */
#include "sim/MemoryArchive.h"
#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include "framework/ByteOrder.h"
#include "platform/ResultCodes.h"

namespace sim {

QvResult CSimMemoryArchive::QueryInterface(const QvGuid& iid, void** ppv)
{
    if (!ppv) return qv::E_POINTER;
    *ppv = nullptr;
    // No reference is counted, as AddRef and Release just return 1, so the archive must outlive
    // the pointers given out here.
    if (iid == IID_IStreamBufferAccess && !m_bRefuse) {
        *ppv = static_cast<IStreamBufferAccess*>(this);
        return 0;
    }
    if (iid == IID_IStreamBufferShare && m_bShare) {
        *ppv = static_cast<IStreamBufferShare*>(this);
        return 0;
    }
    return qv::E_NOINTERFACE;
}

uint32_t CSimMemoryArchive::Left() const
{
    Flatten();
    // Cut can leave the cursor past the end; the comparison keeps the unsigned subtraction from
    // wrapping and gives 0.
    return m_pos < m_bytes.size() ? uint32_t(std::min<size_t>(m_bytes.size() - m_pos, UINT32_MAX)) : 0;
}

void CSimMemoryArchive::Flatten() const
{
    if (m_shared.empty()) return;
    // With 4 bytes in m_bytes and a 3-byte block at 2, the result has 7 bytes: 2 own, 3 shared,
    // then the last 2 own.
    std::vector<uint8_t> whole(Size());
    size_t from = 0, to = 0;
    for (const Shared& s : m_shared) {
        std::memcpy(whole.data() + to, m_bytes.data() + from, s.at - from);
        to += s.at - from;
        std::memcpy(whole.data() + to, s.p, s.n);
        to += s.n;
        from = s.at;
    }
    std::memcpy(whole.data() + to, m_bytes.data() + from, m_bytes.size() - from);
    m_bytes.swap(whole);
    m_shared.clear();
    m_sharedBytes = 0;
}

const std::vector<uint8_t>& CSimMemoryArchive::Bytes() const
{
    Flatten();
    return m_bytes;
}

void CSimMemoryArchive::Cut(size_t n)
{
    if (n >= Size()) return;
    if (n == 0) {
        // Emptied, keeping the room for the next save.
        m_shared.clear();
        m_sharedBytes = 0;
    }
    Flatten();
    m_bytes.resize(n);
}

bool CSimMemoryArchive::WriteShared(const void* pBuffer, uint32_t n)
{
    if (!m_bShare) return false;
    if (n) {
        // Two blocks with no plain write between them get the same position, and the list order
        // keeps them in sequence.
        m_shared.push_back({m_bytes.size(), static_cast<const uint8_t*>(pBuffer), n});
        m_sharedBytes += n;
    }
    return true;
}

IDataArchive& CSimMemoryArchive::Read(void* pBuffer, uint32_t n)
{
    // With 3 bytes left and n = 8, 3 are copied, 5 are zeroed and the cursor moves by 3.
    const uint32_t have = n < Left() ? n : Left();
    if (have) std::memcpy(pBuffer, m_bytes.data() + m_pos, have);
    if (have < n) std::memset(static_cast<uint8_t*>(pBuffer) + have, 0, n - have);
    m_pos += have;
    return *this;
}

IDataArchive& CSimMemoryArchive::Write(const void* pBuffer, uint32_t n)
{
    const auto* b = static_cast<const uint8_t*>(pBuffer);
    m_bytes.insert(m_bytes.end(), b, b + n);
    return *this;
}

IDataArchive& CSimMemoryArchive::WriteU32(uint32_t value)
{
    uint8_t b[4];
    StoreLe32(b, value);
    return Write(b, 4);
}

IDataArchive& CSimMemoryArchive::ReadU32(uint32_t& value)
{
    uint8_t b[4];
    Read(b, 4);
    value = LoadLe32(b);
    return *this;
}

const uint8_t* CSimMemoryArchive::TakeBytes(uint32_t n)
{
    if (n > Left() || n > m_viewLimit) return nullptr;
    // Points into m_bytes, so a later write that makes the vector grow ends its validity.
    const uint8_t* p = m_bytes.data() + m_pos;
    m_pos += n;
    return p;
}

bool CSimMemoryArchive::PeekBytes(void* pBuffer, uint32_t n)
{
    if (n > Left()) return false;
    std::memcpy(pBuffer, m_bytes.data() + m_pos, n);
    return true;
}

bool CSimMemoryArchive::Load(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    std::vector<uint8_t> bytes;
    // A read that fails (a directory opens) throws from inside the stream buffer, whatever the
    // stream's exception mask says.
    try {
        bytes.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure&) {
        return false;
    }
    // Swapped in only after the whole file was read, so a failed load keeps the old contents and
    // cursor.
    m_bytes.swap(bytes);
    m_shared.clear();
    m_sharedBytes = 0;
    m_pos = 0;
    return true;
}

bool CSimMemoryArchive::Save(const std::string& path) const
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    // Shared blocks go to the file from where they lie.
    size_t from = 0;
    for (const Shared& s : m_shared) {
        f.write(reinterpret_cast<const char*>(m_bytes.data() + from), std::streamsize(s.at - from));
        f.write(reinterpret_cast<const char*>(s.p), std::streamsize(s.n));
        from = s.at;
    }
    f.write(reinterpret_cast<const char*>(m_bytes.data() + from), std::streamsize(m_bytes.size() - from));
    return bool(f);
}

} // namespace sim
