// Send-clock synchronisation of a started port against the runtime's time base, and the IR frame table
// that SafeOp -> Op writes into the device image area.
#include <gtest/gtest.h>
#include <algorithm>
#include <vector>
#include "net/PnAdapterPort.h"
#include "tests/component/QvPnComponentStatesWorld.h"

// Its own namespace: the folder's sources may be compiled together.
namespace qv_pn_component_states_send_clock_test {

namespace {

using states::World;

struct DriftRow {
    const char* what;
    std::vector<int32_t> samples;  // adapter time minus planned send time, ns
    int ahead, behind;             // time-base adjustments expected
    bool synchronised;
};

// Runs the samples through a started port 0 of a component in Op.
void RunDrift(World& w, const std::vector<int32_t>& samples)
{
    CPnAdapterPort* port = w.component->GetAdapterPortObject(0);
    ASSERT_NE(port, nullptr);
    port->Port().m_bTimedStarted = 1;
    const uint64_t t = port->GetAdapterTime();
    for (int32_t d : samples) {
        port->Port().m_qwPlannedSendTime = t - uint64_t(int64_t(d));
        w.component->UpdateTimeBaseDrift(0);
    }
}

std::vector<int32_t> Repeat(int32_t d, size_t n)
{
    return std::vector<int32_t>(n, d);
}

std::vector<int32_t> Join(std::vector<int32_t> a, const std::vector<int32_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(SendClock, DriftAdjustsTheTimeBaseAndDeclaresSynchronisation)
{
    const DriftRow rows[] = {
        {"exactly +200 ns: no adjustment", {200}, 0, 0, false},
        {"exactly -200 ns: no adjustment", {-200}, 0, 0, false},
        {"+201 ns: adapter ahead", {201}, 1, 0, false},
        {"-201 ns: adapter behind", {-201}, 0, 1, false},
        {"50 samples of +100 ns", Repeat(100, 50), 0, 0, true},
        {"49 samples are not enough", Repeat(100, 49), 0, 0, false},
        {"50 samples of -100 ns: steadily behind is close too", Repeat(-100, 50), 0, 0, true},
        {"50 samples of +20 us", Repeat(20000, 50), 50, 0, false},
        {"50 samples of -20 us", Repeat(-20000, 50), 0, 50, false},
        {"mean of +15 us and -15 us is 0", Join(Repeat(15000, 25), Repeat(-15000, 25)), 25, 25, true},
        {"mean just under 10 us", Repeat(9999, 50), 50, 0, true},
        {"mean of 10 us", Repeat(10000, 50), 50, 0, false},
        {"mean just over -10 us", Repeat(-9999, 50), 0, 50, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        World w;
        ASSERT_EQ(w.Go(QV_STATE_SAFEOP), 0u);
        ASSERT_EQ(w.Go(QV_STATE_OP), 0u);
        w.component->Stack().m_dwModeFlags &= ~kPnModeSynchronised;
        w.runtime.RealTimeSystem().calls.clear();
        RunDrift(w, row.samples);
        const auto& calls = w.runtime.RealTimeSystem().calls;
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "AdjustClock(ahead)"), row.ahead);
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "AdjustClock(behind)"), row.behind);
        EXPECT_EQ((w.component->Stack().m_dwModeFlags & kPnModeSynchronised) != 0, row.synchronised);
    }
}

// Once synchronised the time base still follows, but no samples are kept: after the flag is cleared it
// takes 50 fresh samples again.
TEST(SendClock, SynchronisedPortStillAdjustsButCollectsNothing)
{
    World w;
    ASSERT_EQ(w.Go(QV_STATE_SAFEOP), 0u);
    ASSERT_EQ(w.Go(QV_STATE_OP), 0u);
    uint32_t& mode = w.component->Stack().m_dwModeFlags;
    mode &= ~kPnModeSynchronised;
    RunDrift(w, Repeat(100, 50));
    ASSERT_TRUE(mode & kPnModeSynchronised);
    w.runtime.RealTimeSystem().calls.clear();
    RunDrift(w, Join({500, -500}, Repeat(100, 20)));
    EXPECT_EQ(w.runtime.RealTimeSystem().calls,
              (std::vector<std::string>{"AdjustClock(ahead)", "AdjustClock(behind)"}));
    mode &= ~kPnModeSynchronised;
    RunDrift(w, Repeat(100, 49));
    EXPECT_FALSE(mode & kPnModeSynchronised);
    RunDrift(w, {100});
    EXPECT_TRUE(mode & kPnModeSynchronised);
}

TEST(SendClock, PortNotStartedIsLeftAlone)
{
    World w;
    ASSERT_EQ(w.Go(QV_STATE_SAFEOP), 0u);
    ASSERT_EQ(w.Go(QV_STATE_OP), 0u);
    w.runtime.RealTimeSystem().calls.clear();
    CPnAdapterPort* port = w.component->GetAdapterPortObject(0);
    port->Port().m_bTimedStarted = 0;
    port->Port().m_qwPlannedSendTime = 0;
    w.component->UpdateTimeBaseDrift(0);
    w.component->UpdateTimeBaseDrift(5);  // no such port
    EXPECT_TRUE(w.runtime.RealTimeSystem().calls.empty());
}

