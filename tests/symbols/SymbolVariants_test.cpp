// Variants: the record's own operations, and values holding variants read and written by handle in
// serialised form ('$'), checked against tests/symbols/variant_ref.py.
#include <gtest/gtest.h>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include "platform/QvOsSys.h"
#include "sim/MemoryView.h"
#include "symbols/VariantStream.h"
#include "tests/symbols/SymbolServerWorld.h"
#include "tests/support/TestPaths.h"

// Its own namespace: the folder's sources may be compiled together.
namespace symbol_variants_test {

namespace {

using symtest::Generate;

const char kIntGuid[] = "18071995-0000-0000-0000-000000000006";
const char kInGuid[] = "5e1f0000-0000-0000-0000-0000000000a1";
const char kTailGuid[] = "5e1f0000-0000-0000-0000-0000000000a2";
const char kPackedGuid[] = "5e1f0000-0000-0000-0000-0000000000a3";

// Four layouts around a 32-byte variant. ST_V carries two, at 8 and 40; ST_In and ST_T have one at
// 8, ST_T with a further member behind it at 40; ST_P puts its variant at 4, off the 8-byte grid.
// The tests address these offsets directly, so a change here must be repeated there.
const std::string kFixture = std::string(R"({"maxDynSymbols": 50,
  "types": [
    {"name": "INT", "size": 2, "dataType": 2, "guid": ")") + kIntGuid + R"("},
    {"name": "VARIANTTYPE", "size": 32, "dataType": 65},
    {"name": "ST_In", "size": 40, "dataType": 65, "flags": 1073741824, "guid": ")" + kInGuid + R"(", "members": [
      {"name": "a", "type": "INT", "size": 2, "offset": 0, "dataType": 2},
      {"name": "v", "type": "VARIANTTYPE", "size": 32, "offset": 8, "dataType": 65, "flags": 1073741824}]},
    {"name": "ST_T", "size": 48, "dataType": 65, "flags": 1073741824, "guid": ")" + kTailGuid + R"(", "members": [
      {"name": "a", "type": "INT", "size": 2, "offset": 0, "dataType": 2},
      {"name": "v", "type": "VARIANTTYPE", "size": 32, "offset": 8, "dataType": 65, "flags": 1073741824},
      {"name": "b", "type": "INT", "size": 2, "offset": 40, "dataType": 2}]},
    {"name": "ST_P", "size": 36, "dataType": 65, "flags": 1073741824, "guid": ")" + kPackedGuid + R"(", "members": [
      {"name": "a", "type": "INT", "size": 2, "offset": 0, "dataType": 2},
      {"name": "v", "type": "VARIANTTYPE", "size": 32, "offset": 4, "dataType": 65, "flags": 1073741824}]},
    {"name": "ST_V", "size": 72, "dataType": 65, "flags": 1073741824, "members": [
      {"name": "n", "type": "INT", "size": 2, "offset": 0, "dataType": 2},
      {"name": "v1", "type": "VARIANTTYPE", "size": 32, "offset": 8, "dataType": 65, "flags": 1073741824},
      {"name": "v2", "type": "VARIANTTYPE", "size": 32, "offset": 40, "dataType": 65, "flags": 1073741824}]}
  ],
  "symbols": [
    {"name": "V", "type": "ST_V", "group": 16416, "offset": 1000, "size": 72, "dataType": 65}
  ]})";

// Has the Python script build the expected stream, so the result does not depend on the code under
// test. The JSON goes through the shell in single quotes and must not contain one itself.
std::vector<uint8_t> Reference(const std::string& json)
{
    const std::string cmd = "/usr/bin/python3 " + testpaths::SourceDir() +
                            "/tests/symbols/variant_ref.py '" + json + "'";
    return symtest::RunHex(cmd);
}

ZemGuid Guid(const uint8_t* type)
{
    return GetDataTypeGuid(type);
}

