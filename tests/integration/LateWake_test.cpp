// A late wake-up of the task thread with the controller and the device of examples/controller.json on
// one simulated wire, in virtual time: the periods it catches up run at the times they stand for, so
// that neither watchdog expires, the frames of both sides leave a period apart as if on time, and the
// task driver reports how late each period really began. Past the catch-up bound the periods are given
// up (a gap on the wire), and still no AR ends. The capture is read back by tshark.
#include <gtest/gtest.h>
#include <unistd.h>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>
#include "sim/MemoryView.h"
#include "tests/integration/ControllerDevices.h"
#include "tests/support/PcapCheck.h"
#include "tests/support/QuietRuntime.h"
#include "tests/support/TestPaths.h"
#include "tests/support/ToolCheck.h"

// Its own namespace: the folder's sources may be compiled together.
namespace late_wake_test {

namespace {

constexpr uint64_t kPeriodNs = 1000000;

// The departure times of each side's cyclic frames (0: controller, 1: device) and the RTA-ERR PDUs.
class CTimedWire : public CWatchedWire {
public:
    using CWatchedWire::CWatchedWire;
    void CarryAt(sim::CSimAdapter& from, const std::vector<uint8_t>& frame, uint64_t departNs) override
    {
        size_t at = 12;
        if (frame.size() > 16 && LoadBe16(&frame[12]) == 0x8100) at = 16;
        if (frame.size() > at + 12 && LoadBe16(&frame[at]) == 0x8892) {
            const uint16_t frameId = LoadBe16(&frame[at + 2]);
            const bool fromController = frame[11] == 0 && frame[10] == 0 && frame[9] == 0x10;
            if (frameId >= 0x8000 && frameId < 0xFC00) departures[fromController ? 0 : 1].push_back(departNs);
            if ((frameId == 0xFE01 || frameId == 0xFC01) && (frame[at + 8] & 0x0F) == 4) ++rtaErrs;
        }
        CWatchedWire::CarryAt(from, frame, departNs);
    }
    // The longest time between two frames of a side that left within [fromNs, toNs).
    uint64_t LongestGapNs(int side, uint64_t fromNs, uint64_t toNs) const
    {
        uint64_t gap = 0, last = 0;
        for (uint64_t t : departures[side]) {
            if (t < fromNs || t >= toNs) continue;
            if (last) gap = std::max(gap, t - last);
            last = t;
        }
        return gap;
    }
    std::vector<uint64_t> departures[2];
    uint32_t rtaErrs = 0;
};

TEST(LateWake, CaughtUpPeriodsKeepBothWatchdogsOnOneWire)
{
    host::Scenario scenario;
    std::string error;
    ASSERT_TRUE(host::LoadScenarioFile(testpaths::SourceDir() + "/examples/controller.json", scenario, error)) << error;
    const std::string pcap = ::testing::TempDir() + "late_wake_" + std::to_string(getpid()) + ".pcap";
    const size_t liveBefore = sim::LiveAllocations();
    {
        sim::CSimRuntime rt(pnsupport::QuietRuntime());
        sim::CSimTaskDriver& driver = rt.Driver();
        driver.SetCycleTimeUs(scenario.components[0].cycleUs);
        CTimedWire wire(rt.Clock());
        ASSERT_TRUE(wire.OpenTap(pcap));
        std::unique_ptr<sim::CSimModule> module;
        std::vector<host::RunComponent> comps;
        ASSERT_TRUE(StartComponents(rt, wire, module, scenario, {}, comps, error)) << error;
        auto established = [&] { return CountLines(rt.Logger().Lines(), "is established") == 2; };
        ASSERT_TRUE(driver.RunUntil(established, 20000000)) << "no data exchange";
        driver.RunForMs(500);
        ASSERT_EQ(wire.rtaErrs, 0u);

        // The watchdog factor is 3: a wake-up 5.3 ms late would have left four periods without a frame
        // on either side. At the bound (16 periods) and past it (given up).
        struct Case {
            const char* name;
            uint64_t lateNs;
            uint64_t overOneLate;  // periods that began more than a period late
            uint64_t givenUp;
        } cases[] = {{"5.3 ms", 5300000, 5, 0}, {"15.5 ms", 15500000, 15, 0}, {"40.2 ms", 40200000, 0, 40}};
        const size_t connects = wire.connects.size();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const uint64_t overBefore = driver.PeriodsOverOneLate(), skippedBefore = driver.SkippedPeriods();
            const uint64_t before = rt.Clock().NowNs();
            ASSERT_TRUE(driver.StepLate(c.lateNs));
            const uint64_t after = rt.Clock().NowNs();
            driver.RunForMs(300);
            EXPECT_EQ(driver.PeriodsOverOneLate() - overBefore, c.overOneLate);
            EXPECT_EQ(driver.SkippedPeriods() - skippedBefore, c.givenUp);
            EXPECT_GE(driver.LargestLatenessNs(), c.givenUp ? 5300000 : c.lateNs);
            // Caught up, both sides' frames leave a period apart across the late time (the last period
            // runs when the thread woke, less than a period after its deadline): no period without its
            // frame. Given up, the wire has a gap as long as the late time.
            for (int side : {0, 1}) {
                const uint64_t gap = wire.LongestGapNs(side, before - 5 * kPeriodNs, after + 5 * kPeriodNs);
                if (c.givenUp)
                    EXPECT_GE(gap, c.lateNs - kPeriodNs) << "side " << side;
                else
                    EXPECT_LT(gap, 2 * kPeriodNs) << "side " << side;
            }
        }
        const std::vector<std::string> lines = rt.Logger().Lines();
        EXPECT_EQ(CountLines(lines, "is aborted"), 0u);
        EXPECT_EQ(CountLines(lines, "is released"), 0u);
        EXPECT_EQ(wire.rtaErrs, 0u);
        EXPECT_EQ(wire.connects.size(), connects) << "a new Connect after a late wake-up";
        EXPECT_TRUE(StopComponents(rt, comps));
        if (module) module->Unload();
        wire.CloseTap();
    }
    EXPECT_EQ(sim::LiveAllocations(), liveBefore);

    // What a capture shows: no RTA-ERR and one Connect, the capture clean.
    if (!pcapcheck::HaveTshark()) KOLVARIS_TOOL_MISSING() << "tshark is not installed";
    const std::string read = "tshark -r '" + pcap + "' -Y ";
    EXPECT_EQ(pcapcheck::RunLines(read + "'pn_io.pdu_type.type == 4' 2>/dev/null").size(), 0u);
    EXPECT_EQ(pcapcheck::RunLines(read + "'pn_io.opnum == 0 && dcerpc.pkt_type == 0' 2>/dev/null").size(), 1u);
    int status = 0;
    pcapcheck::RunCommand("bash '" + pcapcheck::PcapLint() + "' '" + pcap + "' >/dev/null", &status);
    EXPECT_EQ(status, 0) << "capture not clean";
}

}  // namespace

}  // namespace late_wake_test