// --- IR frame table ---

struct IrBlock {
    uint32_t phase = 0;          // u32 at byte 12 of block A (0: default)
    std::vector<uint32_t> x, y;  // the u32 at byte 8 of each entry
    std::vector<uint16_t> p, q;
    int32_t claimedD = -1;  // d as written (-1: the size of p)
};

std::vector<uint8_t> Build(const IrBlock& b)
{
    std::vector<uint8_t> v(16, 0);
    StoreLe32(v.data() + 12, b.phase);
    auto u16 = [&](uint16_t x) {
        v.push_back(uint8_t(x));
        v.push_back(uint8_t(x >> 8));
    };
    auto entries = [&](const std::vector<uint32_t>& e) {
        for (uint32_t value : e) {
            std::vector<uint8_t> entry(16, 0);
            StoreLe32(entry.data() + 8, value);
            v.insert(v.end(), entry.begin(), entry.end());
        }
    };
    u16(uint16_t(b.x.size()));
    entries(b.x);
    entries(b.y);
    v.insert(v.end(), 32, 0);
    u16(uint16_t(b.claimedD >= 0 ? b.claimedD : int32_t(b.p.size())));
    for (auto x : b.p) u16(x);
    for (auto x : b.q) u16(x);
    return v;
}

constexpr uint32_t kBlock0 = 7168;
constexpr uint32_t kBlock1 = 7168 + 256;

TEST(IrFrameTable, EntriesFromTheIrData)
{
    IrBlock b;
    b.x = {80, 4};
    b.y = {0, 160};
    b.p = {0x0000, 0x0100, 0x0500, 0x0000};
    b.q = {0x0100, 0x0000, 0x0000, 0x0F00};
    auto ir = Build(b);
    for (uint32_t port : {0u, 1u}) {
        SCOPED_TRACE(port);
        std::vector<uint8_t> area(8192, 0);
        const uint32_t base = port ? kBlock1 : kBlock0;
        EXPECT_EQ(CQvPnComponent::ProgramIrFrameTable(area.data(), uint32_t(area.size()), port, ir.data(),
                                                      uint32_t(ir.size()), 32),
                  4u);
        const uint32_t frames[] = {28, 2500, 2500, 18};
        const uint32_t phase = (32 * 31250 - 125000) >> 3;
        for (uint32_t j = 0; j < 4; ++j) {
            EXPECT_EQ(LoadLe32(area.data() + base + 8 * j), frames[j]) << j;
            EXPECT_EQ(LoadLe32(area.data() + base + 8 * j + 4), phase) << j;
        }
        EXPECT_EQ(LoadLe16(area.data() + base + 176), 4u);
        EXPECT_EQ(LoadLe32(area.data() + base + 128), 1u);
        EXPECT_EQ(LoadLe16(area.data() + 352 + 2 * port), 0xFFFFu);
    }
}

TEST(IrFrameTable, WritesStayInsideTheTableAndTheArea)
{
    IrBlock many;
    many.x = {80};
    many.y = {0};
    many.p = std::vector<uint16_t>(40, 0);
    many.q = std::vector<uint16_t>(40, 0);
    auto ir = Build(many);

    // More entries than the table holds: the port's fields and the next port's block stay as they were.
    std::vector<uint8_t> area(8192, 0xAA);
    EXPECT_EQ(
        CQvPnComponent::ProgramIrFrameTable(area.data(), uint32_t(area.size()), 0, ir.data(), uint32_t(ir.size()), 0),
        16u);
    EXPECT_EQ(LoadLe32(area.data() + kBlock0 + 8 * 15), 18u);
    EXPECT_EQ(LoadLe32(area.data() + kBlock0 + 4), 0xAAAAAAAAu);  // no send-clock factor: no phase
    EXPECT_EQ(LoadLe16(area.data() + kBlock0 + 176), 16u);
    EXPECT_EQ(LoadLe64(area.data() + kBlock0 + 160), 0xAAAAAAAAAAAAAAAAull);  // start time
    EXPECT_EQ(LoadLe32(area.data() + kBlock0 + 180), 0xAAAAAAAAu);            // start flag
    EXPECT_TRUE(std::all_of(area.begin() + kBlock1, area.begin() + kBlock1 + 256, [](uint8_t v) { return v == 0xAA; }));

    // An area that ends inside the table: nothing is written at or after its end.
    std::vector<uint8_t> small(kBlock0 + 32 + 64, 0xAA);
    const uint32_t cbSmall = kBlock0 + 32;
    EXPECT_EQ(CQvPnComponent::ProgramIrFrameTable(small.data(), cbSmall, 0, ir.data(), uint32_t(ir.size()), 32), 4u);
    EXPECT_TRUE(std::all_of(small.begin() + cbSmall, small.end(), [](uint8_t v) { return v == 0xAA; }));

    // A port whose block lies beyond the area writes nothing.
    std::vector<uint8_t> tiny(400, 0xAA);
    EXPECT_EQ(CQvPnComponent::ProgramIrFrameTable(tiny.data(), 300, 1, ir.data(), uint32_t(ir.size()), 32), 0u);
    EXPECT_TRUE(std::all_of(tiny.begin() + 300, tiny.end(), [](uint8_t v) { return v == 0xAA; }));
}

