// Typed writes (0xF018): members copied by their data types against the test PLC's arena.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "tests/symbols/SymbolServerWorld.h"

// Its own namespace: the folder's sources may be compiled together.
namespace symbol_typed_write_test {

namespace {

using symtest::Generate;

const char kFixture[] = R"({"maxDynSymbols": 50,
  "types": [
    {"name": "INT", "size": 2, "dataType": 2},
    {"name": "DINT", "size": 4, "dataType": 3},
    {"name": "BOOL", "size": 1, "dataType": 33},
    {"name": "VARIANTTYPE", "size": 32, "dataType": 65},
    {"name": "T_Keep", "size": 2, "dataType": 2, "flags": 524288},
    {"name": "T_Alias", "type": "T_Alias2", "size": 2, "dataType": 2},
    {"name": "T_Alias2", "type": "INT", "size": 2, "dataType": 2},
    {"name": "ST_T", "size": 48, "dataType": 65, "members": [
      {"name": "a", "type": "DINT", "size": 4, "offset": 0, "dataType": 3},
      {"name": "k", "type": "T_Keep", "size": 2, "offset": 4, "dataType": 2},
      {"name": "h", "type": "INT", "size": 2, "offset": 6, "dataType": 2, "flags": 64},
      {"name": "f", "type": "BOOL", "size": 1, "offset": 67, "dataType": 33, "flags": 32},
      {"name": "al", "type": "T_Alias", "size": 2, "offset": 10, "dataType": 2},
      {"name": "v", "type": "VARIANTTYPE", "size": 32, "offset": 16, "dataType": 65, "flags": 1073741824}]}
  ],
  "symbols": [
    {"name": "S", "type": "ST_T", "group": 16416, "offset": 500, "size": 48, "dataType": 65},
    {"name": "Raw", "type": "NOTYPE", "group": 16416, "offset": 620, "size": 4, "dataType": 65}
  ]})";

class SymbolTypedWrite : public symtest::World {
protected:
    void SetUp() override
    {
        World::SetUp();
        ASSERT_EQ(Download(Generate(kFixture)).result, 0u);
        arena = plc.Arena(0x4020);
        std::fill(arena->begin(), arena->end(), 0x11);
    }
    uint32_t Handle(const std::string& path)
    {
        uint32_t code = 0;
        const uint32_t h = plc.ZemSearchSymbol(path.data(), uint32_t(path.size()), &code);
        EXPECT_NE(h, 0u) << path << " code " << code;
        return h;
    }
    uint32_t Typed(uint32_t handle, const std::vector<uint8_t>& data)
    {
        return client.Write(plc.Address(), 0xF018, handle, data).result;
    }
    std::vector<uint8_t> At(uint32_t offset, uint32_t n) const
    {
        return std::vector<uint8_t>(arena->begin() + offset, arena->begin() + offset + n);
    }
    std::vector<uint8_t>* arena = nullptr;
};

TEST_F(SymbolTypedWrite, MembersFollowTheirTypes)
{
    std::vector<uint8_t> data(48, 0xAA);
    const uint32_t s = Handle("S");
    ASSERT_EQ(Typed(s, data), 0u);
    EXPECT_EQ(At(500, 4), std::vector<uint8_t>(4, 0xAA));         // a
    EXPECT_EQ(At(504, 2), std::vector<uint8_t>(2, 0x11));         // k: its type is not copied
    EXPECT_EQ(At(506, 2), std::vector<uint8_t>(2, 0x11));         // h: hidden member
    EXPECT_EQ(At(508, 2), (std::vector<uint8_t>{0x19, 0x11}));    // f: bit 3 alone, then a gap
    EXPECT_EQ(At(510, 2), std::vector<uint8_t>(2, 0xAA));         // al: through two typedefs
    EXPECT_EQ(At(512, 4), std::vector<uint8_t>(4, 0x11));         // gap
    // The variant's flags 0xAA mark an owned value: the copy is an empty variant.
    EXPECT_EQ(At(516, 32), std::vector<uint8_t>(32, 0));
    EXPECT_EQ(plc.LockDepth(), 0);
    EXPECT_FALSE(plc.LockImbalance());

    // An inline variant is copied as it stands; one pointing out of line is not.
    data[16 + 23] = 0;
    ASSERT_EQ(Typed(s, data), 0u);
    EXPECT_EQ(At(516, 32), std::vector<uint8_t>(data.begin() + 16, data.end()));
    data[16 + 23] = 1;
    ASSERT_EQ(Typed(Handle("S.v"), std::vector<uint8_t>(data.begin() + 16, data.end())), 0u);
    EXPECT_EQ(At(516, 32), std::vector<uint8_t>(32, 0));
}

TEST_F(SymbolTypedWrite, LengthsAndTypesThatDoNotFit)
{
    const uint32_t s = Handle("S");
    // A typed write reads every member from the request: it must hold the whole value.
    EXPECT_EQ(Typed(s, std::vector<uint8_t>(47, 0xAA)), 0x705u);
    EXPECT_EQ(Typed(s, std::vector<uint8_t>(49, 0xAA)), 0x705u);
    EXPECT_EQ(At(500, 48), std::vector<uint8_t>(48, 0x11));
    // The plain write of the same bytes is no typed copy.
    EXPECT_EQ(client.Write(plc.Address(), 0xF005, s, std::vector<uint8_t>(47, 0xAA)).result, 0u);

    const uint32_t a = Handle("S.a");
    EXPECT_EQ(Typed(a, {1, 2, 3, 4}), 0u);
    EXPECT_EQ(At(500, 4), (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(Typed(a, {1, 2}), 0x705u);

    // A static symbol whose type is unknown is written as plain bytes.
    EXPECT_EQ(Typed(Handle("Raw"), {7, 7, 7, 7}), 0u);
    EXPECT_EQ(At(620, 4), std::vector<uint8_t>(4, 7));
    EXPECT_EQ(Typed(0x123, {1}), 0x711u);
    EXPECT_EQ(Typed((uint32_t(plc.GetSymbolVersion()) << 24) | 0x123, {1}), 0x703u);
    EXPECT_FALSE(plc.LockImbalance());
}

} // namespace

}  // namespace symbol_typed_write_test
