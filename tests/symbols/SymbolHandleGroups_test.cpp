// Handle index groups: data pointers (0xF012), symbol entries (0xF024, 0xF009), access checks
// (0xF0A0), held handles (0xF01E) and values by name (0xF004).
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "tests/symbols/SymbolServerWorld.h"

// Its own namespace: the folder's sources may be compiled together.
namespace symbol_handle_groups_test {

namespace {

using symtest::Generate;

// Groups are decimal here: 16416 is 0x4020, the arena group, and 61469 is 0xF01D, the group of a
// symbol that holds a handle. C's flags 768 are 3 << 8, the class AccessChecks denies. N's flags
// 512 are 0x200 and reappear in the entries of N.x and N.x.h. IN alone has a guid, and member x
// alone has a comment and attributes, so each optional part of an entry is tested both present and
// absent.
const char kFixture[] = R"({"maxDynSymbols": 50,
  "types": [
    {"name": "INT", "size": 2, "dataType": 2},
    {"name": "IN", "size": 4, "dataType": 65, "guid": "01020304-0506-0708-090a-0b0c0d0e0f10", "members": [
      {"name": "g", "type": "INT", "size": 2, "offset": 0, "dataType": 2},
      {"name": "h", "type": "INT", "size": 2, "offset": 2, "dataType": 2}]},
    {"name": "OUT", "size": 4, "dataType": 65, "members": [
      {"name": "x", "type": "IN", "size": 4, "offset": 0, "dataType": 65, "comment": "the inner",
       "attributes": [["unit", "mm"]]}]},
    {"name": "ST", "size": 4, "dataType": 65, "members": [
      {"name": "a", "type": "INT", "size": 2, "offset": 0, "dataType": 2},
      {"name": "b", "type": "INT", "size": 2, "offset": 2, "dataType": 2}]}
  ],
  "symbols": [
    {"name": "M", "type": "ST", "group": 16416, "offset": 10, "size": 4, "dataType": 65},
    {"name": "C", "type": "INT", "group": 16416, "offset": 20, "size": 2, "dataType": 2, "flags": 768},
    {"name": "Held", "type": "INT", "group": 61469, "offset": 0, "size": 4, "dataType": 2},
    {"name": "N", "type": "OUT", "group": 16416, "offset": 40, "size": 4, "dataType": 65, "flags": 512}
  ]})";

class SymbolHandleGroups : public symtest::World {
protected:
    // The base set-up must run before the download. A failed ASSERT here makes gtest skip the test
    // body, so no test runs against an empty symbol table.
    void SetUp() override
    {
        World::SetUp();
        ASSERT_EQ(Download(Generate(kFixture)).result, 0u);
    }
    // Returns 0 when the path is not found and drops the code. A member path such as M.b takes a
    // reference on a dynamic entry, which the tests count through Refs and nUsedDynSymbol.
    uint32_t Handle(const std::string& path)
    {
        uint32_t code = 0;
        return plc.ZemSearchSymbol(path.data(), uint32_t(path.size()), &code);
    }
    // The text goes out exactly as long as the string, without a terminator, and a NUL inside it
    // is kept. ValueByName relies on that to put a value behind the name.
    host::ZemAnswer Rw(uint32_t group, uint32_t offset, uint32_t readLength, const std::string& text)
    {
        return client.ReadWrite(plc.Address(), group, offset, readLength,
                                std::vector<uint8_t>(text.begin(), text.end()));
    }
    static std::vector<uint8_t> Le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
    struct Head {
        uint32_t group, offset, size, dataType, flags;
    };
    // A symbol entry as a download carries it.
    static std::vector<uint8_t> Entry(const Head& h, const std::string& name, const std::string& type,
                                      const std::string& comment, const std::vector<uint8_t>& tail = {})
    {
        // Thirty header bytes come first, then name, type and comment, each with a NUL, then the
        // tail. M.b of type INT with no comment gives 30 + 4 + 4 + 1 = 39 bytes. Bytes 22 and 23
        // are not written below and stay zero.
        std::vector<uint8_t> e(30, 0);
        // Stores the low n bytes of v, lowest first. It indexes e at the time of the call, so the
        // growth of the vector in between does no harm.
        auto put = [&](size_t at, uint32_t v, int n) {
            for (int i = 0; i < n; ++i) e[at + i] = uint8_t(v >> (8 * i));
        };
        for (const std::string* s : {&name, &type, &comment}) {
            e.insert(e.end(), s->begin(), s->end());
            e.push_back(0);
        }
        e.insert(e.end(), tail.begin(), tail.end());
        // The total can be stored only now that strings and tail are in place. The three lengths
        // further down leave out the NULs.
        put(0, uint32_t(e.size()), 4);
        put(4, h.group, 4);
        put(8, h.offset, 4);
        put(12, h.size, 4);
        put(16, h.dataType, 4);
        put(20, h.flags, 2);
        put(24, uint32_t(name.size()), 2);
        put(26, uint32_t(type.size()), 2);
        put(28, uint32_t(comment.size()), 2);
        return e;
    }
    // The entry is dereferenced unchecked, so h must be a dynamic handle whose entry exists.
    uint32_t Refs(uint32_t h) { return plc.ZemGetDynSymbolArrayEntry(h)->refCnt; }
};

