// Uploads of the symbol and data type tables and the other read groups of the symbol server.
#include <gtest/gtest.h>
#include "symbols/ZemSymbolRecords.h"
#include "tests/symbols/SymbolServerWorld.h"

// Its own namespace: the folder's sources may be compiled together.
namespace symbol_upload_test {

namespace {

using symtest::Entries;
using symtest::Generate;

class SymbolUpload : public symtest::World {
protected:
    // Joins n entries starting at from into the byte run a table read should return. Nothing
    // checks bounds, so from + n must stay within e. With n = 0 the result is empty, which is what
    // the refused and beyond-the-end rows below compare against.
    std::vector<uint8_t> Concat(const std::vector<std::vector<uint8_t>>& e, size_t from, size_t n)
    {
        std::vector<uint8_t> out;
        for (size_t i = from; i < from + n; ++i) out.insert(out.end(), e[i].begin(), e[i].end());
        return out;
    }
};

TEST_F(SymbolUpload, WholeTablesEntriesAndRuns)
{
    const auto d = Generate(R"({"symbols": []})", "--symbols 10");
    ASSERT_EQ(Download(d).result, 0u);
    // The download opens with a 24-byte header that holds the symbol table's byte size at offset
    // 4; the table itself follows at offset 24.
    const uint32_t cbSym = LoadLe32(d.data() + 4);
    const auto e = Entries(d.data() + 24, cbSym);
    ASSERT_EQ(e.size(), 10u);
    // The first entry's length is the read length for every single-entry read below, so the
    // generated symbols must not make a later entry longer than the first.
    const uint32_t one = uint32_t(e[0].size());

    // Index 0 asks for the whole table and needs room for all of it: one byte less is refused
    // rather than answered in part.
    EXPECT_EQ(Read(0xF00B, 0, cbSym).data, Concat(e, 0, 10));
    EXPECT_EQ(Read(0xF00B, 0, cbSym - 1).result, 0x705u);
    // Single entries are numbered from 1, so index i answers e[i - 1].
    for (uint32_t i = 1; i <= 10; ++i) EXPECT_EQ(Read(0xF00B, i, one).data, e[i - 1]) << i;
    EXPECT_EQ(Read(0xF00B, 3, one - 1).result, 0x705u);

    // With bit 31 set, the low bits are a zero-based start entry: 0x80000008 begins at e[8] and,
    // given room for five, returns just e[8] and e[9]. A plain index 8 would return e[7] alone.
    const struct {
        uint32_t index, length, result;
        size_t from, count;
    } runs[] = {
        {0x80000000, 2 * one, 0, 0, 2},      // as many as fit from 0
        {0x80000000, 2 * one + 5, 0, 0, 2},  // a partial third does not count
        {0x80000008, 5 * one, 0, 8, 2},      // the run ends with the table
        {0x80000000, one - 1, 0x705, 0, 0},  // not even the first fits
        {0x8000000A, 5 * one, 0x705, 0, 0},  // start at the count
        {0x8000000B, 5 * one, 0, 0, 0},      // beyond: no data
        {11, 5 * one, 0, 0, 0},              // above the count without bit 31: the same
    };
    for (const auto& r : runs) {
        const auto a = Read(0xF00B, r.index, r.length);
        EXPECT_EQ(a.result, r.result) << std::hex << r.index;
        EXPECT_EQ(a.data, Concat(e, r.from, r.count)) << std::hex << r.index;
    }
}

TEST_F(SymbolUpload, NameOrderAndMemberIndexHashes)
{
    // Unsorted download sorted by the image's option: index 1 is the first name, not the first entry.
    const auto img = Generate(R"({"symbols": [{"name": "zeta"}, {"name": "Alpha"}], "extension": {"options": 4}})",
                              "--image --no-sort");
    ASSERT_EQ(Image(img).result, 0u);
    const auto first = Read(0xF00B, 1, 100);
    // Stops the test before SymName walks a record that a refused read would have left too short.
    ASSERT_GE(first.data.size(), 35u);
    EXPECT_EQ(std::string(SymName(first.data.data())), "Alpha");

    // A type with more than 3 members: its members' hash words carry their positions, nothing else changes.
    const auto d = Generate("rich.json");
    ASSERT_EQ(Download(d).result, 0u);
    const uint32_t cbSym = LoadLe32(d.data() + 4), cbType = LoadLe32(d.data() + 12);
    const auto types = Read(0xF00E, 0, cbType);
    ASSERT_EQ(types.data.size(), cbType);
    // The type table lies behind the symbol table, hence 24 + cbSym. This copy of the downloaded
    // bytes is patched below into what the upload should return.
    std::vector<uint8_t> expected(d.begin() + 24 + cbSym, d.begin() + 24 + cbSym + cbType);
    // The entries are copies, so t keeps the downloaded bytes while expected changes. The search
    // for t therefore lands on the entry that is still unpatched.
    for (const auto& t : Entries(expected.data(), expected.size())) {
        if (TypeSubItems(t.data()) <= 3) continue;
        const size_t at = size_t(std::search(expected.begin(), expected.end(), t.begin(), t.end()) - expected.begin());
        const uint8_t* m = TypeFirstMember(expected.data() + at);
        for (uint16_t k = 0; k < TypeSubItems(t.data()); ++k) {
            // The 16-bit word at byte 8 of a member receives its zero-based position. The pointer
            // difference merely turns the const m into a writable place in expected.
            StoreLe16(expected.data() + (m - expected.data()) + 8, k);
            m += EntryLength(m);
        }
    }
    EXPECT_EQ(types.data, expected);
    const auto type1 = Read(0xF00E, 1, 1000);
    EXPECT_EQ(std::string(TypeName(type1.data.data())), "ARRAY [0..9] OF DINT");
}

TEST_F(SymbolUpload, UploadInfoTableInfoAndFixedGroups)
{
    EXPECT_EQ(Read(0xF00F, 0, 64).result, 0x710u);
    EXPECT_EQ(Read(0xF00B, 0, 64).result, 0x710u);
    ASSERT_EQ(Download(Generate("rich.json")).result, 0u);
    // The answer has two sizes: 23 bytes of room is refused, 40 gets the 24-byte form, and 100
    // gets the full 64 bytes.
    EXPECT_EQ(Read(0xF00F, 0, 23).result, 0x705u);
    EXPECT_EQ(Read(0xF00F, 0, 40).data.size(), 24u);
    const auto info = Read(0xF00F, 0, 100);
    ASSERT_EQ(info.data.size(), 64u);
    EXPECT_EQ(LoadLe32(info.data.data()), 4u);
    EXPECT_EQ(LoadLe32(info.data.data() + 8), 4u);
    EXPECT_EQ(LoadLe32(info.data.data() + 16), 16u);  // pool capacity
    EXPECT_EQ(LoadLe32(info.data.data() + 20), 0u);
    EXPECT_EQ(LoadLe32(info.data.data() + 28), 7u);
    EXPECT_EQ(LoadLe32(info.data.data() + 32), 1u);
    EXPECT_EQ(Read(0xF00C, 0, 7).result, 0x705u);

    // Success does not imply data here: 0xF013 and 0xF015 answer 0 with nothing in them, so the
    // loop expects an empty answer from refused and accepted groups alike.
    const struct {
        uint32_t group, result;
    } reads[] = {{0xF013, 0}, {0xF015, 0}, {0xF014, 0x704}, {0xF016, 0x704}, {0xF01A, 0x704},
                 {0xF01B, 0x704}, {0xF019, 0x70E}, {0xF003, 0x701}, {0xF0A1, 0x701}};
    for (const auto& r : reads) {
        const auto a = Read(r.group, 0, 8);
        EXPECT_EQ(a.result, r.result) << std::hex << r.group;
        EXPECT_TRUE(a.data.empty()) << std::hex << r.group;
    }
    const struct {
        uint32_t group, result;
    } writes[] = {{0xF014, 0x704}, {0xF01B, 0x704}, {0xF019, 0x70E}, {0xF008, 0x701}};
    for (const auto& w : writes) EXPECT_EQ(client.Write(plc.Address(), w.group, 0, {1}).result, w.result);
    // The kind of request counts as well as the group: 0xF019 answers 0x70E to a read or a write,
    // but 0x701 to a read-write.
    EXPECT_EQ(client.ReadWrite(plc.Address(), 0xF016, 0, 4, {1}).result, 0x704u);
    EXPECT_EQ(client.ReadWrite(plc.Address(), 0xF019, 0, 4, {1}).result, 0x701u);
}

TEST_F(SymbolUpload, DataTypeByNameAndServerOptions)
{
    // The name travels as bare characters without a terminating zero; the request's length is the
    // name's length.
    auto byName = [&](const std::string& name, uint32_t readLength) {
        return client.ReadWrite(plc.Address(), 0xF011, 0, readLength, std::vector<uint8_t>(name.begin(), name.end()));
    };
    EXPECT_EQ(byName("FB_Drive", 1000).result, 0x710u);
    ASSERT_EQ(Download(Generate("rich.json")).result, 0u);
    const auto whole = byName("fb_drive", 2000);
    ASSERT_EQ(whole.result, 0u);
    ASSERT_GE(whole.data.size(), 42u);
    EXPECT_EQ(whole.data.size(), LoadLe32(whole.data.data()));
    // Room for exactly four bytes is accepted although the entry is longer: those bytes are the
    // entry's own length, so a client can ask for the size first. One byte short of the whole
    // entry is still refused.
    EXPECT_EQ(byName("FB_DRIVE", 4).data, std::vector<uint8_t>(whole.data.begin(), whole.data.begin() + 4));
    EXPECT_EQ(byName("FB_Drive", uint32_t(whole.data.size()) - 1).result, 0x705u);
    EXPECT_EQ(byName("FB_Driv", 2000).result, 0x710u);
    EXPECT_EQ(byName(std::string(500, 'x'), 2000).result, 0x706u);

    // Offset 0 replaces the whole option word, while offset 1 touches its lowest bit only: after 6
    // is written at offset 0, a 1 at offset 1 gives 7. The bit can be sent as one byte or four,
    // but not as two.
    auto write = [&](uint32_t offset, std::vector<uint8_t> data) {
        return client.Write(plc.Address(), 0xF098, offset, data).result;
    };
    EXPECT_EQ(write(1, {1}), 0u);
    EXPECT_EQ(plc.GetOptions(), 1u);
    EXPECT_EQ(write(1, {1, 0}), 0x705u);
    EXPECT_EQ(write(0, {6, 0, 0, 0}), 0u);
    EXPECT_EQ(plc.GetOptions(), 6u);
    EXPECT_EQ(write(1, {1, 0, 0, 0}), 0u);
    EXPECT_EQ(plc.GetOptions(), 7u);
    EXPECT_EQ(write(2, {1}), 0x703u);
    // Reading the single option adapts to the room given: 2 bytes of room yield one byte, 8 yield
    // four, and none is refused. The whole word at offset 0 needs its full four bytes.
    EXPECT_EQ(Read(0xF098, 1, 2).data, std::vector<uint8_t>{1});
    EXPECT_EQ(Read(0xF098, 1, 8).data, (std::vector<uint8_t>{1, 0, 0, 0}));
    EXPECT_EQ(Read(0xF098, 1, 0).result, 0x705u);
    EXPECT_EQ(Read(0xF098, 0, 4).data, (std::vector<uint8_t>{7, 0, 0, 0}));
    EXPECT_EQ(Read(0xF098, 0, 3).result, 0x705u);
    EXPECT_EQ(Read(0xF098, 5, 4).result, 0x703u);
}

} // namespace

}  // namespace symbol_upload_test
