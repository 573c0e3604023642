// Restore into a changed program: values saved under one layout are converted, item by item, into the
// next download's layout, and what could not be converted is reported.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "sim/MemoryArchive.h"
#include "tests/symbols/SymbolServerWorld.h"

namespace {

// Version 1 and version 2 of one program: STRING(80) -> STRING(40), ARRAY[0..9] -> [0..4], an enum
// element renamed and one re-valued, a structure member removed and one added, a symbol no longer
// persistent, one gone.
const char kV1[] = R"J({"maxDynSymbols": 50, "types": [
    {"name": "INT", "size": 2, "dataType": 2, "guid": "18071995-0000-0000-0000-000000000006"},
    {"name": "STRING(80)", "size": 81, "dataType": 30, "guid": "18071995-0000-0000-0000-000100000051"},
    {"name": "ARR10", "type": "INT", "size": 20, "dataType": 65, "dims": [[0, 10]], "guid": "a0000000-0000-0000-0000-000000000001"},
    {"name": "E_Mode", "size": 2, "dataType": 2, "enums": [["Off", 0], ["On", 1], ["Auto", 2]], "guid": "e0000000-0000-0000-0000-000000000001"},
    {"name": "ST_S", "size": 6, "dataType": 65, "guid": "50000000-0000-0000-0000-000000000001", "members": [
      {"name": "a", "type": "INT", "size": 2, "offset": 0, "dataType": 2},
      {"name": "b", "type": "INT", "size": 2, "offset": 2, "dataType": 2},
      {"name": "c", "type": "INT", "size": 2, "offset": 4, "dataType": 2}]}],
  "symbols": [
    {"name": "Flagless", "type": "INT", "group": 16416, "offset": 0, "size": 2, "flags": 1},
    {"name": "Gone", "type": "INT", "group": 16416, "offset": 2, "size": 2, "flags": 1},
    {"name": "Mode0", "type": "E_Mode", "group": 16416, "offset": 4, "size": 2, "flags": 1, "guid": "e0000000-0000-0000-0000-000000000001"},
    {"name": "Mode1", "type": "E_Mode", "group": 16416, "offset": 6, "size": 2, "flags": 1, "guid": "e0000000-0000-0000-0000-000000000001"},
    {"name": "Mode2", "type": "E_Mode", "group": 16416, "offset": 8, "size": 2, "flags": 1, "guid": "e0000000-0000-0000-0000-000000000001"},
    {"name": "Rec", "type": "ST_S", "group": 16416, "offset": 10, "size": 6, "flags": 1, "guid": "50000000-0000-0000-0000-000000000001"},
    {"name": "Text", "type": "STRING(80)", "group": 16416, "offset": 100, "size": 81, "flags": 1, "guid": "18071995-0000-0000-0000-000100000051"},
    {"name": "Vals", "type": "ARR10", "group": 16416, "offset": 200, "size": 20, "flags": 1, "guid": "a0000000-0000-0000-0000-000000000001"}]})J";

const char kV2[] = R"J({"maxDynSymbols": 50, "types": [
    {"name": "INT", "size": 2, "dataType": 2, "guid": "18071995-0000-0000-0000-000000000006"},
    {"name": "STRING(40)", "size": 41, "dataType": 30, "guid": "18071995-0000-0000-0000-000100000029"},
    {"name": "ARR5", "type": "INT", "size": 10, "dataType": 65, "dims": [[0, 5]], "guid": "a0000000-0000-0000-0000-000000000002"},
    {"name": "E_Mode", "size": 2, "dataType": 2, "enums": [["Off", 0], ["Run", 1], ["Auto", 3]], "guid": "e0000000-0000-0000-0000-000000000002"},
    {"name": "ST_S", "size": 6, "dataType": 65, "guid": "50000000-0000-0000-0000-000000000002", "members": [
      {"name": "a", "type": "INT", "size": 2, "offset": 0, "dataType": 2},
      {"name": "c", "type": "INT", "size": 2, "offset": 2, "dataType": 2},
      {"name": "d", "type": "INT", "size": 2, "offset": 4, "dataType": 2}]}],
  "symbols": [
    {"name": "Flagless", "type": "INT", "group": 16416, "offset": 0, "size": 2},
    {"name": "Mode0", "type": "E_Mode", "group": 16416, "offset": 4, "size": 2, "flags": 1, "guid": "e0000000-0000-0000-0000-000000000002"},
    {"name": "Mode1", "type": "E_Mode", "group": 16416, "offset": 6, "size": 2, "flags": 1, "guid": "e0000000-0000-0000-0000-000000000002"},
    {"name": "Mode2", "type": "E_Mode", "group": 16416, "offset": 8, "size": 2, "flags": 1, "guid": "e0000000-0000-0000-0000-000000000002"},
    {"name": "Rec", "type": "ST_S", "group": 16416, "offset": 20, "size": 6, "flags": 1, "guid": "50000000-0000-0000-0000-000000000002"},
    {"name": "Text", "type": "STRING(40)", "group": 16416, "offset": 300, "size": 41, "flags": 1, "guid": "18071995-0000-0000-0000-000100000029"},
    {"name": "Vals", "type": "ARR5", "group": 16416, "offset": 400, "size": 10, "flags": 1, "guid": "a0000000-0000-0000-0000-000000000002"}]})J";

