// Symbol downloads and images as ZEM writes to the test PLC host: the worked fixture, handles and the
// version, hostile downloads and failing allocations.
#include <gtest/gtest.h>
#include <cstring>
#include <iterator>
#include "platform/QvOsSysSim.h"
#include "platform/ResultCodes.h"
#include "symbols/ZemSymbolRecords.h"
#include "tests/symbols/SymbolServerWorld.h"

// Its own namespace: the folder's sources may be compiled together.
namespace symbol_download_test {

namespace {

using symtest::Generate;

// Sends generated symbol tables to a simulated PLC host and checks the answer codes, the tables
// read back, the handles given out and the memory asked for. Input comes from the Generate helper,
// as JSON plus switches that can falsify header fields, and enters through Download, Image or, for
// merged sets, a direct call of AllocSymbolData. GoogleTest makes a new fixture object for each
// test, so version and index counts start afresh, while within one test each download builds on
// the block before it. Logs and allocation counters are cleared before the step they are meant to
// measure.
class SymbolDownload : public symtest::World {};

TEST_F(SymbolDownload, WorkedFixtureInstallsAndUploadsAsDownloaded)
{
    const auto d = Generate("motor.json");
    ASSERT_EQ(d.size(), 227u);
    // Asked before the download, so that the successful reads below can be put down to this
    // download and not to a block that was there already.
    EXPECT_EQ(Read(0xF008, 0, 1).result, 0x710u);  // nothing downloaded yet
    const auto a = Download(d);
    ASSERT_TRUE(a.received);
    EXPECT_EQ(a.result, 0u);
    // Four bytes are asked for but a single one comes back: the version is one byte wide, and a
    // larger read length is no error.
    const auto v = Read(0xF008, 0, 4);
    EXPECT_EQ(v.result, 0u);
    EXPECT_EQ(v.data, std::vector<uint8_t>{1});
    // The header is 24 bytes long and holds the byte size of the symbol table at offset 4 and of
    // the type table at offset 12. The symbol table starts at 24 and the type table directly
    // behind it, at 24 + cbSym.
    const uint32_t cbSym = LoadLe32(d.data() + 4), cbType = LoadLe32(d.data() + 12);
    // 1000 is just a generous upper limit. Comparing whole vectors checks the length of the answer
    // too, so padding or a cut table would fail.
    const auto syms = Read(0xF00B, 0, 1000);
    EXPECT_EQ(syms.result, 0u);
    EXPECT_EQ(syms.data, std::vector<uint8_t>(d.begin() + 24, d.begin() + 24 + cbSym));
    const auto types = Read(0xF00E, 0, 1000);
    EXPECT_EQ(types.data, std::vector<uint8_t>(d.begin() + 24 + cbSym, d.begin() + 24 + cbSym + cbType));
    const auto info = Read(0xF00C, 0, 8);
    ASSERT_EQ(info.data.size(), 8u);
    EXPECT_EQ(LoadLe32(info.data.data()), 1u);
    EXPECT_EQ(LoadLe32(info.data.data() + 4), cbSym);
    // The lookup is given in lower case and must still lead to the very entry the symbol was
    // linked to when the block was built.
    EXPECT_EQ(plc.GetSymbolData()->pSymbolArray[0].pDType, plc.FindDataType("st_motor"));
    // A static handle has the version in its top byte and the symbol's index in the low bits:
    // version 1 and index 0 give 0x01000000.
    EXPECT_EQ(plc.GetSymbolData()->pSymbolArray[0].hStatic, 0x01000000u);
}

TEST_F(SymbolDownload, VersionWrapsFrom255ToOneAndHandlesFollowNameOrder)
{
    const auto d = Generate("motor.json", "--symbols 10");
    // Versions run from 1 to 255 and the 256th download gives 1 again, so 0 is skipped. The
    // handles checked after the loop therefore carry version 1 although 256 downloads were made.
    for (int i = 1; i <= 256; ++i) {
        ASSERT_EQ(Download(d).result, 0u);
        ASSERT_EQ(plc.GetSymbolVersion(), i == 256 ? 1 : i);
    }
    const ZemSymbolData* p = plc.GetSymbolData();
    // The switch adds ten symbols to the one that motor.json brings, hence 11.
    ASSERT_EQ(p->nSymbolArray, 11u);
    EXPECT_EQ(plc.GetStaticSymbolCount(), 11u);
    for (uint32_t i = 0; i < p->nSymbolArray; ++i) {
        EXPECT_EQ(p->pSymbolArray[i].hStatic, 0x01000000u + i);
        // After a plain download the index order and the name order are the same, so both tables
        // lead to the same element. An online change breaks this match, because surviving symbols
        // keep their old index.
        EXPECT_EQ(p->ppSymbolsByIndex[i], &p->pSymbolArray[i]);
    }
    EXPECT_EQ(std::string(SymName(p->pSymbolArray[0].pEntry)), "Motor");
    // Dynamic handles also carry the version on top but have bit 23 set: 0x01000000 | 0x00800000
    // is 0x01800000. The pool entries are numbered upwards from there, so entry 99 has 0x01800063.
    EXPECT_EQ(p->pPoolEntries[0][0].handle, 0x01800000u);
    EXPECT_EQ(p->pPoolEntries[0][99].handle, 0x01800000u + 99);
}

// A hostile download: what the override gives, the answer, and the log line it leaves (if any).
struct Hostile {
    // More than a label for messages: the loop below compares it to pick the one case that needs
    // an extension, so renaming that case changes what is tested.
    const char* name;
    std::string json;
    // Switches for the generator that overwrite header fields, while the overrides in the JSON
    // falsify a single type or symbol record.
    std::string args;
    uint32_t result;
    // Null means that no log line is checked for the case, just the result code and the absence of
    // a block.
    const char* log;
};

std::string Motor(const std::string& typeOverride, const std::string& symOverride, const std::string& extra = "")
{
    // The overrides are pasted between braces, so an empty string leaves an empty object and an
    // honest record. The extra text lands behind the closed symbols array and must therefore start
    // with a comma.
    return R"({"types": [{"name": "ST_Motor", "size": 4, "override": {)" + typeOverride +
           R"(}, "members": [{"name": "bOn", "type": "BOOL", "size": 1, "dataType": 33},
             {"name": "nRpm", "type": "INT", "size": 2, "offset": 2, "dataType": 2}]}],
           "symbols": [{"name": "Motor", "type": "ST_Motor", "size": 4, "override": {)" +
           symOverride + "}}]" + extra + "}";
}

TEST_F(SymbolDownload, HostileDownloadsAreRefusedWithTheirCodeAndLogLine)
{
    // Each table has two messages. "offs >" stands for a walk that would leave the table or an
    // entry, "offs !=" for one that used up its count before reaching the table's end, as with a
    // count of 0 over a table that holds an entry.
    const char* kSym = "CZemWatchServerR0::AllocSymbolData, offs > m_nSymSize!";
    const char* kSymShort = "CZemWatchServerR0::AllocSymbolData, offs != m_nSymSize!";
    const char* kType = "CZemWatchServerR0::AllocSymbolData, offs > m_nDataTSize!";
    const char* kTypeShort = "CZemWatchServerR0::AllocSymbolData, offs != m_nDataTSize!";
    const char* kFailed = "CZemWatchServerR0::AllocSymbolData, failed!";
    // The first three cases aim at 32-bit sums: 0x80000000 + 0x80000000 is 0 in 32 bits, so a
    // wrapped total would look like a bare header and pass a length check. The case with
    // nameLength 4 puts the place of the terminator on the 'r' of "Motor", so the name is not
    // closed where its length says.
    const std::vector<Hostile> cases = {
        {"sizes wrap in 32 bits", Motor("", ""), "--set symbolSize=0xFFFFFFF0", 0x70A, nullptr},
        {"type size wraps", Motor("", ""), "--set typeSize=0xFFFFFF80", 0x70A, nullptr},
        {"both sizes wrap", Motor("", ""), "--set symbolSize=0x80000000 --set typeSize=0x80000000", 0x70A, nullptr},
        {"symbol shorter than its fixed part", Motor("", R"("length": 20)"), "", 0x70A, kSym},
        {"symbol name past the entry", Motor("", R"("nameLength": 999)"), "", 0x70A, kSym},
        {"symbol name without NUL", Motor("", R"("nameLength": 4)"), "", 0x70A, kSym},
        {"symbol attributes past the entry", Motor("", R"("flags": 4096)"), "", 0x70A, kSym},
        {"symbol GUID past the entry", Motor("", R"("flags": 8)"), "", 0x70A, kSym},
        {"symbol count above the table", Motor("", ""), "--set symbolCount=2", 0x70A, kSym},
        {"symbol count below the table", Motor("", ""), "--set symbolCount=0", 0x70A, kSymShort},
        {"symbol count with the dynamic bit", Motor("", ""), "--set symbolCount=0x800000", 0x70A, kSym},
        {"type length past the table", Motor(R"("length": 400)", ""), "", 0x70A, kType},
        {"type count below the table", Motor("", ""), "--set typeCount=0", 0x70A, kTypeShort},
        {"type comment past the entry", Motor(R"("commentLength": 300)", ""), "", 0x70A, kType},
        {"members past the parent", Motor(R"("subItems": 3)", ""), "", 0x70A, kType},
        {"dimensions past the entry", Motor(R"("dimensions": 40)", ""), "", 0x70A, kType},
        {"copy mask past the entry", Motor(R"("flags": 512)", ""), "", 0x70A, kType},
        {"methods past the entry", Motor(R"("flags": 2048)", ""), "", 0x70A, kType},
        {"enums past the entry", Motor(R"("flags": 8192)", ""), "", 0x70A, kType},
        {"former names past the entry", Motor(R"("flags": 16777216)", ""), "", 0x70A, kType},
        {"copy table past the entry", Motor(R"("flags": 268435456)", ""), "", 0x70A, kType},
        {"unpacked tables are refused", Motor("", ""), "", 0x70A, kFailed},
        {"dynamic symbols beyond memory", Motor("", ""), "--set maxDynSymbols=0xFFFFFFFF", 0x70A, nullptr},
    };
    for (const auto& c : cases) {
        // Without this, a message left by an earlier case could satisfy the log check of a later
        // one.
        logger.Clear();
        std::string json = c.json;
        if (std::string(c.name) == "unpacked tables are refused")
            json = Motor("", "", R"(, "extension": {"unpackedSymbols": 100})");
        const auto d = Generate(json, c.args);
        // Makes sure there is something to send. An empty buffer would also be refused and could
        // hide that the case was never built.
        ASSERT_FALSE(d.empty()) << c.name;
        const auto a = Download(d);
        ASSERT_TRUE(a.received) << c.name;
        EXPECT_EQ(a.result, c.result) << c.name;
        if (c.log) {
            EXPECT_TRUE(Logged(c.log)) << c.name;
            // A fault found while walking a table logs its own line and then the general one, so
            // both are expected. Where the general line is itself the expected one, it has just
            // been checked.
            if (c.log != kFailed) {
                EXPECT_TRUE(Logged(kFailed)) << c.name;
            }
        }
        // No case installs a block and none was there at the start, so this holds through the
        // whole loop. A single case taken by mistake would show here.
        EXPECT_FALSE(plc.HasSymbolData()) << c.name;
    }
}

// The forged seeds of the download fuzzer (tools/symgen/forged.py): sizes and counts with no data
// behind them. Each is refused before the server asks for more than a little memory.
TEST_F(SymbolDownload, ForgedSizesAreRefusedBeforeMemoryIsTaken)
{
    const std::string dir = testpaths::SourceDir() + "/fuzz/corpus/symbol_download/";
    const char* const seeds[] = {"forged_types_read_as_extension", "forged_unpacked_symbols", "forged_max_dyn_symbols",
                                 "forged_image_unpacked_types"};
    for (const char* name : seeds) {
        std::ifstream f(dir + name, std::ios::binary);
        const std::vector<uint8_t> seed((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        // A seed is one selector byte followed by the data to write, so at least two bytes are
        // needed for a meaningful case. A file that could not be opened gives an empty vector and
        // stops here as well.
        ASSERT_GT(seed.size(), 1u) << name;
        const std::vector<uint8_t> write(seed.begin() + 1, seed.end());
        // The counters add up over requests, so they are reset for each seed to hold it to its own
        // limit.
        plc.ResetSymbolRequests();
        // Bit 0 of the selector byte picks the route: set for an image, clear for a download.
        const auto a = seed[0] & 1 ? Image(write) : Download(write);
        EXPECT_EQ(a.result, 0x70Au) << name;
        EXPECT_FALSE(plc.HasSymbolData()) << name;
        // This limits the sum of what was asked for, 65536 bytes, and not just the largest piece,
        // so many small requests driven by a forged count would fail too.
        EXPECT_LT(plc.SymbolBytesRequested(), 64u << 10) << name;
    }
    // The same download with honest sizes takes little too.
    plc.ResetSymbolRequests();
    ASSERT_EQ(Download(Generate("motor.json")).result, 0u);
    EXPECT_LT(plc.LargestSymbolRequest(), 64u << 10);
}

// A block takes 5016 + 160 A + 80 N + 8 S + 40 T bytes (A pool-0 entries, N symbols, S static indexes
// given before, T types): what the host's allocator is asked for, the first download's and a later one's.
TEST_F(SymbolDownload, BlockSizeFollowsItsLayout)
{
    // The order matters. The first two run with S = 0, as the first installs no symbols; the third
    // follows motor.json with its one symbol, so S is 1. Its three symbols and one type then add
    // 80 * 3 + 8 * 1 + 40 * 1 = 288 bytes to the fixed part and the pool.
    const std::string downloads[] = {
        R"({"types": [], "symbols": [], "maxDynSymbols": 7})",
        "motor.json",
        R"({"maxDynSymbols": 0, "types": [{"name": "INT", "size": 2, "dataType": 2}],
            "symbols": [{"name": "a", "type": "INT", "size": 2, "dataType": 2},
                        {"name": "b", "type": "INT", "offset": 2, "size": 2, "dataType": 2},
                        {"name": "c", "type": "INT", "offset": 4, "size": 2, "dataType": 2}]})",
    };
    for (const std::string& d : downloads) {
        // Has to be read before the download, which replaces the count with that of the new block.
        const uint64_t S = plc.GetStaticSymbolCount();
        plc.ResetSymbolRequests();
        ASSERT_EQ(Download(Generate(d)).result, 0u) << d;
        const ZemSymbolData* p = plc.GetSymbolData();
        // The counts are widened first so that the products are formed in 64 bits and cannot wrap.
        const uint64_t want = 5016 + 160 * uint64_t(p->nPool0Size) + 80 * uint64_t(p->nSymbolArray) + 8 * S +
                              40 * uint64_t(p->nDataTypes);
        EXPECT_EQ(p->cbBlock, want) << d;
        // The largest single request equals the block size, which shows that the block is taken in
        // one piece and that nothing else the download needs is bigger.
        EXPECT_EQ(plc.LargestSymbolRequest(), want) << d;
    }
}

TEST_F(SymbolDownload, LengthsOfTheWriteAndTheExtension)
{
    const auto d = Generate("motor.json");
    // 23 bytes are one short of the header and give a length error. The next line has a whole
    // header but lacks the last byte of the tables, which is answered with a different code.
    EXPECT_EQ(Download(std::vector<uint8_t>(d.begin(), d.begin() + 23)).result, 0x706u);
    EXPECT_EQ(Download(std::vector<uint8_t>(d.begin(), d.end() - 1)).result, 0x70Au);
    EXPECT_FALSE(plc.HasSymbolData());
    auto longer = d;
    longer.resize(d.size() + 63, 0xEE);  // a short extension is ignored
    EXPECT_EQ(Download(longer).result, 0u);
    // An extension: its value and option flags show in the upload information; bit 2 is dropped.
    const auto e = Generate(R"({"symbols": [{"name": "b"}, {"name": "A"}],
                               "extension": {"value": 4660, "options": 39}})",
                            "--no-sort");
    EXPECT_EQ(Download(e).result, 0u);
    const auto info = Read(0xF00F, 0, 100);
    ASSERT_EQ(info.data.size(), 64u);
    EXPECT_EQ(LoadLe32(info.data.data() + 28), 4660u);
    // 39 is 0x27. Dropping bit 2 leaves 0x23, whose low bits stay as 0x3 while 0x20 moves down to
    // 0x4, giving 7. The 0x4 in the answer thus comes from bit 5 and not from the bit 2 that was
    // sent.
    EXPECT_EQ(LoadLe32(info.data.data() + 32), 0x3u | 0x4u);  // options 0x23 -> 0x3 | (0x20 >> 3)
    EXPECT_EQ(std::string(SymName(plc.GetSymbolData()->pSymbolArray[0].pEntry)), "b");  // not sorted
    // The same option bit in an image sorts.
    const auto img = Generate(R"({"symbols": [{"name": "b"}, {"name": "A"}], "extension": {"options": 4}})",
                              "--no-sort --image");
    // Here bit 2 takes effect: the table arrives as b, A and the built array starts with A. In the
    // download above the same bit was set and the order stayed as sent.
    EXPECT_EQ(Image(img).result, 0u);
    EXPECT_EQ(std::string(SymName(plc.GetSymbolData()->pSymbolArray[0].pEntry)), "A");
}

