// Redundancy snapshots over the test host's relocating pointer check: the layout (excluded symbols,
// each value at its size), apply (values, bits, tail bytes, excluded members, pointers placed again,
// handles renumbered), compare, and the refusals that leave everything as it was.
#include <gtest/gtest.h>
#include <cstring>
#include <vector>
#include "framework/ByteOrder.h"
#include "sim/plc/SimPlcHost.h"
#include "tests/symbols/SymbolServerWorld.h"

// Its own namespace: the folder's sources may be compiled together.
namespace redundancy_snapshot_test {

namespace {

class RedundancySnapshot : public symtest::World {
protected:
    void SetUp() override
    {
        World::SetUp();
        ASSERT_EQ(Download(symtest::Generate("snapshot.json")).result, 0u);
        mem = &plc.PlcMemory();
        Fill(1);
    }
    // A = 0x11223344*k, C, S {a, bits 19-20, c, tail}, P {p -> memory + 100, x, ex}, Q null.
    void Fill(uint8_t k)
    {
        std::fill(mem->begin(), mem->end(), 0);
        StoreLe32(At(0), 0x11223344u * k);
        StoreLe32(At(4), 0xBBBB);
        for (int i = 0; i < 8; ++i) At(8)[i] = uint8_t(0x80 + i * k);
        StoreLe16(At(16), 0x0A0A);
        At(18)[0] = uint8_t(0x08 | (k == 1 ? 0x10 : 0));  // bits 3 and 4 of the byte
        StoreLe32(At(20), 0xC0C0C0C0u + k);
        StoreLe32(At(24), 0x7A11u * k);  // bytes behind the last member
        StoreLe64(At(32), reinterpret_cast<uintptr_t>(At(100)));
        StoreLe32(At(40), 0x55u * k);
        StoreLe32(At(44), 0xE0E0u * k);
    }
    uint8_t* At(uint32_t offset) { return mem->data() + offset; }
    std::vector<uint8_t> Create(QvResult* pResult = nullptr)
    {
        uint32_t size = 0;
        EXPECT_EQ(plc.GetSnapshotSize(&size), 0u);
        std::vector<uint8_t> out(size + 3, 0xCC);
        uint32_t left = uint32_t(out.size());
        uint8_t* cursor = out.data();
        const QvResult r = plc.CreateSnapshot(&left, &cursor, true);
        if (pResult) *pResult = r;
        if (!r) {
            EXPECT_EQ(left, 3u);
            EXPECT_EQ(cursor, out.data() + size);
        }
        out.resize(size);
        return out;
    }
    QvResult Apply(std::vector<uint8_t> snap, uint32_t* pLeft = nullptr)
    {
        uint32_t left = uint32_t(snap.size());
        uint8_t* cursor = snap.data();
        const QvResult r = plc.ApplySnapshot(&left, &cursor, 0);
        if (pLeft) *pLeft = left;
        return r;
    }
    QvResult Compare(std::vector<uint8_t> snap)
    {
        uint32_t left = uint32_t(snap.size() - 1);
        uint8_t* cursor = snap.data() + 1;
        return plc.ZemCompareSymbolsData(&left, &cursor, 0);
    }
    uint32_t HandleOf(const char* name)
    {
        const host::ZemAnswer a =
            client.ReadWrite(plc.Address(), 0xF003, 0, 4, std::vector<uint8_t>(name, name + std::strlen(name)));
        return a.result || a.data.size() != 4 ? 0 : LoadLe32(a.data.data());
    }
    std::vector<uint8_t>* mem = nullptr;
};

TEST_F(RedundancySnapshot, LayoutLeavesOutExcludedSymbolsAndRelocatesPointers)
{
    const std::vector<uint8_t> s = Create();
    // Version, then A (4), C (8), P (16), Q (8), S (12) in symbol-array order; B (extended flag 0x2) left out.
    ASSERT_EQ(s.size(), 1u + 4 + 8 + 16 + 8 + 12);
    EXPECT_EQ(s[0], plc.GetSymbolVersion());
    EXPECT_EQ(LoadLe32(s.data() + 1), 0x11223344u);
    EXPECT_EQ(s[5], 0x80);
    // P.p holds memory + 100: the fourth arena (PLC memory), offset 100; Q is null and stays 0.
    EXPECT_EQ(LoadLe64(s.data() + 13), (4ull << 32) | 100);
    EXPECT_EQ(LoadLe32(s.data() + 21), 0x55u);
    EXPECT_EQ(LoadLe64(s.data() + 29), 0u);
    EXPECT_EQ(LoadLe32(s.data() + 37 + 8), 0x7A11u);
    uint32_t byEntry = 0;
    EXPECT_EQ(plc.GetSnapshotSizeEx(&byEntry, nullptr, true), 0u);
    EXPECT_GT(byEntry, s.size());
}

TEST_F(RedundancySnapshot, ApplyCopiesByLayoutAndRenumbersHandles)
{
    std::vector<uint8_t> s = Create();
    s[0] = 7;
    Fill(2);
    EXPECT_NE(Compare(s), 0u);
    uint32_t left = 0;
    ASSERT_EQ(Apply(s, &left), 0u);
    EXPECT_EQ(left, 0u);
    EXPECT_EQ(plc.GetSymbolVersion(), 7);
    EXPECT_EQ(LoadLe32(At(0)), 0x11223344u);
    EXPECT_EQ(LoadLe32(At(4)), 0xBBBBu) << "an excluded symbol keeps its value";
    // Bits 3 and 4 of the byte at 18 come from the snapshot, its other bits stay.
    EXPECT_EQ(At(18)[0], 0x18);
    EXPECT_EQ(LoadLe32(At(20)), 0xC0C0C0C1u);
    EXPECT_EQ(LoadLe32(At(24)), 0x7A11u) << "bytes behind the last member come from the snapshot";
    EXPECT_EQ(LoadLe64(At(32)), reinterpret_cast<uintptr_t>(At(100))) << "the pointer placed again";
    EXPECT_EQ(LoadLe32(At(40)), 0x55u);
    EXPECT_EQ(LoadLe32(At(44)), 0xE0E0u * 2) << "an excluded member keeps its value";
    EXPECT_EQ(Compare(s), 0u);
    // Handles are version << 24 + the position in the symbol array (A, B, C, P, Q, S).
    EXPECT_EQ(HandleOf("A"), 0x07000000u);
    EXPECT_EQ(HandleOf("S"), 0x07000005u);
    ASSERT_NE(plc.GetSymbolData(), nullptr);
    EXPECT_EQ(plc.GetSymbolData()->pPoolEntries[0][0].handle, 0x07800000u);

    StoreLe32(At(0), 1);
    EXPECT_EQ(Compare(s), 0x98110706u);
    EXPECT_TRUE(Logged("CZemWatchServerR0::ZemCompareSymbolsData compare symbl 'A' (1/11223344) failed"));
}

TEST_F(RedundancySnapshot, RefusalsChangeNothing)
{
    std::vector<uint8_t> s = Create();
    const uint8_t version = plc.GetSymbolVersion();
    const uint32_t handle = HandleOf("A");
    Fill(2);
    const std::vector<uint8_t> before = *mem;
    std::vector<uint8_t> zero = s;
    zero[0] = 0;
    EXPECT_EQ(Apply(zero), 0x98110706u) << "version 0 would make handle 0";
    EXPECT_EQ(Apply(std::vector<uint8_t>(s.begin(), s.end() - 1)), 0x98110705u);
    EXPECT_EQ(Apply({}), 0x98110705u);
    EXPECT_EQ(*mem, before);
    EXPECT_EQ(plc.GetSymbolVersion(), version);
    EXPECT_EQ(HandleOf("A"), handle);

    // A pointer that does not place: refused, its old bytes kept, reported with its distance.
    std::vector<uint8_t> far = s;
    StoreLe64(far.data() + 13, (4ull << 32) | 0x10000);
    EXPECT_EQ(Apply(far), 0x98110706u);
    EXPECT_EQ(LoadLe64(At(32)), reinterpret_cast<uintptr_t>(At(100)));
    EXPECT_TRUE(Logged("Rd snapshot apply: 'P' (4040/20) +0 points outside PLC memory"));

    // Creating one with a pointer outside PLC memory.
    int outside = 0;
    StoreLe64(At(32), reinterpret_cast<uintptr_t>(&outside));
    QvResult r = 0;
    Create(&r);
    EXPECT_EQ(r, 0x98110706u);
    EXPECT_TRUE(Logged("Rd snapshot create: 'P' (4040/20) +0 outside PLC memory"));
    StoreLe64(At(32), 0);
    StoreLe64(At(48), reinterpret_cast<uintptr_t>(&outside));
    Create(&r);
    EXPECT_EQ(r, 0x98110706u) << "an extended-flag-0x1 pointer";
    uint32_t small = 5;
    std::vector<uint8_t> buf(5);
    uint8_t* cursor = buf.data();
    EXPECT_EQ(plc.CreateSnapshot(&small, &cursor, false), 0x98110705u);
    EXPECT_EQ(small, 5u);
    EXPECT_EQ(cursor, buf.data());
}

TEST_F(RedundancySnapshot, WithoutSymbolDataNothingHappens)
{
    plc.ResetSymbolData();
    uint32_t size = 9;
    std::vector<uint8_t> buf(4, 1);
    uint8_t* cursor = buf.data();
    EXPECT_EQ(plc.GetSnapshotSize(&size), 0u);
    EXPECT_EQ(plc.CreateSnapshot(&size, &cursor, true), 0u);
    EXPECT_EQ(plc.ZemCompareSymbolsData(&size, &cursor, 0), 0u);
    EXPECT_EQ(plc.ApplySnapshot(&size, &cursor, 0), 0u);
    EXPECT_EQ(size, 9u);
    EXPECT_EQ(cursor, buf.data());
}

TEST_F(RedundancySnapshot, PointerValueHelpers)
{
    EXPECT_EQ(plc.CheckPointerValue(reinterpret_cast<uintptr_t>(At(8))), 8u);
    EXPECT_EQ(plc.CheckPointerValue(0x1234), 0u);
    EXPECT_EQ(plc.CheckDataPointer(reinterpret_cast<void*>((4ull << 32) | 8)), At(8));
    EXPECT_EQ(plc.CheckDataPointer(reinterpret_cast<void*>(0x1234)), nullptr);
}

}  // namespace

}  // namespace redundancy_snapshot_test