TEST_F(SymbolHandleGroups, DataPointersAndEntries)
{
    const uint8_t* arena = plc.Arena(0x4020)->data();
    const uint32_t m = Handle("M"), b = Handle("M.b");
    // The answer is a whole 8-byte address although the read asks for 4 bytes.
    host::ZemAnswer a = Read(0xF012, m, 4);
    ASSERT_EQ(a.result, 0u);
    ASSERT_EQ(a.data.size(), 8u);
    EXPECT_EQ(LoadLe64(a.data.data()), uint64_t(reinterpret_cast<uintptr_t>(arena + 10)));
    a = Read(0xF012, b, 2);
    ASSERT_EQ(a.result, 0u);
    // M starts at 10 and b lies 2 bytes into it, hence 12.
    EXPECT_EQ(LoadLe64(a.data.data()), uint64_t(reinterpret_cast<uintptr_t>(arena + 12)));
    // The top byte of a handle is the symbol version. Flipping its lowest bit gives a handle of
    // another version, which is refused before any entry matters.
    EXPECT_EQ(Read(0xF012, m ^ 0x01000000, 4).result, 0x711u);
    plc.SetArenaEnabled(false);
    // C is used because its address has not been asked for yet. M and M.b have been given theirs,
    // and a cached address would still be answered with the arena off.
    EXPECT_EQ(Read(0xF012, Handle("C"), 2).result, 0x706u);
    plc.SetArenaEnabled(true);

    a = Read(0xF024, m, 1000);
    ASSERT_EQ(a.result, 0u);
    EXPECT_EQ(a.data.size(), LoadLe32(a.data.data()));
    // A read shorter than the entry is cut off, not refused. The leading size field still tells
    // the caller how much to ask for.
    EXPECT_EQ(Read(0xF024, m, 4).data.size(), 4u);
    a = Read(0xF024, b, 1000);
    ASSERT_EQ(a.result, 0u);
    EXPECT_EQ(a.data, Entry({0x4020, 12, 2, 2, 0}, "M.b", "INT", ""));
    EXPECT_EQ(Read(0xF024, b, 10).data, std::vector<uint8_t>(a.data.begin(), a.data.begin() + 10));
    // This flips index bits but leaves the version and the dynamic bit 0x800000 alone, so the
    // answer is 0x710 and not the version error 0x711.
    EXPECT_EQ(Read(0xF024, b ^ 0x700000, 100).result, 0x710u);
    a = Rw(0xF009, 0, 1000, "M");
    ASSERT_EQ(a.result, 0u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(a.data.data()) + 30, 1), "M");
    EXPECT_EQ(Rw(0xF009, 0, 1000, "Nope").result, 0x710u);
    // The one reference is from Handle above; reading entries and pointers added none.
    EXPECT_EQ(Refs(b), 1u);
}

