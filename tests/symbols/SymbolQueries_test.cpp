// Symbol and data type information by name: entries, type names, sizes, GUIDs and dependent types.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "tests/symbols/SymbolServerWorld.h"

// Its own namespace: the folder's sources may be compiled together.
namespace symbol_queries_test {

namespace {

using symtest::Generate;

// Asks for symbols and data types by name and checks the bytes, lengths and result codes that come
// back. In the fixture S is reached from T both directly and through P, so a dependent found twice
// would show. EntryByName and Dependents call twice, first without a buffer to learn the length,
// then with one of that size. SymbolQueriesDeep downloads a long alias chain instead, to see the
// walk over dependent types give up.
const char kFixture[] = R"({"maxDynSymbols": 50,
  "types": [
    {"name": "B", "size": 2, "dataType": 2},
    {"name": "S", "size": 2, "dataType": 65, "guid": "01020304-0506-0708-090a-0b0c0d0e0f10", "comment": "ess",
     "attributes": [["k", "v"]],
     "members": [{"name": "b", "type": "B", "size": 2, "offset": 0, "dataType": 2}]},
    {"name": "P", "type": "S", "size": 8, "dataType": 65},
    {"name": "ARRAY [0..1] OF B", "type": "B", "size": 4, "dataType": 2, "dims": [[0, 2]], "flags": 256},
    {"name": "T", "size": 16, "dataType": 65, "members": [
      {"name": "b", "type": "B", "size": 2, "offset": 0, "dataType": 2},
      {"name": "p", "type": "P", "size": 8, "offset": 4, "dataType": 65},
      {"name": "s", "type": "S", "size": 2, "offset": 12, "dataType": 65, "comment": "ess",
       "attributes": [["k", "v"]]}]}
  ],
  "symbols": [
    {"name": "G", "type": "T", "group": 16416, "offset": 0, "size": 16, "dataType": 65, "flags": 768},
    {"name": "A", "type": "ARRAY [0..1] OF B", "group": 16416, "offset": 20, "size": 4, "dataType": 2}
  ]})";

class SymbolQueries : public symtest::World {
protected:
    void SetUp() override
    {
        World::SetUp();
        ASSERT_EQ(Download(Generate(kFixture)).result, 0u);
    }
    // If the first call fails, its code is kept and the second call is skipped; the vector then
    // has the length that was reported, 0 for an unknown member.
    std::vector<uint8_t> EntryByName(const char* name, uint32_t* pResult)
    {
        uint32_t length = 0;
        *pResult = plc.GetSymbolEntryByName(name, &length, nullptr);
        std::vector<uint8_t> out(length);
        if (!*pResult) *pResult = plc.GetSymbolEntryByName(name, &length, out.data());
        return out;
    }
    std::string Dependents(const char* name, bool all, uint32_t* pCount)
    {
        uint32_t length = 0;
        EXPECT_EQ(plc.GetDependentDataTypes(name, all, pCount, &length, nullptr), 0u);
        if (!length) return "";
        std::string out(length, '#');
        EXPECT_EQ(plc.GetDependentDataTypes(name, all, pCount, &length, out.data()), 0u);
        return out;
    }
};

TEST_F(SymbolQueries, EntriesAndTypeNames)
{
    uint32_t r = 0;
    std::vector<uint8_t> e = EntryByName("G", &r);
    ASSERT_EQ(r, 0u);
    // G comes first in the fixture but sits at index 1 of the array; the query must answer the
    // exact bytes of its stored entry.
    EXPECT_EQ(e, std::vector<uint8_t>(plc.GetSymbolEntry(plc.GetSymbolData()->pSymbolArray[1].hStatic),
                                      plc.GetSymbolEntry(plc.GetSymbolData()->pSymbolArray[1].hStatic) + e.size()));
    e = EntryByName("G.s", &r);
    ASSERT_EQ(r, 0u);
    ASSERT_GE(e.size(), 30u);
    EXPECT_EQ(LoadLe32(e.data()), e.size());
    EXPECT_EQ(LoadLe32(e.data() + 8), 12u);
    // The member's own comment and attributes; a GUID would be its own too.
    EXPECT_EQ(LoadLe16(e.data() + 20), 0x300 | 0x1000);
    // The name starts at byte 30. G.s with its terminator takes 4 bytes, so the type is at 34; S
    // takes 2, so the comment is at 36.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(e.data()) + 30), "G.s");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(e.data()) + 34), "S");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(e.data()) + 36), "ess");
    // The texts have 3 + 1 + 3 characters, 33 is the 30 bytes before them plus their three
    // terminators, and the last 8 hold the attribute k with its value v: 48 bytes.
    EXPECT_EQ(e.size(), 3u + 1 + 3 + 33 + 2 + 1 + 1 + 4);
    const size_t memberEntry = e.size();
    e = EntryByName("A[1]", &r);
    ASSERT_EQ(r, 0u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(e.data()) + 30), "A[1]");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(e.data()) + 35), "B");
    // Too short a buffer answers 0x705 and sets length to the size needed, so a caller can retry
    // with it.
    uint32_t length = 5;
    uint8_t small[5];
    EXPECT_EQ(plc.GetSymbolEntryByName("G.s", &length, small), 0x705u);
    EXPECT_EQ(length, memberEntry);
    EXPECT_EQ(EntryByName("G.nothing", &r).size(), 0u);
    EXPECT_EQ(r, 0x710u);
    length = 0;
    EXPECT_EQ(plc.GetSymbolEntryByName(nullptr, &length, nullptr), 0u);
    EXPECT_EQ(length, plc.GetSymbolTableSize());
    EXPECT_EQ(plc.GetSymbolData()->nUsedDynSymbol, 0u);

    char text[16];
    length = sizeof text;
    EXPECT_EQ(plc.GetSymbolTypeName("G.p", &length, text), 0u);
    EXPECT_STREQ(text, "P");
    EXPECT_EQ(length, 2u);
    length = 1;
    EXPECT_EQ(plc.GetSymbolTypeName("A", &length, text), 0x705u);
    EXPECT_EQ(length, std::strlen("ARRAY [0..1] OF B") + 1);
    length = 0;
    EXPECT_EQ(plc.GetSymbolTypeName("", &length, nullptr), 0x710u);
    EXPECT_EQ(plc.GetSymbolData()->nUsedDynSymbol, 0u);
}