TEST_F(SymbolDownload, ImagesAreCheckedBeforeTheyAreBuilt)
{
    const auto img = Generate("motor.json", "--image");
    // One byte less than the 64-byte image header. The same code answers tables that are cut
    // short, whereas a download tells the two apart.
    EXPECT_EQ(Image(std::vector<uint8_t>(img.begin(), img.begin() + 63)).result, 0x705u);
    auto bad = img;
    // All sizes still fit, so the refusal comes from the changed first byte alone.
    bad[0] = 5;
    EXPECT_EQ(Image(bad).result, 0x706u);
    EXPECT_EQ(Image(std::vector<uint8_t>(img.begin(), img.end() - 1)).result, 0x705u);
    // 0xFFFFFFC0 + 64 is exactly 2^32, so a 32-bit sum of header and symbol table would be 0 and
    // seem to fit.
    EXPECT_EQ(Image(Generate("motor.json", "--image --set symbolSize=0xFFFFFFC0")).result, 0x705u);
    EXPECT_FALSE(plc.HasSymbolData());
    EXPECT_EQ(Image(Generate("motor.json", "--image --version 4")).result, 0u);
    // The second argument differs and the data does not: this read gives the table from its start
    // whatever offset is named.
    EXPECT_EQ(Read(0xF00B, 0, 1000).data, Read(0xF00B, 1, 1000).data);
}

