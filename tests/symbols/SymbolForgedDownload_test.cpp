// Symbol downloads whose tables a server could never serve consistently (tools/symgen/forged.py and
// hand-made variants): each is refused at the download with the download's code and the installed
// block stays. Every download that is taken answers handle, value and JSON requests alike.
#include <dirent.h>
#include <gtest/gtest.h>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include "tests/symbols/SymbolServerWorld.h"

// Its own namespace: the folder's sources may be compiled together.
namespace symbol_forged_download_test {

namespace {

using symtest::Generate;

// Checks that symbol tables which contradict themselves are refused when they are downloaded, and
// that tables which are taken give matching answers by name, by handle and in JSON. Refusals go
// through a helper that first installs a good block and then proves that it survived. The
// consistency check walks the installed symbols and the direct members of their types, asks for
// each path in three ways and compares the outcomes. Seeds from the fuzz corpus start with a
// selector byte that must be stripped before the rest is written to the host. A file that cannot
// be opened reads as empty, so callers check the size.
std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

class ForgedDownload : public symtest::World {
protected:
    // The forged seeds as forged.py writes them now, which the fuzz corpus must hold unchanged.
    std::vector<uint8_t> Seed(const std::string& name)
    {
        // mkdtemp writes the chosen name over the six X's, so this must be a writable array and
        // not a pointer to a literal.
        char dir[] = "/tmp/forgedXXXXXX";
        EXPECT_TRUE(mkdtemp(dir));
        const std::string cmd =
            "/usr/bin/python3 " + testpaths::SourceDir() + "/tools/symgen/forged.py " + dir + " " + name;
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        std::vector<uint8_t> seed = ReadFile(std::string(dir) + "/" + name);
        // The file has to go first, because rmdir removes empty directories only.
        std::remove((std::string(dir) + "/" + name).c_str());
        rmdir(dir);
        // The test runs on the freshly written seed, and this comparison reports a corpus file
        // that differs from it. As an EXPECT it lets the test go on.
        EXPECT_EQ(seed, ReadFile(testpaths::SourceDir() + "/fuzz/corpus/symbol_download/" + name))
            << name << ": the corpus lags behind forged.py";
        return seed;
    }
    // A refused download leaves the block before it in place, handles and all.
    void ExpectRefusedAndNothingKept(const std::vector<uint8_t>& d, const char* logged, const std::string& what)
    {
        SCOPED_TRACE(what);
        // Installs a known block so that there is something to lose. A failing ASSERT leaves just
        // this helper, not the test that called it.
        ASSERT_EQ(Download(Generate("motor.json")).result, 0u);
        const ZemSymbolData* before = plc.GetSymbolData();
        const uint8_t version = plc.GetSymbolVersion();
        // Cleared after the good download, so that the messages checked below belong to the
        // refused one.
        logger.Clear();
        EXPECT_EQ(Download(d).result, 0x70Au);
        // The same pointer means that the old block was neither replaced nor rebuilt. With the
        // unchanged version below, handles given out earlier stay valid.
        EXPECT_EQ(plc.GetSymbolData(), before);
        EXPECT_EQ(plc.GetSymbolVersion(), version);
        if (logged) {
            EXPECT_TRUE(Logged(logged));
        }
        EXPECT_TRUE(Logged("CZemWatchServerR0::AllocSymbolData, failed!"));
        // Version in the top byte and index 0 make up the static handle of the first symbol, for
        // example 0x01000000 for version 1. It is built from the version because that rises with
        // each call of this helper.
        EXPECT_EQ(Read(0xF005, uint32_t(version) << 24, 4).result, 0u) << "Motor's handle still reads";
    }
};

TEST_F(ForgedDownload, ForgedSeedsAreRefusedAtTheDownloadAndTheGoodOneIsTaken)
{
    const struct {
        const char* seed;
        const char* logged;
    } cases[] = {
        {"forged_type_contains_itself", "data type 'ST_Motor' contains itself"},
        {"forged_array_count", "data type 'ARRAY [0..3999999999] OF INT' runs past its size"},
        {"forged_symbol_size", "symbol 'Motor' is not the size of its type"},
        {"forged_type_size", "symbol 'Motor' is not the size of its type"},
        {"forged_member_offset", "member 'nRpm' runs past 'ST_Motor'"},
    };
    for (const auto& c : cases) {
        const std::vector<uint8_t> seed = Seed(c.seed);
        ASSERT_GT(seed.size(), 1u);
        // Bit 0 of the selector clear means the download route. The helper called next sends
        // downloads only, so an image seed would test the wrong thing.
        ASSERT_EQ(seed[0], 0) << "a 0xF00D download";
        ExpectRefusedAndNothingKept(std::vector<uint8_t>(seed.begin() + 1, seed.end()), c.logged, c.seed);
    }
    // The helper leaves motor.json installed, so without this reset the last check would hold even
    // if the good seed had been refused.
    plc.ResetSymbolData();
    const std::vector<uint8_t> good = ReadFile(testpaths::SourceDir() + "/fuzz/corpus/symbol_download/motor_download");
    ASSERT_GT(good.size(), 1u);
    EXPECT_EQ(Download(std::vector<uint8_t>(good.begin() + 1, good.end())).result, 0u);
    EXPECT_TRUE(plc.HasSymbolData());
}

// motor.json with one type or symbol changed: what is refused and what a server can serve.
std::string Motor(const std::string& motorType, const std::string& motorSymbol, const std::string& moreTypes = "",
                  const std::string& moreSymbols = "")
{
    // ST_Motor takes 4 bytes, with bOn at 0 and nRpm at 2 to 3. The four arguments are pasted in
    // as raw JSON behind existing elements, so each one that is not empty must start with a comma.
    return R"({"types": [{"name": "ST_Motor", "size": 4, "dataType": 65, "members": [
                 {"name": "bOn", "type": "BOOL", "size": 1, "offset": 0, "dataType": 33},
                 {"name": "nRpm", "type": "INT", "size": 2, "offset": 2, "dataType": 2})" +
           motorType + "]}" + moreTypes + R"(], "symbols": [{"name": "Motor", "type": "ST_Motor", "group": 16448,
                 "offset": 0, "size": 4, "dataType": 65)" +
           motorSymbol + "}" + moreSymbols + "]}";
}

