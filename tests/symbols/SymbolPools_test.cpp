// Dynamic-symbol pools 1-7: requests to the memory service, installation from its answer, refusal of
// foreign or short answers, and the return of every lent block with its symbol data.
#include <gtest/gtest.h>
#include <cstdlib>
#include <string>
#include <vector>
#include "framework/ByteOrder.h"
#include "framework/ZemTypes.h"
#include "tests/symbols/SymbolServerWorld.h"

// Its own namespace: the folder's sources may be compiled together.
namespace symbol_pools_test {

namespace {

using symtest::Generate;

// One symbol, Motor, whose member Speed lies at byte 2, so a search for "Motor.Speed" needs a
// dynamic symbol. The argument becomes the size of pool 0, from which the sizes of the later pools
// follow.
std::string Fixture(uint32_t maxDynSymbols)
{
    return R"({"maxDynSymbols": )" + std::to_string(maxDynSymbols) + R"(,
      "types": [{"name": "INT", "size": 2, "dataType": 2},
                {"name": "ST_M", "size": 4, "dataType": 65, "members": [
                  {"name": "Speed", "type": "INT", "size": 2, "offset": 2, "dataType": 2}]}],
      "symbols": [{"name": "Motor", "type": "ST_M", "group": 16416, "offset": 0, "size": 4, "dataType": 65}]})";
}

class SymbolPools : public symtest::World {
protected:
    // The last argument, 1, makes every call take a new dynamic symbol even though the path is the
    // same; that is how a test fills the pools with a single symbol. The length passed leaves out
    // the terminating null.
    uint32_t SearchNew(uint32_t* pCode)
    {
        static const char kPath[] = "Motor.Speed";
        *pCode = 0;
        return plc.ZemSearchSymbol(kPath, sizeof kPath - 1, pCode, nullptr, nullptr, 1);
    }
    // A read confirmation of a pool request as the memory service (or another sender) would send it.
    void Confirm(const HuxAddr& from, uint32_t result, const std::vector<uint8_t>& data)
    {
        // Result and data length take the first 8 bytes, then the data; a refused or short answer
        // keeps this same frame.
        std::vector<uint8_t> body(8 + data.size());
        StoreLe32(body.data(), result);
        StoreLe32(body.data() + 4, uint32_t(data.size()));
        std::copy(data.begin(), data.end(), body.begin() + 8);
        router.Send(plc.Address(), from, ZemCmdRead, HUX_STATE_ZEMCMD | HUX_STATE_RESPONSE, 0xFE0000, body.data(),
                    uint32_t(body.size()));
    }
    static std::vector<uint8_t> PoolAnswer(const void* block, uint32_t size)
    {
        // Address in bytes 0 to 7, size in 8 to 11; the last four bytes stay zero but count
        // towards the 16 that a request reads.
        std::vector<uint8_t> d(16);
        StoreLe64(d.data(), uint64_t(reinterpret_cast<uintptr_t>(block)));
        StoreLe32(d.data() + 8, size);
        return d;
    }
    // Port 1 held by a recorder that never answers: the request stays outstanding.
    void HoldRequests()
    {
        // The memory service has to let go of port 1 before the recorder can register there.
        memory.Stop();
        ASSERT_TRUE(router.RegisterLocalPort(1, [this](HuxHeader* m) {
            // Copies the bytes behind the header, so the tests can look at a message after its
            // delivery has ended.
            held.emplace_back(reinterpret_cast<uint8_t*>(m + 1), reinterpret_cast<uint8_t*>(m + 1) + m->cbData);
        }));
    }
    std::vector<std::vector<uint8_t>> held;
    // Both parts matter: an answer from this address with another port, or from this port at
    // another address, is not accepted.
    const HuxAddr service{{{127, 0, 0, 1, 1, 1}}, 1};
};

