#include "records/SwapStructByDescriptor.h"
#include <algorithm>
#include "framework/ByteOrder.h"

namespace {

void ReverseBytes(uint8_t* p, uint32_t n)
{
    std::reverse(p, p + n);
}

uint32_t FieldWidth(uint16_t type)
{
    if (type == 1 || type == 2) return 2;
    if (type == 3 || type == 4) return 4;
    if (type == 5 || type == 6) return 8;
    return 0;
}

}  // namespace

void SwapStructByDescriptor(CPnCm* /*pCm*/, uint8_t* pData, uint32_t cbData)
{
    if (!pData || cbData < 4 || LoadLe16(pData) != kSwapDescriptorMarker) return;
    const uint32_t end = uint32_t(LoadLe16(pData + 2)) + 2;
    // An overlong descriptor: its entries are read only as far as the data reaches, and the data
    // after it is empty, so nothing is converted.
    if (end > cbData) return;
    for (uint32_t at = 4; at < end && at + 4 <= cbData; at += 4) {
        const uint32_t offset = LoadLe16(pData + at);
        const uint32_t width = FieldWidth(LoadLe16(pData + at + 2));
        if (!width) continue;
        const uint32_t field = end + offset;
        if (field + width > cbData) continue;
        ReverseBytes(pData + field, width);
    }
}

uint64_t Swap64(uint64_t value)
{
    return __builtin_bswap64(value);
}

void SwapUuidFields(uint8_t* pUuid)
{
    if (!pUuid) return;
    ReverseBytes(pUuid, 4);
    ReverseBytes(pUuid + 4, 2);
    ReverseBytes(pUuid + 6, 2);
}
