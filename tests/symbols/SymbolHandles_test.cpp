// Symbol paths to handles, sharing and release, and values by handle against the test PLC's arena.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include "symbols/ZemSymbolLookup.h"
#include "tests/symbols/SymbolServerWorld.h"

// Its own namespace: the folder's sources may be compiled together.
namespace symbol_handles_test {

namespace {

using symtest::Generate;

// Every test starts with the symbols of paths.json and reaches them either directly through Search
// or as a client through Rw, Read and Write. Handles found are counted references, so a test that
// checks nUsedDynSymbol must release what it took.
class SymbolHandles : public symtest::World {
protected:
    void SetUp() override
    {
        World::SetUp();
        ASSERT_EQ(Download(Generate("paths.json")).result, 0u);
    }
    uint32_t Search(const std::string& path, uint32_t* pCode, uint32_t noSharing = 0)
    {
        *pCode = 0;
        // A nonzero noSharing asks for an entry of its own even when an equal path already has
        // one. The code is cleared first, so that a value left from an earlier search cannot be
        // taken for this one's.
        return plc.ZemSearchSymbol(path.data(), uint32_t(path.size()), pCode, nullptr, nullptr, noSharing);
    }
    host::ZemAnswer Rw(uint32_t group, uint32_t offset, uint32_t readLength, const std::string& text)
    {
        return client.ReadWrite(plc.Address(), group, offset, readLength, std::vector<uint8_t>(text.begin(), text.end()));
    }
    uint32_t Version() const { return uint32_t(plc.GetSymbolVersion()) << 24; }
};

TEST_F(SymbolHandles, PathTable)
{
    // Group 0 marks a row that must fail, and only for those rows is the code compared. Code 0 in
    // such a row means that no handle came back and no error was set either, as for aInt[01].
    // Array rows can be worked out: aInt[10] is 120 + 9 * 2 = 138, and aInt[2-4] starts at 122 and
    // spans 3 * 2 = 6 bytes. Bits.bFlag has a bit offset, 85, in group 0x4021.
    const struct {
        const char* path;
        uint32_t code;      // 0: found
        bool dynamic;
        uint32_t group, offset, size;
    } cases[] = {
        {"Counter", 0, false, 0x4020, 100, 2},
        {"<INT>Counter", 0, false, 0x4020, 100, 2},
        {"counter", 0, false, 0x4020, 100, 2},
        {"Motor.Speed", 0, true, 0x4020, 16, 2},
        {"Motor.Inner.c", 0, true, 0x4020, 28, 2},
        {"Motor.aGear[2]", 0, true, 0x4020, 20, 2},
        {"Motor.aGear[4]", 0x721, false, 0, 0, 0},
        {"Motor.Nothing", 0x710, false, 0, 0, 0},
        {"Bits.bFlag", 0, true, 0x4021, 85, 1},
        {"aInt[1]", 0, true, 0x4020, 120, 2},
        {"aInt[10]", 0, true, 0x4020, 138, 2},
        {"aInt[11]", 0x721, false, 0, 0, 0},
        {"aInt[0]", 0x721, false, 0, 0, 0},
        {"aInt[-1]", 0x721, false, 0, 0, 0},
        {"aInt[01]", 0, false, 0, 0, 0},
        {"aInt[+1]", 0, false, 0, 0, 0},
        {"aInt[2-4]", 0, true, 0x4020, 122, 6},
        {"aInt[4-2]", 0x721, false, 0, 0, 0},
        {"aInt[2-11]", 0x721, false, 0, 0, 0},
        {"aInt[2-4].x", 0, false, 0, 0, 0},
        {"a2D[2,3]", 0, true, 0x4020, 140 + 2 * (4 + 2), 2},
        {"a2D[2, 3]", 0, true, 0x4020, 140 + 2 * (4 + 2), 2},
        {"a2D[2 ,3]", 0, false, 0, 0, 0},
        {"a2D[2,  3]", 0, false, 0, 0, 0},
        {"aNest[1]", 0, true, 0x4020, 176, 6},
        {"aNest[1,2]", 0, true, 0x4020, 180, 2},
        {"aZero[0]", 0x721, false, 0, 0, 0},
        {"sText[80]", 0, true, 0x4020, 380, 1},
        {"sText[81]", 0, false, 0, 0, 0},
        {"sText[-1]", 0, false, 0, 0, 0},
        {"sText[3].x", 0, false, 0, 0, 0},
        {"Motor.Shared", 0, false, 0x4020, 200, 2},
        {"Motor.Loop", 0x710, false, 0, 0, 0},
        {"Nobody.x", 0, false, 0, 0, 0},
        {"Motor.Speed^", 0x70C, false, 0, 0, 0},  // no "DEREF OF " type for it
    };
    for (const auto& c : cases) {
        uint32_t code = 0;
        const uint32_t h = Search(c.path, &code);
        if (!c.group) {
            EXPECT_EQ(h, 0u) << c.path;
            EXPECT_EQ(code, c.code) << c.path;
            continue;
        }
        ASSERT_NE(h, 0u) << c.path;
        // Bit 0x800000 tells a dynamic entry from a plain symbol. Motor.Shared has a member path
        // and still yields a plain symbol's handle.
        EXPECT_EQ((h & 0x800000) != 0, c.dynamic) << c.path;
        EXPECT_EQ(h >> 24, uint32_t(plc.GetSymbolVersion())) << c.path;
        // Filled as group, offset and size, in that order.
        uint32_t address[3] = {};
        EXPECT_EQ(plc.GetSymbolAddress(h, address), 0u) << c.path;
        EXPECT_EQ(address[0], c.group) << c.path;
        EXPECT_EQ(address[1], c.offset) << c.path;
        EXPECT_EQ(address[2], c.size) << c.path;
        // Releasing succeeds for static handles too, so callers need not tell the kinds apart.
        EXPECT_EQ(plc.ReleaseHandle(h), 0u) << c.path;
    }
    // Failed paths must leave no entry behind either, since those rows have nothing to release.
    EXPECT_EQ(plc.GetSymbolData()->nUsedDynSymbol, 0u);
}

// An array type whose element counts multiply past its size has no element to address: its indexes
// are refused as invalid, not given a handle of no bytes.
// Element counts past the array's size never reach the parser: the download is refused.
TEST_F(SymbolHandles, CountsPastTheArraySizeAreRefused)
{
    // Taken before the download, because a refused one must leave the version as it was and with
    // it every handle already given.
    const uint8_t version = plc.GetSymbolVersion();
    // The two-dimensional type is the harder case: 4294967295 * 4294967295 is 1 in 32-bit
    // arithmetic, which would seem to fit the size of 4. The one-dimensional type exceeds the size
    // without any wrap.
    EXPECT_EQ(Download(Generate(R"({"types": [
        {"name": "SINT", "size": 1, "dataType": 16},
        {"name": "ARRAY [0..4294967294,0..4294967294] OF SINT", "type": "SINT", "size": 4, "dataType": 16,
         "dims": [[0, 4294967295], [0, 4294967295]]},
        {"name": "ARRAY [0..4294967294] OF SINT", "type": "SINT", "size": 4, "dataType": 16,
         "dims": [[0, 4294967295]]}],
      "symbols": [
        {"name": "a", "type": "ARRAY [0..4294967294,0..4294967294] OF SINT", "group": 16416, "size": 4},
        {"name": "b", "type": "ARRAY [0..4294967294] OF SINT", "group": 16416, "offset": 8, "size": 4}]})"))
                  .result,
              0x70Au);
    EXPECT_EQ(plc.GetSymbolVersion(), version);
    uint32_t code = 0;
    EXPECT_NE(Search("Counter", &code), 0u) << "paths.json stays";
}

// A zero-terminated name has no length limit; one without its NUL must fit the 500-byte name buffer.
TEST_F(SymbolHandles, ZeroTerminatedNamesOfAnyLength)
{
    // 600 characters are longer than the 500-byte buffer, so the terminator alone decides whether
    // the name is found.
    const std::string longName(600, 'L');
    // The raw literal is closed and reopened around longName to splice it into the JSON.
    ASSERT_EQ(Download(Generate(R"({"types": [{"name": "INT", "size": 2, "dataType": 2},
        {"name": "ST_S", "size": 4, "dataType": 65, "members": [
          {"name": "a", "type": "INT", "size": 2, "offset": 0, "dataType": 2},
          {"name": "b", "type": "INT", "size": 2, "offset": 2, "dataType": 2}]}],
      "symbols": [{"name": ")" + longName + R"(", "type": "ST_S", "group": 16416, "size": 4, "dataType": 65},
                  {"name": "s", "type": "ST_S", "group": 16416, "offset": 8, "size": 4, "dataType": 65}]})"))
                  .result,
              0u);
    uint32_t code = 0;
    // Built with a count, since appending the literal "\0" would add nothing. The size passed
    // below includes this NUL.
    const std::string terminated = longName + std::string(1, '\0');
    EXPECT_NE(plc.ZemSearchSymbol(terminated.data(), uint32_t(terminated.size()), &code), 0u);
    EXPECT_EQ(plc.ZemSearchSymbol(longName.data(), uint32_t(longName.size()), &code), 0u);
    // A long member path with a cast, zero-terminated.
    const std::string path = "<ST_S>" + longName + ".b" + std::string(3, '\0');
    const uint32_t h = plc.ZemSearchSymbol(path.data(), uint32_t(path.size()), &code);
    ASSERT_NE(h, 0u) << std::hex << code;
    uint32_t address[3] = {};
    EXPECT_EQ(plc.GetSymbolAddress(h, address), 0u);
    // The long symbol has no offset of its own, so 2 is b's place in ST_S. The symbol s at 8 would
    // have given 10.
    EXPECT_EQ(address[1], 2u);
    EXPECT_EQ(plc.ReleaseHandle(h), 0u);
    // The same through 0xF003.
    EXPECT_EQ(Rw(0xF003, 0, 4, terminated).result, 0u);
    // Through ZEM the missing handle turns into 0x710.
    EXPECT_EQ(Rw(0xF003, 0, 4, longName).result, 0x710u);
}