TEST_F(ForgedDownload, TablesAServerCannotServeAreRefused)
{
    // Dimensions are pairs of lower bound and element count. The bit member ends at 31 + 2 = 33
    // bits, but the type has 32. Three elements of 4 bytes need 12, not 8. With 65536 * 65536 the
    // count is 2^32, which is 0 in 32 bits. Elements of size 0, or a second dimension of 0, make
    // the product 0 and would hide a count of 4294967294, so a check of the total bytes alone
    // would not catch them. The symbol at 4294967294 with 4 bytes ends beyond 2^32.
    const struct {
        const char* what;
        std::string json;
        // Part of a line is enough, as in the first case, where the loop runs through several
        // types and the name reported is left open.
        const char* logged;
    } refused[] = {
        {"a type reached again through an array of it and an alias",
         Motor(R"(, {"name": "arr", "type": "ARRAY [0..0] OF T_Alias", "size": 4, "offset": 0, "dataType": 65})", "",
               R"(, {"name": "ARRAY [0..0] OF T_Alias", "type": "T_Alias", "size": 4, "dataType": 65,
                     "dims": [[0, 1]]}, {"name": "T_Alias", "type": "ST_Motor", "size": 4, "dataType": 65})"),
         "contains itself"},
        {"an alias of itself", Motor("", "", R"(, {"name": "T_Loop", "type": "T_Loop", "size": 4})"),
         "data type 'T_Loop' contains itself"},
        {"a bit member past its type",
         Motor(R"(, {"name": "bLast", "type": "BOOL", "size": 2, "offset": 31, "dataType": 33, "flags": 32})", ""),
         "member 'bLast' runs past 'ST_Motor'"},
        {"elements past the array's size",
         Motor("", "", R"(, {"name": "ARRAY [1..3] OF ST_Motor", "type": "ST_Motor", "size": 8, "dataType": 65,
                             "dims": [[1, 3]]})"),
         "data type 'ARRAY [1..3] OF ST_Motor' runs past its size"},
        {"elements of size 0 past the array's size",
         Motor("", "", R"(, {"name": "ST_Empty", "size": 0, "dataType": 65},
                             {"name": "ARRAY [0..4294967293] OF ST_Empty", "type": "ST_Empty", "size": 8,
                              "dataType": 65, "dims": [[0, 4294967294]]})"),
         "data type 'ARRAY [0..4294967293] OF ST_Empty' runs past its size"},
        {"a static member whose elements run past its size",
         Motor(R"(, {"name": "aLimits", "type": "INT", "size": 8, "offset": 0, "dataType": 2, "flags": 131072,
                     "dims": [[0, 4294967294]]})",
               ""),
         "data type 'aLimits' runs past its size"},
        {"an empty dimension beside one past the array's size",
         Motor("", "", R"(, {"name": "ARRAY3", "type": "BYTE", "size": 8, "dataType": 17,
                             "dims": [[0, 4294967294], [0, 0]]})"),
         "data type 'ARRAY3' runs past its size"},
        {"dimensions past 32 bits",
         Motor("", "", R"(, {"name": "ARRAY2", "type": "BYTE", "size": 4294967295, "dataType": 17,
                             "dims": [[0, 65536], [0, 65536]]})"),
         "data type 'ARRAY2' runs past its size"},
        {"a member that is not its type's size",
         Motor("", "",
               R"(, {"name": "ST_Outer", "size": 4, "dataType": 65, "members": [
                     {"name": "inner", "type": "ST_Motor", "size": 2, "offset": 0, "dataType": 65}]})"),
         "member 'inner' is not the size of its type"},
        {"a symbol past 32 bits", Motor("", R"(, "override": {"offset": 4294967294})"),
         "symbol 'Motor' runs past 32 bits"},
        {"a symbol smaller than its data type id",
         Motor("", "", "", R"(, {"name": "n", "type": "INT", "group": 16448, "offset": 8, "size": 2, "dataType": 3})"),
         "symbol 'n' is smaller than its data type id 3"},
    };
    // Each case starts from a newly installed motor.json, so none depends on the outcome of the
    // one before it.
    for (const auto& c : refused) ExpectRefusedAndNothingKept(Generate(c.json), c.logged, c.what);

    // The near neighbours of the refused cases, which a check that is too strict would turn away.
    // A type may refer to itself through a pointer, since that has a fixed size of 8, or through a
    // static member, which lies outside the value. A lone dimension of 0 elements is fine, while
    // the same beside a huge one is refused above.
    const struct {
        const char* what;
        std::string json;
    } taken[] = {
        {"a list through pointers to itself",
         Motor("", "", R"(, {"name": "ST_Node", "size": 16, "dataType": 65, "members": [
                     {"name": "n", "type": "INT", "size": 2, "offset": 0, "dataType": 2},
                     {"name": "pNext", "type": "POINTER TO ST_Node", "size": 8, "offset": 8, "dataType": 65,
                      "flags": 4}]})")},
        {"a static member of its own type",
         Motor(R"(, {"name": "Last", "type": "ST_Motor", "size": 4, "offset": 0, "dataType": 65,
                     "flags": 131072})",
               "")},
        {"an open array", Motor("", "", R"(, {"name": "ARRAY [*] OF INT", "type": "INT", "size": 2, "dataType": 2,
                                             "dims": [[0, 0]]})")},
    };
    for (const auto& c : taken) EXPECT_EQ(Download(Generate(c.json)).result, 0u) << c.what;
}

