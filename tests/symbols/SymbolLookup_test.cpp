// Look-ups over an installed block: sizes and type ids of base type names, symbols by name, path
// prefix and name version, methods, GUID order, element types, typedef cycles and the address tree.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include "sim/MemoryArchive.h"
#include "symbols/ZemSymbolLookup.h"
#include "tests/symbols/SymbolServerWorld.h"

// Its own namespace: the folder's sources may be compiled together.
namespace symbol_lookup_test {

namespace {

using symtest::Generate;

// Base type names need no installed block, so this test runs without the fixture. Both functions
// compare by case: "STRING" gives 81 and 30, while "string" gives 4 and 65.
TEST(SymbolLookupNames, BaseTypeSizesAndTypeIds)
{
    // A string's size includes its terminator: STRING(80) takes 80 + 1 = 81 bytes and WSTRING(80)
    // takes (80 + 1) * 2 = 162; without brackets the length is 80. An empty, negative, non-numeric
    // or too large length falls back to size 4 but keeps the string's type id. WSTRING(2147483647)
    // would need 2^32 bytes, one more than 32 bits can hold.
    const struct {
        const char* name;
        uint32_t size, id;
    } cases[] = {{"BOOL", 1, 33},          {"INT", 2, 2},          {"DINT", 4, 3},
                 {"LREAL", 8, 5},          {"LTIME", 8, 65},       {"STRING", 81, 30},
                 {"STRING(80)", 81, 30},   {"STRING(1)", 2, 30},   {"STRING()", 4, 30},
                 {"WSTRING", 162, 31},     {"WSTRING(80)", 162, 31}, {"string", 4, 65},
                 {"TIME", 4, 65},          {"STRING(-5)", 4, 30},  {"STRING(99999999999)", 4, 30},
                 {"WSTRING(2147483647)", 4, 31}, {"STRING(x)", 4, 30}};
    for (const auto& c : cases) {
        EXPECT_EQ(GetBaseTypeSize(c.name), c.size) << c.name;
        EXPECT_EQ(GetZemTypeIdOfBaseType(c.name), c.id) << c.name;
    }
}

class SymbolLookup : public symtest::World {
protected:
    void SetUp() override
    {
        World::SetUp();
        ASSERT_EQ(Download(Generate("rich.json")).result, 0u);
        p = plc.GetSymbolData();
    }
    // Borrowed from the server, so no test frees it; the cycle test reads a block of its own and
    // frees that one.
    ZemSymbolData* p = nullptr;
};

TEST_F(SymbolLookup, SymbolsByNamePrefixAndVersion)
{
    const uint8_t* drive = plc.FindSymbol("main.FBDRIVE");
    ASSERT_NE(drive, nullptr);
    // The third argument allows a prefix match. Without it the whole path must be a symbol's name;
    // with it the rest after a '.' or '[' may be left over. Main.x still finds nothing, because no
    // symbol is named just Main.
    EXPECT_EQ(plc.FindSymbol("Main.fbDrive.nPos"), nullptr);
    EXPECT_EQ(plc.FindSymbol("Main.fbDrive.nPos", nullptr, true), drive);
    EXPECT_EQ(plc.FindSymbol("Main.fbDrive[3]^", nullptr, true), drive);
    EXPECT_EQ(plc.FindSymbol("Main.x", nullptr, true), nullptr);
    const uint8_t* count = plc.FindSymbol("Main.nCount");
    ASSERT_NE(count, nullptr);
    // The last argument selects the name valid at a version: the same symbol answers to nCnt at 2,
    // nCounter at 5 and nCount at 8, and nCnt is no longer known at 5. The third argument bounds
    // the name, so 11 characters of Main.nCountXYZ leave Main.nCount.
    EXPECT_EQ(FindSymbolByName(p, "Main.nCounter", SIZE_MAX, 5)->pEntry, count);
    EXPECT_EQ(FindSymbolByName(p, "Main.nCnt", SIZE_MAX, 2)->pEntry, count);
    EXPECT_EQ(FindSymbolByName(p, "Main.nCount", SIZE_MAX, 8)->pEntry, count);
    EXPECT_EQ(FindSymbolByName(p, "Main.nCnt", SIZE_MAX, 5), nullptr);
    EXPECT_EQ(FindSymbolByName(p, "Main.nCountXYZ", 11, -1)->pEntry, count);
}

TEST_F(SymbolLookup, TypesMethodsAndGuids)
{
    ZemDataTypeRef* drive = FindDataTypeRef("fb_drive", p, false);
    ASSERT_NE(drive, nullptr);
    ASSERT_NE(drive->ppMethodIndex, nullptr);
    EXPECT_EQ(drive->nMethods, 4);
    ASSERT_NE(drive->ppMemberIndex, nullptr);
    EXPECT_EQ(std::string(TypeName(drive->ppMemberIndex[0])), "aLimits");
    // With true the accessor is left out of the search; with false it is found.
    EXPECT_EQ(drive->FindMethod("__getValue", true), nullptr);
    EXPECT_NE(drive->FindMethod("__getValue", false), nullptr);
    // Only the part before the '.' is compared, without regard to case.
    const uint8_t* start = drive->FindMethod("start.x", true);
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(std::string(MethodName(start)), "Start");
    EXPECT_EQ(drive->FindMethodExact("MOVE"), drive->FindMethod("Move", true));
    EXPECT_EQ(GetDataTypeAttributeCount(drive->pEntry), 2);
    // Attribute indexes start at 0, so with two attributes index 2 already gives null. The name's
    // characters start two bytes into the attribute.
    const uint8_t* unit = GetDataTypeAttribute(drive->pEntry, 1);
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(unit + 2)), "unit");
    EXPECT_EQ(GetDataTypeAttribute(drive->pEntry, 2), nullptr);

