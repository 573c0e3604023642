// The derived tables of a symbol-data block: variant records with their paths and persistent bits,
// interface entries per interface pointer in elements and members, pointer records only when the
// download asks for them, and the host's release and clear over them.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "platform/QvOsSysSim.h"
#include "platform/Unknown.h"
#include "symbols/ZemDerivedTables.h"
#include "symbols/ZemVariant.h"
#include "tests/symbols/SymbolServerWorld.h"

// Its own namespace: the folder's sources may be compiled together.
namespace symbol_derived_tables_test {

namespace {

// Options 0x40 (pointer table) replaced per test.
const std::string kFixture = R"({"maxDynSymbols": 20, "extension": {"options": OPTIONS},
  "types": [
    {"name": "INT", "size": 2, "dataType": 2},
    {"name": "PVOID", "size": 8, "dataType": 65},
    {"name": "POINTER TO INT", "type": "INT", "size": 8, "dataType": 65},
    {"name": "VARIANTTYPE", "size": 32, "dataType": 65},
    {"name": "ITF", "size": 8, "dataType": 65},
    {"name": "ARR_V", "type": "VARIANTTYPE", "size": 64, "dataType": 65, "dims": [[1, 2]]},
    {"name": "ST_IN", "size": 40, "dataType": 65, "flags": 1073741824, "members": [
      {"name": "a", "type": "INT", "size": 2, "offset": 0, "dataType": 2},
      {"name": "v", "type": "VARIANTTYPE", "size": 32, "offset": 8, "dataType": 65, "flags": 1073741824}]},
    {"name": "ST_OUT", "size": 56, "dataType": 65, "flags": 1073741824, "members": [
      {"name": "x", "type": "INT", "size": 2, "offset": 0, "dataType": 2},
      {"name": "inner", "type": "ST_IN", "size": 40, "offset": 16, "dataType": 65},
      {"name": "st", "type": "ST_IN", "size": 40, "offset": 16, "dataType": 65, "flags": 131072}]},
    {"name": "ST_KEEP", "size": 48, "dataType": 65, "flags": 1073742080, "members": [
      {"name": "n", "type": "INT", "size": 2, "offset": 0, "dataType": 2, "flags": 256},
      {"name": "in", "type": "ST_IN", "size": 40, "offset": 8, "dataType": 65, "flags": 256}]},
    {"name": "ST_I", "size": 16, "dataType": 65, "flags": 1024, "members": [
      {"name": "n", "type": "INT", "size": 2, "offset": 0, "dataType": 2},
      {"name": "itf", "type": "ITF", "size": 8, "offset": 8, "dataType": 65, "flags": 1024}]},
    {"name": "ARR_I", "type": "ST_I", "size": 96, "dataType": 65, "flags": 1024, "dims": [[0, 2], [0, 3]]},
    {"name": "ST_P", "size": 32, "dataType": 65, "flags": 134217728, "members": [
      {"name": "p", "type": "POINTER TO INT", "size": 8, "offset": 0, "dataType": 65, "flags": 134217728},
      {"name": "raw", "type": "PVOID", "size": 8, "offset": 8, "dataType": 65, "flags": 134217728},
      {"name": "lost", "type": "NOSUCH", "size": 8, "offset": 16, "dataType": 65, "flags": 134217728},
      {"name": "n", "type": "INT", "size": 2, "offset": 24, "dataType": 2}]},
    {"name": "ARR_P", "type": "POINTER TO INT", "size": 24, "dataType": 65, "dims": [[0, 3]]}
  ],
  "symbols": [
    {"name": "P.arr", "type": "ARR_I", "group": 16416, "offset": 400, "size": 96, "dataType": 65},
    {"name": "P.keep", "type": "ST_KEEP", "group": 16416, "offset": 500, "size": 48, "dataType": 65},
    {"name": "P.ptr", "type": "POINTER TO INT", "group": 16416, "offset": 600, "size": 8, "dataType": 65,
     "extFlags": 8},
    {"name": "P.ptrs", "type": "ARR_P", "group": 16416, "offset": 608, "size": 24, "dataType": 65, "extFlags": 8},
    {"name": "P.s", "type": "ST_OUT", "group": 16416, "offset": 200, "size": 56, "dataType": 65},
    {"name": "P.sp", "type": "ST_P", "group": 16416, "offset": 640, "size": 32, "dataType": 65},
    {"name": "P.sym", "type": "ITF", "group": 16416, "offset": 700, "size": 8, "dataType": 65, "flags": 16},
    {"name": "P.v", "type": "ARR_V", "group": 16416, "offset": 100, "size": 64, "dataType": 65, "extFlags": 16},
    {"name": "P.w", "type": "VARIANTTYPE", "group": 16416, "offset": 304, "size": 32, "dataType": 65,
     "flags": 1, "extFlags": 16}
  ]})";