// Two downloads of the same program: the second with the online-change flag and symbols moved, added
// and removed.
std::string ChangeFixture(bool online, const std::string& symbols)
{
    // The types are the same for both downloads, so that differences between the two come from the
    // symbols and the flag. ST_Point has y at offset 4, which the address sums below rely on.
    return std::string(R"({"onlineChange": )") + (online ? "true" : "false") + R"(, "types": [
        {"name": "DINT", "size": 4, "dataType": 3},
        {"name": "ST_Point", "size": 8, "dataType": 65, "members": [
          {"name": "x", "type": "DINT", "size": 4, "offset": 0, "dataType": 3},
          {"name": "y", "type": "DINT", "size": 4, "offset": 4, "dataType": 3}]}],
      "symbols": [)" + symbols + "]}";
}

std::string Sym(const char* name, const char* type, uint32_t offset)
{
    // The size follows from the type name, 4 for DINT and 8 for anything else, so this suits just
    // the two types that ChangeFixture defines.
    return std::string(R"({"name": ")") + name + R"(", "type": ")" + type +
           R"(", "group": 16448, "offset": )" + std::to_string(offset) + R"(, "size": )" +
           (std::string(type) == "DINT" ? "4" : "8") + "}";
}

TEST_F(SymbolDownload, OnlineChangeKeepsTheHandlesOfSymbolsThatSurvive)
{
    auto& mem = plc.PlcMemory();
    // Each byte holds its own address, so a value read back tells where it was read from.
    for (uint32_t k = 0; k < 64; ++k) mem[k] = uint8_t(k);
    ASSERT_EQ(Download(Generate(ChangeFixture(false, Sym("Alpha", "DINT", 0) + "," + Sym("Beta", "ST_Point", 8) + "," +
                                                         Sym("Delta", "ST_Point", 16) + "," + Sym("Gamma", "DINT", 24))))
                  .result,
              0u);
    auto search = [&](const std::string& path) {
        uint32_t code = 0;
        return plc.ZemSearchSymbol(path.data(), uint32_t(path.size()), &code, nullptr, nullptr, 0);
    };
    // Top-level symbols have static handles made from version and index, while a member path such
    // as Beta.y gets an entry from the dynamic pool. A dynamic handle is counted, and each search
    // that finds it adds a reference.
    const uint32_t alpha = search("Alpha"), beta = search("Beta"), gamma = search("Gamma");
    const uint32_t betaY = search("Beta.y"), deltaX = search("Delta.x");
    ASSERT_TRUE(betaY & kZemHandleDynamic);
    ASSERT_TRUE(deltaX & kZemHandleDynamic);
    EXPECT_EQ(search("Beta.y"), betaY) << "shared: two references";
    // Beta lies at 8 and y at 4 within it, so bytes 12 to 15 are expected.
    EXPECT_EQ(Read(0xF005, betaY, 4).data, (std::vector<uint8_t>{12, 13, 14, 15}));

    // Beta moves to 40, Aardvark comes (before Alpha in name order), Gamma and Delta go.
    ASSERT_EQ(Download(Generate(ChangeFixture(true, Sym("Aardvark", "DINT", 32) + "," + Sym("Alpha", "DINT", 0) + "," +
                                                        Sym("Beta", "ST_Point", 40))))
                  .result,
              0u);
    // The version is part of each handle, so raising it would make the handles that clients
    // already hold stale.
    EXPECT_EQ(plc.GetSymbolVersion(), 1) << "no new version";
    EXPECT_EQ(search("Alpha"), alpha);
    EXPECT_EQ(search("Beta"), beta);
    // Alpha, Beta, Delta and Gamma took indexes 0 to 3, so the newcomer gets 4 although it sorts
    // first by name. Reusing the index of Delta or Gamma would let an old handle read a different
    // variable.
    EXPECT_EQ(search("Aardvark"), 0x01000004u) << "the next index, never a freed one";
    // Counts indexes given out, not living symbols: four from the first download and one new,
    // though just three symbols are left.
    EXPECT_EQ(plc.GetStaticSymbolCount(), 5u);
    // Beta is now at 40, so y is at 44. The handle value has not changed; its entry was resolved
    // again against the new tables.
    EXPECT_EQ(Read(0xF005, betaY, 4).data, (std::vector<uint8_t>{44, 45, 46, 47})) << "the dynamic handle follows";
    EXPECT_EQ(Read(0xF005, beta, 8).data.size(), 8u);
    EXPECT_NE(Read(0xF005, gamma, 4).result, 0u) << "a removed symbol's handle";
    EXPECT_EQ(Read(0xF005, deltaX, 4).result, 0x722u) << "an orphan: its symbol went";
    EXPECT_EQ(search("Beta.y"), betaY) << "a new search shares the carried entry";
    // Two searches before the change and one after it make three references, which shows that the
    // count is carried over too.
    for (int k = 0; k < 3; ++k) EXPECT_EQ(plc.ReleaseHandle(betaY), 0u);
    EXPECT_EQ(plc.ReleaseHandle(betaY), 0x703u) << "three references, no more";
    // The orphan no longer reads, but it keeps its pool entry until its holder releases it. The
    // count of used entries reaches 0 just after this.
    EXPECT_EQ(plc.ReleaseHandle(deltaX), 0u);
    EXPECT_EQ(plc.GetSymbolData()->nUsedDynSymbol, 0u);

    // A new download starts over.
    ASSERT_EQ(Download(Generate(ChangeFixture(false, Sym("Alpha", "DINT", 0)))).result, 0u);
    // Without the online-change flag the version goes up and the indexes are counted from the new
    // symbols alone.
    EXPECT_EQ(plc.GetSymbolVersion(), 2);
    EXPECT_EQ(plc.GetStaticSymbolCount(), 1u);
}

