// Status LEDs in 100-ms steps of IO-task time: the step pace, going dark when the IO task stalls, and
// the blink patterns of a station's DCP state.
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>
#include "component/PnStack.h"
#include "tests/component/PnStackTestHost.h"

// Its own namespace: the folder's sources may be compiled together.
namespace pn_stack_leds_test {

namespace {

class LedHost final : public pntest::CTestStackHost {
public:
    std::vector<std::pair<uint32_t, uint32_t>> calls;
    void SetPortLedControl(uint32_t bit, uint32_t value) override { calls.emplace_back(bit, value); }
    bool IsStandaloneHardware() override { return true; }
};

struct Leds {
    LedHost host;
    std::unique_ptr<CPnStackEx> stack = std::make_unique<CPnStackEx>();
    Leds()
    {
        host.role = kPnRoleController;
        stack->SetOwner(&host);
    }
    // The value bit 0x08 took in each of n steps (-1: not switched that step).
    std::vector<int> Trace(int n)
    {
        std::vector<int> t;
        for (int i = 0; i < n; ++i) {
            host.calls.clear();
            stack->m_nLedTimeUs += 100000;
            stack->UpdateControllerLeds();
            int v = -1;
            for (auto& c : host.calls)
                if (c.first == 0x08) v = int(c.second);
            t.push_back(v);
        }
        return t;
    }
};

TEST(StackLeds, StepsEvery100MsAndTogglesOnEvenSteps)
{
    Leds l;  // no station: the DCP state is not idle, bit 0x08 blinks 200 ms on, 200 ms off
    EXPECT_EQ(l.Trace(6), (std::vector<int>{-1, 1, -1, 0, -1, 1}));
    // Time below a step does nothing, however often the step is asked for.
    l.host.calls.clear();
    l.stack->m_nLedTimeUs = 99999;
    for (int i = 0; i < 10; ++i) l.stack->UpdateControllerLeds();
    EXPECT_TRUE(l.host.calls.empty());
}

TEST(StackLeds, DarkAtTheFiftiethStalledCallOnce)
{
    Leds l;
    l.Trace(2);
    l.stack->m_nLedTimeUs = 500;  // one call sees the new value, then it stands still
    l.stack->UpdateControllerLeds();
    for (int call = 1; call <= 60; ++call) {
        l.host.calls.clear();
        l.stack->UpdateControllerLeds();
        if (call == 50) {
            EXPECT_EQ(l.host.calls.size(), 6u);
            for (auto& c : l.host.calls) EXPECT_EQ(c.second, 0u);
        } else {
            EXPECT_TRUE(l.host.calls.empty()) << call;
        }
    }
}

}  // namespace

}  // namespace pn_stack_leds_test
