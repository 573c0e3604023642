// A host whose data-pointer hook gives fewer bytes than asked: no read or write by handle or by value
// goes past them. Bit fields, copy tables and values with variants need their whole extent (0x705
// otherwise); a plain read answers what is there; a write of more than is there is refused.
#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>
#include "framework/ByteOrder.h"
#include "symbols/ZemSymbolData.h"
#include "tests/symbols/SymbolServerWorld.h"

// Its own namespace: the folder's sources may be compiled together.
namespace symbol_short_reach_test {

namespace {

using symtest::Generate;

constexpr uint32_t kLimit = 708;  // bytes of group 0x4020 the hook knows: [0, kLimit)
constexpr uint8_t kCanary = 0xEE;
constexpr uint64_t kT0 = 133000000000000000ull;  // a 100-ns time in 2022

// Addresses in 0x4020 (and its bit form) are given only up to kLimit.
class ShortReachHost : public sim::CSimPlcHost {
public:
    using CSimPlcHost::CSimPlcHost;
    void* LookupDataPtr(uint32_t group, uint32_t offset, uint32_t* pSize, uint32_t* pAccess) override
    {
        void* at = CSimPlcHost::LookupDataPtr(group, offset, pSize, pAccess);
        const uint64_t byte = group == 0x4021 ? offset / 8 : offset;
        if (at && pSize && (group == 0x4020 || group == 0x4021)) {
            if (byte >= kLimit) return nullptr;
            if (byte + *pSize > kLimit) *pSize = uint32_t(kLimit - byte);
        }
        return at;
    }
};

class ShortReach : public symtest::HostWorld<ShortReachHost> {
public:
    void SetUp() override
    {
        HostWorld::SetUp();
        ASSERT_EQ(Download(Generate("copy_table.json")).result, 0u);
        arena = plc.Arena(0x4020);
        std::fill(arena->begin(), arena->end(), 0);
        std::fill(arena->begin() + kLimit, arena->begin() + kLimit + 64, kCanary);
        uint8_t* base = arena->data();
        base[700] = 0x11;
        // The pointer of the table's second entry lies past the reach; it points at real memory.
        void* target = base + 800;
        std::memcpy(base + 708, &target, 8);
    }
    uint32_t Search(const char* path)
    {
        uint32_t code = 0;
        const uint32_t h = plc.ZemSearchSymbol(path, uint32_t(std::strlen(path)), &code);
        EXPECT_NE(h, 0u) << path;
        return h;
    }
    // A chainless entry over "P" (reaching past the limit), turned into the kind under test.
    uint32_t Entry(uint32_t flags, const char* typeName)
    {
        const uint32_t h = Search("P.x");
        ZemDynSymbolArrayEntry* e = plc.ZemGetDynSymbolArrayEntry(h);
        e->iOffs = 700;
        e->flags |= flags;
        e->cbDerefSize = 24;
        e->pDType = plc.FindDataType(typeName);
        e->size = TypeSize(e->pDType);
        return h;
    }
    // A dynamic bit field of 12 bits from bit 6 of byte 707: two of its bytes lie past the reach.
    uint32_t BitEntry()
    {
        const uint32_t h = Search("P.x");
        ZemDynSymbolArrayEntry* e = plc.ZemGetDynSymbolArrayEntry(h);
        e->iGroup = 0x4021;
        e->iOffs = 707 * 8 + 6;
        e->flags |= kDynFlagBit;
        e->size = 12;
        return h;
    }
    uint32_t TableEntry() { return Entry(kDynFlagCopyTable, "DEREF OF ST_P"); }
    uint32_t SerialisedEntry() { return Entry(kDynFlagSerialised, "ST_P"); }
    // 12 bits from bit 6 of byte 707, and the same from byte 699.
    uint32_t StaticBits() { return Search("Across"); }
    uint32_t StaticBitsInside() { return Search("Bits"); }
    uint32_t Plain() { return Search("P"); }
    // A pointer at 704 (half past the reach) to an INT at 900.
    uint32_t Deref()
    {
        uint8_t* base = arena->data();
        void* target = base + 900;
        std::memcpy(base + 704, &target, 8);
        base[900] = 0x34;
        base[901] = 0x12;
        return Search("Ptr^");
    }
    // Past the pointer the table follows (which the reach does not hold either).
    bool CanaryKept() const
    {
        for (uint32_t i = kLimit + 8; i < kLimit + 64; ++i)
            if ((*arena)[i] != kCanary) return false;
        return true;
    }
    std::vector<uint8_t>* arena = nullptr;
};

// Values that must be read whole answer 0x705 by value and by handle; none answers bytes past the reach.
TEST_F(ShortReach, ReadsStopAtTheReach)
{
    struct Case {
        const char* what;
        uint32_t (ShortReach::*make)();
        uint32_t code;
        std::vector<uint8_t> value;
    } cases[] = {
        {"copy table", &ShortReach::TableEntry, 0x705, {}},
        {"value with variants", &ShortReach::SerialisedEntry, 0x705, {}},
        {"dynamic bit field", &ShortReach::BitEntry, 0x705, {}},
        {"static bit field", &ShortReach::StaticBits, 0x705, {}},
        // Bits 6..17 from byte 699: all inside.
        {"static bit field inside", &ShortReach::StaticBitsInside, 0, {0x44, 0}},
        // A plain value answers the bytes that are there.
        {"plain value", &ShortReach::Plain, 0, {0x11, 0, 0, 0, 0, 0, 0, 0}},
        // Without its whole pointer the chain has no address: the group of the pointer is asked, which
        // cannot give 8 bytes there either.
        {"pointer half inside", &ShortReach::Deref, 0x702, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t handle = (this->*c.make)();
        ASSERT_NE(handle, 0u);
        uint8_t buffer[32];
        std::memset(buffer, 0, sizeof buffer);
        uint32_t size = sizeof buffer;
        EXPECT_EQ(plc.ReadValue(0xF005, handle, &size, buffer), c.code);
        if (!c.code) {
            EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + size), c.value);
        }
        const host::ZemAnswer a = Read(0xF005, handle, 32);
        EXPECT_EQ(a.result, c.code);
        EXPECT_EQ(a.data, c.value);
        EXPECT_EQ(plc.ReleaseHandle(handle), 0u);
    }
    EXPECT_EQ(plc.LockDepth(), 0);
}

// Writes that would reach past the hook's bytes change nothing there and answer 0x705.
TEST_F(ShortReach, WritesStopAtTheReach)
{
    const std::vector<uint8_t> eight(8, 0x5A), whole(24, 0x5A);
    struct Case {
        const char* what;
        uint32_t (ShortReach::*make)();
        std::vector<uint8_t> data;
    } cases[] = {
        {"copy table", &ShortReach::TableEntry, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"value with variants", &ShortReach::SerialisedEntry, whole},
        {"dynamic bit field", &ShortReach::BitEntry, {0xFF, 0x0F}},
        {"static bit field", &ShortReach::StaticBits, {0xFF, 0x0F}},
        {"plain value", &ShortReach::Plain, whole},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t handle = (this->*c.make)();
        ASSERT_NE(handle, 0u);
        EXPECT_EQ(client.Write(plc.Address(), 0xF005, handle, c.data).result, 0x705u);
        EXPECT_TRUE(CanaryKept());
        EXPECT_EQ((*arena)[800], 0);
        EXPECT_EQ(plc.ReleaseHandle(handle), 0u);
    }
    // What lies inside is written.
    EXPECT_EQ(client.Write(plc.Address(), 0xF005, Plain(), eight).result, 0u);
    EXPECT_EQ((*arena)[707], 0x5A);
    EXPECT_EQ(plc.LockDepth(), 0);
}

// An oversampling watch samples the whole array from one address: one that a read of a single
// element left in the entry does not do for it, and the hook gives none for the array.
TEST_F(ShortReach, OversamplingNeedsTheWholeArray)
{
    constexpr uint32_t kTaskCycle = 10000;
    ASSERT_EQ(plc.CreateClientArrays(kTaskCycle, 1), 0u);
    plc.SetOversamplingTicks(kTaskCycle);
    plc.SetTime(kT0);
    const uint32_t h = Search("Arr[T]");
    ASSERT_NE(h, 0u);
    uint8_t element[4] = {};
    uint32_t size = sizeof element;
    ASSERT_EQ(plc.ReadValue(0xF005, h, &size, element), 0u);
    uint8_t attrib[32] = {};
    StoreLe32(attrib, 4);
    StoreLe32(attrib + 4, 3);  // cyclic
    StoreLe32(attrib + 12, kTaskCycle);
    ASSERT_EQ(client.AddNotification(plc.Address(), 0xF005, h, attrib).result, 0u);
    for (uint64_t k = 0; k < 3; ++k) {
        plc.SetTime(kT0 + k * kTaskCycle);
        plc.RunPeriod(kT0 + k * kTaskCycle);
    }
    const uint8_t canary[4] = {kCanary, kCanary, kCanary, kCanary};
    for (const auto& n : client.Notifications())
        EXPECT_EQ(std::search(n.stream.begin(), n.stream.end(), canary, canary + 4), n.stream.end());
    EXPECT_EQ(plc.LockDepth(), 0);
}

// JSON requests take a symbol only where all of it is given: a structure half inside is unknown,
// neither read nor written.
TEST_F(ShortReach, JsonRequestsTakeWholeSymbolsOnly)
{
    const struct {
        const char* request;
        const char* reply;
    } cases[] = {
        {R"({"symbol":"P"})", R"({"symbol":"P","error":{"P":"unknown"}})"},
        {R"({"symbol":"P","value":{"y":5}})", R"({"symbol":"P","error":{"P":"unknown"}})"},
        {R"({"symbol":"P.x"})", R"({"symbol":"P.x","value":17})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        char reply[256] = {};
        uint32_t n = sizeof reply;
        ASSERT_EQ(plc.JsonRequest(c.request, &n, reply), 0u);
        EXPECT_EQ(std::string(reply, n), c.reply);
        EXPECT_TRUE(CanaryKept());
    }
    EXPECT_EQ(plc.LockDepth(), 0);
}

}  // namespace

}  // namespace symbol_short_reach_test
