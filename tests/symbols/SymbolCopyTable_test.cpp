// Copy tables: values of "DEREF OF " types between their flat form and PLC memory, by handle and
// through CopyByCopyTable, with every table entry checked against both sides.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "symbols/ZemSymbolLookup.h"
#include "tests/symbols/SymbolServerWorld.h"

// Its own namespace: the folder's sources may be compiled together.
namespace symbol_copy_table_test {

namespace {

using symtest::Generate;

class SymbolCopyTable : public symtest::World {
protected:
    void SetUp() override
    {
        World::SetUp();
        ASSERT_EQ(Download(Generate("copy_table.json")).result, 0u);
        arena = plc.Arena(0x4020);
        std::fill(arena->begin(), arena->end(), 0);
    }
    const uint8_t* Type(const char* name) { return plc.FindDataType(name); }
    // A dynamic entry that reads "P" through a "DEREF OF " type, as a path ending in '^' gives one.
    uint32_t DerefHandle(const char* typeName)
    {
        uint32_t code = 0;
        const uint32_t h = plc.ZemSearchSymbol("P.x", 3, &code);
        ZemDynSymbolArrayEntry* e = plc.ZemGetDynSymbolArrayEntry(h);
        EXPECT_NE(e, nullptr);
        e->iOffs = 700;
        e->flags |= 0x10000;
        e->cbDerefSize = 24;
        e->pDType = Type(typeName);
        e->size = TypeSize(e->pDType);
        return h;
    }
    void SetPointer(uint32_t at, const void* target)
    {
        std::memcpy(arena->data() + at, &target, sizeof target);
    }
    std::vector<uint8_t>* arena = nullptr;
};

TEST_F(SymbolCopyTable, ReadAndWriteThroughAPointer)
{
    const uint32_t h = DerefHandle("DEREF OF ST_P");
    uint8_t* base = arena->data();
    base[700] = 0x11;
    base[716] = 0x33;
    base[800] = 0x22;
    SetPointer(708, base + 800);
    host::ZemAnswer a = Read(0xF005, h, 8);
    ASSERT_EQ(a.result, 0u);
    EXPECT_EQ(a.data, (std::vector<uint8_t>{0x11, 0, 0x22, 0, 0x33, 0, 0, 0}));
    EXPECT_EQ(Read(0xF005, h, 7).result, 0x705u);

    ASSERT_EQ(client.Write(plc.Address(), 0xF005, h, {1, 2, 3, 4, 5, 6, 7, 8}).result, 0u);
    EXPECT_EQ(base[700], 1);
    EXPECT_EQ(base[800], 3);
    EXPECT_EQ(base[801], 4);
    EXPECT_EQ(base[716], 5);
    EXPECT_EQ(client.Write(plc.Address(), 0xF005, h, {1, 2, 3}).result, 0x705u);
    EXPECT_EQ(client.Write(plc.Address(), 0xF018, h, {9, 9, 9, 9, 9, 9, 0, 0}).result, 0u);
    EXPECT_EQ(base[800], 9);

    // A null pointer fails the copy.
    SetPointer(708, nullptr);
    EXPECT_EQ(Read(0xF005, h, 8).result, 0x706u);
    EXPECT_EQ(client.Write(plc.Address(), 0xF005, h, {1, 2, 3, 4, 5, 6, 7, 8}).result, 0x706u);
    EXPECT_EQ(plc.LockDepth(), 0);
    EXPECT_FALSE(plc.LockImbalance());
}

TEST_F(SymbolCopyTable, EntriesAndArrays)
{
    std::vector<uint8_t> flat(64, 0), mem(48, 0);
    // Flags 0x5: a null pointer is skipped and the next entry still copies.
    mem[0] = 7;
    EXPECT_TRUE(plc.CopyByCopyTable(Type("DEREF OF ST_N"), flat.data(), mem.data(), 24, 1, 0));
    EXPECT_EQ(flat[0], 7);
    EXPECT_FALSE(plc.CopyByCopyTable(Type("DEREF OF ST_P"), flat.data(), mem.data(), 24, 1, 0));

    // Four elements of 16 flat bytes over 48 PLC bytes: 12 per element in PLC memory.
    for (uint32_t i = 0; i < 48; ++i) mem[i] = uint8_t(i);
    std::fill(flat.begin(), flat.end(), 0xEE);
    ASSERT_TRUE(plc.CopyByCopyTable(Type("DEREF OF ARR"), flat.data(), mem.data(), 48, 1, 0));
    for (uint32_t e = 0; e < 4; ++e) {
        EXPECT_EQ(flat[16 * e], 12 * e) << e;
        EXPECT_EQ(flat[16 * e + 11], 12 * e + 11) << e;
        EXPECT_EQ(flat[16 * e + 12], 0xEE) << e;
    }
    EXPECT_FALSE(plc.CopyByCopyTable(Type("DEREF OF ARR"), flat.data(), mem.data(), 0, 1, 0));

    // Entries reaching past the flat type or the PLC size are refused before copying.
    EXPECT_FALSE(plc.CopyByCopyTable(Type("DEREF OF WIDE"), flat.data(), mem.data(), 24, 1, 0));
    EXPECT_FALSE(plc.CopyByCopyTable(Type("DEREF OF FAR"), flat.data(), mem.data(), 24, 1, 0));
    EXPECT_TRUE(plc.CopyByCopyTable(Type("DEREF OF FAR"), flat.data(), mem.data(), 26, 1, 0));
    // Types without a table, and none.
    EXPECT_FALSE(plc.CopyByCopyTable(Type("ST_P"), flat.data(), mem.data(), 24, 1, 0));
    EXPECT_FALSE(plc.CopyByCopyTable(nullptr, flat.data(), mem.data(), 24, 1, 0));
}

TEST_F(SymbolCopyTable, NestedDerefTypes)
{
    std::vector<uint8_t> flat(8, 0), mem(24, 0), target(2, 0);
    mem[0] = 1;
    mem[16] = 3;
    target[0] = 2;
    void* p = target.data();
    std::memcpy(mem.data() + 8, &p, 8);
    ASSERT_TRUE(plc.CopyByCopyTable(Type("DEREF OF NEST"), flat.data(), mem.data(), 24, 1, 0));
    EXPECT_EQ(flat, (std::vector<uint8_t>{1, 0, 2, 0, 3, 0, 0, 0}));
}

// Method entries (flag 0x8): a type that has no method informations skips them and copies the rest.
TEST_F(SymbolCopyTable, MethodEntriesOfATypeWithoutMethodsAreSkipped)
{
    ASSERT_EQ(Download(Generate(R"({"types": [
        {"name": "DEREF OF ST_M", "size": 4, "dataType": 65, "copyTable": [[0, 0, 2, 0, 8], [2, 2, 2, 0, 0]]}]})"))
                  .result,
              0u);
    std::vector<uint8_t> flat(4, 0xEE), mem = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_TRUE(plc.CopyByCopyTable(Type("DEREF OF ST_M"), flat.data(), mem.data(), 8, 1, 0));
    EXPECT_EQ(flat, (std::vector<uint8_t>{0xEE, 0xEE, 3, 4}));
    flat = {9, 9, 8, 7};
    ASSERT_TRUE(plc.CopyByCopyTable(Type("DEREF OF ST_M"), flat.data(), mem.data(), 8, 0, 0));
    EXPECT_EQ(mem, (std::vector<uint8_t>{1, 2, 8, 7, 5, 6, 7, 8}));
}



// Property entries call the object's getters and setters (tests/symbols/fixtures/properties.json,
// sim/plc/SimPlcObjects.h): GetPair and SetPair move a structure with a pointer through its own
// "DEREF OF " form, State and SetState a DINT. The flat form is {a, b^, Value}.
TEST_F(SymbolCopyTable, PropertyEntriesCallTheGettersAndSetters)
{
    ASSERT_EQ(Download(Generate("properties.json")).result, 0u);
    ASSERT_TRUE(plc.PlacePlcObject(0x4040, 64, 7));
    ASSERT_TRUE(plc.PresetMemory(0x4040, 76, {9, 0, 0, 0}));  // reserved, where the pair's b points
    uint8_t* obj = plc.PlcMemory().data() + 64;
    std::vector<uint8_t> flat(12, 0);
    plc.ResetLockCount();
    ASSERT_TRUE(plc.CopyByCopyTable(Type("DEREF OF FB_Obj"), flat.data(), obj, 16, 1, 0));
    EXPECT_EQ(flat, (std::vector<uint8_t>{7, 0, 0, 0, 9, 0, 0, 0, 7, 0, 0, 0}));

    // Writing: SetPair gets the structure with b pointing at its own copy of the value, then SetState.
    flat = {3, 0, 0, 0, 4, 0, 0, 0, 5, 0, 0, 0};
    ASSERT_TRUE(plc.CopyByCopyTable(Type("DEREF OF FB_Obj"), flat.data(), obj, 16, 0, 0));
    EXPECT_EQ(LoadLe32(obj + 8), 5u);   // the state, last set by SetState
    EXPECT_EQ(LoadLe32(obj + 12), 4u);  // reserved, from b^
    flat[8] = 0;  // SetState(0) alone leaves the pair's a behind: check the order by a pair write
    ASSERT_TRUE(plc.CopyByCopyTable(Type("DEREF OF FB_Obj"), flat.data(), obj, 16, 0, 0));
    EXPECT_EQ(LoadLe32(obj + 8), 0u);

    // The same through a handle of the path "obj^" over ZEM: read, write, read back.
    uint32_t code = 0;
    const uint32_t h = plc.ZemSearchSymbol("obj^", 4, &code);
    ASSERT_NE(h, 0u) << std::hex << code;
    ASSERT_EQ(client.Write(plc.Address(), 0xF005, h, {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0}).result, 0u);
    EXPECT_EQ(Read(0xF005, h, 12).data, (std::vector<uint8_t>{3, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0}));
    EXPECT_EQ(Read(0xF005, h, 11).result, 0x705u);
    EXPECT_EQ(plc.ReleaseHandle(h), 0u);

    // A getter that may not be called fails the copy; so does an object too small for its table.
    EXPECT_FALSE(plc.CopyByCopyTable(Type("DEREF OF FB_Locked"), flat.data(), obj, 16, 1, 0));
    EXPECT_FALSE(plc.CopyByCopyTable(Type("DEREF OF FB_Obj"), flat.data(), obj, 4, 1, 0));
    EXPECT_EQ(plc.LockDepth(), 0);
}

} // namespace

}  // namespace symbol_copy_table_test