TEST_F(SymbolDownload, DeepNestingIsRefused)
{
    std::string t = R"({"name": "m", "type": "DINT"})";
    // Each pass wraps the entry in another one, which leaves the leaf 70 levels below the
    // outermost type. The table itself is well formed, so it is the depth that gets it refused,
    // with the message used for overruns.
    for (int i = 0; i < 70; ++i) t = R"({"name": "m", "members": [)" + t + "]}";
    const auto d = Generate(R"({"types": [)" + t + "]}");
    ASSERT_FALSE(d.empty());
    EXPECT_EQ(Download(d).result, 0x70Au);
    EXPECT_TRUE(Logged("offs > m_nDataTSize!"));
}

// Every allocation of a download fails once in turn: the old block stays, nothing new stays live.
TEST_F(SymbolDownload, AllocationFailureSweepKeepsTheOldBlock)
{
    const auto base = Generate("motor.json");
    ASSERT_EQ(Download(base).result, 0u);
    const auto d = Generate("rich.json");
    // k is the number of the allocation that fails. The loop has no end condition of its own: it
    // stops at the first k beyond the allocations a download makes, and the limit of 200 keeps it
    // from running on for ever.
    for (uint64_t k = 1;; ++k) {
        ASSERT_LT(k, 200u);
        const ZemSymbolData* before = plc.GetSymbolData();
        const uint8_t version = plc.GetSymbolVersion();
        OsMemStats was{}, now{};
        OsSimGetMemStats(&was);
        OsSimFailAllocation(k);
        const auto a = Download(d);
        // Disarmed at once, so that the failure cannot hit the repair download below or an
        // allocation of the next round's setup.
        OsSimFailAllocation(0);
        OsSimGetMemStats(&now);
        // No failure was counted, so k has passed the last allocation and this download ran
        // undisturbed.
        if (now.failedAllocations == was.failedAllocations) {
            EXPECT_EQ(a.result, 0u);
            EXPECT_GT(k, 5u);  // the block, the tables and the indexes each failed once
            break;
        }
        if (plc.GetSymbolData() != before) {
            // Installed all the same: an optional index was left out, or only the answer was lost.
            ASSERT_TRUE(plc.HasSymbolData());
            // Puts the small block back, so that the next round again starts from an installed
            // motor.json.
            ASSERT_EQ(Download(base).result, 0u);
            continue;
        }
        EXPECT_EQ(plc.GetSymbolVersion(), version) << k;
        // The number of live allocations must be as before, so what the failed download had
        // already taken was given back.
        EXPECT_EQ(now.liveBlocks, was.liveBlocks) << k;
    }
}

} // namespace

