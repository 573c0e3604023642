// Dereference records of a refresh: a persistent variant saved whole, the persistent members of the
// values other variants hold (also through variants nested in them), written as a stream; a whole
// variant held by a symbol restored by name.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "sim/MemoryArchive.h"
#include "symbols/ZemSymbolLookup.h"
#include "symbols/ZemVariant.h"
#include "symbolsvc/PersistentRecord.h"
#include "tests/symbols/SymbolServerWorld.h"

// Its own namespace: the folder's sources may be compiled together.
namespace persistent_deref_test {

namespace {

const char kDGuid[] = "5e1f0000-0000-0000-0000-0000000000d1";
const char kHGuid[] = "5e1f0000-0000-0000-0000-0000000000d2";

const std::string kFixture = std::string(R"({"maxDynSymbols": 50,
  "types": [
    {"name": "INT", "size": 2, "dataType": 2, "guid": "18071995-0000-0000-0000-000000000006"},
    {"name": "ST_D", "size": 12, "dataType": 65, "flags": 256, "guid": ")") + kDGuid + R"(", "members": [
      {"name": "x", "type": "INT", "size": 2, "offset": 0, "dataType": 2, "flags": 256},
      {"name": "y", "type": "INT", "size": 2, "offset": 2, "dataType": 2}]},
    {"name": "ST_H", "size": 64, "dataType": 65, "flags": 1073741824, "guid": ")" + kHGuid + R"(", "members": [
      {"name": "v", "type": "VARIANTTYPE", "size": 32, "offset": 0, "dataType": 65, "flags": 1073742080},
      {"name": "w", "type": "VARIANTTYPE", "size": 32, "offset": 32, "dataType": 65, "flags": 1073741824}]},
    {"name": "VARIANTTYPE", "size": 32, "dataType": 65}
  ],
  "symbols": [
    {"name": "P.a", "type": "VARIANTTYPE", "group": 16416, "offset": 0, "size": 32, "dataType": 65, "flags": 1,
     "extFlags": 16},
    {"name": "P.b", "type": "VARIANTTYPE", "group": 16416, "offset": 32, "size": 32, "dataType": 65, "extFlags": 16},
    {"name": "P.c", "type": "VARIANTTYPE", "group": 16416, "offset": 64, "size": 32, "dataType": 65, "extFlags": 16},
    {"name": "P.n", "type": "VARIANTTYPE", "group": 16416, "offset": 96, "size": 32, "dataType": 65, "extFlags": 16}
  ]})";

struct Deref {
    std::string name;
    uint32_t length, size;
    bool operator==(const Deref&) const = default;
};

class PersistentDeref : public symtest::World {
protected:
    void SetUp() override
    {
        World::SetUp();
        ASSERT_EQ(Download(symtest::Generate(kFixture)).result, 0u);
        arena = plc.Arena(0x4020);
        std::fill(arena->begin(), arena->end(), 0);
        d = GetDataTypeGuid(plc.FindDataType("ST_D"));
        h = GetDataTypeGuid(plc.FindDataType("ST_H"));
        Fill(1);
    }
    void TearDown() override
    {
        plc.ClearPlcVariants();
        World::TearDown();
    }
    CZemVariant* At(uint32_t offset) { return reinterpret_cast<CZemVariant*>(arena->data() + offset); }
    // P.a and P.b hold ST_D values, P.c an ST_H whose two variants hold ST_D values; P.n holds an ST_D
    // inline and not owned (left out).
    void Fill(uint8_t k)
    {
        const uint8_t da[12] = {uint8_t(0x10 * k), 0x11, 0x12, 0x13, 0, 0, 0, 0, 0, 0, 0, 0x1A};
        const uint8_t db[12] = {uint8_t(0x20 * k), 0x21, uint8_t(0x22 * k), 0x23};
        At(0)->InitFromType(d, 12, da, 1, false);
        At(32)->InitFromType(d, 12, db, 1, false);
        At(64)->InitFromType(h, 64, nullptr, 1, false);
        const uint8_t dv[12] = {uint8_t(0x30 * k), 0x31, 0x32, 0x33};
        const uint8_t dw[12] = {uint8_t(0x40 * k), 0x41, 0x42, 0x43};
        reinterpret_cast<CZemVariant*>(At(64)->Address())->InitFromType(d, 12, dv, 1, false);
        reinterpret_cast<CZemVariant*>(At(64)->Address() + 32)->InitFromType(d, 12, dw, 1, false);
        std::memcpy(At(96)->m_guidType, d.bytes, 16);
        At(96)->m_cbSize = 12;
    }
    std::vector<Deref> Saved(const std::vector<uint8_t>& stream)
    {
        std::vector<Deref> out;
        size_t off = 8;
        for (uint32_t i = 0; i < LoadLe32(stream.data()); ++i) {
            const uint8_t* r = stream.data() + off;
            out.push_back({std::string(PersistName(r), PersistNameLength(r)), PersistLength(r), PersistSize(r)});
            off += PersistLength(r);
        }
        EXPECT_EQ(off, stream.size());
        EXPECT_EQ(LoadLe32(stream.data() + 4), stream.size() - 8);
        return out;
    }
    std::vector<uint8_t>* arena = nullptr;
    ZemGuid d{}, h{};
};