TEST_F(SymbolQueries, TypesSizesGuidsAndDependents)
{
    ZemGuid g{};
    uint32_t size = 0;
    EXPECT_EQ(plc.GetDataTypeSizeByName("", &g, &size), 0x706u);
    EXPECT_EQ(plc.GetDataTypeSizeByName("Nope", &g, &size), 0x710u);
    ASSERT_EQ(plc.GetDataTypeSizeByName("s", &g, &size), 0u);
    EXPECT_EQ(size, 2u);
    // The first GUID group is stored low byte first, so 01020304 begins with 04.
    EXPECT_EQ(g.bytes[0], 4);
    // T has no GUID: the call still succeeds and must overwrite the one that g holds from S.
    ASSERT_EQ(plc.GetDataTypeGuidByName("T", &g), 0u);
    EXPECT_EQ(std::vector<uint8_t>(g.bytes, g.bytes + 16), std::vector<uint8_t>(16, 0));

    uint32_t length = 0;
    EXPECT_EQ(plc.GetDataTypeEntryByName("", &length, nullptr), 0u);
    EXPECT_EQ(length, plc.GetDataTypeTableSize());
    uint8_t small[4];
    length = sizeof small;
    EXPECT_EQ(plc.GetDataTypeEntryByName("T", &length, small), 0x705u);
    std::vector<uint8_t> entry(length);
    EXPECT_EQ(plc.GetDataTypeEntryByName("t", &length, entry.data()), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(entry.data()) + 42), "T");

    uint32_t count = 0;
    // Each name ends with a zero and one more zero closes the list, so the expected string needs
    // its length given: 2 + 2 + 1 = 5. S is listed once although both p and s lead to it, and B
    // appears only when all types are asked for.
    EXPECT_EQ(Dependents("T", false, &count), std::string("P\0S\0\0", 5));
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(Dependents("T", true, &count), std::string("B\0P\0S\0\0", 7));
    EXPECT_EQ(count, 3u);
    // The list needs 7 bytes. Unlike the entry queries, this one leaves length at 3, so the size
    // must be asked for with a null buffer.
    length = 3;
    char buf[3];
    EXPECT_EQ(plc.GetDependentDataTypes("T", true, &count, &length, buf), 0x705u);
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(plc.GetDependentDataTypes("Nope", true, &count, &length, buf), 0x710u);
}

class SymbolQueriesDeep : public symtest::World {};

// A chain of aliases deeper than any real program fails the walk instead of the stack.
TEST_F(SymbolQueriesDeep, AliasChainsEndTheWalk)
{
    std::string types = R"({"name": "INT", "size": 2, "dataType": 2})";
    // A0 refers to A1 and so on up to A1199, which refers to INT and ends the chain.
    for (int i = 0; i < 1200; ++i)
        types += R"(, {"name": "A)" + std::to_string(i) + R"(", "type": ")" +
                 (i == 1199 ? std::string("INT") : "A" + std::to_string(i + 1)) + R"(", "size": 2, "dataType": 2})";
    ASSERT_EQ(
        Download(Generate(R"({"types": [)" + types +
                          R"(], "symbols": [{"name": "X", "type": "A0", "group": 16416, "size": 2, "dataType": 2}]})"))
            .result,
        0u);
    uint32_t count = 0, length = 0;
    EXPECT_EQ(plc.GetDependentDataTypes("A0", true, &count, &length, nullptr), 0x706u);
    EXPECT_EQ(plc.GetDependentDataTypes("A1000", true, &count, &length, nullptr), 0u);
    // A1001 to A1199 are 199 aliases and INT makes 200; A1000 itself is not counted.
    EXPECT_EQ(count, 200u);
}

}  // namespace

}  // namespace symbol_queries_test