TEST_F(SymbolHandles, AddressRules)
{
    // The largest byte offset that can become a bit offset: 0x1FFFFFFF * 8 + 7 is exactly
    // 0xFFFFFFFF, and the group moves on to 0x4021.
    uint32_t g = 0x4020, o = 0x1FFFFFFF;
    EXPECT_TRUE(AddBitOffset(&g, &o, 7));
    EXPECT_EQ(g, 0x4021u);
    EXPECT_EQ(o, 0xFFFFFFFFu);
    // One byte further, the product would be 2^32 and no longer fit. The offset therefore stays in
    // bytes and the bit number goes into the group: 0x4028 + 3 = 0x402B.
    g = 0x4020, o = 0x20000000;
    EXPECT_TRUE(AddBitOffset(&g, &o, 3));
    EXPECT_EQ(g, 0x4028u + 3);
    EXPECT_EQ(o, 0x20000000u);
    ZemDynSymbolArrayEntry e{};
    // For this bit address the call returns false but still changes the entry, whose group becomes
    // 0xF019.
    EXPECT_FALSE(e.SetAddress(0x4021, 5));
    EXPECT_EQ(e.iGroup, 0xF019u);
    // The two offsets differ in bit 30 alone, and that bit decides the answer for this group.
    EXPECT_TRUE(IsBitAddress(0x100000, 0xC0000000u));
    EXPECT_FALSE(IsBitAddress(0x100000, 0x80000000u));
}

