// The JSON services' own blocks (grown value stacks, request copies, long texts) come from the
// module's allocator like every other block of the module, so that its accounting and its failures
// reach them too. Only for types that need no constructor.
#pragma once
#include <cstddef>
#include <type_traits>
#include "platform/QvOsSys.h"

namespace jsonmem {

inline const char kTag[] = "json";

template <class T>
T* AllocArray(size_t n)
{
    static_assert(std::is_trivially_default_constructible_v<T> && std::is_trivially_destructible_v<T>);
    if (n > SIZE_MAX / sizeof(T)) return nullptr;
    return static_cast<T*>(QvMemAllocate(sizeof(T) * n, kTag, __LINE__));
}

inline void Free(void* p)
{
    if (p) QvMemFree(p, kTag, __LINE__);
}

}  // namespace jsonmem