TEST_F(SymbolPools, RequestAndInstallAtTheEdge)
{
    ASSERT_EQ(Download(Generate(Fixture(2048))).result, 0u);
    ZemSymbolData* p = plc.GetSymbolData();
    ASSERT_EQ(p->nDynSymbolPools, 2048u);
    // Setting the count directly brings the pool to its threshold without creating 1946 symbols.
    p->nUsedDynSymbol = 1946;
    plc.CountDynSymbolUse(p);  // u = 1946: 2047 < 2048
    EXPECT_EQ(memory.Requests(), 0u);
    plc.CountDynSymbolUse(p);  // u = 1947: 1947 + 101 = 2048
    EXPECT_EQ(memory.Requests(), 1u);
    // The new pool has four times the entries present so far, 4 * 2048 = 8192, at 160 bytes each;
    // the total grows fivefold to 10240.
    EXPECT_EQ(memory.LastRequestBytes(), 8192u * 160);
    EXPECT_FALSE(plc.IsPoolRequestPending());
    EXPECT_EQ(p->nDynSymbolPools, 10240u);
    EXPECT_EQ(p->nPoolCapacity[1], 8192u);
    const uint32_t v = uint32_t(plc.GetSymbolVersion()) << 24;
    // First, an inner and the last index of pool 1: indices run on from pool 0, and each new entry
    // must already carry its own handle.
    for (uint32_t i : {2048u, 5000u, 10239u}) {
        const ZemDynSymbolArrayEntry* e = plc.ZemGetDynSymbolArrayEntry(v + 0x800000 + i);
        ASSERT_NE(e, nullptr) << i;
        EXPECT_EQ(e->handle, v + 0x800000 + i);
    }
    EXPECT_EQ(plc.ZemGetDynSymbolArrayEntry(v + 0x800000 + 10240), nullptr);
    EXPECT_TRUE(Logged("Handle(0x" ));
    EXPECT_EQ(memory.LiveBlocks(), 1u);
}

TEST_F(SymbolPools, SearchesGrowThroughPoolsAndReturnThemOnDownload)
{
    ASSERT_EQ(Download(Generate(Fixture(150))).result, 0u);
    std::vector<uint32_t> handles;
    // Pools 0 to 2 hold 150 + 600 + 3000 = 3750 entries, so 4000 live handles need pool 3 as well.
    // The first request goes out early, at 49 used, since 49 + 101 = 150.
    for (int i = 0; i < 4000; ++i) {
        uint32_t code = 0;
        const uint32_t h = SearchNew(&code);
        ASSERT_NE(h, 0u) << i << " code " << code;
        handles.push_back(h);
    }
    ZemSymbolData* p = plc.GetSymbolData();
    EXPECT_EQ(p->nPoolCapacity[1], 600u);
    EXPECT_EQ(p->nPoolCapacity[2], 3000u);
    EXPECT_EQ(p->nPoolCapacity[3], 15000u);
    EXPECT_EQ(memory.LiveBlocks(), 3u);
    uint32_t address[3] = {};
    EXPECT_EQ(plc.GetSymbolAddress(handles.back(), address), 0u);
    // Motor starts at offset 0 and Speed lies 2 bytes into it.
    EXPECT_EQ(address[1], 2u);
    for (uint32_t h : handles) ASSERT_EQ(plc.ReleaseHandle(h), 0u);
    EXPECT_EQ(p->nUsedDynSymbol, 0u);

    // The download replaces the symbol data and hands back the three blocks lent to it; p belongs
    // to the old data, so the check below fetches the pointer again.
    ASSERT_EQ(Download(Generate(Fixture(150))).result, 0u);
    EXPECT_EQ(memory.LiveBlocks(), 0u);
    EXPECT_EQ(memory.Returns(), 3u);
    // The new block's pool 0 keeps the size the old pools reached.
    EXPECT_EQ(plc.GetSymbolData()->nDynSymbolPools, 150u + 600 + 3000 + 15000);
}

