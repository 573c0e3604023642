// Blocks placed on cache lines: zeroed blocks on 64-byte boundaries for tables the IO cycle walks, and
// blocks that start a set distance past one. The block's own address is kept in the word before it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include "platform/QvOsSys.h"

constexpr size_t kPnLineAlign = 64;

// cb bytes, not zeroed, starting offset bytes past a 64-byte boundary (null without memory); give them
// back with PnFreeAligned.
inline void* PnAllocAtLineOffset(size_t cb, size_t offset, const void* owner, uint32_t line)
{
    void* raw = QvMemAllocate(cb + offset + kPnLineAlign + sizeof(void*), owner, line);
    if (!raw) return nullptr;
    const uintptr_t first =
        (reinterpret_cast<uintptr_t>(raw) + sizeof(void*) + kPnLineAlign - 1) & ~uintptr_t(kPnLineAlign - 1);
    auto* block = reinterpret_cast<uint8_t*>(first + offset);
    std::memcpy(block - sizeof(void*), &raw, sizeof raw);
    return block;
}

// cb zeroed bytes on a 64-byte boundary (null for none or no memory); give them back with PnFreeAligned.
inline void* PnAllocAligned(size_t cb, const void* owner, uint32_t line)
{
    if (cb == 0) return nullptr;
    void* block = PnAllocAtLineOffset(cb, 0, owner, line);
    if (block) std::memset(block, 0, cb);
    return block;
}

inline void PnFreeAligned(void* block, const void* owner, uint32_t line)
{
    if (!block) return;
    void* raw;
    std::memcpy(&raw, static_cast<const uint8_t*>(block) - sizeof(void*), sizeof raw);
    QvMemFree(raw, owner, line);
}