TEST_F(SymbolHandles, MemberPathOrdinals)
{
    uint32_t code = 0;
    const uint32_t h = Search("Motor.Inner.c", &code);
    const ZemDynSymbolArrayEntry* e = plc.ZemGetDynSymbolArrayEntry(h);
    ASSERT_NE(e, nullptr);
    // c is member 2 of ST_Inner, Inner member 4 of ST_Motor (7 members): the outermost is the lowest digit.
    EXPECT_EQ(e->parserWords[0], 2u * 7 + 4);
    // The radix needed to take the first word apart: 18 % 7 = 4 gives Inner, and 18 / 7 = 2 gives
    // c.
    EXPECT_EQ(e->parserWords[1], 7u);
}

TEST_F(SymbolHandles, EqualPathsShareOneChain)
{
    uint32_t code = 0;
    const uint32_t a = Search("Motor.Speed", &code);
    // Paths compare without regard to case, so this finds the existing entry and adds a reference.
    const uint32_t b = Search("motor.speed", &code);
    ASSERT_NE(a, 0u);
    EXPECT_EQ(a, b);
    EXPECT_EQ(plc.ZemGetDynSymbolArrayEntry(a)->refCnt, 2u);
    // With sharing off, an equal path gets another entry and the count of the first stays at 2.
    const uint32_t c = Search("Motor.Speed", &code, 1);
    EXPECT_NE(c, a);
    EXPECT_EQ(plc.ReleaseHandle(c), 0u);
    EXPECT_EQ(plc.ReleaseHandle(a), 0u);
    // The entry may still be looked at here because one of its two references is left.
    EXPECT_EQ(plc.ZemGetDynSymbolArrayEntry(a)->refCnt, 1u);
    EXPECT_EQ(plc.ReleaseHandle(a), 0u);
    // One release more than there were references is answered with 0x703 and does not push the
    // count below zero.
    EXPECT_EQ(plc.ReleaseHandle(a), 0x703u);
    EXPECT_EQ(plc.GetSymbolData()->nUsedDynSymbol, 0u);
    // A static symbol has no count, and its release is simply accepted.
    EXPECT_EQ(plc.ReleaseHandle(Search("Counter", &code)), 0u);
}