class PersistentConvert : public symtest::World {};

TEST_F(PersistentConvert, ChangedLayoutRestore)
{
    ASSERT_EQ(Download(symtest::Generate(kV1)).result, 0u);
    auto* a = plc.Arena(0x4020);
    std::fill(a->begin(), a->end(), 0);
    auto put = [&](uint32_t off, uint16_t v) { (*a)[off] = uint8_t(v), (*a)[off + 1] = uint8_t(v >> 8); };
    put(0, 0x1111), put(2, 0x2222), put(4, 0), put(6, 1), put(8, 2);
    put(10, 0x0A0A), put(12, 0x0B0B), put(14, 0x0C0C);
    for (uint32_t i = 0; i < 80; ++i) (*a)[100 + i] = uint8_t('A' + i % 26);
    for (uint32_t i = 0; i < 10; ++i) put(200 + 2 * i, uint16_t(0x101 * (i + 1)));
    ASSERT_EQ(plc.UpdatePersistentData(0, nullptr, nullptr, nullptr), 0u);
    sim::CSimMemoryArchive ar;
    plc.WritePersistentImage(&ar);
    plc.WritePersistentDataTypes(&ar);

    plc.ResetSymbolData();
    ASSERT_EQ(Download(symtest::Generate(kV2)).result, 0u);
    std::fill(a->begin(), a->end(), 0xEE);
    uint32_t count = 0, length = 0;
    ar.ReadU32(count).ReadU32(length);
    std::vector<uint8_t> image(length);
    ar.Read(image.data(), length);
    ZemSymbolData* stored = nullptr;
    ASSERT_TRUE(plc.ReadPersistentDataTypes(&ar, &stored));

    std::vector<uint8_t> bytes(8);
    StoreLe32(bytes.data(), count);
    StoreLe32(bytes.data() + 4, length);
    bytes.insert(bytes.end(), image.begin(), image.end());
    sim::CSimMemoryArchive in(bytes);
    uint8_t result = 0;
    logger.Clear();
    ASSERT_EQ(plc.RestorePersistentStream(&in, &result, 0, stored), 0u);
    plc.FreeSymbolData(&stored);
    EXPECT_EQ(result, 2);

    auto at = [&](uint32_t off) { return uint16_t((*a)[off] | (*a)[off + 1] << 8); };
    EXPECT_EQ(at(0), 0xEEEE) << "no longer persistent";
    EXPECT_EQ(at(4), 0) << "element kept name and value";
    EXPECT_EQ(at(6), 0xEEEE) << "element renamed";
    EXPECT_EQ(at(8), 0xEEEE) << "element re-valued";
    EXPECT_EQ(at(20), 0x0A0A);
    EXPECT_EQ(at(22), 0x0C0C) << "members by name";
    EXPECT_EQ(at(24), 0xEEEE) << "a new member stays";
    for (uint32_t i = 0; i < 40; ++i) EXPECT_EQ((*a)[300 + i], uint8_t('A' + i % 26)) << i;
    EXPECT_EQ((*a)[340], 0) << "cut strings end in NUL";
    EXPECT_EQ((*a)[341], 0xEE);
    for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(at(400 + 2 * i), 0x101 * (i + 1)) << i;
    EXPECT_EQ((*a)[410], 0xEE);

    std::vector<std::string> warnings;
    for (const auto& r : logger.Records())
        if (r.text.find("Persistent data") != std::string::npos) warnings.push_back(r.text);
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_NE(warnings[0].find("Persistent data of symbol 'Flagless' not restored. Symbol not persistent anymore. "
                               "3 further symbols also not restored."),
              std::string::npos)
        << warnings[0];
    EXPECT_NE(warnings[1].find("Persistent data of symbol 'Rec' partly restored."), std::string::npos) << warnings[1];
    EXPECT_EQ(plc.GetSymbolData()->nUsedDynSymbol, 0u);
    EXPECT_FALSE(plc.LockImbalance());
}

} // namespace
