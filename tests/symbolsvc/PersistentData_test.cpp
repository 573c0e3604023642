// The persistent image: records for persistent symbols and members under their containers, refreshed
// from the PLC arena, written to and read from an archive, and restored from it.
#include <gtest/gtest.h>
#include <unistd.h>
#include <cstdio>
#include <string>
#include <vector>
#include "sim/MemoryArchive.h"
#include "sim/MemoryView.h"
#include "symbols/ZemSymbolLookup.h"
#include "symbolsvc/PersistentRecord.h"
#include "tests/symbols/SymbolServerWorld.h"

// Its own namespace: the folder's sources may be compiled together.
namespace persistent_data_test {

namespace {

const std::string kFixture = R"({"maxDynSymbols": 50,
  "types": [
    {"name": "INT", "size": 2, "dataType": 2, "guid": "18071995-0000-0000-0000-000000000006"},
    {"name": "BIT", "size": 1, "dataType": 33},
    {"name": "ST_P", "size": 8, "dataType": 65, "flags": 256, "guid": "5e1f0000-0000-0000-0000-0000000000b1",
     "members": [
      {"name": "a", "type": "INT", "size": 2, "offset": 0, "dataType": 2, "flags": 256},
      {"name": "b", "type": "INT", "size": 2, "offset": 2, "dataType": 2},
      {"name": "bits", "type": "BIT", "size": 3, "offset": 35, "dataType": 33, "flags": 288},
      {"name": "s", "type": "INT", "size": 2, "offset": 0, "dataType": 2, "flags": 131328},
      {"name": "p", "type": "INT", "size": 2, "offset": 0, "dataType": 2, "flags": 320}]},
    {"name": "ARR_P", "type": "ST_P", "size": 16, "dataType": 65, "flags": 256, "dims": [[0, 2]]}BIGTYPES
  ],
  "symbols": [
    {"name": "Arr", "type": "ARR_P", "group": 16416, "offset": 32, "size": 16, "dataType": 65},
    {"name": "Hello", "type": "INT", "group": 16416, "offset": 0, "size": 2, "dataType": 2, "flags": 1,
     "guid": "18071995-0000-0000-0000-000000000006"},
    {"name": "Plain", "type": "ST_P", "group": 16416, "offset": 16, "size": 8, "dataType": 65},
    {"name": "Volatile", "type": "INT", "group": 16416, "offset": 60, "size": 2, "dataType": 2}BIGSYMBOLS
  ]})";

// Records of 65,536 and 65,540 bytes: one taken whole, one gathered in two pieces.
const char kBigTypes[] = R"(, {"name": "BLOB", "size": 65516, "dataType": 65}, {"name": "BLOB2", "size": 65517, "dataType": 65})";
const char kBigSymbols[] = R"(, {"name": "Zbig", "type": "BLOB", "group": 16432, "offset": 0, "size": 65516, "dataType": 65, "flags": 1},
    {"name": "Zbig2", "type": "BLOB2", "group": 61472, "offset": 0, "size": 65517, "dataType": 65, "flags": 1})";

std::string Fixture(bool big)
{
    std::string s = kFixture;
    s.replace(s.find("BIGTYPES"), 8, big ? kBigTypes : "");
    s.replace(s.find("BIGSYMBOLS"), 10, big ? kBigSymbols : "");
    return s;
}

struct Rec {
    std::string name;
    uint32_t length, size;
    uint16_t flags;
    uint32_t group, offset;
    std::vector<uint8_t> data;
};