    const ZemGuid g = GetDataTypeGuid(drive->pEntry);
    EXPECT_EQ(LoadLe32(g.bytes), 0x6f1c2a30u);
    EXPECT_EQ(plc.FindDataTypeByGuid(g), drive->pEntry);
    EXPECT_EQ(plc.FindDataTypeByGuid(ZemGuid{}), nullptr);
    // GUID-less types sort first.
    EXPECT_EQ(p->ppTypesByGuid[p->nDataTypes - 1], drive->pEntry);
    const uint8_t* sym = plc.FindSymbol("Main.fbDrive");
    EXPECT_EQ(LoadLe32(GetSymbolGuid(sym).bytes), 0x6f1c2a30u);
    EXPECT_NE(GetSymbolAttribute(sym, 0), nullptr);
    EXPECT_EQ(GetSymbolAttribute(sym, 1), nullptr);
    EXPECT_EQ(GetTypeSize("FB_Drive", p), 24u);
    EXPECT_EQ(GetTypeSize("LREAL", p), 8u);
    uint32_t open = 0;
    EXPECT_EQ(GetArrayTypeSize("ARRAY [0..9] OF DINT", p, &open), 40u);
}

TEST_F(SymbolLookup, ElementTypesAndAddresses)
{
    const uint8_t* arr = plc.FindDataType("ARRAY [0..9] OF DINT");
    const uint8_t* dint = plc.FindDataType("DINT");
    ASSERT_NE(arr, nullptr);
    // Offset and size must meet one whole element: offset 8 with 4 bytes is element 2, offset 9
    // lies inside an element, and 8 bytes would span two.
    EXPECT_EQ(plc.GetArrayElementType(arr, 8, 4, false), dint);
    EXPECT_EQ(plc.GetArrayElementType(arr, 9, 1, false), nullptr);
    EXPECT_EQ(plc.GetArrayElementType(arr, 8, 8, false), nullptr);
    const uint8_t* drive = plc.FindDataType("FB_Drive");
    EXPECT_EQ(plc.GetArrayElementType(drive, 4, 2, false), plc.FindDataType("E_Mode"));
    EXPECT_EQ(plc.GetArrayElementType(drive, 12, 4, false), nullptr);  // member type DINT has no dimensions
    EXPECT_EQ(plc.FindSymbolByAddress(0x4040, 28, 4, false), dint);
    // The 24 bytes are the whole FB_Drive, so the structure's own type comes back, not that of its
    // first member.
    EXPECT_EQ(plc.FindSymbolByAddress(0, 0, 24, false), drive);
    EXPECT_EQ(plc.FindSymbolByAddress(0x4041, 0, 24, false), nullptr);
    // Overlapping symbols: both are listed, only the first inserted is in the address tree.
    EXPECT_EQ(p->nSymbolArray, 4u);
    int nodes = 0;
    AvlWalk(p->pAddressRoot, &nodes, [](AvlNode*, void* n) { ++*static_cast<int*>(n); });
    EXPECT_EQ(nodes, 3);
}

