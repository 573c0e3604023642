// Copies of the few bytes an IO data object holds, without a library call: two overlapping loads and
// stores cover every length from 2 to 16. The buffers must not overlap.
#pragma once
#include <cstdint>
#include <cstring>

template <class Word>
inline void CopyHeadAndTail(uint8_t* dst, const uint8_t* src, uint32_t cb)
{
    Word head, tail;
    std::memcpy(&head, src, sizeof head);
    std::memcpy(&tail, src + cb - sizeof tail, sizeof tail);
    std::memcpy(dst, &head, sizeof head);
    std::memcpy(dst + cb - sizeof tail, &tail, sizeof tail);
}

inline void CopySmall(uint8_t* dst, const uint8_t* src, uint32_t cb)
{
    if (cb > 16)
        std::memcpy(dst, src, cb);
    else if (cb >= 8)
        CopyHeadAndTail<uint64_t>(dst, src, cb);
    else if (cb >= 4)
        CopyHeadAndTail<uint32_t>(dst, src, cb);
    else if (cb >= 2)
        CopyHeadAndTail<uint16_t>(dst, src, cb);
    else if (cb == 1)
        *dst = *src;
}