TEST_F(PersistentDeref, RecordsOfARefresh)
{
    ASSERT_EQ(plc.UpdatePersistentData(0, nullptr, nullptr, nullptr), 0u);
    EXPECT_TRUE(plc.HasPersistentDerefRecords());
    sim::CSimMemoryArchive ar;
    plc.WritePersistentDerefRecords(&ar);
    // A whole variant: its 24-byte header and 12 value bytes, unpadded behind a name of 4 ("P.a^").
    // Member records: the member's 2 bytes padded to 4.
    const std::vector<Deref> want = {
        {"P.a^", 12 + 8 + 36, 36}, {"P.b^.x", 12 + 8 + 4, 2}, {"P.c^.v^", 12 + 8 + 36, 36},
        {"P.c^.w^.x", 12 + 12 + 4, 2}};
    const std::vector<Deref> got = Saved(ar.Bytes());
    EXPECT_EQ(got, want);
    const uint8_t* rec = ar.Bytes().data() + 8;
    EXPECT_EQ(PersistFlags(rec), 0);
    EXPECT_EQ(rec[PersistDataOffset(rec) + 24], 0x10) << "the value follows the variant header";
    EXPECT_EQ(rec[PersistDataOffset(rec) + 35], 0x1A);

    // Every refresh rebuilds the list; without addresses it stays empty.
    plc.SetArenaEnabled(false);
    ASSERT_EQ(plc.UpdatePersistentData(0, nullptr, nullptr, nullptr), 0u);
    plc.SetArenaEnabled(true);
    EXPECT_FALSE(plc.HasPersistentDerefRecords());
}

TEST_F(PersistentDeref, WholeVariantRestoredByName)
{
    ASSERT_EQ(plc.UpdatePersistentData(0, nullptr, nullptr, nullptr), 0u);
    sim::CSimMemoryArchive ar;
    plc.WritePersistentImage(&ar);
    plc.WritePersistentDerefRecords(&ar);
    plc.ClearPlcVariants();
    Fill(3);
    sim::CSimMemoryArchive in(ar.Bytes());
    uint8_t result = 0xEE;
    ASSERT_EQ(plc.RestorePersistentStream(&in, &result, 1, nullptr), 0u);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(At(0)->Value()[0], 0x10);
    // Behind variants: the member P.b^.x, the whole nested P.c^.v^ and the member P.c^.w^.x; the
    // members beside them keep what they hold now.
    EXPECT_EQ(At(32)->Value()[0], 0x20);
    EXPECT_EQ(At(32)->Value()[2], 0x66);
    auto* v = reinterpret_cast<CZemVariant*>(At(64)->Address());
    ASSERT_NE(v->Value(), nullptr);
    EXPECT_EQ(v->Value()[0], 0x30);
    EXPECT_EQ(reinterpret_cast<CZemVariant*>(At(64)->Address() + 32)->Value()[0], 0x40);
}

TEST_F(PersistentDeref, RecordBehindAVariantOfAnotherSizeIsNotRestored)
{
    ASSERT_EQ(plc.UpdatePersistentData(0, nullptr, nullptr, nullptr), 0u);
    sim::CSimMemoryArchive ar;
    plc.WritePersistentImage(&ar);
    plc.WritePersistentDerefRecords(&ar);
    std::vector<uint8_t> bytes = ar.Bytes();
    plc.ClearPlcVariants();
    Fill(3);
    // P.b^.x's stored size (the second dereference record) made 4 bytes: its member holds 2.
    const size_t derefStart = 8 + LoadLe32(bytes.data() + 4);
    const size_t second = derefStart + 8 + LoadLe32(bytes.data() + derefStart + 8);
    StoreLe32(bytes.data() + second + 4, 4);
    sim::CSimMemoryArchive in(bytes);
    uint8_t result = 0;
    ASSERT_EQ(plc.RestorePersistentStream(&in, &result, 1, nullptr), 0u);
    EXPECT_EQ(result, 2);
    EXPECT_EQ(At(32)->Value()[0], 0x60) << "not written";
    EXPECT_TRUE(Logged("P.b^.x"));
}

} // namespace

}  // namespace persistent_deref_test