// Puts the number in place of the seven letters OPTIONS. The search is case-sensitive, so the key
// "options" in front of it is not hit.
std::string Fixture(uint32_t options)
{
    std::string s = kFixture;
    s.replace(s.find("OPTIONS"), 7, std::to_string(options));
    return s;
}

// Copy of one variant record. The generated comparison lets a test compare whole lists, order
// included.
struct VariantRec {
    std::string name;
    uint32_t group, offset;
    uint16_t flags;
    bool operator==(const VariantRec&) const = default;
};

class DerivedTables : public symtest::World {
protected:
    // Every download builds a new block, so the data pointer is fetched again here. A pointer from
    // before a reset or another download must not be used.
    void Load(uint32_t options)
    {
        ASSERT_EQ(Download(symtest::Generate(Fixture(options))).result, 0u);
        data = plc.GetSymbolData();
        ASSERT_NE(data, nullptr);
    }
    std::vector<VariantRec> Variants() const
    {
        std::vector<VariantRec> out;
        const auto* list = static_cast<const ZemVariantList*>(data->pVariantList);
        // A block without a variant list gives an empty result.
        for (uint32_t i = 0; list && i < list->nCount; ++i) {
            const uint8_t* r = list->ppRecords[i];
            // A record starts with its own size: 16 bytes, then the name with its NUL, rounded up
            // to 4. "P.w" has 3 characters and takes 16 + 4 = 20 bytes; "P.v[1]" has 6 and takes
            // 16 + 8 = 24.
            EXPECT_EQ(LoadLe32(r), 16u + ((VariantRecordNameLength(r) + 4u) & ~3u));
            out.push_back({std::string(VariantRecordName(r), VariantRecordNameLength(r)), VariantRecordGroup(r),
                           VariantRecordOffset(r), VariantRecordFlags(r)});
        }
        return out;
    }
    ZemSymbolData* data = nullptr;
};

// Offsets add up along the path: P.keep.in.v is 500 + 8 + 8 = 516, P.s.inner.v is 200 + 16 + 8 =
// 224 and P.v[2] is 100 + 32 = 132. The member st of ST_OUT, with flag 131072, lies at the same
// offset as inner but must give no record.
TEST_F(DerivedTables, VariantRecordsWithPathsAndPersistentBits)
{
    Load(0);
    // Symbol order: element paths from the lower bound, a nested member's path and offset, a persistent
    // symbol and the variants under a persistent member (or of a symbol whose type has such) marked.
    const std::vector<VariantRec> want = {
        {"P.keep.in.v", 0x4020, 516, 1}, {"P.s.inner.v", 0x4020, 224, 0}, {"P.v[1]", 0x4020, 100, 0},
        {"P.v[2]", 0x4020, 132, 0},      {"P.w", 0x4020, 304, 1},
    };
    EXPECT_EQ(Variants(), want);
}