// Typedefs naming each other, an array whose element names itself, open dimensions and counts whose
// product wraps all end.
// Stored data types (an archive's, which a restore reads) may loop or overflow where a download may not
// (tests/symbols/SymbolForgedDownload_test.cpp): the look-ups over them still end.
TEST_F(SymbolLookup, CyclesAndOpenDimensionsEnd)
{
    // Each pair in dims is a lower bound and an element count. HUGE therefore has 65536^4 = 2^64
    // elements, which is 0 in 64 bits.
    const std::string types = R"({"types": [
        {"name": "A", "type": "B", "size": 4, "dataType": 3},
        {"name": "ARR", "type": "ARR", "size": 8, "dataType": 65, "dims": [[0, 2]]},
        {"name": "B", "type": "A", "size": 4, "dataType": 3},
        {"name": "HUGE", "type": "A", "size": 8, "dataType": 65,
         "dims": [[0, 65536], [0, 65536], [0, 65536], [0, 65536]]},
        {"name": "OPEN", "type": "A", "size": 8, "dataType": 65, "dims": [[0, 0], [0, 2]]},
        {"name": "ZERO", "type": "A", "size": 0, "dataType": 65, "dims": [[0, 2]]}]})";
    const std::vector<uint8_t> d = Generate(types);
    ASSERT_GE(d.size(), 24u);
    EXPECT_EQ(Download(d).result, 0x70Au);
    // The download refuses these types, so they go in through an archive: the type count, the byte
    // length, then the type bytes, which follow the 24-byte header and the symbol bytes whose
    // length is at offset 4.
    sim::CSimMemoryArchive ar;
    ar.WriteU32(LoadLe32(d.data() + 8)).WriteU32(LoadLe32(d.data() + 12));
    ar.Write(d.data() + 24 + LoadLe32(d.data() + 4), LoadLe32(d.data() + 12));
    ar.Rewind();
    ZemSymbolData* q = nullptr;
    ASSERT_TRUE(plc.ReadPersistentDataTypes(&ar, &q));
    auto named = [&](const char* n) { return FindDataTypeN(q, n, std::strlen(n)); };
    const uint8_t* a = named("A");
    const uint8_t* b = named("B");
    // The cycle may be cut at either name; what counts is that the search returns.
    const uint8_t* r = FindDataTypeFollowingTypedefs("A", q, true);
    EXPECT_TRUE(r == a || r == b);
    EXPECT_EQ(ResolveTypeAlias("A", q), nullptr);
    EXPECT_EQ(plc.GetArrayElementType(named("ARR"), 0, 4, false, q), nullptr);
    // The open dimension is left out of the count: 8 bytes over 2 elements give a stride of 4, so
    // offset 4 is element 1, of type A.
    EXPECT_EQ(plc.GetArrayElementType(named("OPEN"), 4, 4, false, q), a);
    EXPECT_EQ(plc.GetArrayElementType(named("ZERO"), 0, 4, false, q), nullptr);
    // Element counts whose product wraps 64 bits give no stride, not a division by zero.
    EXPECT_EQ(plc.GetArrayElementType(named("HUGE"), 0, 4, false, q), nullptr);
    // The restored block belongs to the test, not to the server.
    plc.FreeSymbolData(&q);
}

} // namespace

}  // namespace symbol_lookup_test
