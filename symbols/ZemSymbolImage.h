// The 64-byte symbol image header (0xF01C image, and the parameter record of AllocSymbolData) and the
// 24-byte download header of 0xF00D.
#pragma once
#include <cstdint>
#include "framework/ByteOrder.h"

struct ZemSymbolImageFields {
    uint8_t version;
    uint16_t headerLength;
    uint32_t nSymbols, cbSymbols, nDataTypes, cbDataTypes, nMaxDynSymbols;
    uint32_t extValue, flags, cbUnpackedSymbols, cbUnpackedDataTypes, nNameVersion;
    uint8_t ext16[16];
};

inline ZemSymbolImageFields ReadSymbolImageHeader(const uint8_t* h)
{
    ZemSymbolImageFields f{};
    f.version = h[0];
    f.headerLength = LoadLe16(h + 2);
    f.nSymbols = LoadLe32(h + 4);
    f.cbSymbols = LoadLe32(h + 8);
    f.nDataTypes = LoadLe32(h + 12);
    f.cbDataTypes = LoadLe32(h + 16);
    f.nMaxDynSymbols = LoadLe32(h + 20);
    f.extValue = LoadLe32(h + 24);
    f.flags = LoadLe32(h + 28);
    f.cbUnpackedSymbols = LoadLe32(h + 32);
    f.cbUnpackedDataTypes = LoadLe32(h + 36);
    f.nNameVersion = LoadLe32(h + 40);
    for (int i = 0; i < 16; ++i) f.ext16[i] = h[48 + i];
    return f;
}

// Image flags: bit 0 online change, bits 1-7 the option flags 0x01-0x40.
constexpr uint32_t kZemImageOnlineChange = 0x1;
constexpr uint32_t kZemOptionSort = 0x04;
constexpr uint32_t kZemExtensionOptionMask = 0x7B;