TEST_F(DerivedTables, InterfaceEntriesPerElementAndSymbol)
{
    Load(0);
    // Two times three elements with one interface pointer each, and P.sym, which is an interface
    // pointer itself.
    ASSERT_EQ(data->nInterfaces, 7u);
    const auto* t = static_cast<const ZemInterfaceEntry*>(data->pInterfaceTable);
    // ARRAY [0..1, 0..2] OF ST_I: the member at 8 of each 16-byte element; then the interface symbol.
    for (uint32_t i = 0; i < 6; ++i) {
        EXPECT_EQ(t[i].iGroup, 0x4020u);
        // Gives 408, 424 and so on up to 488, so the table follows the elements in memory order.
        EXPECT_EQ(t[i].iOffs, 400 + 16 * i + 8) << i;
    }
    EXPECT_EQ(t[6].iOffs, 700u);
}

TEST_F(DerivedTables, PointerTableOnlyWhenAsked)
{
    Load(0);
    EXPECT_EQ(data->pPointerTable, nullptr);
    EXPECT_EQ(data->nPointers, 0u);
    // Drops the block without a pointer table, so that the table checked next can only come from
    // the second download.
    plc.ResetSymbolData();
    Load(0x40);
    // P.ptr, the three elements of P.ptrs, and P.sp's typed and untyped pointers (the unknown type
    // counts nothing): offset inside the symbol and pointed-to size.
    const struct {
        // The sizes come from the pointed-to type: 2 for INT, and 1 for PVOID, which names no
        // target. The member n of ST_P is no pointer and must not appear.
        const char* symbol;
        uint32_t offset, size;
    } want[] = {{"P.ptr", 0, 2}, {"P.ptrs", 0, 2}, {"P.ptrs", 8, 2}, {"P.ptrs", 16, 2}, {"P.sp", 0, 2}, {"P.sp", 8, 1}};
    // Stops the test on a wrong count, since the loop below would otherwise index past the table.
    ASSERT_EQ(data->nPointers, std::size(want));
    const auto* t = static_cast<const ZemPointerRecord*>(data->pPointerTable);
    for (size_t i = 0; i < std::size(want); ++i) {
        // The name is taken by its length and does not rely on a terminator.
        EXPECT_EQ(std::string(SymName(t[i].pSymEntry), SymNameLength(t[i].pSymEntry)), want[i].symbol) << i;
        EXPECT_EQ(t[i].offset, want[i].offset) << i;
        EXPECT_EQ(t[i].cbTarget, want[i].size) << i;
        EXPECT_EQ(t[i].pOldAddress, nullptr);
    }
}

TEST_F(DerivedTables, PathTooLongForTheNameBufferGivesNoRecord)
{
    // With "S." in front the path reaches 512 characters, 513 bytes with the NUL. Only this record
    // may be missing: the download still succeeds and the short path S.v is kept.
    const std::string longName(510, 'n');
    std::string json = R"({"types": [{"name": "VARIANTTYPE", "size": 32, "dataType": 65},
      {"name": "ST", "size": 64, "dataType": 65, "flags": 1073741824, "members": [
        {"name": "v", "type": "VARIANTTYPE", "size": 32, "offset": 0, "dataType": 65, "flags": 1073741824},
        {"name": "LONG", "type": "VARIANTTYPE", "size": 32, "offset": 32, "dataType": 65, "flags": 1073741824}]}],
      "symbols": [{"name": "S", "type": "ST", "group": 16416, "offset": 0, "size": 64, "dataType": 65}]})";
    json.replace(json.find("LONG"), 4, longName);
    ASSERT_EQ(Download(symtest::Generate(json)).result, 0u);
    data = plc.GetSymbolData();
    EXPECT_EQ(Variants(), (std::vector<VariantRec>{{"S.v", 0x4020, 0, 0}}));
}

// Stands in for an object behind an interface pointer. It counts the releases but never deletes
// itself, because the test keeps it on the stack, and it refuses every QueryInterface with the "no
// interface" code.
struct CountingUnknown : IQvUnknown {
    uint32_t released = 0;
    uint32_t AddRef() override { return 1; }
    QvResult QueryInterface(const QvGuid&, void**) override { return 0x80004002; }
    uint32_t Release() override { return ++released, 0; }
};