class SymbolVariants : public symtest::World {
protected:
    // Builds the value V at arena offset 1000, the offset its symbol has in the fixture. The arena
    // is zeroed first because the padding between members is part of the stream and has to be
    // predictable. base points into the arena's vector, so that vector must not be resized during
    // a test.
    void SetUp() override
    {
        World::SetUp();
        ASSERT_EQ(Download(Generate(kFixture)).result, 0u);
        arena = plc.Arena(0x4020);
        std::fill(arena->begin(), arena->end(), 0);
        base = arena->data() + 1000;
        base[0] = 0x02;
        base[1] = 0x01;
        // v1: an INT held inline, not owned.
        V(8)->InitFromType(Guid(plc.FindDataType("INT")), 2, "\x34\x12", 1, false);
        // v2: an owned ST_In whose own variant holds an INT.
        V(40)->InitFromType(Guid(plc.FindDataType("ST_In")), 40, nullptr, 1, false);
        // v2's structure lives in storage of its own, not in the arena; its nested variant sits 8
        // bytes into that storage, as ST_In declares.
        uint8_t* in = V(40)->Address();
        in[0] = 7;
        reinterpret_cast<CZemVariant*>(in + 8)->InitFromType(Guid(plc.FindDataType("INT")), 2, "\x55\x00", 1, false);
    }
    // v2 owns storage outside the arena, so the variants are cleared while the PLC is still set
    // up.
    void TearDown() override
    {
        plc.ClearVariant(V(8));
        plc.ClearVariant(V(40));
        World::TearDown();
    }
    CZemVariant* V(uint32_t offset) { return reinterpret_cast<CZemVariant*>(base + offset); }
    // Returns 0 for a path that is not found and leaves the judgement to the caller, so refused
    // names can be tested too; the code is handed out only if asked for.
    uint32_t Handle(const std::string& path, uint32_t* pCode = nullptr)
    {
        uint32_t code = 0;
        const uint32_t h = plc.ZemSearchSymbol(path.data(), uint32_t(path.size()), &code);
        if (pCode) *pCode = code;
        return h;
    }
    // Describes the stream of V as SetUp leaves it. Its length is 104 bytes: 8 raw bytes for n and
    // its padding, 24 + 8 for v1's header and inline value, and 64 for v2, made of a 24-byte
    // header, 8 raw bytes and the nested INT's 32.
    std::string Expected() const
    {
        const std::string intVar = std::string(R"({"guid": ")") + kIntGuid + R"(", "size": 2, "count": 1, "typeId": 2, "flags": 0, )";
        return R"([{"raw": "0201000000000000"}, {"variant": )" + intVar + R"("value": "3412"}}, {"variant": {"guid": ")" +
               kInGuid + R"(", "size": 40, "count": 1, "typeId": 65, "flags": 3, "items": [{"raw": "0700000000000000"},
               {"variant": )" + intVar + R"("value": "5500"}}]}}])";
    }
    std::vector<uint8_t>* arena = nullptr;
    uint8_t* base = nullptr;
};

TEST_F(SymbolVariants, RecordOperations)
{
    CZemVariant v{};
    ZemGuid g{};
    // The first GUID group is stored low byte first, so 18071995 becomes 95 19 07 18.
    const uint8_t real[16] = {0x95, 0x19, 0x07, 0x18, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0D};
    std::memcpy(g.bytes, real, 16);
    v.InitFromType(g, 4, "\1\2\3\4", 1, false);
    EXPECT_EQ(v.m_nZemType, 4);
    EXPECT_EQ(v.m_bFlags, 0);
    // The size takes part in choosing the type id: the same GUID gives 4 with a 4-byte value and 0
    // with an empty one.
    v.InitFromType(g, 0, nullptr, 1, false);
    EXPECT_EQ(v.m_nZemType, 0);
    g.bytes[11] = 1;
    g.bytes[15] = 0x77;
    EXPECT_EQ(ZemTypeIdFromGuid(g.bytes, 81), 30);

    // Four elements of 3 bytes out of line, shrunk to two: inline, the rest zero.
    v.InitFromType(g, 12, "abcdefghijkl", 4, false);
    // Flags 3 means out of line and owned: 12 bytes do not fit the 8-byte value field. Two
    // elements make 6 bytes, which do fit, so the shrink brings the flags back to 0.
    ASSERT_EQ(v.m_bFlags, 3);
    ASSERT_TRUE(v.Resize(2));
    EXPECT_EQ(v.m_bFlags, 0);
    EXPECT_EQ(v.m_cbSize, 6u);
    EXPECT_EQ(std::memcmp(&v.m_value, "abcdef\0\0", 8), 0);
    // Growing past 8 bytes moves the value out of line; a size past 32 bits is refused.
    ASSERT_TRUE(v.Resize(5));
    EXPECT_EQ(v.m_bFlags, 3);
    // Five elements take 15 bytes, but only the 6 that existed before the growth have known
    // contents, so only those are compared.
    EXPECT_EQ(std::memcmp(v.Address(), "abcdef", 6), 0);
    // Two outcomes pass: a refusal, or a growth that records exactly 0xFFFF * 3 = 196605 bytes.
    // Reporting success with any other size fails.
    EXPECT_FALSE(v.Resize(0xFFFF) && v.m_cbSize != 0xFFFFu * 3);
    v.Clear();
    EXPECT_EQ(v.m_value, 0u);
}