// One path of a taken download, and what its handle by name, its value by handle and its JSON reply
// say of it. A path found by name is no unknown symbol to JSON unless its value has no address, and a
// value that reads by handle is answered in JSON, unless (mayRefuse) the reply calls PLC code that may
// fail (getters of property members) or the symbol holds a pointer or reference, not its type's value.
struct PathAnswers {
    bool found = false;     // by name
    bool readable = false;  // by handle
    bool known = false;     // to JSON
    bool refused = false;   // by JSON as a whole
};

PathAnswers ExpectConsistent(sim::CSimPlcHost& plc, host::CZemClient& client, const std::string& path, uint32_t bytes,
                             bool mayRefuse)
{
    SCOPED_TRACE(path);
    PathAnswers out;
    // The path goes out as plain bytes without a terminator, and the answer is a handle of 4
    // bytes.
    const host::ZemAnswer h =
        client.ReadWrite(plc.Address(), 0xF003, 0, 4, std::vector<uint8_t>(path.begin(), path.end()));
    // The path is pasted in unescaped, so it must not contain quotes or backslashes.
    const std::string request = R"({"symbol":")" + path + R"("})";
    uint32_t length = 0;
    // The first call has no buffer and serves to learn the length of the reply; the second one
    // fills a buffer of that size, with one byte more for a terminator.
    const uint32_t json = plc.JsonRequest(request.c_str(), &length, nullptr);
    std::string reply(length + 1, '\0');
    if (!json) {
        EXPECT_EQ(plc.JsonRequest(request.c_str(), &length, reply.data()), 0u);
    }
    // A path that JSON does not know is still a successful request, with the word "unknown" in its
    // reply. That differs from a request refused as a whole, which returns a code and leaves the
    // reply empty.
    out.known = !json && reply.find(R"("unknown")") == std::string::npos;
    out.refused = json != 0;
    out.found = h.result == 0 && h.data.size() == 4;
    if (!out.found) {
        // What cannot be found by name must be answered in JSON as unknown. A refusal of the whole
        // request does not count as agreement here.
        EXPECT_TRUE(!json && !out.known) << std::hex << h.result << " " << reply;
        return out;
    }
    // A value of size 0 is read with a length of 1, so that the request still asks for something.
    const host::ZemAnswer v = client.Read(plc.Address(), 0xF005, LoadLe32(h.data.data()), bytes ? bytes : 1);
    out.readable = v.result == 0;
    if (!json) {
        // Compared in both directions: a value known to JSON must read by handle, and one that
        // reads must be known.
        EXPECT_EQ(out.known, out.readable) << std::hex << v.result << " " << reply;
    } else if (!mayRefuse) {
        EXPECT_FALSE(out.readable) << "JSON refuses a value that reads by handle: " << std::hex << json;
    }
    // Gives the handle back. Member paths take entries from the dynamic pool, and a walk over many
    // of them would otherwise use it up.
    client.Write(plc.Address(), 0xF006, 0, h.data);
    return out;
}

