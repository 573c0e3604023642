// A file stream over a byte vector: writes append, reads go on from pos (set it back to read again).
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>
#include "framework/FileArchive.h"

namespace pnsupport {

class CMemoryFileStream final : public IFileStream {
public:
    std::vector<uint8_t> file;
    size_t pos = 0;
    uint32_t AddRef() override { return 1; }
    QvResult QueryInterface(const QvGuid&, void**) override { return 0x9811071A; }
    uint32_t Release() override { return 0; }
    QvResult Open(const char*, uint32_t, uint32_t*) override { return 0; }
    QvResult Close(uint32_t) override { return 0; }
    QvResult Write(uint32_t, const void* data, uint32_t length) override
    {
        auto* p = static_cast<const uint8_t*>(data);
        file.insert(file.end(), p, p + length);
        return 0;
    }
    QvResult Read(uint32_t, void* buffer, uint32_t* pLength) override
    {
        const uint32_t n = uint32_t(std::min<size_t>(*pLength, file.size() - pos));
        if (n) std::memcpy(buffer, file.data() + pos, n);
        pos += n;
        *pLength = n;
        return 0;
    }
};

}  // namespace pnsupport