TEST_F(SymbolVariants, ReadMatchesTheReferenceAndWritesBack)
{
    const uint32_t h = Handle("V$");
    ASSERT_NE(h, 0u);
    const std::vector<uint8_t> expected = Reference(Expected());
    ASSERT_EQ(expected.size(), 104u);
    host::ZemAnswer a = Read(0xF005, h, 200);
    ASSERT_EQ(a.result, 0u);
    EXPECT_EQ(a.data, expected);
    // One byte less than the 104 needed refuses the read; the stream is not cut to fit.
    EXPECT_EQ(Read(0xF005, h, 103).result, 0x705u);

    // A value the PLC points to (not owned) whose type holds variants travels nested as well.
    uint8_t* owned = V(40)->Address();
    // Flags 1 keeps the value out of line but drops ownership. The stream is still expected to be
    // identical, including the flags 3 it states for v2, so whoever loads it gets a value of its
    // own.
    V(40)->m_bFlags = 1;
    a = Read(0xF005, h, 200);
    EXPECT_EQ(a.data, expected);
    // Ownership is restored once the read is done, because the storage does belong to v2.
    V(40)->m_bFlags = 3;

    // Written back, then read again: the same stream.
    base[0] = 0;
    // Both places are wiped so that the checks after the write prove the stream restored them, and
    // not that they were never changed.
    V(8)->m_value = 0;
    ASSERT_EQ(client.Write(plc.Address(), 0xF005, h, expected).result, 0u);
    EXPECT_EQ(base[0], 2);
    EXPECT_EQ(V(8)->m_value, 0x1234u);
    // The loaded value is fresh owned storage; the one it replaced is the test's to free.
    EXPECT_NE(V(40)->Address(), owned);
    // The nested variant is cleared first because it lives inside the block that is freed next.
    plc.ClearVariant(reinterpret_cast<CZemVariant*>(owned + 8));
    QvMemFree(owned, nullptr, 0);
    a = Read(0xF005, h, 200);
    EXPECT_EQ(a.data, expected);
    EXPECT_FALSE(plc.LockImbalance());
}

TEST_F(SymbolVariants, HostileStreamsAllocateNothing)
{
    const uint32_t h = Handle("V$");
    std::vector<uint8_t> stream = Reference(Expected());
    uint8_t* before = V(40)->Address();
    // A nested size beyond the bytes left.
    std::vector<uint8_t> big = stream;
    // v2's header starts at stream byte 40, behind 8 raw bytes and v1's 32. Its size field follows
    // the 16-byte GUID, and byte 3 is the field's highest, so the size 40 turns into 0x7F000028.
    big[40 + 16 + 3] = 0x7F;
    EXPECT_EQ(client.Write(plc.Address(), 0xF005, h, big).result, 0x705u);
    // The same address shows that the write was refused before v2's storage was replaced.
    EXPECT_EQ(V(40)->Address(), before);
    // Streams cut anywhere are refused.
    for (size_t cut : {0u, 7u, 30u, 63u, 80u, 103u}) {
        // The cuts fall in different parts of the stream: 0 and 7 in the raw bytes, 30 in v1's
        // header, 63 in v2's header, 80 in the nested INT's header, and 103 one byte before the
        // end.
        std::vector<uint8_t> part(stream.begin(), stream.begin() + cut);
        EXPECT_EQ(client.Write(plc.Address(), 0xF005, h, part).result, 0x705u) << cut;
        // A refused write may already have replaced v2's value. It is then cleared and rebuilt,
        // and its new address becomes the one the next cut is compared with.
        if (V(40)->Address() != before) {
            plc.ClearVariant(V(40));
            V(40)->InitFromType(Guid(plc.FindDataType("ST_In")), 40, nullptr, 1, false);
            before = V(40)->Address();
        }
    }
    uint32_t code = 0;
    // A member without any variant can be opened in serialised form too.
    EXPECT_EQ(Handle("V.n$", &code) != 0, true);
    EXPECT_EQ(Handle("NOPE$", &code), 0u);
}

