// Restore into a changed program: values saved under one layout are converted, item by item, into the
// next download's layout, and what could not be converted is reported.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "sim/MemoryArchive.h"
#include "tests/symbols/SymbolServerWorld.h"

// Its own namespace: the folder's sources may be compiled together.
namespace persistent_convert_test {

namespace {

// tests/symbols/fixtures/persist_v1.json and persist_v2.json: one program in two versions, with
// STRING(80) -> STRING(40), ARRAY[0..9] -> [0..4], an enum element renamed and one re-valued, a
// structure member removed and one added, a symbol no longer persistent, one gone.
const char kV1[] = "persist_v1.json";
const char kV2[] = "persist_v2.json";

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

}  // namespace persistent_convert_test
