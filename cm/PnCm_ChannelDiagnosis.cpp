// Channel diagnosis user data of one error bit of a submodule: the payload of diagnosis alarms and the
// channel entries of the diagnosis records.
#include "cm/PnCm.h"
#include "framework/ByteOrder.h"

namespace {

constexpr uint16_t kChannelWholeSubmodule = 0x8000;
constexpr uint16_t kSpecifierAppears = 0x0800;
constexpr uint16_t kSpecifierDisappears = 0x1000;
constexpr uint16_t kSpecifierDisappearsOthersRemain = 0x1800;

struct ChannelError {
    uint32_t bit;
    uint16_t errorType;
    uint16_t extErrorType;
};

// The error bits of the state word and the channel error types they stand for.
constexpr ChannelError kChannelErrors[] = {
    {0x0004, 0x8001, 0x8000}, {0x0002, 0x8001, 0x8001}, {0x0100, 0x8001, 0x8002},  {0x10000, 0x8001, 0x8003},
    {0x0400, 0x8001, 0x8004}, {0x0001, 0x8001, 0x8005}, {0x0080, 0x8001, 0x8007},  {0x0800, 0x8001, 0x8008},
    {0x1000, 0x8001, 0x8009}, {0x2000, 0x8001, 0x800A}, {0x0020, 0x8003, 0x8000},  {0x0040, 0x8003, 0x8003},
    {0x8000, 0x8000, 0x8000}, {0x4000, 0x8000, 0x8001}, {0x20000, 0x8000, 0x8002}, {0x40000, 0x8004, 0x0001},
};

uint32_t ErrorBitsOf(const SubmoduleEntry* pSubmodule)
{
    uint32_t mask = kDiagHostErrorType;
    for (const ChannelError& e : kChannelErrors) mask |= e.bit;
    return pSubmodule ? pSubmodule->m_dwState & mask : 0;
}

}  // namespace

uint32_t CPnCm::FillChannelDiagnosis(const SubmoduleEntry* pSubmodule, uint8_t* pOut, uint32_t errorBit,
                                     uint32_t appearing)
{
    uint16_t specifier = kSpecifierAppears;
    if (!appearing)
        specifier = (ErrorBitsOf(pSubmodule) & ~errorBit) ? kSpecifierDisappearsOthersRemain : kSpecifierDisappears;
    StoreBe16(pOut, kChannelWholeSubmodule);
    StoreBe16(pOut + 2, specifier);
    if (errorBit == kDiagHostErrorType) {
        StoreBe16(pOut + 4, pSubmodule ? pSubmodule->m_wHostErrorType : 0);
        return 6;
    }
    uint16_t errorType = 0, extErrorType = 0;
    for (const ChannelError& e : kChannelErrors) {
        if (e.bit != errorBit) continue;
        errorType = e.errorType;
        extErrorType = e.extErrorType;
        break;
    }
    StoreBe16(pOut + 4, errorType);
    StoreBe16(pOut + 6, extErrorType);
    StoreBe32(pOut + 8, 0);
    return 12;
}