TEST_F(SymbolHandleGroups, EntriesAndTypesOfDynamicHandles)
{
    // The first three guid fields are stored little-endian, so 01020304-0506-0708 becomes 4 3 2 1,
    // 6 5, 8 7. The last eight bytes keep their written order.
    const std::vector<uint8_t> guid = {4, 3, 2, 1, 6, 5, 8, 7, 9, 10, 11, 12, 13, 14, 15, 16};
    const uint32_t x = Handle("N.x");
    // Room for the attributes: they come along; without it they stay out.
    std::vector<uint8_t> tail = guid;
    // A two-byte count of 1, the lengths 4 and 2, then both texts with their NULs: 12 bytes.
    const std::vector<uint8_t> attrs = {1, 0, 4, 2, 'u', 'n', 'i', 't', 0, 'm', 'm', 0};
    std::vector<uint8_t> full = tail;
    full.insert(full.end(), attrs.begin(), attrs.end());
    host::ZemAnswer a = Read(0xF024, x, 1000);
    ASSERT_EQ(a.result, 0u);
    EXPECT_EQ(a.data, Entry({0x4020, 40, 4, 65, 0x200 | 0x8 | 0x1000}, "N.x", "IN", "the inner", full));
    // 30 + 4 + 3 + 10 + 16 = 63 bytes, 12 fewer than the full entry. The answer must then also
    // lose flag 0x1000, so that a reader does not look for attributes.
    const size_t shortLength = Entry({}, "N.x", "IN", "the inner", tail).size();
    a = Read(0xF024, x, uint32_t(shortLength));
    EXPECT_EQ(a.data, Entry({0x4020, 40, 4, 65, 0x200 | 0x8}, "N.x", "IN", "the inner", tail));
    a = Rw(0xF009, 0, 1000, "N.x.h");
    ASSERT_EQ(a.result, 0u);
    // N at 40, x at 0 in it and h at 2 in that give 42. The flag 0x200 comes down from N.
    EXPECT_EQ(a.data, Entry({0x4020, 42, 2, 2, 0x200}, "N.x.h", "INT", ""));
    // The one entry in use is that of x; the lookup by name gave its own back.
    EXPECT_EQ(plc.GetSymbolData()->nUsedDynSymbol, 1u);

    ZemGuid g{};
    uint32_t size = 0, offset = 0, group = 0;
    EXPECT_EQ(plc.GetSymbolTypeInfo(0, &g, &size, &offset, &group), 0x709u);
    EXPECT_EQ(plc.GetSymbolTypeInfo(x, nullptr, &size, &offset, &group), 0x709u);
    ASSERT_EQ(plc.GetSymbolTypeInfo(x, &g, &size, &offset, &group), 0u);
    EXPECT_EQ(std::vector<uint8_t>(g.bytes, g.bytes + 16), guid);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(offset, 40u);
    EXPECT_EQ(group, 0x4020u);
    // Offset and group may be null, unlike the guid pointer above. ST has no guid, so the answer
    // is sixteen zero bytes and still a success.
    ASSERT_EQ(plc.GetSymbolTypeInfo(Handle("M"), &g, &size, nullptr, nullptr), 0u);
    EXPECT_EQ(std::vector<uint8_t>(g.bytes, g.bytes + 16), std::vector<uint8_t>(16, 0));
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(plc.GetSymbolTypeInfo(x ^ 0x700000, &g, &size, &offset, &group), 0x710u);
    // This was the last reference, so the handle is dead for both ways of asking below.
    EXPECT_EQ(plc.ReleaseHandle(x), 0u);
    EXPECT_EQ(plc.GetSymbolTypeInfo(x, &g, &size, &offset, &group), 0x710u);
    EXPECT_EQ(Read(0xF024, x, 1000).result, 0x710u);
}

