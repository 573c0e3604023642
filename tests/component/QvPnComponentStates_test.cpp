// The object-state machine against the simulated runtime: the host calls of each transition in order
// (a golden journal per role), every upward host call failed in turn, illegal jumps, refused
// unregistrations on the way down, and the component's ZEM address kept from the linked object.
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include "tests/component/QvPnComponentStatesWorld.h"
#include "tests/support/TestPaths.h"

// Its own namespace: the folder's sources may be compiled together.
namespace qv_pn_component_states_test {

namespace {

using states::HostPicture;
using states::Options;
using states::World;
using statestap::kInjected;

std::string GoldenPath(const char* name)
{
    return testpaths::SourceDir() + "/tests/component/golden/" + name;
}

std::vector<std::string> ReadLines(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Init -> SafeOp -> Op -> SafeOp -> Init, with a marker line before the host calls of each step.
std::vector<std::string> RunUpAndDown(World& w)
{
    std::vector<std::string> journal;
    auto step = [&](int32_t target) {
        w.tap->journal.clear();
        QvResult r = w.Go(target);
        journal.push_back("== SetObjectState(" + std::to_string(target) + ") -> " + statestap::Hex(r));
        journal.insert(journal.end(), w.tap->journal.begin(), w.tap->journal.end());
    };
    step(QV_STATE_SAFEOP);
    step(QV_STATE_OP);
    step(QV_STATE_SAFEOP);
    step(QV_STATE_INIT);
    return journal;
}

class GoldenJournal : public ::testing::TestWithParam<sim::Role> {};

TEST_P(GoldenJournal, EveryHostCallOfInitToOpAndBackInOrder)
{
    const bool controller = GetParam() == sim::Role::Controller;
    const char* file = controller ? "states_controller.txt" : "states_device.txt";
    Options o;
    o.role = GetParam();
    o.ports = 2;
    World w(o);
    const HostPicture before = w.Picture();
    w.runtime.ObjectServer().calls.clear();
    const std::vector<std::string> journal = RunUpAndDown(w);
    if (std::getenv("KOLVARIS_UPDATE_GOLDEN")) {
        std::ofstream out(GoldenPath(file));
        for (auto& line : journal) out << line << '\n';
    }
    EXPECT_EQ(journal, ReadLines(GoldenPath(file)));
    EXPECT_EQ(w.State(), QV_STATE_INIT);
    EXPECT_EQ(w.Picture(), before);

    // The host objects' own journals agree.
    auto& calls = w.runtime.ObjectServer().calls;
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "RegisterObject"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "UnregisterObject"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "GetObjectInterface"),
              std::count_if(journal.begin(), journal.end(),
                            [](auto& l) { return l.rfind("server.GetObjectInterface", 0) == 0; }));
    EXPECT_EQ(w.io.SyncClock().Calls(), (std::vector<std::string>{"Open", "AttachClient(1)", "SetTime", "Start(1)",
                                                                  "Stop", "DetachClient", "Close"}));
    EXPECT_EQ(w.runtime.RealTimeSystem().calls, (std::vector<std::string>{"RegisterBlock", "UnregisterBlock"}));
    auto codes = w.io.LinkedObject().RequestCodes();
    EXPECT_EQ(codes.front(), controller ? 0x6Cu : 0x6Du);
    auto params = w.io.LinkedObject().Parameters();
    EXPECT_EQ(params.count(0x03000064), 1u);
    EXPECT_EQ(params.count(0x03201002), 1u);  // the info object
}

INSTANTIATE_TEST_SUITE_P(Roles, GoldenJournal, ::testing::Values(sim::Role::Device, sim::Role::Controller),
                         [](const auto& info) { return info.param == sim::Role::Device ? "Device" : "Controller"; });

// Every host call on the way up fails once: the state stays where the failing step started and the
// host holds exactly what it held there (or the failure is one the step tolerates and Op is reached);
// the way down from there returns everything.
class FailureSweep : public ::testing::TestWithParam<sim::Role> {};

TEST_P(FailureSweep, EachUpwardHostCallFailedInTurn)
{
    Options o;
    o.role = GetParam();
    // Two ports in the device role; the controller's calls differ from the device's only in a few
    // words, so one port keeps its sweep short.
    o.ports = GetParam() == sim::Role::Device ? 2 : 1;
    std::map<int32_t, HostPicture> clean;
    uint32_t calls = 0;
    {
        World w(o);
        clean[QV_STATE_INIT] = clean[QV_STATE_PREOP] = w.Picture();
        ASSERT_EQ(w.Go(QV_STATE_PREOP), 0u);
        clean[QV_STATE_PREOP] = w.Picture();
        ASSERT_EQ(w.Go(QV_STATE_SAFEOP), 0u);
        clean[QV_STATE_SAFEOP] = w.Picture();
        ASSERT_EQ(w.Go(QV_STATE_OP), 0u);
        calls = w.tap->count;
    }
    ASSERT_GT(calls, 40u);
    for (uint32_t k = 1; k <= calls; ++k) {
        World w(o);
        w.tap->failAt = k;
        QvResult r = w.Go(QV_STATE_SAFEOP);
        if (r == 0) r = w.Go(QV_STATE_OP);
        const std::string failed = w.tap->failed;
        SCOPED_TRACE("call " + std::to_string(k) + ": " + failed);
        ASSERT_FALSE(failed.empty());
        const int32_t state = w.State();
        if (std::getenv("STATES_SWEEP_TRACE")) std::printf("%u %s -> %08X state %d\n", k, failed.c_str(), r, state);
        if (r != 0) {
            EXPECT_TRUE(r == kInjected || r == qv::E_NOINTERFACE) << statestap::Hex(r);
            EXPECT_LT(state, QV_STATE_OP);
            EXPECT_EQ(w.Picture(), clean[state]);
        } else {
            EXPECT_EQ(state, QV_STATE_OP);
        }
        w.tap->failAt = 0;
        if (state == QV_STATE_OP) {
            EXPECT_EQ(w.Go(QV_STATE_SAFEOP), 0u);
        }
        EXPECT_EQ(w.Go(QV_STATE_INIT), 0u);
        EXPECT_EQ(w.State(), QV_STATE_INIT);
        // A release the host refused stays with the host.
        const bool refusedRelease = failed.find(".Unmap") != std::string::npos;
        if (!refusedRelease) {
            EXPECT_EQ(w.Picture(), clean[QV_STATE_INIT]);
        }
        // Only the test's own reference is left on the component.
        EXPECT_EQ(w.component->AddRef(), 2u);
        w.component->Release();
    }
}

INSTANTIATE_TEST_SUITE_P(Roles, FailureSweep, ::testing::Values(sim::Role::Device, sim::Role::Controller),
                         [](const auto& info) { return info.param == sim::Role::Device ? "Device" : "Controller"; });

TEST(ObjectStates, JumpsAndMultiStepCalls)
{
    struct Row {
        const char* what;
        std::vector<int32_t> path;  // states set before the checked call
        int32_t target;
        QvResult result;
        int32_t state;
    } rows[] = {
        {"Init to Op is refused", {}, QV_STATE_OP, qv::QV_E_INVALIDSTATE, QV_STATE_INIT},
        {"PreOp to Op is refused", {QV_STATE_PREOP}, QV_STATE_OP, qv::QV_E_INVALIDSTATE, QV_STATE_PREOP},
        {"Init to SafeOp runs two steps", {}, QV_STATE_SAFEOP, 0, QV_STATE_SAFEOP},
        {"Op to PreOp is refused", {QV_STATE_SAFEOP, QV_STATE_OP}, QV_STATE_PREOP, qv::QV_E_INVALIDSTATE, QV_STATE_OP},
        {"Op to Init is refused", {QV_STATE_SAFEOP, QV_STATE_OP}, QV_STATE_INIT, qv::QV_E_INVALIDSTATE, QV_STATE_OP},
        {"SafeOp to Init runs two steps", {QV_STATE_SAFEOP}, QV_STATE_INIT, 0, QV_STATE_INIT},
        {"the same state runs nothing", {QV_STATE_SAFEOP}, QV_STATE_SAFEOP, 0, QV_STATE_SAFEOP},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.what);
        World w;
        for (int32_t s : row.path) ASSERT_EQ(w.Go(s), 0u);
        const uint32_t before = w.tap->count;
        EXPECT_EQ(w.Go(row.target), row.result);
        EXPECT_EQ(w.State(), row.state);
        if (row.result != 0) {
            EXPECT_EQ(w.tap->count, before);  // no step ran
        }
    }
    World w;
    EXPECT_EQ(w.component->SetObjectState(QV_STATE_PREOP, nullptr, nullptr), qv::E_POINTER);
    EXPECT_EQ(w.State(), QV_STATE_INIT);
}