TEST_F(SymbolPools, OneRequestOutstandingAndOnlyItsAnswerInstalls)
{
    ASSERT_EQ(Download(Generate(Fixture(2048))).result, 0u);
    HoldRequests();
    ZemSymbolData* p = plc.GetSymbolData();
    p->nUsedDynSymbol = 1947;
    plc.CountDynSymbolUse(p);
    // The threshold is still passed, but the pending request keeps a second one from being sent.
    plc.CountDynSymbolUse(p);
    ASSERT_EQ(held.size(), 1u);
    ASSERT_EQ(held[0].size(), 12u);  // group, offset, read length
    EXPECT_EQ(LoadLe32(held[0].data()), 4u);
    // The offset field carries the number of bytes wanted, 8192 * 160.
    EXPECT_EQ(LoadLe32(held[0].data() + 4), 1310720u);
    EXPECT_EQ(LoadLe32(held[0].data() + 8), 16u);
    EXPECT_TRUE(plc.IsPoolRequestPending());

    // A block twice the size asked, aligned as the service would give it.
    const uint32_t bytes = 2 * 1310720;
    void* block = std::aligned_alloc(16, bytes);
    // Right address with the wrong port, then right port with the wrong address, both while the
    // request is pending, so only the sender can be the reason for refusal.
    Confirm(HuxAddr{{{127, 0, 0, 1, 1, 1}}, 2}, 0, PoolAnswer(block, bytes));
    Confirm(HuxAddr{{{192, 168, 0, 9, 1, 1}}, 1}, 0, PoolAnswer(block, bytes));
    EXPECT_TRUE(plc.IsPoolRequestPending());
    EXPECT_EQ(p->nDynSymbolPools, 2048u);

    // The right sender but 12 of 16 bytes: nothing is installed, yet the request counts as
    // answered, which leaves the full answer after it without a request.
    std::vector<uint8_t> shortAnswer = PoolAnswer(block, bytes);
    shortAnswer.resize(12);
    Confirm(service, 0, shortAnswer);
    EXPECT_TRUE(Logged("Con Failed! Result(0), cbLength(12)"));
    EXPECT_FALSE(plc.IsPoolRequestPending());
    EXPECT_EQ(p->nDynSymbolPools, 2048u);

    // Answers without an outstanding request are refused too.
    Confirm(service, 0, PoolAnswer(block, bytes));
    EXPECT_EQ(p->nDynSymbolPools, 2048u);

    // With nothing pending and the count still past the threshold, this use asks again.
    plc.CountDynSymbolUse(p);
    ASSERT_EQ(held.size(), 2u);
    Confirm(service, 0, PoolAnswer(block, bytes));
    // The block has room for 16384 entries.
    EXPECT_EQ(p->nPoolCapacity[1], 8192u);  // no more than asked
    EXPECT_EQ(p->nDynSymbolPools, 10240u);
    // The returned block reaches port 1 on the next download.
    router.UnregisterLocalPort(1);
    // Emptied so that the message recorded next is the first one the download sends.
    held.clear();
    ASSERT_TRUE(router.RegisterLocalPort(1, [this](HuxHeader* m) {
        held.emplace_back(reinterpret_cast<uint8_t*>(m + 1), reinterpret_cast<uint8_t*>(m + 1) + m->cbData);
    }));
    ASSERT_EQ(Download(Generate(Fixture(2048))).result, 0u);
    ASSERT_EQ(held.size(), 1u);
    // A write: group, offset and length take 12 bytes, then come the 8 bytes of the block's
    // address.
    ASSERT_EQ(held[0].size(), 20u);
    EXPECT_EQ(LoadLe32(held[0].data()), 4u);
    EXPECT_EQ(LoadLe32(held[0].data() + 8), 8u);
    EXPECT_EQ(LoadLe64(held[0].data() + 12), uint64_t(reinterpret_cast<uintptr_t>(block)));
    router.UnregisterLocalPort(1);
    // The test allocated the block itself and may free it only now, because the pool's entries
    // lived in it until the download gave it back.
    std::free(block);
}

TEST_F(SymbolPools, FailedAnswersClearTheRequestAndAllPoolsPresentWarn)
{
    ASSERT_EQ(Download(Generate(Fixture(2))).result, 0u);
    memory.SetFailure(0x70A);
    ZemSymbolData* p = plc.GetSymbolData();
    // With a pool of 2 the threshold is passed from the first use, 0 + 101 against 2, so each
    // counted use sends a request. 0x70A is logged in decimal as 1802.
    plc.CountDynSymbolUse(p);
    EXPECT_TRUE(Logged("Con Failed! Result(1802), cbLength(0)"));
    EXPECT_FALSE(plc.IsPoolRequestPending());
    memory.SetFailure(0);
    memory.SetAnswerLength(12);
    plc.CountDynSymbolUse(p);
    EXPECT_EQ(p->nDynSymbolPools, 2u);
    memory.SetAnswerLength(16);
    // Called directly, it asks without looking at the use count. Each request is answered within
    // the call, so seven calls fill pools 1 to 7 and the total reaches 2 * 78125 = 156250.
    for (int i = 0; i < 7; ++i) plc.ZemIncreaseDynSymPool();
    EXPECT_EQ(p->nDynSymbolPools, 2u * 5 * 5 * 5 * 5 * 5 * 5 * 5);
    // Seven pools and the block of the short answer, which carried no address to give back.
    EXPECT_EQ(memory.LiveBlocks(), 8u);
    EXPECT_FALSE(Logged("no pool available"));
    plc.ZemIncreaseDynSymPool();
    EXPECT_TRUE(Logged("ZemIncreaseDynSymPool no pool available"));
}

} // namespace

}  // namespace symbol_pools_test
