// The parameter file's reader over an arbitrary file: the first byte picks the port count (1 or 2)
// and a small or large archive buffer, so items cross refills; the rest is the file. A file is
// either taken whole or refused, and the image it leaves is written out again without fault.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>
#include "component/PnParameterImage.h"
#include "framework/FileArchive.h"

namespace {

class CMemoryStream final : public IFileStream {
public:
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t pos = 0;
    size_t written = 0;
    uint32_t AddRef() override { return 1; }
    QvResult QueryInterface(const QvGuid&, void**) override { return 0x9811071A; }
    uint32_t Release() override { return 0; }
    QvResult Open(const char*, uint32_t, uint32_t*) override { return 0; }
    QvResult Close(uint32_t) override { return 0; }
    QvResult Write(uint32_t, const void*, uint32_t length) override
    {
        written += length;
        return 0;
    }
    QvResult Read(uint32_t, void* buffer, uint32_t* pLength) override
    {
        const uint32_t n = uint32_t(std::min<size_t>(*pLength, size - pos));
        if (n) std::memcpy(buffer, data + pos, n);
        pos += n;
        *pLength = n;
        return 0;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const uint8_t options = data[0];
    pnfile::Image* image = pnfile::NewImage();
    if (!image) return 0;
    image->nPorts = (options & 1) ? 2 : 1;
    CMemoryStream in;
    in.data = data + 1;
    in.size = size - 1;
    uint32_t result = 0;
    {
        CFileArchive archive(&in, 1, CBinaryArchive::kModeLoading, (options & 2) ? 4096 : 16);
        const char* what = nullptr;
        result = pnfile::ReadImage(archive, *image, &what);
    }
    if (result == 0) {
        CMemoryStream out;
        CFileArchive archive(&out, 1, CBinaryArchive::kModeStoring, 256);
        if (pnfile::WriteImage(archive, *image) != 0) __builtin_trap();
    }
    pnfile::DeleteImage(image);
    return 0;
}
