// Sum-up requests: reads of N values (0xF080, 0xF083, 0xF084 in both reading modes), and the
// component's writes, read-writes and notification sum-ups, each entry answered on its own; sizes
// that would wrap 32 bits are refused.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include "tests/symbols/SymbolServerWorld.h"

// Its own namespace: the folder's sources may be compiled together.
namespace symbol_sum_ups_test {

namespace {

using symtest::Generate;

struct Entry {
    uint32_t group, offset, length;
};

std::vector<uint8_t> Entries(std::initializer_list<Entry> list)
{
    std::vector<uint8_t> out;
    for (const Entry& e : list)
        for (uint32_t v : {e.group, e.offset, e.length})
            for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
    return out;
}

void Append32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

class SymbolSumUps : public symtest::World {
protected:
    void SetUp() override
    {
        World::SetUp();
        ASSERT_EQ(Download(Generate("indirect.json")).result, 0u);
        mem = plc.PlcMemory().data();
        Put32(32, 0x11223344);  // n
        Put32(64, 0x7788);      // i
        Put32(72, 5);           // point.x
        Put32(76, -6);          // point.y
        uint32_t code = 0;
        hN = plc.ZemSearchSymbol("n", 1, &code);
        hI = plc.ZemSearchSymbol("i", 1, &code);
        hY = plc.ZemSearchSymbol("point.y", 7, &code);
        ASSERT_TRUE(hN && hI && hY);
        hBad = (hN & 0xFF000000u) | 0x7FFFF0u;  // an index without symbol
    }
    void Put32(uint32_t offset, int32_t v) { std::memcpy(mem + offset, &v, 4); }
    host::ZemAnswer Sum(uint32_t group, uint32_t offset, uint32_t readLength, const std::vector<uint8_t>& data)
    {
        return client.ReadWrite(plc.Address(), group, offset, readLength, data);
    }
    static uint32_t At(const host::ZemAnswer& a, size_t offset) { return LoadLe32(a.data.data() + offset); }
    uint8_t* mem = nullptr;
    uint32_t hN = 0, hI = 0, hY = 0, hBad = 0;
};

TEST_F(SymbolSumUps, ReadsWithResultsLengthsAndWithout)
{
    const auto three = Entries({{0xF005, hN, 4}, {0xF005, hI, 2}, {0xF005, hY, 4}});
    host::ZemAnswer a = Sum(0xF080, 3, 12 + 10, three);
    ASSERT_EQ(a.result, 0u);
    ASSERT_EQ(a.data.size(), 22u);
    EXPECT_EQ(At(a, 0) | At(a, 4) | At(a, 8), 0u);
    EXPECT_EQ(At(a, 12), 0x11223344u);
    EXPECT_EQ(LoadLe16(a.data.data() + 16), 0x7788u);
    EXPECT_EQ(int32_t(At(a, 18)), -6);

    // Without a result table, the first failing entry is the answer.
    a = Sum(0xF080, 0, 10, three);
    EXPECT_EQ(a.result, 0u);
    EXPECT_EQ(At(a, 0), 0x11223344u);
    a = Sum(0xF080, 0, 8, Entries({{0xF005, hN, 4}, {0xF005, hBad, 4}}));
    EXPECT_EQ(a.result, 0x703u);
    EXPECT_TRUE(a.data.empty());

    // 0xF083: a length per entry; a failing entry keeps its place.
    a = Sum(0xF083, 2, 16 + 8, Entries({{0xF005, hBad, 4}, {0xF005, hN, 4}}));
    ASSERT_EQ(a.result, 0u);
    EXPECT_EQ(At(a, 0), 0x703u);
    EXPECT_EQ(At(a, 4), 4u) << "the length asked";
    EXPECT_EQ(At(a, 8), 0u);
    EXPECT_EQ(At(a, 12), 4u);
    EXPECT_EQ(At(a, 20), 0x11223344u);

    const struct {
        uint32_t group, offset, readLength;
        std::vector<uint8_t> data;
        uint32_t code;
    } bad[] = {
        {0xF080, 3, 21, three, 0x705},
        {0xF080, 2, 22, three, 0x703},
        {0xF083, 0, 34, three, 0x703},
        {0xF080, 3, 22, std::vector<uint8_t>(three.begin(), three.end() - 1), 0x705},
        {0xF084, 2, 100, three, 0x703},
        // Lengths summing to 2^32 + 8 must not pass for 8 + 8 bytes.
        {0xF080, 2, 16, Entries({{0xF005, hN, 0x80000004}, {0xF005, hN, 0x80000004}}), 0x705},
        {0xF084, 2, 100, Entries({{0xF005, hN, 0xFFFFFFF0}, {0xF005, hN, 0x20}}), 0x705},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.group);
        EXPECT_EQ(Sum(c.group, c.offset, c.readLength, c.data).result, c.code);
    }
}

TEST_F(SymbolSumUps, PackedReadsInBothModes)
{
    for (bool direct : {false, true}) {
        SCOPED_TRACE(direct);
        plc.SetCanReadDirect(direct);
        // i asked with 4 bytes answers 2: the next value follows right behind.
        const host::ZemAnswer a =
            Sum(0xF084, 3, 24 + 12, Entries({{0xF005, hI, 4}, {0xF005, hBad, 4}, {0xF005, hN, 4}}));
        ASSERT_EQ(a.result, 0u);
        ASSERT_EQ(a.data.size(), 24u + 6);
        EXPECT_EQ(At(a, 0), 0u);
        EXPECT_EQ(At(a, 4), 2u);
        EXPECT_EQ(At(a, 8), 0x703u);
        EXPECT_EQ(At(a, 12), 0u);
        EXPECT_EQ(At(a, 16), 0u);
        EXPECT_EQ(At(a, 20), 4u);
        EXPECT_EQ(LoadLe16(a.data.data() + 24), 0x7788u);
        EXPECT_EQ(At(a, 26), 0x11223344u);
    }
    // Ten exchanges outstanding leave none for the eleventh.
    plc.SetCanReadDirect(false);
    ZemPendingReply reply{};
    for (uint32_t id = 1; id <= 10; ++id) ASSERT_TRUE(plc.PendingResponses().Add(0xAB0000 + id, {&reply, nullptr}));
    EXPECT_EQ(Sum(0xF084, 1, 12, Entries({{0xF005, hN, 4}})).result, 0x708u);
    for (uint32_t id = 1; id <= 10; ++id) plc.PendingResponses().Remove(0xAB0000 + id);
    EXPECT_EQ(plc.PendingResponses().GetCount(), 0u);
}

// A value by group and offset that the host's memory holds reads the same through all three sum-ups,
// in both modes of 0xF084; a group nothing serves answers 0x702 by ReadValue and 0x701 (the port's
// answer) through the server's own read indication.
TEST_F(SymbolSumUps, MemoryByGroupReadsAlikeInEverySumUp)
{
    const std::vector<uint8_t> entries = Entries({{0x4040, 32, 4}, {0x5000, 0, 4}});
    const host::ZemAnswer plain = Sum(0xF080, 2, 8 + 8, entries);
    ASSERT_EQ(plain.result, 0u);
    EXPECT_EQ(At(plain, 0), 0u);
    EXPECT_EQ(At(plain, 4), 0x702u);
    EXPECT_EQ(At(plain, 8), 0x11223344u);
    const host::ZemAnswer ex = Sum(0xF083, 2, 16 + 8, entries);
    ASSERT_EQ(ex.result, 0u);
    EXPECT_EQ(At(ex, 0), 0u);
    EXPECT_EQ(At(ex, 8), 0x702u);
    EXPECT_EQ(At(ex, 16), 0x11223344u);
    for (bool direct : {false, true}) {
        SCOPED_TRACE(direct);
        plc.SetCanReadDirect(direct);
        const host::ZemAnswer packed = Sum(0xF084, 2, 16 + 8, entries);
        ASSERT_EQ(packed.result, 0u);
        EXPECT_EQ(At(packed, 0), 0u);
        EXPECT_EQ(At(packed, 4), 4u);
        EXPECT_EQ(At(packed, 8), direct ? 0x702u : 0x701u);
        EXPECT_EQ(At(packed, 16), 0x11223344u);
    }
    // The same memory read and written as a plain ZEM request.
    EXPECT_EQ(client.Write(plc.Address(), 0x4040, 32, {1, 2, 3, 4}).result, 0u);
    EXPECT_EQ(Read(0x4040, 32, 4).data, (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(Read(0x5000, 0, 4).result, 0x701u);
}

TEST_F(SymbolSumUps, ComponentWritesReadWritesAndNotifications)
{
    // Two writes, one to a handle that does not exist.
    std::vector<uint8_t> w = Entries({{0xF005, hN, 4}, {0xF005, hBad, 2}, {0xF005, hI, 2}});
    Append32(w, 0x01020304);
    w.insert(w.end(), {9, 9, 0x34, 0x12});
    host::ZemAnswer a = Sum(0xF081, 3, 12, w);
    ASSERT_EQ(a.result, 0u);
    ASSERT_EQ(a.data.size(), 12u);
    EXPECT_EQ(At(a, 0), 0u);
    EXPECT_EQ(At(a, 4), 0x703u);
    EXPECT_EQ(At(a, 8), 0u);
    EXPECT_EQ(LoadLe32(mem + 32), 0x01020304u);
    EXPECT_EQ(LoadLe16(mem + 64), 0x1234u);
    w.pop_back();
    EXPECT_EQ(Sum(0xF081, 3, 12, w).result, 0x705u) << "data shorter than the entries say";
    EXPECT_EQ(Sum(0xF081, 3, 11, w).result, 0x705u);

    // Read-writes: handles by name, answered packed.
    std::vector<uint8_t> rw;
    for (const char* name : {"n", "nobody", "point.x"}) {
        for (uint32_t v : {0xF003u, 0u, 4u, uint32_t(std::strlen(name))}) Append32(rw, v);
    }
    for (const char* name : {"n", "nobody", "point.x"}) rw.insert(rw.end(), name, name + std::strlen(name));
    a = Sum(0xF082, 3, 24 + 12, rw);
    ASSERT_EQ(a.result, 0u);
    ASSERT_EQ(a.data.size(), 24u + 8);
    EXPECT_EQ(At(a, 0), 0u);
    EXPECT_EQ(At(a, 4), 4u);
    EXPECT_EQ(At(a, 8), 0x710u);
    EXPECT_EQ(At(a, 12), 0u);
    EXPECT_EQ(At(a, 24), hN);
    EXPECT_NE(At(a, 28), 0u);
    EXPECT_EQ(plc.ReleaseHandle(At(a, 28)), 0u);

    // A sum-up inside a sum-up is refused; notifications answer per entry.
    std::vector<uint8_t> nested;
    for (uint32_t v : {0xF082u, 1u, 4u, 0u}) Append32(nested, v);
    a = Sum(0xF082, 1, 12, nested);
    ASSERT_EQ(a.result, 0u);
    EXPECT_EQ(At(a, 0), 0x701u);
    std::vector<uint8_t> del;
    Append32(del, 77);
    Append32(del, 78);
    a = Sum(0xF086, 2, 8, del);
    ASSERT_EQ(a.result, 0u);
    ASSERT_EQ(a.data.size(), 8u);
    EXPECT_NE(At(a, 0), 0u);
    EXPECT_EQ(Sum(0xF086, 0, 8, del).result, 0x703u);
    EXPECT_EQ(Sum(0xF085, 1, 8, std::vector<uint8_t>(39)).result, 0x705u);
    EXPECT_EQ(plc.PendingResponses().GetCount(), 0u);
}

}  // namespace

}  // namespace symbol_sum_ups_test
