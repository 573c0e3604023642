// Every allocation of a search, a read by handle and a release fails once in turn: nothing stays
// taken or allocated, the lock stays balanced, and the next attempt works.
#include <gtest/gtest.h>
#include <string>
#include "platform/QvOsSysSim.h"
#include "tests/symbols/SymbolServerWorld.h"

// Its own namespace: the folder's sources may be compiled together.
namespace symbol_alloc_sweep_test {

namespace {

using symtest::Generate;

class SymbolAllocSweep : public symtest::World {};

TEST_F(SymbolAllocSweep, SearchReadRelease)
{
    ASSERT_EQ(Download(Generate("paths.json", "--set maxDynSymbols=101")).result, 0u);
    // Reads of a plain range, a bit member and a long value answered from a block.
    const struct {
        const char* path;
        uint32_t length;
    } cases[] = {{"aInt[2-4]", 6}, {"Bits.bFlag", 1}, {"sText", 81}, {"Motor.Inner", 8}};
    const HuxAddr nobody{router.LocalNetId(), 0x7FF0};
    for (const auto& c : cases) {
        const std::string path = c.path;
        bool clean = false;
        for (uint64_t k = 1; !clean; ++k) {
            ASSERT_LT(k, 100u) << c.path;
            OsMemStats was{}, now{};
            OsSimGetMemStats(&was);
            OsSimFailAllocation(k);
            uint32_t code = 0;
            const uint32_t h = plc.ZemSearchSymbol(path.data(), uint32_t(path.size()), &code);
            if (h) {
                plc.ZemReadInd(nobody, 1, 0xF005, h, c.length);
                EXPECT_EQ(plc.ReleaseHandle(h), 0u) << c.path << " " << k;
            }
            OsSimFailAllocation(0);
            OsSimGetMemStats(&now);
            clean = now.failedAllocations == was.failedAllocations;
            EXPECT_EQ(plc.GetSymbolData()->nUsedDynSymbol, 0u) << c.path << " " << k;
            EXPECT_EQ(plc.LockDepth(), 0) << c.path << " " << k;
            EXPECT_EQ(now.liveBlocks, was.liveBlocks) << c.path << " " << k;
        }
    }
    EXPECT_FALSE(plc.LockImbalance());
}

// The same for the entries of dynamic handles and the information queries.
TEST_F(SymbolAllocSweep, EntriesAndQueries)
{
    ASSERT_EQ(Download(Generate("paths.json")).result, 0u);
    const HuxAddr nobody{router.LocalNetId(), 0x7FF0};
    const std::string path = "Motor.Inner.c";
    bool clean = false;
    for (uint64_t k = 1; !clean; ++k) {
        ASSERT_LT(k, 100u);
        OsMemStats was{}, now{};
        OsSimGetMemStats(&was);
        OsSimFailAllocation(k);
        uint32_t code = 0;
        const uint32_t h = plc.ZemSearchSymbol(path.data(), uint32_t(path.size()), &code);
        if (h) {
            plc.ZemReadInd(nobody, 1, 0xF024, h, 1000);
            EXPECT_EQ(plc.ReleaseHandle(h), 0u) << k;
        }
        plc.ZemReadWriteInd(nobody, 2, 0xF009, 0, 1000, uint32_t(path.size()), path.data());
        uint32_t length = 0, count = 0;
        plc.GetSymbolEntryByName(path.c_str(), &length, nullptr);
        plc.GetDependentDataTypes("ST_Motor", true, &count, &length, nullptr);
        OsSimFailAllocation(0);
        OsSimGetMemStats(&now);
        clean = now.failedAllocations == was.failedAllocations;
        EXPECT_EQ(plc.GetSymbolData()->nUsedDynSymbol, 0u) << k;
        EXPECT_EQ(now.liveBlocks, was.liveBlocks) << k;
    }
    uint32_t count = 0, length = 0;
    EXPECT_EQ(plc.GetDependentDataTypes("ST_Motor", true, &count, &length, nullptr), 0u);
    EXPECT_EQ(count, 3u);  // BOOL, INT and ST_Inner
}

} // namespace

}  // namespace symbol_alloc_sweep_test