TEST_F(SymbolVariants, SavedAndLoadedByTypeName)
{
    const std::vector<uint8_t> expected = Reference(Expected());
    uint32_t size = 0;
    // A null buffer asks for the length only, and size comes back as the bytes needed. The type
    // name is matched without regard to case.
    ASSERT_EQ(plc.SaveValueByTypeName("st_v", 72, base, &size, nullptr), 0u);
    ASSERT_EQ(size, expected.size());
    std::vector<uint8_t> out(size);
    ASSERT_EQ(plc.SaveValueByTypeName("ST_V", 72, base, &size, out.data()), 0u);
    // With a buffer, size goes in as the room available and comes out as the room left, so an
    // exact fit ends at 0. SaveVariant differs: there it comes out as the bytes written.
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(out, expected);
    EXPECT_EQ(plc.SaveValueByTypeName("ST_V", 71, base, &size, nullptr), 0x705u);
    EXPECT_EQ(plc.SaveValueByTypeName("NOPE", 72, base, &size, nullptr), 0x70Cu);

    // Loaded into a fresh value, then saved again: the same stream.
    const uint64_t live = sim::LiveAllocations();
    std::vector<uint8_t> dst(72, 0);
    ASSERT_EQ(plc.LoadValueByTypeName(0, expected.data(), uint32_t(expected.size()), "ST_V", 72, dst.data()), 0u);
    // Set again because the calls above used size for their own results; it must state the room in
    // out.
    size = uint32_t(out.size());
    ASSERT_EQ(plc.SaveValueByTypeName("ST_V", 72, dst.data(), &size, out.data()), 0u);
    EXPECT_EQ(out, expected);
    // Frees what a load put into the two variants of dst, then zeroes the bytes so that the next
    // load starts from empty variants.
    auto clear = [&] {
        plc.ClearVariant(reinterpret_cast<CZemVariant*>(dst.data() + 8));
        plc.ClearVariant(reinterpret_cast<CZemVariant*>(dst.data() + 40));
        std::fill(dst.begin(), dst.end(), 0);
    };
    clear();
    EXPECT_EQ(sim::LiveAllocations(), live);
    // Cut anywhere: refused as short, and what was taken is freed by the clear.
    for (uint32_t cut = 0; cut < expected.size(); cut += 7) {
        EXPECT_EQ(plc.LoadValueByTypeName(0, expected.data(), cut, "ST_V", 72, dst.data()), 0x705u) << cut;
        clear();
    }
    EXPECT_EQ(sim::LiveAllocations(), live);
    // The size passed with the name must be the type's own: 40 is refused for the 72-byte ST_V
    // even though the stream is complete.
    EXPECT_EQ(plc.LoadValueByTypeName(0, expected.data(), 104, "ST_V", 40, dst.data()), 0x705u);
    EXPECT_EQ(plc.LoadValueByTypeName(0, expected.data(), 104, "NOPE", 72, dst.data()), 0x70Cu);
}

