// What the walks over a block's symbols share (the derived tables, the persistent image, the variant
// collection): the members they pass over and the type texts they do not follow.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include "symbols/ZemSymbolRecords.h"

// Members the walks pass over.
constexpr uint32_t kMemberSkipped = kMemberFlagStatic | kMemberFlagProperty;

inline bool StartsWith(const char* s, size_t n, const char* prefix)
{
    const size_t k = std::strlen(prefix);
    return n >= k && std::memcmp(s, prefix, k) == 0;
}

// A pointer or reference type text: what it leads to is not part of the value.
inline bool IsIndirectTypeText(const char* s, size_t n)
{
    return StartsWith(s, n, "POINTER TO ") || StartsWith(s, n, "REFERENCE TO ");
}