// Bytes a value takes: bits count in bits.
uint32_t Bytes(uint32_t size, bool bits)
{
    // Rounds up, so 1 bit takes 1 byte and 9 bits take (9 + 7) / 8 = 2.
    return bits ? (size + 7) / 8 : size;
}

// A value whose reply calls getters: property members, here or in a member's type.
bool HasAccessors(sim::CSimPlcHost& plc, const uint8_t* type, uint32_t depth = 0)
{
    // Types can lead back to themselves, as a list node does, so the depth limit is what ends the
    // search. Beyond it, and for a type that is not found, the answer is no.
    if (!type || depth > 8) return false;
    const uint8_t* m = TypeFirstMember(type);
    // Member entries lie one behind the other and differ in length, so the next one is reached by
    // adding the length of the current one. The count is tested before an entry is read, so a type
    // without members is left untouched.
    for (uint32_t k = TypeSubItems(type); k > 0; --k, m += EntryLength(m))
        if ((TypeFlags(m) & 0x40) || HasAccessors(plc, plc.FindDataType(TypeTypeName(m)), depth + 1)) return true;
    return false;
}

void ExpectConsistent(sim::CSimPlcHost& plc, host::CZemClient& client, const std::string& what)
{
    SCOPED_TRACE(what);
    ZemSymbolData* p = plc.GetSymbolData();
    ASSERT_TRUE(p);
    for (uint32_t i = 0; i < p->nSymbolArray; ++i) {
        const uint8_t* s = p->pSymbolArray[i].pEntry;
        const uint8_t* t = p->pSymbolArray[i].pDType;
        const std::string name(SymName(s), SymNameLength(s));
        // One of these bits is enough to mark a symbol that holds a pointer or reference. JSON may
        // then refuse it although the handle reads, and its type's members are not part of what it
        // stores.
        const bool notAValue = SymFlags(s) & 0x0094;
        // Symbols with a bit address give their size in bits, which Bytes turns into a read
        // length.
        const PathAnswers whole = ExpectConsistent(
            plc, client, name, Bytes(SymSize(s), SymFlags(s) & kSymFlagBitAddress), notAValue || HasAccessors(plc, t));
        // The members of its type, as far as they are part of the value: none is served where the
        // whole is not.
        if (!t || notAValue) continue;
        const uint8_t* m = TypeFirstMember(t);
        for (uint32_t k = TypeSubItems(t); k > 0; --k, m += EntryLength(m)) {
            // Skips static members (0x20000) and property members (0x40): neither is stored within
            // the symbol's own bytes.
            if (TypeFlags(m) & 0x20040) continue;
            // Goes one level deep: the members of a member are not asked for one by one, though
            // getters further down still count for whether JSON may refuse.
            const PathAnswers part = ExpectConsistent(plc, client, name + "." + TypeName(m),
                                                      Bytes(TypeSize(m), TypeFlags(m) & kTypeFlagBitSized),
                                                      HasAccessors(plc, plc.FindDataType(TypeTypeName(m))));
            if (part.readable) {
                // Checked in one direction only: a part that reads needs a whole that reads, but a
                // readable whole says nothing about each part.
                EXPECT_TRUE(whole.readable) << name << "." << TypeName(m) << " reads where " << name << " does not";
            }
            if (part.known) {
                // A refused whole is accepted as well, because one failing getter can spoil the
                // reply for the whole symbol while a plain member is still answered.
                EXPECT_TRUE(whole.known || whole.refused)
                    << name << "." << TypeName(m) << " is known where " << name << " is not";
            }
        }
    }
}