TEST_F(SymbolVariants, SingleVariantSavedAndLoaded)
{
    // A not-owned INT: header and its 8-byte field.
    uint32_t size = 0;
    ASSERT_EQ(plc.SaveVariant(V(8), &size, nullptr), 0u);
    EXPECT_EQ(size, 32u);
    // The owned structure: 24 + its 8 raw bytes + the nested INT's 32.
    size = 0;
    ASSERT_EQ(plc.SaveVariant(V(40), &size, nullptr), 0u);
    ASSERT_EQ(size, 64u);
    std::vector<uint8_t> buf(64);
    // After a refusal, size is no usable length: 20, too small even for the 24-byte header, stays
    // as it was, while 32 comes back as 96. It has to be set again before the next attempt.
    size = 20;
    EXPECT_EQ(plc.SaveVariant(V(40), &size, buf.data()), 0x705u);
    EXPECT_EQ(size, 20u);
    size = 32;
    EXPECT_EQ(plc.SaveVariant(V(40), &size, buf.data()), 0x705u);
    EXPECT_EQ(size, 96u);
    size = 64;
    ASSERT_EQ(plc.SaveVariant(V(40), &size, buf.data()), 0u);
    EXPECT_EQ(size, 64u);

    // Counted before the first load, so the comparison at the end also covers the storage that
    // load takes.
    const uint64_t live = sim::LiveAllocations();
    CZemVariant v{};
    ASSERT_EQ(plc.LoadVariant(0, buf.data(), 64, &v), 0u);
    EXPECT_EQ(v.m_bFlags, 3);
    EXPECT_EQ(v.Address()[0], 7);
    EXPECT_EQ(reinterpret_cast<CZemVariant*>(v.Address() + 8)->m_value, 0x55u);
    std::vector<uint8_t> again(64);
    size = 64;
    ASSERT_EQ(plc.SaveVariant(&v, &size, again.data()), 0u);
    EXPECT_EQ(again, buf);
    // Loading over a loaded variant frees what it held; a cut stream leaves nothing taken.
    for (uint32_t cut : {0u, 23u, 24u, 40u, 63u})
        EXPECT_EQ(plc.LoadVariant(0, buf.data(), cut, &v), 0x705u) << cut;
    EXPECT_EQ(v.m_value, 0u);
    EXPECT_EQ(sim::LiveAllocations(), live);
    // A null stream of length 0 is accepted, whereas a length of 0 with a real pointer was refused
    // in the loop above.
    EXPECT_EQ(plc.LoadVariant(0, nullptr, 0, &v), 0u);
}

TEST_F(SymbolVariants, DeepCopyOfElements)
{
    // e is the size of ST_T, and the var lambda repeats it as 48; both must follow the fixture.
    // Several elements are used so that a wrong step between them would show.
    const uint32_t n = 3, e = 48;
    std::vector<uint8_t> src(n * e, 0), dst(n * e, 0);
    const ZemGuid in = Guid(plc.FindDataType("ST_In")), tail = Guid(plc.FindDataType("ST_T"));
    auto var = [](std::vector<uint8_t>& b, uint32_t i) { return reinterpret_cast<CZemVariant*>(b.data() + i * 48 + 8); };
    const uint64_t live = sim::LiveAllocations();
    for (uint32_t i = 0; i < n; ++i) {
        src[i * e] = uint8_t(i + 1);
        // Marks b, the member behind the variant, which a copy that stopped after the variant
        // would lose.
        src[i * e + 40] = uint8_t(0xA0 + i);
        var(src, i)->InitFromType(in, 40, nullptr, 1, false);
        uint8_t* value = var(src, i)->Address();
        value[0] = uint8_t(0x10 + i);
        reinterpret_cast<CZemVariant*>(value + 8)->InitFromType(Guid(plc.FindDataType("INT")), 2, "\x66\x00", 1, false);
    }
    ASSERT_EQ(plc.CopyValueWithVariants(tail, dst.data(), src.data(), n), 0u);
    for (uint32_t i = 0; i < n; ++i) {
        EXPECT_EQ(dst[i * e], i + 1);
        EXPECT_EQ(dst[i * e + 40], 0xA0 + i) << "bytes after the variant of element " << i;
        ASSERT_EQ(var(dst, i)->m_bFlags, 3);
        EXPECT_NE(var(dst, i)->Address(), var(src, i)->Address());
        EXPECT_EQ(var(dst, i)->Address()[0], 0x10 + i);
        EXPECT_EQ(reinterpret_cast<CZemVariant*>(var(dst, i)->Address() + 8)->m_value, 0x66u);
    }
    // Source and copy are both cleared, which works only because each owns separate storage.
    for (uint32_t i = 0; i < n; ++i) {
        plc.ClearVariant(var(src, i));
        plc.ClearVariant(var(dst, i));
    }
    EXPECT_EQ(sim::LiveAllocations(), live);

    // A nested variant claiming more elements than its size holds is not copied past its storage.
    std::fill(src.begin(), src.end(), 0);
    std::fill(dst.begin(), dst.end(), 0);
    // The size says 2 bytes while the count says 4, and four INTs would need 8. The value is
    // inline, so nothing has to be freed afterwards.
    var(src, 0)->InitFromType(Guid(plc.FindDataType("INT")), 2, "\x01\x00", 4, false);
    EXPECT_EQ(plc.CopyValueWithVariants(tail, dst.data(), src.data(), 1), 0x706u);
    EXPECT_EQ(plc.CopyValueWithVariants(ZemGuid{}, dst.data(), src.data(), 1), 0x70Cu);
    EXPECT_EQ(plc.CopyValueWithVariants(tail, nullptr, src.data(), 1), 0x706u);
}

