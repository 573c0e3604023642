// How IO data of a submodule turn between the process image and the cyclic frame besides a plain copy:
// an object narrower than a byte shares its frame byte with others and goes bit by bit, and while the
// host's image holds data in its own byte order the typed elements of the data are swapped by the
// submodule's conversion list. The provider and the consumer use the same rules, the one undoing the
// other.
#pragma once
#include <cstdint>

class CPnStation;
struct SubmoduleEntry;

// Bits 0 .. count - 1 of the image byte into bits offset .. offset + count - 1 of the frame byte; the
// frame byte's other bits stay. Bits beyond the byte are not written.
inline void PnPutObjectBits(uint8_t* frameByte, uint8_t imageByte, uint8_t count, uint8_t offset)
{
    for (uint32_t i = 0; i < count && uint32_t(offset) + i < 8; ++i) {
        const uint8_t bit = uint8_t(1u << (offset + i));
        *frameByte = (imageByte >> i) & 1 ? uint8_t(*frameByte | bit) : uint8_t(*frameByte & ~bit);
    }
}

// The other way: bits offset .. offset + count - 1 of the frame byte into bits 0 .. count - 1 of the
// image byte, whose other bits stay.
inline void PnTakeObjectBits(uint8_t* imageByte, uint8_t frameByte, uint8_t count, uint8_t offset)
{
    for (uint32_t i = 0; i < count && uint32_t(offset) + i < 8; ++i) {
        const uint8_t bit = uint8_t(1u << i);
        *imageByte = (frameByte >> (offset + i)) & 1 ? uint8_t(*imageByte | bit) : uint8_t(*imageByte & ~bit);
    }
}

// Swaps the typed elements of cb bytes of IO data in place by a conversion list of `entries` 4-byte
// entries (u16 offset, u16 type, host order): types 1-2 are 16-bit, 3-4 32-bit, 5-6 64-bit. An element
// of another type, or one that does not lie inside the data, is left as it is.
void PnSwapByConversionList(uint8_t* data, uint32_t cb, const uint8_t* list, uint32_t entries);

// The submodule whose conversion list applies to an IO data object of the station: the object itself
// when it has one, else the real submodule in its slot and subslot of the station's first CM object (an
// AR's expected entry has none of its own). Null when neither has a list.
const SubmoduleEntry* PnConversionSource(const CPnStation* pStation, const SubmoduleEntry& object);
