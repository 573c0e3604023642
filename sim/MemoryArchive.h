// A host archive in memory: what is written is appended, reads run from a cursor and give zeros past
// the end. It loads and saves files, can be cut short, can refuse its stream-buffer view or narrow it
// to a window, and, when its host says so, keeps shared blocks by reference until it is saved.
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include "platform/DataArchive.h"

namespace sim {

class CSimMemoryArchive : public IDataArchive, private IStreamBufferAccess, private IStreamBufferShare {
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

    // False, the archive unchanged, when the file cannot be opened or read (a directory).
    bool Load(const std::string& path);
    bool Save(const std::string& path) const;
    // Keeps only the first n bytes.
    void Cut(size_t n);
    void RefuseBufferAccess(bool refuse) { m_bRefuse = refuse; }
    // The view hands out at most n bytes at a time, as a host's stream buffer of n bytes would.
    void LimitBufferView(uint32_t n) { m_viewLimit = n; }
    // Offers the share interface: the host promises to save or drop the archive before the writer
    // changes or frees a block it shared.
    void ShareBlocks(bool share) { m_bShare = share; }
    void Rewind() { m_pos = 0; }
    // The bytes in one piece (shared blocks are copied in first).
    const std::vector<uint8_t>& Bytes() const;
    size_t Size() const { return m_bytes.size() + m_sharedBytes; }
    size_t Position() const { return m_pos; }

private:
    // A block kept by reference; it lies before m_bytes[at].
    struct Shared {
        size_t at;
        const uint8_t* p;
        uint32_t n;
    };

    const uint8_t* TakeBytes(uint32_t n) override;
    bool PeekBytes(void* pBuffer, uint32_t n) override;
    bool WriteShared(const void* pBuffer, uint32_t n) override;
    void Flatten() const;
    uint32_t Left() const;

    mutable std::vector<uint8_t> m_bytes;
    mutable std::vector<Shared> m_shared;
    mutable size_t m_sharedBytes = 0;
    size_t m_pos = 0;
    uint32_t m_viewLimit = UINT32_MAX;
    bool m_bRefuse = false;
    bool m_bShare = false;
};

} // namespace sim