TEST_F(SymbolHandles, HandleGroupsThroughZem)
{
    const host::ZemAnswer h1 = Rw(0xF003, 0, 4, "Motor.Speed");
    // The explicit length 12 keeps the NUL behind the 11 characters. Both spellings give the same
    // handle, and this second request takes a second reference, which is why two releases succeed
    // further down.
    const host::ZemAnswer h2 = Rw(0xF003, 0, 4, std::string("Motor.Speed\0", 12));
    ASSERT_EQ(h1.result, 0u);
    ASSERT_EQ(h1.data.size(), 4u);
    const uint32_t handle = LoadLe32(h1.data.data());
    EXPECT_EQ(LoadLe32(h2.data.data()), handle);

    // Answers group, offset and size without keeping a reference. Any length below 12 is refused,
    // as the 11 shows.
    const host::ZemAnswer info = Rw(0xF007, 0, 12, "Motor.Speed");
    ASSERT_EQ(info.result, 0u);
    ASSERT_EQ(info.data.size(), 12u);
    EXPECT_EQ(LoadLe32(info.data.data()), 0x4020u);
    EXPECT_EQ(LoadLe32(info.data.data() + 4), 16u);
    EXPECT_EQ(LoadLe32(info.data.data() + 8), 2u);
    EXPECT_EQ(Rw(0xF007, 0, 11, "Motor.Speed").result, 0x705u);
    EXPECT_EQ(Rw(0xF003, 0, 3, "Motor.Speed").result, 0x705u);
    EXPECT_EQ(Rw(0xF003, 0, 4, "Motor.Nothing").result, 0x710u);

    // Extended answer: {handle, size, 0, name length, name}.
    const host::ZemAnswer ext = Rw(0xF003, 0, 64, "Counter");
    ASSERT_EQ(ext.result, 0u);
    ASSERT_EQ(ext.data.size(), 15u + 3);
    EXPECT_EQ(LoadLe32(ext.data.data() + 4), 2u);
    EXPECT_EQ(LoadLe16(ext.data.data() + 12), 3u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ext.data.data() + 14)), "INT");
    // A refused extended answer does not keep the handle.
    const uint32_t used = plc.GetSymbolData()->nUsedDynSymbol;
    // Ten bytes are more than a bare handle but too few for the long form. The entry was already
    // made when that shows, so it must be given back or each such request would use one up.
    EXPECT_EQ(Rw(0xF003, 0, 10, "Motor.Inner.a").result, 0x705u);
    EXPECT_EQ(plc.GetSymbolData()->nUsedDynSymbol, used);

    // Write then read by handle, seen in the arena.
    std::vector<uint8_t> value = {0x34, 0x12};
    EXPECT_EQ(client.Write(plc.Address(), 0xF005, handle, value).result, 0u);
    EXPECT_EQ((*plc.Arena(0x4020))[16], 0x34);
    EXPECT_EQ((*plc.Arena(0x4020))[17], 0x12);
    const host::ZemAnswer r = Read(0xF005, handle, 2);
    EXPECT_EQ(r.result, 0u);
    EXPECT_EQ(r.data, value);
    // With no data to write, a read-write acts as a read, and the answer has the value's 2 bytes,
    // not the 8 asked for.
    const host::ZemAnswer rw = client.ReadWrite(plc.Address(), 0xF005, handle, 8, {});
    EXPECT_EQ(rw.data, value);
    // A write longer than the value is refused, so it cannot run into the neighbouring symbol.
    EXPECT_EQ(client.Write(plc.Address(), 0xF005, handle, {1, 2, 3}).result, 0x705u);

    // Release: data handle (4 bytes), offset handle (0 bytes), other lengths refused.
    std::vector<uint8_t> hb(4);
    StoreLe32(hb.data(), handle);
    EXPECT_EQ(client.Write(plc.Address(), 0xF006, 0, {1, 2}).result, 0x705u);
    // First of the two references, named in the data; the next line gives up the second, named in
    // the offset. The third attempt finds the entry free and gets 0x703.
    EXPECT_EQ(client.Write(plc.Address(), 0xF006, 0, hb).result, 0u);
    EXPECT_EQ(client.Write(plc.Address(), 0xF006, handle, {}).result, 0u);
    EXPECT_EQ(client.Write(plc.Address(), 0xF006, handle, {}).result, 0x703u);
    EXPECT_EQ(client.Write(plc.Address(), 0xF006, handle ^ 0x01000000, {}).result, 0x711u);
    // A read of a released handle answers 0x710, while releasing it again answers 0x703.
    EXPECT_EQ(Read(0xF005, handle, 2).result, 0x710u);
    EXPECT_EQ(plc.GetSymbolData()->nUsedDynSymbol, 0u);
}