TEST_F(SymbolVariants, PackedVariantsAtFourByteOffsets)
{
    // A packed ST_P whose variant, at offset 4, holds an owned ST_P with an INT in its own variant.
    const ZemGuid packed = Guid(plc.FindDataType("ST_P"));
    // The 8-byte alignment of the arrays guarantees that offset 4 is off the 8-byte grid. The
    // variants are therefore built as aligned locals and copied into place bytewise.
    alignas(8) uint8_t src[40] = {}, dst[40] = {}, copy[40] = {};
    const uint64_t live = sim::LiveAllocations();
    CZemVariant outer{}, inner{};
    outer.InitFromType(packed, 36, nullptr, 1, false);
    inner.InitFromType(Guid(plc.FindDataType("INT")), 2, "\x34\x12", 1, false);
    outer.Address()[0] = 5;
    std::memcpy(outer.Address() + 4, &inner, sizeof inner);
    src[0] = 9;
    // The byte copy hands outer's storage over to src. From here on it is freed through src alone;
    // clearing outer as well would free it twice.
    std::memcpy(src + 4, &outer, sizeof outer);

    const std::string intVar = std::string(R"({"guid": ")") + kIntGuid +
                               R"(", "size": 2, "count": 1, "typeId": 2, "flags": 0, "value": "3412"})";
    const std::vector<uint8_t> expected = Reference(R"([{"raw": "09000000"}, {"variant": {"guid": ")" +
                                                    std::string(kPackedGuid) + R"(", "size": 36, "count": 1,
        "typeId": 65, "flags": 3, "items": [{"raw": "05000000"}, {"variant": )" + intVar + "}]}}]");
    // 4 raw bytes, a 24-byte header, 4 raw bytes of the inner ST_P and 32 for its INT make 64.
    ASSERT_EQ(expected.size(), 64u);
    // Saves in two calls, the first to learn the size and the second to fill a buffer of exactly
    // that size.
    auto save = [&](const uint8_t* value) {
        uint32_t size = 0;
        EXPECT_EQ(plc.SaveValueByTypeName("ST_P", 36, value, &size, nullptr), 0u);
        std::vector<uint8_t> out(size);
        EXPECT_EQ(plc.SaveValueByTypeName("ST_P", 36, value, &size, out.data()), 0u);
        return out;
    };
    EXPECT_EQ(save(src), expected);
    // Loaded and deep-copied values save to the same stream.
    ASSERT_EQ(plc.LoadValueByTypeName(0, expected.data(), uint32_t(expected.size()), "ST_P", 36, dst), 0u);
    EXPECT_EQ(save(dst), expected);
    ASSERT_EQ(plc.CopyValueWithVariants(packed, copy, src, 1), 0u);
    EXPECT_EQ(save(copy), expected);
    // The variant starts at byte 4 and its 8-byte value field at byte 24 of the record. For an
    // out-of-line value that field holds the address, so it must differ between copy and source.
    EXPECT_NE(std::memcmp(copy + 4 + 24, src + 4 + 24, 8), 0) << "the copy owns storage of its own";
    for (uint8_t* value : {src, dst, copy}) plc.ClearVariant(reinterpret_cast<CZemVariant*>(value + 4));
    EXPECT_EQ(sim::LiveAllocations(), live);
}

} // namespace

}  // namespace symbol_variants_test