// A port whose adapter cannot be fetched is skipped; the step's result is the last port's fetch.
TEST(ObjectStates, AdapterFetchOfTheLastPortDecidesPreOpToSafeOp)
{
    for (int port = 0; port < 2; ++port) {
        SCOPED_TRACE(port);
        Options o;
        o.ports = 2;
        World w(o);
        std::vector<std::string> logs;
        w.runtime.ObjectServer().onLog = [&](uint32_t, const std::string& text) { logs.push_back(text); };
        ASSERT_EQ(w.Go(QV_STATE_PREOP), 0u);
        const HostPicture preOp = w.Picture();
        w.tap->journal.clear();
        const std::string fetch = "server.GetObjectInterface(adapter" + std::to_string(port) + ",IEthernetAdapter)";
        w.tap->failCall = fetch;
        const QvResult r = w.Go(QV_STATE_SAFEOP);
        EXPECT_EQ(w.tap->failed, fetch);
        if (port == 0) {
            EXPECT_EQ(r, 0u);
            EXPECT_EQ(w.State(), QV_STATE_SAFEOP);
            EXPECT_EQ(std::count_if(logs.begin(), logs.end(),
                                    [](auto& l) { return l.find("port 0 could not be bound") != std::string::npos; }),
                      1);
            // Without port 0 nothing was read from an adapter for the interface.
            EXPECT_EQ(std::count(w.tap->journal.begin(), w.tap->journal.end(), "adapter1.AttachReceiver()"), 0);
        } else {
            EXPECT_EQ(r, kInjected);
            EXPECT_EQ(w.State(), QV_STATE_PREOP);
            EXPECT_EQ(w.Picture(), preOp);
        }
    }
}

