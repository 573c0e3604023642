// Flags of symbol, data type and member entries that the walks over a block's symbols share (the
// derived tables, the persistent image, the variant collection).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

constexpr uint16_t kSymPersistent = 0x0001;
constexpr uint32_t kTypePersistent = 0x00000100;
constexpr uint32_t kTypeVariants = 0x40000000;
// Members the walks pass over.
constexpr uint32_t kMemberSkipped = 0x20000 | 0x40;

inline bool StartsWith(const char* s, size_t n, const char* prefix)
{
    const size_t k = std::strlen(prefix);
    return n >= k && std::memcmp(s, prefix, k) == 0;
}