class PersistentImage : public symtest::World {
protected:
    virtual bool Big() const { return false; }
    void SetUp() override
    {
        World::SetUp();
        ASSERT_EQ(Download(symtest::Generate(Fixture(Big()))).result, 0u);
        auto* a = plc.Arena(0x4020);
        std::fill(a->begin(), a->end(), 0);
        (*a)[0] = 0x34, (*a)[1] = 0x12;               // Hello
        (*a)[16] = 0x06, (*a)[17] = 0x05;             // Plain.a
        (*a)[20] = 0x28;                              // Plain.bits: bits 35-37 = 0b101
        (*a)[32] = 0x02, (*a)[33] = 0x01;             // Arr[0].a
        (*a)[36] = 0x18;                              // Arr[0].bits = 0b011
        (*a)[40] = 0x04, (*a)[41] = 0x03;             // Arr[1].a
        snapshot = *a;
    }
    // Refreshed image, data types and an empty dereference stream, as a host saves them.
    sim::CSimMemoryArchive Save(bool share = false)
    {
        EXPECT_EQ(plc.UpdatePersistentData(0, nullptr, nullptr, nullptr), 0u);
        sim::CSimMemoryArchive ar;
        ar.ShareBlocks(share);
        plc.WritePersistentImage(&ar);
        plc.WritePersistentDerefRecords(&ar);
        return ar;
    }
    uint8_t Restore(std::vector<uint8_t> bytes, ZemSymbolData* stored = nullptr, uint8_t withDeref = 1,
                    uint32_t view = UINT32_MAX)
    {
        sim::CSimMemoryArchive ar(std::move(bytes));
        ar.LimitBufferView(view);
        uint8_t result = 0xEE;
        EXPECT_EQ(plc.RestorePersistentStream(&ar, &result, withDeref, stored), 0u);
        return result;
    }
    std::vector<std::string> Warnings()
    {
        std::vector<std::string> out;
        for (const auto& r : logger.Records())
            if (r.text.find("Persistent data of symbol") != std::string::npos) out.push_back(r.text);
        return out;
    }
    // Offset of a record's name in a saved archive (image stream, 8 bytes in).
    size_t RecordAt(const std::vector<uint8_t>& bytes, uint32_t index)
    {
        size_t off = 8;
        for (uint32_t i = 0; i < index; ++i) off += LoadLe32(bytes.data() + off);
        return off;
    }
    std::vector<uint8_t> snapshot;
    std::vector<Rec> Records()
    {
        std::vector<Rec> out;
        const ZemSymbolTableBlock* t = plc.GetSymbolData()->pTables;
        const uint8_t* r = t->pPersistentImage;
        const auto* addr = static_cast<const uint8_t*>(t->pPersistentAddrTable);
        for (uint32_t i = 0; i < t->nPersistent; ++i, r += PersistLength(r), addr += 16) {
            const uint8_t* d = r + PersistDataOffset(r);
            out.push_back({std::string(PersistName(r), PersistNameLength(r)), PersistLength(r), PersistSize(r),
                           PersistFlags(r), LoadLe32(addr), LoadLe32(addr + 4),
                           std::vector<uint8_t>(d, d + PersistValueBytes(r))});
        }
        return out;
    }
};

TEST_F(PersistentImage, RecordsAndAddresses)
{
    const ZemSymbolTableBlock* t = plc.GetSymbolData()->pTables;
    ASSERT_NE(t->pPersistentImage, nullptr);
    // name, entry length, size, flags, group, offset.
    const struct {
        const char* name;
        uint32_t length, size;
        uint16_t flags;
        uint32_t group, offset;
    } want[] = {
        {"Arr", 16, 0, 0x8000, 0, 0},
        {"[0]", 16, 0, 0x8001, 0, 0},
        {".a", 20, 2, 2, 0x4020, 32},
        {".bits", 24, 3, 0x0802, 0x4021, 32 * 8 + 35},
        {"[1]", 16, 0, 0x8001, 0, 0},
        {".a", 20, 2, 2, 0x4020, 40},
        {".bits", 24, 3, 0x0802, 0x4021, 40 * 8 + 35},
        // A name of 5 characters takes 8 bytes; the GUID follows the 4 data bytes.
        {"Hello", 40, 2, 0x4000, 0x4020, 0},
        {"Plain", 20, 0, 0x8000, 0, 0},
        {".a", 20, 2, 1, 0x4020, 16},
        {".bits", 24, 3, 0x0801, 0x4021, 16 * 8 + 35},
    };
    const std::vector<Rec> got = Records();
    ASSERT_EQ(got.size(), std::size(want));
    uint32_t total = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].name, want[i].name) << i;
        EXPECT_EQ(got[i].length, want[i].length) << i;
        EXPECT_EQ(got[i].size, want[i].size) << i;
        EXPECT_EQ(got[i].flags, want[i].flags) << i;
        EXPECT_EQ(got[i].group, want[i].group) << i;
        EXPECT_EQ(got[i].offset, want[i].offset) << i;
        total += got[i].length;
    }
    EXPECT_EQ(t->cbPersistent, total);
}

