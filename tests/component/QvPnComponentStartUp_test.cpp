// The completion of the start-up in the controller role: the terminal name service hears of it and
// the port speeds that SafeOp -> Op left for it are applied.
#include <gtest/gtest.h>
#include "platform/PnTerminalNameService.h"
#include "tests/component/QvPnComponentStatesWorld.h"
#include "tests/component/QvPnComponentTestAccess.h"

// Its own namespace: the folder's sources may be compiled together.
namespace qv_pn_component_start_up_test {

namespace {

using states::Options;
using states::World;

// Takes a controller component to Op, attaches a counting stub as its name service, then rewinds
// the start-up flags and calls CompleteStartUp by hand. The applied port settings show in one
// adapter parameter: the test presets it to 1 and expects 0 afterwards only when both
// kPnModeHardwarePorts and kPnModeMauTypesA are set. In each case the service must be told exactly
// once and the pending flag kPnModeMauTypesB must be gone.
class CNameService : public IPnTerminalNameService {
public:
    int completed = 0;
    uint32_t AddRef() override { return 1; }
    QvResult QueryInterface(const QvGuid&, void**) override { return qv::E_NOINTERFACE; }
    uint32_t Release() override { return 1; }
    QvResult RegisterSink(IPnTerminalNameSink*) override { return 0; }
    QvResult UnregisterSink(IPnTerminalNameSink*) override { return 0; }
    QvResult Op5(void*, uint32_t, uint32_t, uint32_t) override { return 1; }
    QvResult StartUpCompleted() override
    {
        ++completed;
        return 0;
    }
    QvResult NameReserved7() override { return 1; }
    QvResult Op8(void*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) override { return 1; }
};

uint8_t Param6A(sim::CSimAdapter& adapter)
{
    // Neither 0 nor 1, the two values the test expects, so a read that stores nothing cannot pass
    // for a result.
    uint8_t value = 0xFF;
    void* p = &value;
    uint32_t cb = 1;
    EXPECT_EQ(adapter.GetParameter(qv::ETHPARAM_PARAM_6A, &cb, &p, 0), 0u);
    return value;
}

TEST(ComponentStartUp, ControllerCompletionAppliesTheDeferredPortSettings)
{
    const struct {
        uint32_t flags;
        uint8_t param6A;  // after the completion
    } cases[] = {
        {kPnModeHardwarePorts | kPnModeMauTypesB | kPnModeMauTypesA, 0},
        {kPnModeHardwarePorts | kPnModeMauTypesB, 1},  // no adapter-parameter mark
        {kPnModeMauTypesB | kPnModeMauTypesA, 1},      // no hardware ports
    };
    for (const auto& c : cases) {
        Options o;
        o.role = sim::Role::Controller;
        World w(o);
        ASSERT_EQ(w.Go(QV_STATE_SAFEOP), 0u);
        ASSERT_EQ(w.Go(QV_STATE_OP), 0u);
        CQvPnComponentTestAccess a(*w.component);
        CNameService names;
        a.SetTerminalNameService(&names);
        const uint8_t on = 1;
        ASSERT_EQ(w.io.Adapter(0).SetParameter(qv::ETHPARAM_PARAM_6A, 1, &on, 0), 0u);
        // Clearing kPnModeStartUpCompleted first makes the later check of that flag prove that
        // this call set it. kPnModeMauTypesB is not masked out, but every row sets it.
        a.SetModeFlags((a.ModeFlags() & ~(kPnModeStartUpCompleted | kPnModeHardwarePorts | kPnModeMauTypesA)) |
                       c.flags);
        ASSERT_EQ(w.component->CompleteStartUp(), 0u);
        EXPECT_EQ(names.completed, 1) << c.flags;
        EXPECT_EQ(Param6A(w.io.Adapter(0)), c.param6A) << c.flags;
        EXPECT_EQ(a.ModeFlags() & kPnModeMauTypesB, 0u) << c.flags;
        EXPECT_NE(a.ModeFlags() & kPnModeStartUpCompleted, 0u) << c.flags;
        // The stub is destroyed before the World declared above it, so the component must let go
        // of it first.
        a.SetTerminalNameService(nullptr);
    }
}

}  // namespace

}  // namespace qv_pn_component_start_up_test