TEST_F(SymbolHandles, ValuesAndLockRules)
{
    uint32_t code = 0;
    const uint32_t counter = Search("Counter", &code);
    const uint32_t motor = Search("Motor", &code);
    const uint32_t bit = Search("Bits.bFlag", &code);
    auto& arena = *plc.Arena(0x4020);

    // Counting starts here, after the searches, so the sums below are for value access alone.
    plc.ResetLockCount();
    EXPECT_EQ(client.Write(plc.Address(), 0xF005, counter, {7, 0}).result, 0u);
    EXPECT_EQ(Read(0xF005, counter, 4).data, (std::vector<uint8_t>{7, 0}));
    EXPECT_EQ(plc.LockCount(), 0u);  // 2 bytes move without the lock
    std::vector<uint8_t> block(40, 0xAB);
    EXPECT_EQ(client.Write(plc.Address(), 0xF005, motor, block).result, 0u);
    EXPECT_EQ(Read(0xF005, motor, 64).data, block);
    // One lock for the 40-byte write and one for the read.
    EXPECT_EQ(plc.LockCount(), 2u);

    // Bit offset 85 is byte 10, bit 5. Clearing the byte first lets the next check compare all of
    // it and so see that no other bit was set.
    arena[85 / 8] = 0;
    EXPECT_EQ(client.Write(plc.Address(), 0xF005, bit, {1}).result, 0u);
    EXPECT_EQ(arena[10], 1u << 5);
    EXPECT_EQ(Read(0xF005, bit, 1).data, (std::vector<uint8_t>{1}));
    EXPECT_EQ(plc.LockDepth(), 0);
    EXPECT_FALSE(plc.LockImbalance());

    // The version is checked on access as well as on release.
    EXPECT_EQ(Read(0xF005, counter ^ 0x01000000, 2).result, 0x711u);
    EXPECT_EQ(client.Write(plc.Address(), 0xF005, Search("Ro", &code), {1, 0}).result, 0x723u);
    EXPECT_EQ(Read(0xF005, Search("Virt", &code), 2).result, 0x706u);
    // Without an address (addresses already given stay cached): a symbol of another group answers 0x702.
    plc.SetArenaEnabled(false);
    // Neither Motor.Speed nor aInt has been accessed in this test. With counter or motor the
    // cached address would be used and the switched-off arena would not show.
    EXPECT_EQ(Read(0xF005, Search("Motor.Speed", &code), 2).result, 0x702u);
    EXPECT_EQ(client.Write(plc.Address(), 0xF005, Search("aInt", &code), {1, 0}).result, 0x702u);
    plc.SetArenaEnabled(true);

    // A new download changes the version: old handles answer 0x711.
    ASSERT_EQ(Download(Generate("paths.json")).result, 0u);
    EXPECT_EQ(Read(0xF005, counter, 2).result, 0x711u);
}