TEST(IrFrameTable, TruncatedIrDataProgramsNoEntry)
{
    IrBlock b;
    b.x = {80};
    b.y = {0};
    b.p = {0, 0, 0};
    b.q = {0, 0, 0};
    b.claimedD = 10;
    auto ir = Build(b);
    std::vector<uint8_t> area(8192, 0);
    EXPECT_EQ(
        CQvPnComponent::ProgramIrFrameTable(area.data(), uint32_t(area.size()), 0, ir.data(), uint32_t(ir.size()), 32),
        0u);
    EXPECT_EQ(LoadLe32(area.data() + kBlock0), 0u);
    EXPECT_EQ(LoadLe16(area.data() + kBlock0 + 176), 0u);
    EXPECT_EQ(LoadLe32(area.data() + kBlock0 + 128), 1u);
    // Without IR data at all only the enable word and the port status are set.
    std::vector<uint8_t> none(8192, 0);
    EXPECT_EQ(CQvPnComponent::ProgramIrFrameTable(none.data(), uint32_t(none.size()), 0, nullptr, 0, 32), 0u);
    EXPECT_EQ(LoadLe32(none.data() + kBlock0 + 128), 1u);
    EXPECT_EQ(LoadLe16(none.data() + 352), 0xFFFFu);
}

// SafeOp -> Op points each port at its places in a full-layout device image area: its own words and
// block, port 0's words apart from those the other ports share, and the word all ports share. Op ->
// SafeOp clears them all.
TEST(IrFrameTable, PortPointersIntoTheDeviceImageArea)
{
    states::Options o;
    o.ports = 2;
    World w(o);
    ASSERT_EQ(w.Go(QV_STATE_SAFEOP), 0u);
    ASSERT_EQ(w.Go(QV_STATE_OP), 0u);
    CPnPortEx* ports[2] = {&w.component->GetAdapterPortObject(0)->Port(),
                           &w.component->GetAdapterPortObject(1)->Port()};
    ASSERT_NE(ports[0]->m_pDeviceImage, nullptr);
    const uint8_t* area = ports[0]->m_pDeviceImage - 2048;
    struct Row {
        const char* what;
        const void* (*get)(const CPnPortEx&);
        uint32_t at[2];  // port 0, port 1
    };
    const Row rows[] = {
        {"port block", [](const CPnPortEx& p) -> const void* { return p.m_pDeviceImage; }, {2048, 2176}},
        {"receive-delay cell", [](const CPnPortEx& p) -> const void* { return p.m_pImageRxDelay; }, {208, 216}},
        {"run word", [](const CPnPortEx& p) -> const void* { return p.m_pImageRunWord; }, {352, 354}},
        {"receive-delay word", [](const CPnPortEx& p) -> const void* { return p.m_pHostRxDelay; }, {132, 128}},
        {"timing word", [](const CPnPortEx& p) -> const void* { return p.m_pImageTimingWord; }, {68, 64}},
        {"RT class 3 flags", [](const CPnPortEx& p) -> const void* { return p.m_pImageRtc3Flags; }, {144, 144}},
        {"phase table", [](const CPnPortEx& p) -> const void* { return p.m_pImagePhaseTable; }, {7168, 7424}},
        {"table enable", [](const CPnPortEx& p) -> const void* { return p.m_pImageTableEnable; }, {7296, 7552}},
        {"start time", [](const CPnPortEx& p) -> const void* { return p.m_pImageStartTime; }, {7328, 7584}},
        {"phase count", [](const CPnPortEx& p) -> const void* { return p.m_pImagePhaseCount; }, {7344, 7600}},
        {"start flag", [](const CPnPortEx& p) -> const void* { return p.m_pImageStartFlag; }, {7348, 7604}},
        {"block word", [](const CPnPortEx& p) -> const void* { return p.m_pImageBlockWord; }, {7352, 7608}},
    };
    for (const Row& row : rows) {
        for (uint32_t i = 0; i < 2; ++i) {
            SCOPED_TRACE(std::string(row.what) + " of port " + std::to_string(i));
            const auto* at = static_cast<const uint8_t*>(row.get(*ports[i]));
            ASSERT_NE(at, nullptr);
            EXPECT_EQ(uint32_t(at - area), row.at[i]);
        }
    }
    // Programming the tables left each port's run word at 0xFFFF and its table enabled.
    EXPECT_EQ(*ports[1]->m_pImageRunWord, 0xFFFFu);
    EXPECT_EQ(*ports[1]->m_pImageTableEnable, 1u);
    ASSERT_EQ(w.Go(QV_STATE_SAFEOP), 0u);
    for (const Row& row : rows)
        for (CPnPortEx* p : ports) EXPECT_EQ(row.get(*p), nullptr) << row.what;
}

}  // namespace

}  // namespace qv_pn_component_states_send_clock_test