TEST_F(PersistentImage, RefreshCopiesValuesAndBits)
{
    ASSERT_EQ(plc.UpdatePersistentData(0, nullptr, nullptr, nullptr), 0u);
    std::vector<Rec> got = Records();
    EXPECT_EQ(got[2].data, (std::vector<uint8_t>{0x02, 0x01}));
    EXPECT_EQ(got[3].data, (std::vector<uint8_t>{0x03}));
    EXPECT_EQ(got[5].data, (std::vector<uint8_t>{0x04, 0x03}));
    EXPECT_EQ(got[6].data, (std::vector<uint8_t>{0x00}));
    EXPECT_EQ(got[7].data, (std::vector<uint8_t>{0x34, 0x12}));
    EXPECT_EQ(got[10].data, (std::vector<uint8_t>{0x05}));

    // Locking modes need their callbacks; mode 1 brackets the refresh, mode 2 only the wide items.
    struct Count {
        int locks = 0, depth = 0;
    } c;
    auto lock = [](void* p) { ++static_cast<Count*>(p)->locks, ++static_cast<Count*>(p)->depth; };
    auto unlock = [](void* p) { --static_cast<Count*>(p)->depth; };
    EXPECT_EQ(plc.UpdatePersistentData(1, &c, lock, nullptr), 0x70Eu);
    EXPECT_EQ(plc.UpdatePersistentData(2, nullptr, lock, unlock), 0x70Eu);
    EXPECT_EQ(c.locks, 0);
    ASSERT_EQ(plc.UpdatePersistentData(1, &c, lock, unlock), 0u);
    EXPECT_EQ(c.locks, 1);
    EXPECT_EQ(c.depth, 0);
    c.locks = 0;
    ASSERT_EQ(plc.UpdatePersistentData(2, &c, lock, unlock), 0u);
    EXPECT_EQ(c.locks, 0) << "every item is 1 or 2 bytes";

    // Without addresses every data record holds zeros.
    plc.SetArenaEnabled(false);
    ASSERT_EQ(plc.UpdatePersistentData(0, nullptr, nullptr, nullptr), 0u);
    plc.SetArenaEnabled(true);
    for (const Rec& r : Records())
        for (uint8_t b : r.data) EXPECT_EQ(b, 0) << r.name;
}

TEST_F(PersistentImage, ArchiveStreams)
{
    ASSERT_EQ(plc.UpdatePersistentData(0, nullptr, nullptr, nullptr), 0u);
    sim::CSimMemoryArchive ar;
    plc.WritePersistentImage(&ar);
    const ZemSymbolTableBlock* t = plc.GetSymbolData()->pTables;
    ASSERT_EQ(ar.Bytes().size(), 8u + t->cbPersistent);
    EXPECT_EQ(LoadLe32(ar.Bytes().data()), 11u);
    EXPECT_EQ(LoadLe32(ar.Bytes().data() + 4), t->cbPersistent);
    EXPECT_FALSE(plc.HasPersistentDerefRecords());
    sim::CSimMemoryArchive deref;
    plc.WritePersistentDerefRecords(&deref);
    EXPECT_EQ(deref.Bytes(), std::vector<uint8_t>(8, 0));

    // No type is flagged for the stream and the image has records: every type goes.
    sim::CSimMemoryArchive types;
    plc.WritePersistentDataTypes(&types);
    EXPECT_EQ(LoadLe32(types.Bytes().data()), plc.GetDataTypeCount());
    EXPECT_EQ(LoadLe32(types.Bytes().data() + 4), plc.GetDataTypeTableSize());
    const uint64_t live = sim::LiveAllocations();
    ZemSymbolData* stored = nullptr;
    ASSERT_TRUE(plc.ReadPersistentDataTypes(&types, &stored));
    const uint8_t* st = FindDataTypeN(stored, "ST_P", 4);
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(TypeSubItems(st), 5u);
    EXPECT_EQ(FindDataTypeByGuidIn(stored, GetDataTypeGuid(st)), st);
    plc.FreeSymbolData(&stored);
    EXPECT_EQ(sim::LiveAllocations(), live);

    // Hostile streams keep nothing: cut (the archive reads zeros past its end), a count beyond the
    // entries, entries running past the length.
    const std::vector<uint8_t> good = types.Bytes();
    auto refused = [&](std::vector<uint8_t> bytes) {
        sim::CSimMemoryArchive a(std::move(bytes));
        ZemSymbolData* s = nullptr;
        const bool ok = plc.ReadPersistentDataTypes(&a, &s);
        if (s) plc.FreeSymbolData(&s);
        return !ok;
    };
    for (size_t cut : {4ul, 8ul, 50ul}) EXPECT_TRUE(refused({good.begin(), good.begin() + cut})) << cut;
    std::vector<uint8_t> bad = good;
    StoreLe32(bad.data(), 0xFFFFFFFF);
    EXPECT_TRUE(refused(bad));
    bad = good;
    StoreLe32(bad.data() + 8, 0);
    EXPECT_TRUE(refused(bad));
    bad = good;
    StoreLe32(bad.data() + 8, 0x10001);
    EXPECT_TRUE(refused(bad));
    EXPECT_TRUE(refused({0, 0, 0, 0, 8, 0, 0, 0}));
    EXPECT_EQ(sim::LiveAllocations(), live);
}

