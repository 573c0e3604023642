// Handles printed back as paths, names of addresses, the symbol entries of dynamic handles and their
// type information.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <utility>
#include <vector>
#include "symbols/ZemSymbolLookup.h"
#include "tests/symbols/SymbolServerWorld.h"

// Its own namespace: the folder's sources may be compiled together.
namespace symbol_print_test {

namespace {

using symtest::Generate;

// Checks that handles, type offsets and addresses turn back into the path text that names them.
// Search turns a path into a handle and Printed turns the handle's dynamic entry back into text,
// so a round trip compares as strings. Handles that are found get released, and the round-trip
// test ends by checking that no dynamic entry is still in use. The name version test downloads its
// own small fixture and searches it as of different versions.
class SymbolPrint : public symtest::World {
protected:
    void SetUp() override
    {
        World::SetUp();
        ASSERT_EQ(Download(Generate("paths.json")).result, 0u);
    }
    uint32_t Search(const std::string& path)
    {
        uint32_t code = 0;
        return plc.ZemSearchSymbol(path.data(), uint32_t(path.size()), &code);
    }
    // Prints twice, into a buffer and with a null buffer of size 0; both must return the same
    // length, terminator not counted. The handle must be dynamic, so callers check bit 0x800000
    // first.
    std::string Printed(uint32_t h)
    {
        char buf[512] = {};
        const uint32_t n = plc.GetSymbolFullName(plc.ZemGetDynSymbolArrayEntry(h), buf, sizeof buf);
        EXPECT_EQ(n, std::strlen(buf));
        EXPECT_EQ(plc.GetSymbolFullName(plc.ZemGetDynSymbolArrayEntry(h), nullptr, 0), n);
        return buf;
    }
    const uint8_t* Type(const char* name) { return FindDataTypeN(plc.GetSymbolData(), name, std::strlen(name)); }
};

TEST_F(SymbolPrint, EveryDynamicPathPrintsBackAsSearched)
{
    std::vector<std::string> paths = {"Motor.Speed", "Motor.bOn",    "Motor.Inner", "Motor.Inner.c", "Motor.aGear",
                                      "Bits.bFlag",  "Bits.Inner.a", "aInt[2-4]",   "aInt[1-10]",    "aNest[1]"};
    for (int i = 1; i <= 3; ++i) paths.push_back("Motor.aGear[" + std::to_string(i) + "]");
    for (int i = 1; i <= 10; ++i) paths.push_back("aInt[" + std::to_string(i) + "]");
    for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 4; ++j) paths.push_back("a2D[" + std::to_string(i) + "," + std::to_string(j) + "]");
    for (int k = 0; k <= 80; k += 8) paths.push_back("sText[" + std::to_string(k) + "]");
    paths.push_back("sText[80]");
    // Written otherwise than printed.
    const std::pair<std::string, std::string> other[] = {{"a2D[2, 3]", "a2D[2,3]"}, {"MOTOR.speed", "Motor.Speed"}};
    for (const auto& [p, printed] : other) {
        const uint32_t h = Search(p);
        ASSERT_NE(h & 0x800000, 0u) << p;
        EXPECT_EQ(Printed(h), printed);
        plc.ReleaseHandle(h);
    }
    for (const std::string& p : paths) {
        const uint32_t h = Search(p);
        ASSERT_NE(h & 0x800000, 0u) << p;
        EXPECT_EQ(Printed(h), p);
        // The printed name finds the same handle again.
        const std::string again = Printed(h);
        EXPECT_EQ(Search(again), h) << p;
        // Two searches returned this one handle, so it takes two releases; after only one the
        // entry would still count as used below.
        EXPECT_EQ(plc.ReleaseHandle(h), 0u);
        EXPECT_EQ(plc.ReleaseHandle(h), 0u);
    }
    EXPECT_EQ(plc.GetSymbolData()->nUsedDynSymbol, 0u);
}

TEST_F(SymbolPrint, PathsInsideTypesAndShortBuffers)
{
    const uint8_t* arr = Type("ARRAY [1..10] OF INT");
    const uint8_t* two = Type("ARRAY [1..3,1..4] OF INT");
    // INT takes 2 bytes, so offset 4 in arr is 2 elements past the lower bound 1, index 3, and 6
    // bytes from there cover [3-5]. Size 3 is no whole number of elements, and 4 bytes from offset
    // 18 run past index 10. A row of two is 8 bytes: offset 14 is row 2, column 4. One whole row
    // prints as [2], two rows have no text.
    const struct {
        const uint8_t* type;
        uint32_t offset, size;
        const char* text;  // "" when no path expresses the value
    } cases[] = {
        {arr, 4, 2, "[3]"},
        {arr, 4, 6, "[3-5]"},
        {arr, 4, 3, ""},
        {arr, 18, 4, ""},
        {two, 14, 2, "[2,4]"},
        {two, 0, 16, ""},
        {two, 8, 8, "[2]"},
        {Type("ST_Motor"), 28, 2, ".Inner.c"},
        {Type("ST_Motor"), 20, 2, ".aGear[2]"},
        {Type("ARRAY [0..0] OF INT"), 0, 2, ""},
        {Type("STRING(80)"), 7, 1, "[7]"},
    };
    for (const auto& c : cases) {
        // The path is appended to the text already in the buffer, and the result counts only the
        // added characters.
        char buf[64] = "X";
        const uint32_t n = plc.PrintSymbolPath(c.type, c.offset, c.size, nullptr, buf, sizeof buf, nullptr, true);
        EXPECT_EQ(n, std::strlen(c.text)) << c.text;
        EXPECT_EQ(std::string(buf), std::string("X") + c.text);
    }
    // A buffer one character short gives 0 and nothing past its end.
    const uint32_t h = Search("Motor.Inner.c");
    // Motor.Inner.c has 13 characters and needs 14 bytes with its terminator, so size 13 fails and
    // leaves the string empty.
    char buf[16];
    std::memset(buf, '#', sizeof buf);
    buf[0] = 0;
    EXPECT_EQ(plc.GetSymbolFullName(plc.ZemGetDynSymbolArrayEntry(h), buf, 13), 0u);
    EXPECT_EQ(buf[13], '#');
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(plc.GetSymbolFullName(plc.ZemGetDynSymbolArrayEntry(h), buf, 14), 13u);
    plc.ReleaseHandle(h);

    char name[64] = {};
    // aInt starts at offset 120, so 126 lies 3 elements in: index 1 + 3 = 4.
    EXPECT_EQ(plc.GetSymbolNameByAddress(0x4020, 126, 2, name, sizeof name), 7u);
    EXPECT_STREQ(name, "aInt[4]");
    name[0] = 0;
    EXPECT_EQ(plc.GetSymbolNameByAddress(0x4020, 100, 2, name, sizeof name), 7u);
    EXPECT_STREQ(name, "Counter");
    EXPECT_EQ(plc.GetSymbolNameByAddress(0x4020, 5000, 2, nullptr, 0), 0u);
}

class SymbolNameVersions : public symtest::World {};

// Members found by the names they had at an older name version.
TEST_F(SymbolNameVersions, MembersByFormerNames)
{
    const char fixture[] = R"({"maxDynSymbols": 20, "extension": {"nameVersion": 9},
      "types": [
        {"name": "INT", "size": 2, "dataType": 2},
        {"name": "ST", "size": 4, "dataType": 65, "members": [
          {"name": "a", "type": "INT", "size": 2, "offset": 0, "dataType": 2},
          {"name": "speed", "type": "INT", "size": 2, "offset": 2, "dataType": 2,
           "formerNames": [[3, "v"], [7, "vel"]]}]}],
      "symbols": [{"name": "M", "type": "ST", "group": 16416, "offset": 0, "size": 4, "dataType": 65}]})";
    ASSERT_EQ(Download(Generate(fixture)).result, 0u);
    // A formerNames pair holds the first version at which that name no longer applies: v is found
    // below 3, vel from 3 to 6, speed from 7 on. Version -1 takes the current names.
    const struct {
        const char* path;
        int64_t version;
        bool found;
    } cases[] = {
        {"M.speed", -1, true}, {"M.speed", 9, true}, {"M.v", -1, false}, {"M.v", 0, true},   {"M.v", 2, true},
        {"M.v", 3, false},     {"M.vel", 3, true},   {"M.vel", 6, true}, {"M.vel", 7, false}, {"M.speed", 7, true},
        {"M.speed", 5, false}, {"M.a", 5, true},
    };
    for (const auto& c : cases) {
        uint32_t code = 0;
        const uint32_t h =
            plc.ZemSearchSymbol(c.path, uint32_t(std::strlen(c.path)), &code, nullptr, nullptr, 0, c.version);
        EXPECT_EQ(h != 0, c.found) << c.path << " at " << c.version;
        if (!h) continue;
        uint32_t address[3] = {};
        EXPECT_EQ(plc.GetSymbolAddress(h, address), 0u);
        // Former names must lead to the same member: offset 2 for speed, v and vel, 0 for a.
        EXPECT_EQ(address[1], std::string(c.path) == "M.a" ? 0u : 2u) << c.path;
        plc.ReleaseHandle(h);
    }
}

}  // namespace

}  // namespace symbol_print_test
