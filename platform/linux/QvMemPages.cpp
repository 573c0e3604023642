#include "platform/linux/QvMemPages.h"
#include <sys/mman.h>

namespace qvmem {
namespace {

constexpr size_t kHugePage = 2 * 1024 * 1024;
// Four huge pages: the largest block leaves at most an eighth of a chunk unused at its end.
constexpr size_t kChunk = 4 * kHugePage;
// Size classes: 16-byte steps up to 4 KiB (1-256), then 4 KiB steps (257-511).
constexpr uint32_t kSmallClasses = 256;
constexpr uint32_t kClasses = 256 + kMaxPooledBlock / 4096;

uint32_t ClassOf(size_t cb)
{
    return cb <= 4096 ? uint32_t((cb + 15) >> 4) : uint32_t(255 + ((cb + 4095) >> 12));
}

size_t ClassSize(uint32_t c)
{
    return c <= kSmallClasses ? size_t(c) << 4 : size_t(c - 255) << 12;
}

struct FreeBlock {
    FreeBlock* next;
};

FreeBlock* g_free[kClasses] = {};
uint8_t* g_bump = nullptr;
uint8_t* g_end = nullptr;

// A chunk on a huge-page boundary, so that the kernel can map each 2 MiB of it with one page.
bool NewChunk()
{
    const size_t mapped = kChunk + kHugePage;
    void* p = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return false;
    auto* raw = static_cast<uint8_t*>(p);
    auto* start =
        reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(raw) + kHugePage - 1) & ~uintptr_t(kHugePage - 1));
    if (start != raw) munmap(raw, size_t(start - raw));
    if (raw + mapped != start + kChunk) munmap(start + kChunk, size_t(raw + mapped - (start + kChunk)));
    // Advice only: without transparent huge pages the chunk stays on small pages.
    madvise(start, kChunk, MADV_HUGEPAGE);
    g_bump = start;
    g_end = start + kChunk;
    return true;
}

}  // namespace

void* PagesAllocate(size_t cb, uint32_t* pClass)
{
    if (cb == 0 || cb > kMaxPooledBlock) return nullptr;
    const uint32_t c = ClassOf(cb);
    *pClass = c;
    if (FreeBlock* b = g_free[c]) {
        g_free[c] = b->next;
        return b;
    }
    const size_t size = ClassSize(c);
    // A chunk's rest too small for the block is left unused.
    if (size_t(g_end - g_bump) < size && !NewChunk()) return nullptr;
    void* p = g_bump;
    g_bump += size;
    return p;
}

void PagesFree(void* p, uint32_t sizeClass)
{
    auto* b = static_cast<FreeBlock*>(p);
    b->next = g_free[sizeClass];
    g_free[sizeClass] = b;
}

}  // namespace qvmem