TEST_F(PersistentImage, RestoredIntoClearedMemory)
{
    std::vector<uint8_t> saved = Save().Bytes();
    auto* a = plc.Arena(0x4020);
    std::fill(a->begin(), a->end(), 0);
    (*a)[2] = 0x77;  // next to Hello, not part of it
    (*a)[18] = 0x99; // Plain.b is not persistent
    EXPECT_EQ(Restore(saved), 1);
    EXPECT_EQ((*a)[0], 0x34);
    EXPECT_EQ((*a)[1], 0x12);
    EXPECT_EQ((*a)[2], 0x77);
    EXPECT_EQ((*a)[16], 0x06);
    EXPECT_EQ((*a)[18], 0x99);
    EXPECT_EQ((*a)[20], 0x28);
    EXPECT_EQ((*a)[33], 0x01);
    EXPECT_EQ((*a)[36], 0x18);
    EXPECT_EQ((*a)[41], 0x03);
    EXPECT_TRUE(Warnings().empty());
    EXPECT_FALSE(plc.LockImbalance());
    EXPECT_EQ(plc.GetSymbolData()->nUsedDynSymbol, 0u) << "every handle of the restore is released";

    // The server's own image, the same way.
    std::fill(a->begin(), a->end(), 0);
    EXPECT_EQ(plc.RestorePersistentData(), 0u);
    EXPECT_EQ((*a)[1], 0x12);
    EXPECT_EQ((*a)[36], 0x18);

    // An empty image stream restores nothing and reads no dereference stream.
    EXPECT_EQ(Restore({0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}), 0);
}

TEST_F(PersistentImage, FailuresAreCountedAndReported)
{
    const std::vector<uint8_t> saved = Save().Bytes();
    auto rename = [&](std::vector<uint8_t>& b, uint32_t index, const char* name) {
        std::memcpy(b.data() + RecordAt(b, index) + 12, name, std::strlen(name));
    };
    const struct {
        std::vector<const char*> names;  // new names of records 7, 9 and 10
        const char* text;
    } cases[] = {
        {{"Hellx"}, "Persistent data of symbol 'Hellx' not restored. Symbol not found."},
        {{"Hellx", ".z"},
         "Persistent data of symbol 'Hellx' not restored. Symbol not found. Another symbol also not restored."},
        {{"Hellx", ".z", ".bitz"},
         "Persistent data of symbol 'Hellx' not restored. Symbol not found. 2 further symbols also not restored."},
        {{"Hello", ".z"}, "Persistent data of symbol 'Plain.z' not restored. Symbol not found."},
    };
    const uint32_t at[] = {7, 9, 10};
    for (const auto& c : cases) {
        logger.Clear();
        std::vector<uint8_t> b = saved;
        for (size_t i = 0; i < c.names.size(); ++i) rename(b, at[i], c.names[i]);
        EXPECT_EQ(Restore(b), 2) << c.text;
        const std::vector<std::string> w = Warnings();
        ASSERT_EQ(w.size(), 1u) << c.text;
        EXPECT_NE(w[0].find(c.text), std::string::npos) << w[0];
    }

    // A value of another size than its type's is not copied past the symbol.
    logger.Clear();
    std::vector<uint8_t> b = saved;
    StoreLe32(b.data() + RecordAt(b, 7) + 4, 4);
    EXPECT_EQ(Restore(b), 2);
    ASSERT_EQ(Warnings().size(), 1u);
    EXPECT_NE(Warnings()[0].find("'Hello' not restored. Symbol type incompatible."), std::string::npos);

    // Without PLC memory a symbol counts as restored, but a member whose write fails does not.
    logger.Clear();
    plc.SetArenaEnabled(false);
    EXPECT_EQ(Restore(saved), 2);
    plc.SetArenaEnabled(true);
    ASSERT_EQ(Warnings().size(), 1u);
    EXPECT_NE(Warnings()[0].find("'Arr[0].a' not restored. 5 further symbols also not restored."), std::string::npos)
        << Warnings()[0];
}

