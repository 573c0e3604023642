// A host archive in memory: what is written is appended, reads run from a cursor and give zeros past
// the end. It loads and saves files, can be cut short, and can refuse its stream-buffer view.
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include "platform/DataArchive.h"

namespace sim {

class CSimMemoryArchive : public IDataArchive, private IStreamBufferAccess {
public:
    CSimMemoryArchive() = default;
    explicit CSimMemoryArchive(std::vector<uint8_t> bytes) : m_bytes(std::move(bytes)) {}

    uint32_t AddRef() override { return 1; }
    QvResult QueryInterface(const QvGuid& iid, void** ppv) override;
    uint32_t Release() override { return 1; }
    IDataArchive& Read(void* pBuffer, uint32_t n) override;
    IDataArchive& Write(const void* pBuffer, uint32_t n) override;
    IDataArchive& WriteU32(uint32_t value) override;
    IDataArchive& ReadU32(uint32_t& value) override;

    bool Load(const std::string& path);
    bool Save(const std::string& path) const;
    // Keeps only the first n bytes.
    void Cut(size_t n)
    {
        if (n < m_bytes.size()) m_bytes.resize(n);
    }
    void RefuseBufferAccess(bool refuse) { m_bRefuse = refuse; }
    void Rewind() { m_pos = 0; }
    const std::vector<uint8_t>& Bytes() const { return m_bytes; }
    size_t Position() const { return m_pos; }

private:
    const uint8_t* TakeBytes(uint32_t n) override;
    bool PeekBytes(void* pBuffer, uint32_t n) override;
    uint32_t Left() const { return m_pos < m_bytes.size() ? uint32_t(m_bytes.size() - m_pos) : 0; }

    std::vector<uint8_t> m_bytes;
    size_t m_pos = 0;
    bool m_bRefuse = false;
};

} // namespace sim
