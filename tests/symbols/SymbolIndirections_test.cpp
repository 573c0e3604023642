// Indirections in symbol paths read and written through ZEM: pointers dereferenced with '^' (with casts
// and members behind), references, variants holding structures, and properties through their getter
// and setter, with the chains the parser builds for them.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include "symbols/ZemSymbolLookup.h"
#include "symbols/ZemVariant.h"
#include "symbolsvc/PlcCallGuard.h"
#include "tests/symbols/IndirectWorld.h"

// Its own namespace: the folder's sources may be compiled together.
namespace symbol_indirections_test {

namespace {

using symtest::FbProp;
using symtest::Generate;

// The tests share one block of PLC memory, mem, and address it by fixed offsets. The target of p
// is at 64, the ST_Point behind pt at 72 with y at 76, the target of r at 32, the function block
// fb at 256 and the variant v at 512. Handles stay valid while a test rewrites pointers, lengths
// or the variant in that memory, which is how access-time checks are told from parse-time ones.
class SymbolIndirections : public symtest::IndirectWorld {
protected:
    // The variant v at 512 holding an ST_Point.
    void PlacePointVariant(uint8_t flags, uint64_t value)
    {
        CZemVariant v{};
        // The guid is taken from the downloaded type, since the type check compares it with the
        // one in the variant. The 8 is the length of "ST_Point".
        const ZemGuid g = GetDataTypeGuid(FindDataTypeN(plc.GetSymbolData(), "ST_Point", 8));
        std::memcpy(v.m_guidType, g.bytes, 16);
        v.m_cbSize = 8;
        v.m_nElements = 1;
        v.m_nZemType = 65;
        // With kZemVariantOutOfLine set, value is the address of the point; with 0 it is the eight
        // bytes of the point itself.
        v.m_bFlags = flags;
        v.m_value = value;
        std::memcpy(mem + 512, &v, sizeof v);
    }
};

TEST_F(SymbolIndirections, PointerLevelsAndValues)
{
    uint32_t code = 0;
    const uint32_t h = Handle("p^", &code);
    ASSERT_NE(h, 0u) << std::hex << code;
    // The chain has two entries. The first covers the 8-byte pointer where it is stored, and the
    // second, in group 0xF014, has an offset counted from the address read there.
    const ZemDynSymbolArrayEntry* e = plc.ZemGetDynSymbolArrayEntry(h);
    ASSERT_TRUE(e && e->pDeRef);
    EXPECT_EQ(e->iGroup, kGroup);
    EXPECT_EQ(e->iOffs, 0u);
    EXPECT_EQ(e->size, 8u);
    EXPECT_EQ(e->pDeRef->iGroup, 0xF014u);
    EXPECT_EQ(e->pDeRef->iOffs, 0u);
    EXPECT_EQ(e->pDeRef->size, 2u);
    EXPECT_EQ(ReadH(h, 4).data, (std::vector<uint8_t>{0x88, 0x77}));
    // The write lands at the target, offset 64, and not in the pointer itself.
    EXPECT_EQ(WriteH(h, {0x01, 0x02}).result, 0u);
    EXPECT_EQ(mem[64], 0x01);
    EXPECT_EQ(mem[65], 0x02);
    EXPECT_EQ(WriteH(h, {1, 2, 3}).result, 0x705u) << "longer than the target";

    const uint32_t y = Handle("pt^.y", &code);
    ASSERT_NE(y, 0u) << std::hex << code;
    const ZemDynSymbolArrayEntry* ey = plc.ZemGetDynSymbolArrayEntry(y);
    EXPECT_EQ(ey->pDeRef->iGroup, 0xF014u);
    // The 4 is y's place in the structure; with the point at 72 it makes 76, where the write below
    // is seen.
    EXPECT_EQ(ey->pDeRef->iOffs, 4u);
    EXPECT_EQ(ReadH(y, 4).data, Le32(-6));
    EXPECT_EQ(WriteH(y, Le32(77)).result, 0u);
    EXPECT_EQ(Get32(76), 77);

    const uint32_t cast = Handle("p^<DINT>", &code);
    ASSERT_NE(cast, 0u) << std::hex << code;
    const ZemDynSymbolArrayEntry* ec = plc.ZemGetDynSymbolArrayEntry(cast);
    // The cast changes the target's size from INT's 2 bytes to DINT's 4, and its flag keeps the
    // two chains apart.
    EXPECT_TRUE(ec->flags & kDynFlagCastDeref);
    EXPECT_EQ(ec->pDeRef->size, 4u);
    EXPECT_NE(cast, h) << "a cast is another chain";

    // The same path shares its chain; a null pointer has no target.
    EXPECT_EQ(Handle("p^", &code), h);
    // The handle was made while the pointer was set. The error appears at access because the
    // pointer is read afresh, not remembered.
    PlacePointer(0, nullptr);
    EXPECT_EQ(ReadH(h, 2).result, 0x704u);
    EXPECT_EQ(WriteH(h, {1, 2}).result, 0x704u);
    for (uint32_t x : {h, h, y, cast}) EXPECT_EQ(plc.ReleaseHandle(x), 0u);
    EXPECT_EQ(plc.GetSymbolData()->nUsedDynSymbol, 0u) << "every level given back";
}

// The data pointer of a handle over a chain is the address at its end, read through each level.
TEST_F(SymbolIndirections, DataPointerFollowsTheChain)
{
    // The targets follow from the layout: pt and holder.pp both point to 72, so y is at 76 through
    // either. The reference r needs no '^' to lead to its target.
    const struct {
        const char* path;
        uint32_t target;  // offset in PLC memory
    } kCases[] = {{"p^", 64}, {"pt^.y", 76}, {"holder.pp^.y", 76}, {"r", 32}};
    for (const auto& c : kCases) {
        uint32_t code = 0;
        const uint32_t h = Handle(c.path, &code);
        ASSERT_NE(h, 0u) << c.path << std::hex << " 0x" << code;
        // Eight bytes come back for a length of 4, the size of an address and not of the value.
        const host::ZemAnswer a = Read(0xF012, h, 4);
        ASSERT_EQ(a.result, 0u) << c.path << std::hex << " 0x" << a.result;
        ASSERT_EQ(a.data.size(), 8u) << c.path;
        uint64_t address = 0;
        std::memcpy(&address, a.data.data(), 8);
        EXPECT_EQ(address, uint64_t(reinterpret_cast<uintptr_t>(mem + c.target))) << c.path;
        EXPECT_EQ(plc.ReleaseHandle(h), 0u);
    }
    uint32_t code = 0;
    const uint32_t h = Handle("p^", &code);
    // The pointer is cleared after the handle was made, so the failure comes from following the
    // chain and not from the lookup.
    PlacePointer(0, nullptr);
    EXPECT_EQ(Read(0xF012, h, 4).result, 0x704u) << "a null pointer on the way";
    EXPECT_EQ(plc.ReleaseHandle(h), 0u);
}

TEST_F(SymbolIndirections, MembersBehindPointersAndReferences)
{
    uint32_t code = 0;
    const uint32_t pp = Handle("holder.pp^.x", &code);
    ASSERT_NE(pp, 0u) << std::hex << code;
    EXPECT_EQ(ReadH(pp, 4).data, Le32(5));
    const uint32_t whole = Handle("holder.pp^", &code);
    ASSERT_NE(whole, 0u) << std::hex << code;
    // Sixteen bytes are asked for and the 8 of the point are given.
    EXPECT_EQ(ReadH(whole, 16).data.size(), 8u);

    // A reference symbol alone, a member behind a reference symbol, and a reference member.
    const uint32_t r = Handle("r", &code);
    ASSERT_NE(r, 0u) << std::hex << code;
    // A plain name gives a dynamic handle here, because a reference needs a second level to reach
    // its target. Group 0xF016 marks that level, where a pointer has 0xF014.
    ASSERT_TRUE(r & kZemHandleDynamic);
    EXPECT_EQ(plc.ZemGetDynSymbolArrayEntry(r)->pDeRef->iGroup, 0xF016u);
    EXPECT_EQ(ReadH(r, 4).data, Le32(0x11223344));
    EXPECT_NE(Handle("r", &code), r) << "a reference symbol is never shared";
    const uint32_t ry = Handle("rp.y", &code);
    ASSERT_NE(ry, 0u) << std::hex << code;
    EXPECT_EQ(ReadH(ry, 4).data, Le32(-6));
    const uint32_t rr = Handle("holder.rr", &code);
    ASSERT_NE(rr, 0u) << std::hex << code;
    EXPECT_EQ(WriteH(rr, Le32(-1)).result, 0u);
    // The reference member of holder leads to the same place as r, so this overwrites the value
    // read through r above.
    EXPECT_EQ(Get32(32), -1);

    // Failures: text after a non-pointer '^', unknown members behind a pointer.
    const struct {
        const char* path;
        uint32_t code;
    } bad[] = {{"n^.x", 0}, {"pt^.z", 0x710}, {"holder.n^.x", 0x710}, {"pt^<NOPE>.x", 0x710}};
    for (const auto& c : bad) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(Handle(c.path, &code), 0u);
        EXPECT_EQ(code, c.code);
    }
}

TEST_F(SymbolIndirections, PropertiesCallGetterAndSetter)
{
    uint32_t code = 0;
    const uint32_t h = Handle("fb.Value", &code);
    ASSERT_NE(h, 0u) << std::hex << code;
    const ZemDynSymbolArrayEntry* e = plc.ZemGetDynSymbolArrayEntry(h);
    ASSERT_TRUE(e->pGetMethod && e->pSetMethod);
    EXPECT_STREQ(MethodName(e->pGetMethod), "__getValue");
    EXPECT_STREQ(MethodName(e->pSetMethod), "__setValue");
    // Comparing the masked value with both flags demands both; a plain truth test would pass with
    // one.
    EXPECT_EQ(e->flags & (kDynFlagMethod | kDynFlagProperty), kDynFlagMethod | kDynFlagProperty);
    plc.ResetLockCount();
    // The getter answers ten times the stored field: writing 3 puts 3 at 256 + 8 and the next read
    // gives 30.
    EXPECT_EQ(ReadH(h, 4).data, Le32(40));
    EXPECT_EQ(WriteH(h, Le32(3)).result, 0u);
    EXPECT_EQ(Get32(256 + 8), 3);
    EXPECT_EQ(ReadH(h, 4).data, Le32(30));
    EXPECT_EQ(ReadH(h, 2).result, 0x705u) << "the return does not fit";
    // Checked after the refused read as well, so that path must also leave the lock balanced.
    EXPECT_EQ(plc.LockDepth(), 0);
    EXPECT_FALSE(plc.LockImbalance());

    // A member instance's property, a setter-only property, and a property without accessors.
    const uint32_t hm = Handle("holder.fb.Value", &code);
    ASSERT_NE(hm, 0u) << std::hex << code;
    // The instance inside holder has a field of its own, so the writes to fb do not change it.
    EXPECT_EQ(ReadH(hm, 4).data, Le32(90));
    // A property with a setter alone still gets a handle, and the missing getter shows at the
    // read. With neither accessor, as for fb.Missing, the lookup itself fails with 0x701.
    const uint32_t only = Handle("fb.Only", &code);
    ASSERT_NE(only, 0u) << std::hex << code;
    EXPECT_EQ(ReadH(only, 4).result, 0x701u) << "no getter";
    EXPECT_EQ(WriteH(only, Le32(8)).result, 0u);
    EXPECT_EQ(Get32(256 + 8), 8);
    EXPECT_EQ(Handle("fb.Missing", &code), 0u);
    EXPECT_EQ(code, 0x701u);

    // A reference property with members behind it: the getter gives the address.
    const uint32_t where = Handle("fb.Where.y", &code);
    ASSERT_NE(where, 0u) << std::hex << code;
    EXPECT_EQ(ReadH(where, 4).data, Le32(-6));
    EXPECT_EQ(Handle("fb.Value.x", &code), 0u);
    EXPECT_EQ(code, 0x701u) << "a DINT property leads nowhere";
    for (uint32_t x : {h, hm, only, where}) EXPECT_EQ(plc.ReleaseHandle(x), 0u);
}

TEST_F(SymbolIndirections, VariantHoldingAStructure)
{
    // v holds an ST_Point out of line at point.
    PlacePointVariant(kZemVariantOutOfLine, uint64_t(uintptr_t(mem + 72)));
    uint32_t code = 0;
    const uint32_t h = Handle("v^.y", &code);
    ASSERT_NE(h, 0u) << std::hex << code;
    const ZemDynSymbolArrayEntry* e = plc.ZemGetDynSymbolArrayEntry(h);
    // 512 + 24 is the variant's value field. Out of line it holds an address, so the first level
    // reads it as it would a pointer.
    EXPECT_EQ(e->iOffs, 512u + 24);
    EXPECT_EQ(e->size, 8u);
    EXPECT_EQ(ReadH(h, 4).data, Le32(-6));
    const uint32_t whole = Handle("v^", &code);
    ASSERT_NE(whole, 0u) << std::hex << code;
    // This flag marks the level that compares the held type at each access.
    EXPECT_TRUE(plc.ZemGetDynSymbolArrayEntry(whole)->pDeRef->flags & kDynFlagVariant);
    EXPECT_EQ(ReadH(whole, 8).data.size(), 8u);
    // The variant now holds another type: the level's type check refuses it.
    mem[512] ^= 0xFF;
    EXPECT_EQ(ReadH(whole, 8).result, 0x704u);
    for (uint32_t x : {h, whole}) EXPECT_EQ(plc.ReleaseHandle(x), 0u);
    // An empty variant has no structure behind it.
    std::memset(mem + 512, 0, 32);
    // The lookup needs the type held at that moment to find y, so an empty variant fails here and
    // not at the read.
    EXPECT_EQ(Handle("v^.y", &code), 0u);
    EXPECT_EQ(code, 0x710u);
}

TEST_F(SymbolIndirections, MembersOfAnInlineVariantValue)
{
    // v holds an 8-byte ST_Point in itself.
    const int32_t point[2] = {12, -34};
    uint64_t inlineValue;
    // Copying the bytes keeps x in the first four and y in the last four, as they must lie in the
    // variant.
    std::memcpy(&inlineValue, point, 8);
    PlacePointVariant(0, inlineValue);
    uint32_t code = 0;
    const uint32_t y = Handle("v^.y", &code);
    ASSERT_NE(y, 0u) << std::hex << code;
    const ZemDynSymbolArrayEntry* e = plc.ZemGetDynSymbolArrayEntry(y);
    // Same level as for a value out of line. Here the target is the field itself, so y is at 536 +
    // 4 = 540, which is 512 + 28 in the check of the write.
    EXPECT_EQ(e->iOffs, 512u + 24);
    EXPECT_EQ(e->pDeRef->iGroup, 0xF014u);
    EXPECT_EQ(e->pDeRef->iOffs, 4u);
    EXPECT_EQ(ReadH(y, 4).data, Le32(-34));
    EXPECT_EQ(WriteH(y, Le32(99)).result, 0u);
    EXPECT_EQ(Get32(512 + 28), 99) << "written into the variant";
    char name[64] = {};
    EXPECT_GT(plc.GetSymbolFullName(e, name, sizeof name), 0u);
    EXPECT_STREQ(name, "v^.y");

    // Moved out of line, the same handle follows the address; a value now too small is refused.
    std::memcpy(mem + 80, point, 8);
    mem[512 + 23] = kZemVariantOutOfLine;
    const uint64_t at = uint64_t(uintptr_t(mem + 80));
    std::memcpy(mem + 512 + 24, &at, 8);
    EXPECT_EQ(ReadH(y, 4).data, Le32(-34));
    // Offset 16 is the held size. The member y needs bytes 4 to 7, so a value of 4 bytes ends just
    // before it and must be refused, out of line and inline alike.
    const uint32_t four = 4;
    std::memcpy(mem + 512 + 16, &four, 4);
    EXPECT_EQ(ReadH(y, 4).result, 0x704u);
    // Back to inline with the size still 4. The field now holds the bytes of an address, which
    // must not be handed out as y.
    mem[512 + 23] = 0;
    EXPECT_EQ(ReadH(y, 4).result, 0x704u) << "inline and only 4 bytes held";
    EXPECT_EQ(plc.ReleaseHandle(y), 0u);
    EXPECT_EQ(plc.GetSymbolData()->nUsedDynSymbol, 0u);
}

TEST_F(SymbolIndirections, OpenArraysBehindPointersTakeTheirLengthMember)
{
    // dyn.pData -> 5 DINTs at 640 (nLen 3), dyn.pPts -> 2 points at 72 (nPts 2), dyn.pGrid -> INT[2][3]
    // at 700 (aDims 2, 3).
    PlacePointer(576, mem + 640);
    PlacePointer(624, mem + 576);
    for (int k = 0; k < 5; ++k) Put32(640 + 4 * k, 100 + k);
    Put32(584, 3);
    // The count of points is two bytes wide, so both are set, the low one first.
    mem[588] = 2;
    mem[589] = 0;
    PlacePointer(576 + 16, mem + 72);
    Put32(80, 7);
    Put32(84, -8);
    PlacePointer(576 + 24, mem + 700);
    // The grid holds 10 to 15 row by row, each with a zero high byte.
    for (int k = 0; k < 6; ++k) mem[700 + 2 * k] = uint8_t(10 + k), mem[701 + 2 * k] = 0;
    Put32(576 + 32, 2);
    Put32(576 + 36, 3);

    uint32_t code = 0;
    const uint32_t whole = Handle("dyn.pData^", &code);
    ASSERT_NE(whole, 0u) << std::hex << code;
    const ZemDynSymbolArrayEntry* e = plc.ZemGetDynSymbolArrayEntry(whole);
    ASSERT_TRUE(e->pDeRef && e->pDeRef->pArrayLength);
    EXPECT_EQ(e->pDeRef->pArrayLength->iOffs, 584u);
    // The flag field holds the number of open dimensions, starting at bit 9; here there is one.
    EXPECT_EQ((e->pDeRef->flags & kDynFlagOpenDims) >> 9, 1u);
    EXPECT_EQ(ReadH(whole, 64).data, (std::vector<uint8_t>{100, 0, 0, 0, 101, 0, 0, 0, 102, 0, 0, 0}))
        << "as many elements as the length member says";
    // Also needed by the table below, where index 4 would be past a length of 3.
    Put32(584, 5);
    EXPECT_EQ(ReadH(whole, 64).data.size(), 20u) << "the length is read at each access";

    // Indexes behind these pointers start at 0. With rows of 3, pGrid^[1,2] is element 1 * 3 + 2 =
    // 5, value 15, and pGrid^[1] alone is the whole second row. The last case follows two pointers
    // before it reaches the array.
    const struct {
        const char* path;
        std::vector<uint8_t> value;
    } good[] = {{"dyn.pData^[4]", Le32(104)},
                {"dyn.pPts^[1].y", Le32(-8)},
                {"dyn.pPts^[0]", {5, 0, 0, 0, 0xFA, 0xFF, 0xFF, 0xFF}},
                {"dyn.pGrid^[1,2]", {15, 0}},
                {"dyn.pGrid^[1]", {13, 0, 14, 0, 15, 0}},
                {"pdyn^.pData^[2]", Le32(102)}};
    for (const auto& c : good) {
        SCOPED_TRACE(c.path);
        const uint32_t h = Handle(c.path, &code);
        ASSERT_NE(h, 0u) << std::hex << code;
        EXPECT_EQ(ReadH(h, 64).data, c.value);
        char name[64] = {};
        EXPECT_GT(plc.GetSymbolFullName(plc.ZemGetDynSymbolArrayEntry(h), name, sizeof name), 0u);
        EXPECT_STREQ(name, c.path);
        EXPECT_EQ(plc.ReleaseHandle(h), 0u);
    }

    // An index at or past the current length; no length member with a path behind.
    const uint32_t past = Handle("dyn.pPts^[2].x", &code);
    ASSERT_NE(past, 0u) << std::hex << code;
    EXPECT_EQ(ReadH(past, 4).result, 0x721u);
    mem[588] = 3;
    EXPECT_EQ(ReadH(past, 4).data, Le32(0)) << "grown to three: the third point";
    // Without a length member an index cannot be checked, so the path is refused. The bare pointer
    // is accepted but with a size of 0.
    EXPECT_EQ(Handle("dyn.pBare^[1]", &code), 0u);
    EXPECT_EQ(code, 0x716u);
    const uint32_t bare = Handle("dyn.pBare^", &code);
    ASSERT_NE(bare, 0u) << std::hex << code;
    EXPECT_EQ(plc.ZemGetDynSymbolArrayEntry(bare)->pDeRef->size, 0u);
    for (uint32_t x : {whole, past, bare}) EXPECT_EQ(plc.ReleaseHandle(x), 0u);
    EXPECT_EQ(plc.GetSymbolData()->nUsedDynSymbol, 0u) << "length entries given back too";
}

TEST_F(SymbolIndirections, OpenDimensionBesideClosedOnesTakesRowsOfThem)
{
    // zRows.pRows -> INT[2][0..2] at 900, nRows 2: the open dimension's element is a row of 3 INTs.
    PlacePointer(800, mem + 900);
    for (int k = 0; k < 6; ++k) mem[900 + 2 * k] = uint8_t(1 + k), mem[901 + 2 * k] = 0;
    Put32(808, 2);
    uint32_t code = 0;
    const uint32_t whole = Handle("zRows.pRows^", &code);
    ASSERT_NE(whole, 0u) << std::hex << code;
    // Two rows of three INTs are 2 * 3 * 2 = 12 bytes.
    EXPECT_EQ(ReadH(whole, 64).data.size(), 12u);
    const uint32_t row = Handle("zRows.pRows^[1]", &code);
    ASSERT_NE(row, 0u) << std::hex << code;
    // An index steps by a whole row, 3 * 2 = 6 bytes, so row 1 starts at 906 and holds 4, 5 and 6.
    EXPECT_EQ(plc.ZemGetDynSymbolArrayEntry(row)->pDeRef->cbElement, 6u);
    EXPECT_EQ(ReadH(row, 64).data, (std::vector<uint8_t>{4, 0, 5, 0, 6, 0}));
    char name[64] = {};
    EXPECT_GT(plc.GetSymbolFullName(plc.ZemGetDynSymbolArrayEntry(row), name, sizeof name), 0u);
    EXPECT_STREQ(name, "zRows.pRows^[1]");
    // With one row left, index 1 is out of range for the handle that just worked.
    Put32(808, 1);
    EXPECT_EQ(ReadH(row, 64).result, 0x721u) << "past the current length";
    for (uint32_t h : {whole, row}) EXPECT_EQ(plc.ReleaseHandle(h), 0u);
}

TEST_F(SymbolIndirections, PathsPrintBackAsTheyAreFound)
{
    // One path for each kind of level: pointer, cast, reference, property, and members behind
    // them. Printing has to rebuild the '^' and the cast but must add nothing for references and
    // properties.
    const char* paths[] = {"p^",   "pt^.y",     "p^<DINT>", "holder.pp^.x",    "holder.pp^", "r",
                           "rp.y", "holder.rr", "fb.Value", "holder.fb.Value", "fb.Where.y", "fb.Where"};
    for (const char* path : paths) {
        SCOPED_TRACE(path);
        uint32_t code = 0;
        const uint32_t h = Handle(path, &code);
        ASSERT_NE(h, 0u) << std::hex << code;
        char name[128] = {};
        EXPECT_GT(plc.GetSymbolFullName(plc.ZemGetDynSymbolArrayEntry(h), name, sizeof name), 0u);
        EXPECT_STREQ(name, path);
        EXPECT_EQ(plc.ReleaseHandle(h), 0u);
    }
    // Each path was released in the loop, so anything left would be a level the release missed.
    EXPECT_EQ(plc.GetSymbolData()->nUsedDynSymbol, 0u);
}

TEST_F(SymbolIndirections, RaisingGetterAnswers72C)
{
    // Raise is no property; a read of its method entry calls it as a getter.
    uint32_t code = 0;
    // The '#' names the method itself, so no property lookup stands between the path and the call.
    const uint32_t h = Handle("fb#Raise", &code);
    ASSERT_NE(h, 0u) << std::hex << code;
    plc.ResetLockCount();
    EXPECT_EQ(ReadH(h, 4).result, 0x72Cu);
    // An exception in the called method must not leave the lock held, or later accesses would find
    // it taken.
    EXPECT_EQ(plc.LockDepth(), 0);
    EXPECT_EQ(plc.ReleaseHandle(h), 0u);
}

}  // namespace

}  // namespace symbol_indirections_test