// The address the host gives for a whole value is kept in the symbol's element or the dynamic entry
// and serves every later access; one the host marks as not to be kept is asked for each time.
TEST_F(SymbolHandles, AddressesAreCachedUnlessTheHostSaysNot)
{
    uint32_t code = 0;
    const uint32_t counter = Search("Counter", &code), speed = Search("Motor.Speed", &code);
    ASSERT_TRUE(counter && speed);
    (*plc.Arena(0x4020))[100] = 5;
    // Reset after the searches, so that only look-ups caused by accesses count. The loop makes
    // nine accesses to two symbols and may cost two.
    plc.ResetDataLookups();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Read(0xF005, counter, 2).data, (std::vector<uint8_t>{5, 0}));
        EXPECT_EQ(Read(0xF005, speed, 2).result, 0u);
        EXPECT_EQ(client.Write(plc.Address(), 0xF005, counter, {5, 0}).result, 0u);
    }
    EXPECT_EQ(plc.DataLookups(), 2u) << "one look-up per symbol";
    uint64_t address = 0;
    ASSERT_EQ(Read(0xF012, counter, 8).data.size(), 8u);
    // The temporary answer lives until the end of this statement, long enough for the copy.
    std::memcpy(&address, Read(0xF012, counter, 8).data.data(), 8);
    EXPECT_EQ(address, uint64_t(uintptr_t(plc.Arena(0x4020)->data() + 100)));
    // Asking for the data pointer uses the kept address too, so the count has not moved.
    EXPECT_EQ(plc.DataLookups(), 2u);

    // A volatile area: asked at every access, also for a handle whose address was cached before it.
    ASSERT_EQ(Download(Generate("paths.json")).result, 0u);
    // Must follow the download and come before the first read below, otherwise an ordinary cached
    // address could already be in use.
    plc.SetVolatileGroup(0x4020);
    const uint32_t again = Search("Counter", &code);
    plc.ResetDataLookups();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Read(0xF005, again, 2).result, 0u);
    EXPECT_EQ(plc.DataLookups(), 3u);
    // Group 0 turns the marking off again.
    plc.SetVolatileGroup(0);
}

} // namespace

}  // namespace symbol_handles_test