TEST_F(PersistentImage, HostileArchivesLeaveMemoryAlone)
{
    const std::vector<uint8_t> saved = Save().Bytes();
    auto* a = plc.Arena(0x4020);
    const std::vector<uint8_t> before = *a;
    const uint64_t live = sim::LiveAllocations();
    // Entry lengths 0, 11, past the total, and a name without its NUL: the pass ends or the record fails.
    for (uint32_t length : {0u, 11u, 0x10001u, 0xFFFFFFF0u}) {
        std::vector<uint8_t> b = saved;
        StoreLe32(b.data() + 8, length);
        EXPECT_EQ(Restore(b), 0) << length;
    }
    std::vector<uint8_t> b = saved;
    b[RecordAt(b, 0) + 12 + 3] = 'x';
    EXPECT_EQ(Restore(b), 2);
    b = saved;
    StoreLe16(b.data() + RecordAt(b, 0) + 10, 0xFFFF);  // a name past its record
    EXPECT_EQ(Restore(b), 2);
    // A huge count over absent data, and levels no name buffer holds.
    b = saved;
    StoreLe32(b.data(), 0xFFFFFFFF);
    EXPECT_EQ(Restore(b), 1);
    for (uint16_t level : {200, 1023}) {
        b = saved;
        StoreLe16(b.data() + RecordAt(b, 2) + 8, uint16_t(level));
        EXPECT_EQ(Restore(b), 2) << level;
    }
    // Cut anywhere.
    for (size_t cut = 0; cut < saved.size(); cut += 5) Restore({saved.begin(), saved.begin() + cut});
    EXPECT_EQ(*a, before);
    EXPECT_EQ(sim::LiveAllocations(), live);
    EXPECT_EQ(plc.GetSymbolData()->nUsedDynSymbol, 0u);
}

class PersistentBigRecords : public PersistentImage {
protected:
    bool Big() const override { return true; }
};

TEST_F(PersistentBigRecords, TakenWholeAndGathered)
{
    for (uint32_t g : {0x4030u, 0xF020u}) {
        auto* a = plc.Arena(g);
        for (size_t i = 0; i < a->size(); ++i) (*a)[i] = uint8_t(i * 7);
    }
    const std::vector<uint8_t> saved = Save().Bytes();
    EXPECT_EQ(LoadLe32(saved.data() + RecordAt(saved, 11)), 65536u);
    EXPECT_EQ(LoadLe32(saved.data() + RecordAt(saved, 12)), 65540u);
    // A view over the whole stream serves the long record in place; one of 64 KiB gives it in pieces,
    // which are gathered whole before anything is written.
    ZemSymbolData* stored = nullptr;
    sim::CSimMemoryArchive types;
    plc.WritePersistentDataTypes(&types);
    ASSERT_TRUE(plc.ReadPersistentDataTypes(&types, &stored));
    for (ZemSymbolData* with : {static_cast<ZemSymbolData*>(nullptr), stored}) {
        for (uint32_t view : {UINT32_MAX, 65536u}) {
            SCOPED_TRACE(std::to_string(view) + (with ? " with stored types" : ""));
            std::fill(plc.Arena(0x4030)->begin(), plc.Arena(0x4030)->end(), 0);
            std::fill(plc.Arena(0xF020)->begin(), plc.Arena(0xF020)->end(), 0);
            plc.ResetSymbolRequests();
            EXPECT_EQ(Restore(saved, with, 1, view), 1);
            EXPECT_EQ((*plc.Arena(0x4030))[65515], uint8_t(65515 * 7));
            EXPECT_EQ((*plc.Arena(0xF020))[65516], uint8_t(65516 * 7));
            // Only a record gathered whole takes memory of its size.
            EXPECT_EQ(plc.LargestSymbolRequest() >= 65536, view != UINT32_MAX);
            // Cut inside the last long record: it is not restored, not even in part, and nothing else
            // breaks.
            std::fill(plc.Arena(0xF020)->begin(), plc.Arena(0xF020)->end(), 0);
            EXPECT_EQ(Restore({saved.begin(), saved.end() - 10}, with, 1, view), 2);
            const auto* last = plc.Arena(0xF020);
            EXPECT_EQ(std::count(last->begin(), last->end(), 0), std::ptrdiff_t(last->size()));
        }
    }
    plc.FreeSymbolData(&stored);
}