std::vector<std::string> FilesIn(const std::string& dir, const std::string& suffix)
{
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            // The length is compared before the subtraction, which would wrap for a name shorter
            // than the suffix. Names with a leading dot are left out, and with them the
            // directory's own "." and ".." entries. An empty suffix matches the rest.
            if (n[0] != '.' && n.size() >= suffix.size() && n.substr(n.size() - suffix.size()) == suffix)
                out.push_back(n);
        }
        closedir(d);
    }
    return out;
}

// The test fixtures and the download fuzzer's seeds, forged ones included: whatever is taken agrees.
TEST_F(ForgedDownload, TakenDownloadsAnswerConsistently)
{
    const std::string fixtures = testpaths::SourceDir() + "/tests/symbols/fixtures/";
    const std::string seeds = testpaths::SourceDir() + "/fuzz/corpus/symbol_download/";
    uint32_t taken = 0;
    for (const std::string& f : FilesIn(fixtures, ".json")) {
        // A refused file leaves the block of an earlier one installed, so it is skipped and not
        // counted; checking now would test the wrong tables.
        if (Download(Generate(f)).result) continue;  // a fixture for refusals
        ExpectConsistent(plc, client, f);
        ++taken;
    }
    for (const std::string& f : FilesIn(seeds, "")) {
        const std::vector<uint8_t> seed = ReadFile(seeds + f);
        // Without a selector byte there is no route to choose, and reading seed[0] would go past
        // the end.
        if (seed.empty()) continue;
        const std::vector<uint8_t> write(seed.begin() + 1, seed.end());
        if ((seed[0] & 1 ? Image(write) : Download(write)).result) continue;
        ExpectConsistent(plc, client, f);
        ++taken;
    }
    // A missing directory yields an empty list, and refused files are passed over in silence. This
    // minimum keeps the test from succeeding without having compared much.
    EXPECT_GE(taken, 15u);
}

}  // namespace

}  // namespace symbol_forged_download_test