// A task that refuses to let the callback go: Op -> SafeOp still tears everything else down and the
// state goes back to Op. The callback, still called, finds nothing bound and does no harm; the next
// Op -> SafeOp retries the cookie, and Op can be entered again afterwards.
TEST(ObjectStates, RefusedUnregistrationGoesBackToOpAndIsRetried)
{
    World w;
    ASSERT_EQ(w.Go(QV_STATE_SAFEOP), 0u);
    ASSERT_EQ(w.Go(QV_STATE_OP), 0u);
    w.tap->failCall = "cycleTask.UnregisterCallback(1)";
    EXPECT_EQ(w.Go(QV_STATE_SAFEOP), kInjected);
    EXPECT_EQ(w.tap->failed, "cycleTask.UnregisterCallback(1)");
    EXPECT_EQ(w.State(), QV_STATE_OP);
    EXPECT_EQ(w.driver.CycleCallbackCount(), 1u);
    EXPECT_EQ(w.driver.IoCallbackCount(), 0u);
    EXPECT_FALSE(w.io.SyncClock().IsOpen());
    EXPECT_EQ(w.io.LinkedIoObject().MappedCount(), 0u);
    // The callback runs in Op with everything released.
    for (int i = 0; i < 50; ++i) w.driver.StepCycle();

    w.tap->journal.clear();
    ASSERT_EQ(w.Go(QV_STATE_SAFEOP), 0u);
    const auto& j = w.tap->journal;
    EXPECT_NE(std::find(j.begin(), j.end(), "cycleTask.UnregisterCallback(1)"), j.end());
    EXPECT_EQ(w.State(), QV_STATE_SAFEOP);
    EXPECT_EQ(w.driver.CycleCallbackCount(), 0u);
    ASSERT_EQ(w.Go(QV_STATE_OP), 0u);
    EXPECT_EQ(w.driver.CycleCallbackCount(), 1u);
    ASSERT_EQ(w.Go(QV_STATE_SAFEOP), 0u);
    EXPECT_EQ(w.driver.CycleCallbackCount(), 0u);
}