TEST_F(SymbolHandleGroups, AccessChecks)
{
    plc.DenyAccessClass(3);
    host::ZemAnswer a = Read(0xF0A0, Handle("M"), 8);
    ASSERT_EQ(a.result, 0u);
    EXPECT_EQ(a.data, (std::vector<uint8_t>{0, 0, 0, 0, 0, 1, 0, 0}));
    EXPECT_EQ(Read(0xF0A0, Handle("C"), 8).result, 0x722u);
    a = Rw(0xF0A0, 0, 8, "M.b");
    ASSERT_EQ(a.result, 0u);
    // M and C are static and use no dynamic entry, so zero shows that the one made for M.b was
    // given back.
    EXPECT_EQ(plc.GetSymbolData()->nUsedDynSymbol, 0u);
    EXPECT_EQ(Rw(0xF0A0, 0, 8, "C").result, 0x722u);
}

TEST_F(SymbolHandleGroups, HeldHandles)
{
    const uint32_t held = Handle("Held"), b = Handle("M.b"), m = Handle("M");
    // The offset names the holding symbol and the data is the handle it shall hold.
    auto assign = [&](uint32_t offset, const std::vector<uint8_t>& d) {
        return client.Write(plc.Address(), 0xF01E, offset, d).result;
    };
    ASSERT_EQ(assign(held, Le32(b)), 0u);
    // One reference belongs to Handle and one to the holder.
    EXPECT_EQ(Refs(b), 2u);
    // Replacing the held handle gives the old one up.
    ASSERT_EQ(assign(held, Le32(m)), 0u);
    EXPECT_EQ(Refs(b), 1u);
    ASSERT_EQ(assign(held, Le32(b)), 0u);
    // Writing 0 empties the holder and drops its reference.
    ASSERT_EQ(assign(held, Le32(0)), 0u);
    EXPECT_EQ(Refs(b), 1u);
    EXPECT_EQ(assign(held, {1, 2}), 0x705u);
    // M is a static symbol outside the holder group, and b below is a dynamic handle. Neither can
    // hold a handle, and the two cases have different codes.
    EXPECT_EQ(assign(m, Le32(b)), 0x702u);
    EXPECT_EQ(assign(b, Le32(m)), 0x703u);
    EXPECT_EQ(assign(held, Le32(m ^ 0x01000000)), 0x711u);
    // The version is right and the dynamic bit is set, but index 49 is not an entry this test was
    // given.
    EXPECT_EQ(assign(held, Le32((b & 0xFF000000) | 0x800000 | 49)), 0x722u);
    EXPECT_EQ(assign(held ^ 0x01000000, Le32(m)), 0x711u);
}

TEST_F(SymbolHandleGroups, ValueByName)
{
    std::string write = "M.b";
    // Appended as a character, because a literal would end at its NUL. Name, NUL and value bytes
    // together make a write; the bare name further down makes a read.
    write += '\0';
    write += "\x34\x12";
    ASSERT_EQ(Rw(0xF004, 0, 0, write).result, 0u);
    EXPECT_EQ((*plc.Arena(0x4020))[12], 0x34);
    host::ZemAnswer a = Rw(0xF004, 0, 2, "M.b");
    ASSERT_EQ(a.result, 0u);
    EXPECT_EQ(a.data, (std::vector<uint8_t>{0x34, 0x12}));
    EXPECT_EQ(Rw(0xF004, 0, 2, "M.zz").result, 0x710u);
    EXPECT_EQ(plc.GetSymbolData()->nUsedDynSymbol, 0u);
}

} // namespace

}  // namespace symbol_handle_groups_test
