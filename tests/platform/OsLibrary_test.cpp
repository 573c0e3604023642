// The Linux OS library: events, clocks, heap accounting.
#include <gtest/gtest.h>
#include <malloc.h>
#include <cstring>
#include <thread>
#include <vector>
#include "platform/QvOsSysSim.h"
#include "sim/MemoryView.h"

// Its own namespace: the folder's sources may be compiled together.
namespace os_library_test {

namespace {

struct VirtualClock {
    uint64_t now = 133000000000000000ull;
    static uint64_t Now(void* c) { return static_cast<VirtualClock*>(c)->now; }
    static void Advance(void* c, uint64_t us) { static_cast<VirtualClock*>(c)->now += us * 10; }
};

TEST(OsEventTest, OneSignalIsKeptAndEachWaitConsumesOne)
{
    COsEvent e;
    e.Signal();
    e.Signal(); // still one
    EXPECT_TRUE(e.Wait(0));
    EXPECT_FALSE(e.Wait(1));
}

TEST(OsEventTest, RealTimeWaitWakesOnSignalFromAnotherThread)
{
    COsEvent e;
    std::thread t([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        e.Signal();
    });
    EXPECT_TRUE(e.Wait(10000));
    t.join();
}

TEST(OsEventTest, UnansweredWaitTimesOutInVirtualTime)
{
    VirtualClock clock;
    OsClockSource src{&clock, VirtualClock::Now, VirtualClock::Advance};
    OsSimSetClock(&src);
    uint32_t t0 = OsQueryTickCountMs();
    COsEvent e;
    EXPECT_FALSE(e.Wait(60000));
    EXPECT_EQ(OsQueryTickCountMs() - t0, 60000u);
    uint64_t now = 0;
    OsQuerySystemTime(&now);
    EXPECT_EQ(now, 133000000000000000ull + 600000000ull);
    OsSimSetClock(nullptr);
}

TEST(OsTimeTest, SystemTimeCountsFrom1601)
{
    uint64_t t = 0;
    OsQuerySystemTime(&t);
    // 2020-01-01 in 100-ns units since 1601 is 132223104000000000.
    EXPECT_GT(t, 132223104000000000ull);
}

TEST(OsMemTest, AccountsLiveBlocksAndFailsTheNthAllocation)
{
    uint64_t before = sim::LiveAllocations();
    void* a = QvMemAllocate(10, nullptr, 1);
    void* b = QvMemReallocate(a, 100, nullptr, 2);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(sim::LiveAllocations(), before + 1);
    {
        sim::CFailNthAllocation fail(2);
        void* c = QvMemAllocate(1, nullptr, 3);
        EXPECT_NE(c, nullptr);
        // A failed reallocation leaves the old block valid.
        EXPECT_EQ(QvMemReallocate(b, 200, nullptr, 4), nullptr);
        EXPECT_TRUE(fail.Fired());
        QvMemFree(c, nullptr, 5);
    }
    QvMemFree(b, nullptr, 6);
    EXPECT_EQ(sim::LiveAllocations(), before);
}

// Blocks of every size band (the small steps, the page steps, their edges and beyond the pooled sizes)
// stay apart and aligned while others are freed and taken again: each keeps the bytes written to it.
TEST(OsMemTest, BlocksOfEverySizeKeepTheirBytesAcrossReuse)
{
    const size_t sizes[] = {1, 15, 16, 17, 100, 4000, 4048, 4049, 4096, 5000, 65536, 348000, 1048528, 1048576, 1200000};
    struct Block {
        uint8_t* p;
        size_t cb;
        uint8_t fill;
    };
    std::vector<Block> blocks;
    const uint64_t before = sim::LiveAllocations();
    uint8_t fill = 1;
    const auto take = [&](size_t cb) {
        auto* p = static_cast<uint8_t*>(QvMemAllocate(cb, nullptr, 1));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u) << cb;
        std::memset(p, fill, cb);
        blocks.push_back({p, cb, fill++});
    };
    for (int round = 0; round < 3; ++round)
        for (size_t cb : sizes) take(cb);
    // Every other block back, then the same sizes again: the freed places are taken anew.
    for (size_t i = 0; i < blocks.size(); i += 2) QvMemFree(blocks[i].p, nullptr, 2);
    std::vector<Block> kept;
    for (size_t i = 1; i < blocks.size(); i += 2) kept.push_back(blocks[i]);
    blocks = kept;
    for (size_t cb : sizes) take(cb);
    for (const Block& b : blocks)
        for (size_t k = 0; k < b.cb; ++k)
            if (b.p[k] != b.fill) FAIL() << "block of " << b.cb << " bytes changed at " << k;
    for (const Block& b : blocks) QvMemFree(b.p, nullptr, 3);
    EXPECT_EQ(sim::LiveAllocations(), before);
}

// A block too large for the pool comes from malloc and goes back to it when freed.
TEST(OsMemTest, LargeBlockGoesBackToMalloc)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator is not malloc's: mallinfo2 does not see it (its leak check does)";
#endif
    const auto inUse = [] {
        const struct mallinfo2 m = mallinfo2();
        return m.uordblks + m.hblkhd;
    };
    const size_t before = inUse();
    void* p = QvMemAllocate(4 * 1024 * 1024, nullptr, 1);
    ASSERT_NE(p, nullptr);
    EXPECT_GE(inUse(), before + 4 * 1024 * 1024);
    QvMemFree(p, nullptr, 2);
    EXPECT_EQ(inUse(), before);
}

TEST(OsModuleTest, FindsLoadedLibraryByFileName)
{
    void* base = nullptr;
    uint32_t size = 0;
    char path[260];
    ASSERT_EQ(OsGetModuleInfo("libQvOsSys.so", &base, &size, path, sizeof path), 0u);
    EXPECT_NE(base, nullptr);
    EXPECT_GT(size, 0u);
    EXPECT_NE(std::strstr(path, "libQvOsSys.so"), nullptr);
    EXPECT_NE(OsGetModuleInfo("NoSuch.rvx", &base, &size, path, sizeof path), 0u);
    EXPECT_EQ(OsMapPhysAddr(0xFED00000, 4), nullptr);
}

} // namespace

}  // namespace os_library_test