// An archive that shares the image holds the same bytes as one that copies it, in memory and in its
// file, until the next refresh; cutting and flattening keep the stream in order.
TEST_F(PersistentBigRecords, SharedImageSavesTheSameBytes)
{
    auto* a = plc.Arena(0x4030);
    for (size_t i = 0; i < a->size(); ++i) (*a)[i] = uint8_t(i * 5);
    const std::vector<uint8_t> copied = Save().Bytes();
    sim::CSimMemoryArchive shared = Save(true);
    EXPECT_EQ(shared.Size(), copied.size());
    const std::string path = ::testing::TempDir() + "persist_shared_" + std::to_string(getpid()) + ".bin";
    ASSERT_TRUE(shared.Save(path));
    sim::CSimMemoryArchive file;
    ASSERT_TRUE(file.Load(path));
    std::remove(path.c_str());
    EXPECT_EQ(file.Bytes(), copied);
    // A directory opens but does not read: refused, the loaded bytes kept.
    EXPECT_FALSE(file.Load(::testing::TempDir()));
    EXPECT_EQ(file.Bytes(), copied);
    EXPECT_EQ(shared.Bytes(), copied);
    sim::CSimMemoryArchive cut = Save(true);
    cut.Cut(copied.size() - 3);
    EXPECT_EQ(cut.Bytes(), std::vector<uint8_t>(copied.begin(), copied.end() - 3));
    // Once in one piece the archive keeps its own copy.
    (*a)[0] ^= 0xFF;
    Save();
    EXPECT_EQ(shared.Bytes(), copied);
    shared.Cut(0);
    EXPECT_EQ(shared.Size(), 0u);
}

// A stored file whose sizes have no data behind them takes no memory for it: a record, or a stream of
// data types, longer than any image this server writes is not gathered.
TEST_F(PersistentImage, ForgedLengthsTakeNoMemory)
{
    std::vector<uint8_t> bytes(8 + 16, 0);
    StoreLe32(bytes.data(), 1);             // one record
    StoreLe32(bytes.data() + 4, 0xB0000000u);  // in a stream of 2.75 GiB
    StoreLe32(bytes.data() + 8, 0xB0000000u);  // its length
    plc.ResetSymbolRequests();
    EXPECT_EQ(Restore(bytes, nullptr, 1, 65536), 0);
    sim::CSimMemoryArchive types({1, 0, 0, 0, 0, 0, 0, 0xB0});
    ZemSymbolData* stored = nullptr;
    EXPECT_FALSE(plc.ReadPersistentDataTypes(&types, &stored));
    EXPECT_LT(plc.SymbolBytesRequested(), 64u << 10);
}

TEST_F(PersistentImage, AllocationFailuresTakeNothing)
{
    sim::CSimMemoryArchive saved = Save();
    plc.WritePersistentDataTypes(&saved);
    const std::vector<uint8_t> bytes = saved.Bytes();
    const uint64_t live = sim::LiveAllocations();
    bool clean = false;
    for (uint64_t k = 1; !clean; ++k) {
        ASSERT_LT(k, 200u);
        sim::CSimMemoryArchive ar(bytes);
        uint32_t count = 0, length = 0;
        ar.ReadU32(count).ReadU32(length);
        std::vector<uint8_t> skip(length + 8);
        ar.Read(skip.data(), uint32_t(skip.size()));
        ZemSymbolData* stored = nullptr;
        sim::CFailNthAllocation fail(k);
        const bool read = plc.ReadPersistentDataTypes(&ar, &stored);
        uint8_t result = 0;
        sim::CSimMemoryArchive in(bytes);
        plc.RestorePersistentStream(&in, &result, 1, stored);
        plc.UpdatePersistentData(0, nullptr, nullptr, nullptr);
        clean = !fail.Fired();
        if (clean) {
            EXPECT_TRUE(read);
            EXPECT_EQ(result, 1);
        }
        if (stored) plc.FreeSymbolData(&stored);
        EXPECT_EQ(sim::LiveAllocations(), live) << k;
        EXPECT_EQ(plc.GetSymbolData()->nUsedDynSymbol, 0u) << k;
    }
}

} // namespace

}  // namespace persistent_data_test