TEST(ObjectStates, RefusedUnregistrationOfTheObjectKeepsPreOp)
{
    World w;
    ASSERT_EQ(w.Go(QV_STATE_PREOP), 0u);
    w.tap->failCall = "server.UnregisterObject(0x03030101)";
    EXPECT_EQ(w.Go(QV_STATE_INIT), kInjected);
    EXPECT_EQ(w.tap->failed, "server.UnregisterObject(0x03030101)");
    EXPECT_EQ(w.State(), QV_STATE_PREOP);
    EXPECT_EQ(w.Go(QV_STATE_INIT), 0u);
    EXPECT_EQ(w.State(), QV_STATE_INIT);
}

// The router keeps the component's configured port: the keep marker arrives as port 0xFFFF.
TEST(ObjectStates, InitToPreOpKeepsTheConfiguredRouterPort)
{
    World w;
    ASSERT_EQ(w.Go(QV_STATE_PREOP), 0u);
    HuxAddr own{};
    w.component->GetOwnHuxAddress(&own);
    EXPECT_EQ(own.port, states::kComponentPort);
}

// Requests 0x6C/0x6D carry the component's net id; an answer written into the buffer must not become
// the component's ZEM address (109 is also the linked object's net-id query).
TEST(ObjectStates, LinkedObjectAnswerLeavesTheZemAddressAlone)
{
    for (auto role : {sim::Role::Device, sim::Role::Controller}) {
        Options o;
        o.role = role;
        World w(o);
        const uint32_t code = role == sim::Role::Controller ? 0x6C : 0x6D;
        w.io.LinkedObject().SetAnswer(code, {0, {0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F}});
        ASSERT_EQ(w.Go(QV_STATE_SAFEOP), 0u);
        HuxAddr before{};
        w.component->GetZemAddress(&before);
        ASSERT_EQ(w.Go(QV_STATE_OP), 0u);
        HuxAddr after{};
        w.component->GetZemAddress(&after);
        EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
        auto requests = w.io.LinkedObject().Requests();
        auto it = std::find_if(requests.begin(), requests.end(), [&](auto& q) { return q.code == code; });
        ASSERT_NE(it, requests.end());
        EXPECT_EQ(std::memcmp(it->data.data(), before.netId.b, 6), 0);
    }
}

// The MII record's place comes from the area and is taken only inside it.
TEST(ObjectStates, MiiRecordOnlyInsideItsArea)
{
    for (uint32_t offset : {8u, 56u, 57u, 0xFFFFFFF8u}) {
        SCOPED_TRACE(offset);
        World w;
        ASSERT_EQ(w.Go(QV_STATE_SAFEOP), 0u);
        void* p = nullptr;
        ASSERT_EQ(w.runtime.ObjectServer().GetObjectInterface(states::kMiiArea, qv::IID_IDataArea, &p), 0u);
        auto* area = static_cast<IDataArea*>(p);
        void* mapped = nullptr;
        ASSERT_EQ(area->MapArea(64, 0, 0, &mapped), 0u);
        StoreLe32(static_cast<uint8_t*>(mapped) + 4, offset);
        area->UnmapArea(mapped);
        area->Release();
        ASSERT_EQ(w.Go(QV_STATE_OP), 0u);
        EXPECT_EQ(w.component->HasMiiRecord(), offset + 8 <= 64 && offset < 64);
    }
}

}  // namespace

}  // namespace qv_pn_component_states_test