namespace {

// A host's additional set joined at building: duplicates resolved, names sorted, the merged flag set.
class AdditionalSet : public symtest::World {
protected:
    ZemSymbolData* Build(const std::string& setJson)
    {
        image = Generate(R"({"types": [{"name": "T", "size": 4, "dataType": 65, "guid": "11111111-2222-3333-4444-555555555555",
                              "members": [{"name": "a", "type": "DINT", "size": 4, "dataType": 3}]}],
                            "symbols": [{"name": "zBase", "type": "T"}]})",
                         "--image");
        // A download's first 16 bytes are a set's counts and sizes, and its tables follow at 24 as well.
        set = Generate(setJson);
        // An image keeps the size of its symbol table at offset 8, not 4 as a download does, and
        // its tables start at 64. The caller owns the block returned and gives it back with
        // FreeSymbolData; a failed build returns null.
        const uint32_t cbSym = LoadLe32(image.data() + 8);
        return plc.AllocSymbolData(image.data(), image.data() + 64, image.data() + 64 + cbSym,
                                   reinterpret_cast<const ZemAdditionalSymbolSet*>(set.data()));
    }
    // Members, not locals, so the bytes outlive Build while a test looks at the result. The next
    // Build replaces both, and the tests free the earlier block first.
    std::vector<uint8_t> image, set;
};