TEST_F(DerivedTables, HostReleasesInterfacesAndClearsVariants)
{
    Load(0);
    auto* arena = plc.Arena(0x4020);
    // The interface table covers seven slots and only two are filled below. The others must be
    // null, or the release would call through leftover bytes.
    std::fill(arena->begin(), arena->end(), 0);
    CountingUnknown a, b;
    IQvUnknown* pa = &a;
    IQvUnknown* pb = &b;
    // 408 is the member itf of the first element of P.arr (400 + 8), and 700 is P.sym, so one
    // element slot and one symbol slot are covered.
    std::memcpy(arena->data() + 408, &pa, 8);
    std::memcpy(arena->data() + 700, &pb, 8);
    // With false the pointers are released but stay in memory, which is why the next call reaches
    // both objects again and the sum goes from 2 to 4. With true they are also set to null, so a
    // third call finds nothing.
    plc.ReleaseInterfacePointers(false);
    EXPECT_EQ(a.released + b.released, 2u);
    plc.ReleaseInterfacePointers(true);
    EXPECT_EQ(a.released + b.released, 4u);
    // Starts out non-null, so the null seen below must have come from PLC memory.
    IQvUnknown* left = &a;
    std::memcpy(&left, arena->data() + 700, 8);
    EXPECT_EQ(left, nullptr);
    plc.ReleaseInterfacePointers(true);
    EXPECT_EQ(a.released + b.released, 4u);

    // An owned out-of-line value in P.w is freed (ASan sees a leak otherwise) and the variant zeroed.
    auto* v = reinterpret_cast<CZemVariant*>(arena->data() + 304);
    // Twenty bytes do not fit the 8 bytes of an inline value, which forces the separate allocation
    // this part is about.
    const uint8_t bytes[20] = {1, 2, 3};
    v->InitFromType(ZemGuid{}, sizeof bytes, bytes, 1, false);
    // Without an out-of-line value the clear would have nothing to free and the checks after it
    // would prove little.
    ASSERT_TRUE(v->m_bFlags & kZemVariantOutOfLine);
    plc.ClearPlcVariants();
    EXPECT_EQ(v->m_cbSize, 0u);
    EXPECT_EQ(v->m_value, 0u);
}

// Each allocation of a download fails once in turn: the block is refused or built with a table left
// out, and nothing stays allocated once it is freed.
TEST_F(DerivedTables, AllocationFailureSweep)
{
    // Generated once before the sweep, so that the failing allocation falls into the download and
    // not into making its data.
    const std::vector<uint8_t> download = symtest::Generate(Fixture(0x40));
    bool clean = false;
    // Round k fails the k-th allocation. The sweep ends with the first round in which none failed,
    // meaning that k is past the last allocation; the limit of 200 keeps a fault from looping
    // forever.
    for (uint64_t k = 1; !clean; ++k) {
        ASSERT_LT(k, 200u);
        OsMemStats was{}, now{};
        OsSimGetMemStats(&was);
        OsSimFailAllocation(k);
        const uint32_t result = Download(download).result;
        // Failing is switched off before anything is measured or checked, so the test's own work
        // cannot be hit.
        OsSimFailAllocation(0);
        OsSimGetMemStats(&now);
        clean = now.failedAllocations == was.failedAllocations;
        // A download may succeed with a table left out, so the full counts are only required in
        // the round without a failure: 5 variants, 7 interfaces and 6 pointers.
        if (result == 0 && clean) {
            data = plc.GetSymbolData();
            EXPECT_EQ(Variants().size(), 5u);
            EXPECT_EQ(data->nInterfaces, 7u);
            EXPECT_EQ(data->nPointers, 6u);
        }
        // Frees whatever this round built, so the live blocks can be compared with those before
        // the download and the next round starts from the same state.
        plc.ResetSymbolData();
        OsMemStats after{};
        OsSimGetMemStats(&after);
        EXPECT_EQ(after.liveBlocks, was.liveBlocks) << k;
    }
}

} // namespace

}  // namespace symbol_derived_tables_test
