// Handle index groups: data pointers (0xF012), symbol entries (0xF024, 0xF009), access checks
// (0xF0A0), held handles (0xF01E) and values by name (0xF004).
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "tests/symbols/SymbolServerWorld.h"

namespace {

using symtest::Generate;

const char kFixture[] = R"({"maxDynSymbols": 50,
  "types": [
    {"name": "INT", "size": 2, "dataType": 2},
    {"name": "ST", "size": 4, "dataType": 65, "members": [
      {"name": "a", "type": "INT", "size": 2, "offset": 0, "dataType": 2},
      {"name": "b", "type": "INT", "size": 2, "offset": 2, "dataType": 2}]}
  ],
  "symbols": [
    {"name": "M", "type": "ST", "group": 16416, "offset": 10, "size": 4, "dataType": 65},
    {"name": "C", "type": "INT", "group": 16416, "offset": 20, "size": 2, "dataType": 2, "flags": 768},
    {"name": "Held", "type": "INT", "group": 61469, "offset": 0, "size": 4, "dataType": 2}
  ]})";

class SymbolHandleGroups : public symtest::World {
protected:
    void SetUp() override
    {
        World::SetUp();
        ASSERT_EQ(Download(Generate(kFixture)).result, 0u);
    }
    uint32_t Handle(const std::string& path)
    {
        uint32_t code = 0;
        return plc.ZemSearchSymbol(path.data(), uint32_t(path.size()), &code);
    }
    host::ZemAnswer Rw(uint32_t group, uint32_t offset, uint32_t readLength, const std::string& text)
    {
        return client.ReadWrite(plc.Address(), group, offset, readLength,
                                std::vector<uint8_t>(text.begin(), text.end()));
    }
    static std::vector<uint8_t> Le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
    uint32_t Refs(uint32_t h) { return plc.ZemGetDynSymbolArrayEntry(h)->refCnt; }
};

TEST_F(SymbolHandleGroups, DataPointersAndEntries)
{
    const uint8_t* arena = plc.Arena(0x4020)->data();
    const uint32_t m = Handle("M"), b = Handle("M.b");
    host::ZemAnswer a = Read(0xF012, m, 4);
    ASSERT_EQ(a.result, 0u);
    ASSERT_EQ(a.data.size(), 8u);
    EXPECT_EQ(LoadLe64(a.data.data()), uint64_t(reinterpret_cast<uintptr_t>(arena + 10)));
    a = Read(0xF012, b, 2);
    ASSERT_EQ(a.result, 0u);
    EXPECT_EQ(LoadLe64(a.data.data()), uint64_t(reinterpret_cast<uintptr_t>(arena + 12)));
    EXPECT_EQ(Read(0xF012, m ^ 0x01000000, 4).result, 0x711u);
    plc.SetArenaEnabled(false);
    EXPECT_EQ(Read(0xF012, Handle("C"), 2).result, 0x706u);
    plc.SetArenaEnabled(true);

    a = Read(0xF024, m, 1000);
    ASSERT_EQ(a.result, 0u);
    EXPECT_EQ(a.data.size(), LoadLe32(a.data.data()));
    EXPECT_EQ(Read(0xF024, m, 4).data.size(), 4u);
    EXPECT_EQ(Read(0xF024, b, 1000).result, 0x701u);
    a = Rw(0xF009, 0, 1000, "M");
    ASSERT_EQ(a.result, 0u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(a.data.data()) + 30, 1), "M");
    EXPECT_EQ(Rw(0xF009, 0, 1000, "Nope").result, 0x710u);
    EXPECT_EQ(Refs(b), 1u);
}

TEST_F(SymbolHandleGroups, AccessChecks)
{
    plc.DenyAccessClass(3);
    host::ZemAnswer a = Read(0xF0A0, Handle("M"), 8);
    ASSERT_EQ(a.result, 0u);
    EXPECT_EQ(a.data, (std::vector<uint8_t>{0, 0, 0, 0, 0, 1, 0, 0}));
    EXPECT_EQ(Read(0xF0A0, Handle("C"), 8).result, 0x722u);
    a = Rw(0xF0A0, 0, 8, "M.b");
    ASSERT_EQ(a.result, 0u);
    EXPECT_EQ(plc.GetSymbolData()->nUsedDynSymbol, 0u);
    EXPECT_EQ(Rw(0xF0A0, 0, 8, "C").result, 0x722u);
}

TEST_F(SymbolHandleGroups, HeldHandles)
{
    const uint32_t held = Handle("Held"), b = Handle("M.b"), m = Handle("M");
    auto assign = [&](uint32_t offset, const std::vector<uint8_t>& d) {
        return client.Write(plc.Address(), 0xF01E, offset, d).result;
    };
    ASSERT_EQ(assign(held, Le32(b)), 0u);
    EXPECT_EQ(Refs(b), 2u);
    // Replacing the held handle gives the old one up.
    ASSERT_EQ(assign(held, Le32(m)), 0u);
    EXPECT_EQ(Refs(b), 1u);
    ASSERT_EQ(assign(held, Le32(b)), 0u);
    ASSERT_EQ(assign(held, Le32(0)), 0u);
    EXPECT_EQ(Refs(b), 1u);
    EXPECT_EQ(assign(held, {1, 2}), 0x705u);
    EXPECT_EQ(assign(m, Le32(b)), 0x702u);
    EXPECT_EQ(assign(b, Le32(m)), 0x703u);
    EXPECT_EQ(assign(held, Le32(m ^ 0x01000000)), 0x711u);
    EXPECT_EQ(assign(held, Le32((b & 0xFF000000) | 0x800000 | 49)), 0x722u);
    EXPECT_EQ(assign(held ^ 0x01000000, Le32(m)), 0x711u);
}

TEST_F(SymbolHandleGroups, ValueByName)
{
    std::string write = "M.b";
    write += '\0';
    write += "\x34\x12";
    ASSERT_EQ(Rw(0xF004, 0, 0, write).result, 0u);
    EXPECT_EQ((*plc.Arena(0x4020))[12], 0x34);
    host::ZemAnswer a = Rw(0xF004, 0, 2, "M.b");
    ASSERT_EQ(a.result, 0u);
    EXPECT_EQ(a.data, (std::vector<uint8_t>{0x34, 0x12}));
    EXPECT_EQ(Rw(0xF004, 0, 2, "M.zz").result, 0x710u);
    EXPECT_EQ(plc.GetSymbolData()->nUsedDynSymbol, 0u);
}

} // namespace