TEST_F(AdditionalSet, DuplicateTypesAreDroppedOrRefused)
{
    const std::string same = R"({"name": "T", "size": 4, "dataType": 65,
                                 "members": [{"name": "a", "type": "DINT", "size": 4, "dataType": 3}]})";
    ZemSymbolData* p = Build(R"({"types": [)" + same + R"(], "symbols": [{"name": "aSet", "type": "T"}]})");
    ASSERT_NE(p, nullptr);
    // Both sides define a complete T, and one is left. The set's copy has no GUID, which does not
    // stop it from being taken as the same type.
    EXPECT_EQ(p->nDataTypes, 1u);
    EXPECT_EQ(p->bMerged, 1u);
    EXPECT_EQ(p->nSymbolArray, 2u);
    EXPECT_EQ(std::string(SymName(p->pSymbolArray[0].pEntry)), "aSet");  // sorted with a set
    plc.FreeSymbolData(&p);

    // Incomplete with the same GUID: dropped; with another GUID: the build fails.
    p = Build(R"({"types": [{"name": "T", "size": 8, "dataType": 65, "flags": 67108864,
                             "guid": "11111111-2222-3333-4444-555555555555"}]})");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->nDataTypes, 1u);
    // The type that is left has 4 bytes, so the image's complete definition won over the set's
    // incomplete one of 8.
    EXPECT_EQ(TypeSize(p->pTypesByName[0].pEntry), 4u);
    plc.FreeSymbolData(&p);
    EXPECT_EQ(Build(R"({"types": [{"name": "T", "size": 8, "dataType": 65, "flags": 67108864,
                                   "guid": "99999999-2222-3333-4444-555555555555"}]})"),
              nullptr);
    EXPECT_TRUE(Logged("CZemWatchServerR0::AllocSymbolData, different data type with same name 'T'"));
    // An incomplete type no complete one defines.
    EXPECT_EQ(Build(R"({"types": [{"name": "U", "size": 8, "dataType": 65, "flags": 67108864}]})"), nullptr);
    EXPECT_TRUE(Logged("CZemWatchServerR0::AllocSymbolData, incomplete data type 'U'"));
}

} // namespace

}  // namespace symbol_download_test
