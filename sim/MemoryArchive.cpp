#include "sim/MemoryArchive.h"
#include <cstring>
#include <fstream>
#include <iterator>
#include "framework/ByteOrder.h"

namespace sim {

QvResult CSimMemoryArchive::QueryInterface(const QvGuid& iid, void** ppv)
{
    if (!ppv) return 0x80004003;
    *ppv = nullptr;
    if (iid == IID_IStreamBufferAccess && !m_bRefuse) {
        *ppv = static_cast<IStreamBufferAccess*>(this);
        return 0;
    }
    return 0x80004002;
}

IDataArchive& CSimMemoryArchive::Read(void* pBuffer, uint32_t n)
{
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
    if (n > Left()) return nullptr;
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
    m_bytes.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    m_pos = 0;
    return true;
}

bool CSimMemoryArchive::Save(const std::string& path) const
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(m_bytes.data()), std::streamsize(m_bytes.size()));
    return bool(f);
}

} // namespace sim
