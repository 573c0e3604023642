// Heap of the OS library: tagged blocks with live accounting and failure injection.
#include <atomic>
#include <cstdlib>
#include <mutex>
#include "platform/QvOsSysSim.h"
#include "platform/linux/QvMemPages.h"

namespace {

// Each block is preceded by this header; the list lets leak reports name the caller.
struct alignas(16) BlockHeader {
    BlockHeader* prev;
    BlockHeader* next;
    const void* tag;
    size_t cb;
    uint32_t line;
    uint32_t magic;
    // Tells FreeBlock where the block came from, so it must stay intact for the block's whole
    // life.
    uint32_t sizeClass;  // of the page pool; 0: from malloc
};
constexpr uint32_t kMagic = 0x51564D45;

std::mutex g_lock;
// The sentinel of a circular list: linked to itself when empty, so Link and Unlink need no null
// checks.
BlockHeader g_list{&g_list, &g_list, nullptr, 0, 0, 0, 0};
OsMemStats g_stats{};
// 0 means no failure is planned.
uint64_t g_failCountdown = 0;

// Appends at the tail, so a walk from g_list.next meets the blocks in order of allocation.
void Link(BlockHeader* h)
{
    h->prev = g_list.prev;
    h->next = &g_list;
    g_list.prev->next = h;
    g_list.prev = h;
}
void Unlink(BlockHeader* h)
{
    h->prev->next = h->next;
    h->next->prev = h->prev;
}

// A sanitizer build keeps every block in malloc, where it can see overruns and stale pointers.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QVMEM_UNPOOLED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(QVMEM_UNPOOLED)
constexpr bool kPooled = false;
#else
constexpr bool kPooled = true;
#endif

BlockHeader* AllocateBlock(size_t cb)
{
    uint32_t sizeClass = 0;
    void* p = kPooled && cb <= qvmem::kMaxPooledBlock ? qvmem::PagesAllocate(cb, &sizeClass) : nullptr;
    if (!p) {
        // PagesAllocate may already have stored a class before it failed; without this reset the
        // malloc block would later be freed into the page pool.
        sizeClass = 0;
        p = std::malloc(cb);
    }
    auto* h = static_cast<BlockHeader*>(p);
    if (h) h->sizeClass = sizeClass;
    return h;
}

void FreeBlock(BlockHeader* h)
{
    if (h->sizeClass)
        qvmem::PagesFree(h, h->sizeClass);
    else
        std::free(h);
}

// Counts down once per allocation: a countdown of 3 lets two succeed, fails the third and then
// switches itself off. The caller holds g_lock.
bool ShouldFail()
{
    if (g_failCountdown == 0) return false;
    if (--g_failCountdown == 0) {
        g_stats.failedAllocations++;
        return true;
    }
    return false;
}

} // namespace

QVOSSYS_API void* QvMemAllocate(size_t cb, const void* callerTag, uint32_t line)
{
    std::lock_guard<std::mutex> guard(g_lock);
    // ShouldFail comes first, so an oversized request counts too. The size test keeps header plus
    // cb from wrapping round to a small block.
    if (ShouldFail() || cb > (SIZE_MAX - sizeof(BlockHeader))) return nullptr;
    BlockHeader* h = AllocateBlock(sizeof(BlockHeader) + cb);
    if (!h) return nullptr;
    h->tag = callerTag;
    h->cb = cb;
    h->line = line;
    h->magic = kMagic;
    Link(h);
    g_stats.liveBlocks++;
    g_stats.liveBytes += cb;
    g_stats.totalAllocations++;
    // The caller's bytes start right behind the header, whose 16-byte alignment makes its size a
    // multiple of 16 and so keeps the data aligned as well.
    return h + 1;
}

QVOSSYS_API void QvMemFree(void* p, const void*, uint32_t)
{
    if (!p) return;
    std::lock_guard<std::mutex> guard(g_lock);
    auto* h = static_cast<BlockHeader*>(p) - 1;
    if (h->magic != kMagic) std::abort();   // not ours or freed twice
    // Clearing the mark lets a second free of a pooled block abort above, as long as the block has
    // not been handed out again.
    h->magic = 0;
    Unlink(h);
    g_stats.liveBlocks--;
    g_stats.liveBytes -= h->cb;
    FreeBlock(h);
}

QVOSSYS_API void* QvMemReallocate(void* p, size_t cb, const void* callerTag, uint32_t line)
{
    if (!p) return QvMemAllocate(cb, callerTag, line);
    if (cb == 0) {
        QvMemFree(p, callerTag, line);
        return nullptr;
    }
    // g_lock is not taken here, because allocate and free each take it themselves and it is not
    // recursive. Old and new block are live together for a moment, which the statistics show.
    void* q = QvMemAllocate(cb, callerTag, line);
    if (!q) return nullptr;   // the old block stays valid
    auto* h = static_cast<BlockHeader*>(p) - 1;
    // Copies the smaller of both sizes: growing from 100 to 200 bytes copies 100 and leaves the
    // rest uninitialised.
    std::memcpy(q, p, h->cb < cb ? h->cb : cb);
    QvMemFree(p, callerTag, line);
    return q;
}

QVOSSYS_API void OsSimGetMemStats(OsMemStats* pStats)
{
    std::lock_guard<std::mutex> guard(g_lock);
    *pStats = g_stats;
}

QVOSSYS_API void OsSimFailAllocation(uint64_t nth)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_failCountdown = nth;
}

QVOSSYS_API void OsSimForEachLiveBlock(void (*fn)(void*, const void*, uint32_t, size_t), void* ctx)
{
    // The callback runs under the heap lock, so it must not allocate or free through this heap, or
    // it would deadlock.
    std::lock_guard<std::mutex> guard(g_lock);
    for (BlockHeader* h = g_list.next; h != &g_list; h = h->next) fn(ctx, h->tag, h->line, h->cb);
}
