// The station's cycle step: the order in which complete calls of its RPC activities and its RSI endpoints
// reach the CM, followed through a recording set of engine calls; and the AR report as the host gets it.
#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>
#include "cm/PnCm.h"
#include "component/PnStack.h"
#include "component/PnStation_Cycle.h"
#include "framework/ByteOrder.h"
#include "sim/MemoryView.h"
#include "tests/component/PnStackTestHost.h"

// Its own namespace: the folder's sources may be compiled together.
namespace pn_station_cycle_test {

namespace {

using Log = std::vector<std::string>;

// Engine and CM calls as the station makes them. Each activity's body carries its number at the ARUUID's
// place, so that the AR found for it is ars[number].
struct Recorder {
    // Calls in the order they were made, each as "call:object". The tests compare the whole list,
    // so an extra or missing call fails as much as a swapped one.
    Log log;
    // Filled with the address of each object a test wants to see. Looking up an unknown address
    // adds an empty name, so an object without an entry would show in the log as a bare "tick:".
    std::map<const void*, std::string> names;
    // What SendPendingResponses answers for an object. The recorder does not clear it, so an
    // object goes on waiting through later dispatches until the test resets its entry.
    std::map<const void*, bool> pending;
    // Made on first use, 64 zero bytes each. Map entries stay put while others are added, so a
    // pointer returned by ReceiveBody remains valid.
    std::map<CPnRpcActivity*, std::vector<uint8_t>> bodies;
    ArEntry ars[8] = {};

    std::string N(const void* p) { return names[p]; }
    uint8_t* ReceiveBody(CPnRpcActivity* a)
    {
        auto& b = bodies[a];
        if (b.empty()) b.assign(64, 0);
        return b.data();
    }
    // Masking with 7 keeps the index inside the eight entries: body byte 3 gives ars[3], and 8
    // would come back to ars[0].
    ArEntry* FindAr(CPnCm*, const uint8_t* uuid) { return &ars[uuid[0] & 7]; }
    // The kind goes into the log text, which tells checks for activities ("pending0") from checks
    // for RSI responders ("pending1"). A return of 1 means that responses are still waiting.
    uint32_t SendPendingResponses(CPnCm*, void* t, uint8_t kind)
    {
        log.push_back("pending" + std::to_string(kind) + ":" + N(t));
        return pending[t] ? 1 : 0;
    }
    void FragmentTick(CPnRpcActivity* a) { log.push_back("tick:" + N(a)); }
    void SendEpmResponse(CPnRpcActivity* a, int16_t, uint8_t*) { log.push_back("epm:" + N(a)); }
    void HandleStartupReadResponse(CPnCm*, uint16_t, uint8_t*, CPnRpcActivity* a) { log.push_back("startup:" + N(a)); }
    void HandleEpmResponse(CPnCm*, uint16_t, uint8_t*, CPnRpcActivity* a) { log.push_back("epmresponse:" + N(a)); }
    void HandleCmResponse(CPnCm*, uint16_t op, uint8_t*, CPnRpcActivity* a)
    {
        log.push_back("response" + std::to_string(op) + ":" + N(a));
    }
    void HandleCmRequest(CPnCm*, uint16_t op, uint8_t*, CPnRpcActivity* a)
    {
        log.push_back("request" + std::to_string(op) + ":" + N(a));
    }
    void RunInitiator(CPnRsiEndpoint* e) { log.push_back("initiator:" + N(e)); }
    void RunResponder(CPnRsiResponder* r) { log.push_back("responder:" + N(r)); }
};

// The tests fill this by position, so moving a field changes what their rows mean. The defaults
// describe an owned, complete call of operation 2 whose AR has status 1 and which nothing holds
// back.
struct Act {
    std::string name;
    uint8_t role;
    uint32_t kind;
    bool owned = true;
    bool complete = true;
    int16_t opnum = 2;
    uint8_t arStatus = 1;
    bool inProgress = false;
    bool pending = false;
};

class StationCycle : public ::testing::Test {
protected:
    void SetUp() override { m_liveBefore = sim::LiveAllocations(); }
    void TearDown() override
    {
        // The station goes first: the tests free none of the CMs, activities and RSI endpoints
        // they hang on it, and the count is expected back at its start once the station is
        // destroyed.
        station.reset();
        EXPECT_EQ(sim::LiveAllocations(), m_liveBefore);
    }
    // Takes at most eight acts, since the write to rec.ars[i] below is not masked as the lookup in
    // FindAr is. In state 6, the default, CM server requests are handed on; in state 5 they are
    // held.
    void Build(const std::vector<Act>& acts, uint8_t dcpState = 6)
    {
        station = std::make_unique<CPnStation>();
        station->m_byDcpState = dcpState;
        station->m_nCm = 1;
        station->m_ppCm = new CPnCm*[1];
        station->m_ppCm.SetAt(0, new (std::nothrow) CPnCm(nullptr, nullptr, nullptr, 0, nullptr));
        // The count includes the empty last slot, so each dispatch also meets a null entry, which
        // must be passed over without a log line.
        station->m_nRpcActivities = uint16_t(acts.size() + 1);
        station->m_ppRpcActivities = new CPnRpcActivity*[acts.size() + 1]();  // the last slot stays empty
        for (size_t i = 0; i < acts.size(); ++i) {
            const Act& d = acts[i];
            auto* a = new CPnRpcActivity(d.owned ? station->m_ppCm[0] : nullptr, d.kind, 0x8894, d.role, uint16_t(i),
                                         nullptr, nullptr, station.get());
            a->m_dwComplete = d.complete;
            a->m_nOpnum = d.opnum;
            a->m_dwInProgress = d.inProgress;
            station->m_ppRpcActivities[i] = a;
            rec.names[a] = d.name;
            rec.pending[a] = d.pending;
            // Ties activity, body and AR together: for i = 3 the body carries 3, FindAr reads it
            // and returns ars[3], whose status the next line takes from the same row.
            rec.ReceiveBody(a)[kPnCmRequestArUuidAt] = uint8_t(i);
            rec.ars[i].m_nARStatus = d.arStatus;
        }
    }
    // Clearing the log first makes a second call in one test return its own entries only. Nothing
    // here resets m_dwComplete, and the tests that dispatch twice rely on the same calls being
    // offered again.
    Log Dispatch(bool controller = false)
    {
        rec.log.clear();
        PnDispatchQueuedRequests(*station, controller, rec);
        return rec.log;
    }

    std::unique_ptr<CPnStation> station;
    Recorder rec;

private:
    uint64_t m_liveBefore = 0;
};

constexpr uint32_t kServer = kRpcKindServer;
constexpr uint32_t kClient = kRpcKindClient;

// "late" is the first request whose AR has status 7: its pending check comes in its turn, its
// request and tick after everything else. "second7" has status 7 too but goes out in its place, as
// only one is put off. "idle" is not complete and "fragmenting" is still in progress, so both get
// a tick alone. The mapper's server call is answered without a pending check.
TEST_F(StationCycle, ActivitiesInListOrderWithTheFirstStatusSevenRequestLast)
{
    Build({
        {"epm", kRpcRoleEndpointMapper, kServer, false},
        {"late", kRpcRoleCmServer, kServer, true, true, 4, 7},
        {"server", kRpcRoleCmServer, kServer, true, true, 1, 1},
        {"second7", kRpcRoleCmServer, kServer, true, true, 3, 7},
        {"client", kRpcRoleCmClient, kClient, true, true, 4},
        {"idle", kRpcRoleCmServer, kServer, true, false},
        {"fragmenting", kRpcRoleCmServer, kServer, true, true, 3, 1, true},
        {"epmclient", kRpcRoleEndpointMapper, kClient, true, true, 2},
    });
    EXPECT_EQ(Dispatch(), (Log{"epm:epm", "tick:epm", "pending0:late", "pending0:server", "request1:server",
                               "tick:server", "pending0:second7", "request3:second7", "tick:second7", "pending0:client",
                               "response4:client", "tick:client", "tick:idle", "tick:fragmenting", "pending0:epmclient",
                               "epmresponse:epmclient", "tick:epmclient", "request4:late", "tick:late"}));
}

// In state 5 "waiting" and "server" get their pending check but neither request nor tick. "client"
// carries a response, which the state does not hold back.
TEST_F(StationCycle, WaitingResponsesAndMissingAddressHoldTheCall)
{
    Build(
        {
            {"waiting", kRpcRoleCmServer, kServer, true, true, 2, 1, false, true},
            {"server", kRpcRoleCmServer, kServer},
            {"client", kRpcRoleCmClient, kClient},
        },
        5);
    // Without a name and address the request stays in its activity, untouched; responses still go.
    EXPECT_EQ(Dispatch(),
              (Log{"pending0:waiting", "pending0:server", "pending0:client", "response2:client", "tick:client"}));
    // With the state and the waiting responses both out of the way, the same activities go through
    // in list order, the held requests still with their operation 2.
    station->m_byDcpState = 6;
    rec.pending[station->m_ppRpcActivities[0]] = false;
    EXPECT_EQ(Dispatch(),
              (Log{"pending0:waiting", "request2:waiting", "tick:waiting", "pending0:server", "request2:server",
                   "tick:server", "pending0:client", "response2:client", "tick:client"}));
}

// Operation 5 on the client side is the one row that depends on the controller argument: true
// gives "startup", false gives "request5". The other two rows log the same either way.
TEST_F(StationCycle, ImplicitReadByRole)
{
    const std::vector<Act> acts = {
        {"client", kRpcRoleImplicitRead, kClient, true, true, 5},
        {"server", kRpcRoleImplicitRead, kServer, true, true, 5},
        {"client-op2", kRpcRoleImplicitRead, kClient, true, true, 2},
    };
    Build(acts, 5);  // the implicit read does not wait for the station's address
    EXPECT_EQ(Dispatch(true),
              (Log{"pending0:client", "startup:client", "tick:client", "pending0:server", "request5:server",
                   "tick:server", "pending0:client-op2", "response2:client-op2", "tick:client-op2"}));
    EXPECT_EQ(Dispatch(false),
              (Log{"pending0:client", "request5:client", "tick:client", "pending0:server", "request5:server",
                   "tick:server", "pending0:client-op2", "response2:client-op2", "tick:client-op2"}));
}

TEST_F(StationCycle, RsiRespondersRunOnlyWithNothingWaiting)
{
    Build({});
    station->m_nRsiInitiators = 2;
    // The second slot is null and must leave no trace in the log. The initiator runs without a
    // pending check and before the responders.
    station->m_ppRsiInitiators = new CPnRsiEndpoint* [2] { new CPnRsiEndpoint(station.get(), 0x1000), nullptr };
    station->m_nRsiResponders = 2;
    station->m_ppRsiResponders = new CPnRsiResponder* [2] {
        new CPnRsiResponder(station.get(), 0x1000), new CPnRsiResponder(station.get(), 0x1001)
    };
    station->m_ppRsiResponders[0]->m_pCm = station->m_ppCm[0];
    station->m_ppRsiResponders[1]->m_pCm = station->m_ppCm[0];
    rec.names[station->m_ppRsiInitiators[0]] = "i0";
    rec.names[station->m_ppRsiResponders[0]] = "r0";
    rec.names[station->m_ppRsiResponders[1]] = "r1";
    // r0 is checked and then held, while r1 is checked and run: one waiting responder does not
    // stop the next.
    rec.pending[station->m_ppRsiResponders[0]] = true;
    PnRunRsiConnections(*station, rec);
    EXPECT_EQ(rec.log, (Log{"initiator:i0", "pending1:r0", "pending1:r1", "responder:r1"}));
}

// --- AR report ---

class ReportHost : public pntest::CTestStackHost {
public:
    bool nameService = true, frameService = true;
    std::vector<uint8_t> posted;
    std::vector<uint32_t> args;
    bool HasTerminalNameService() override { return nameService; }
    bool HasTerminalFrameService() override { return frameService; }
    QvResult TerminalNameOp8(void* b, uint32_t n, uint32_t write, uint32_t code, uint32_t, uint32_t, uint32_t) override
    {
        // The bytes are copied, so the checks do not depend on the caller's buffer outliving the
        // call.
        posted.assign(static_cast<uint8_t*>(b), static_cast<uint8_t*>(b) + n);
        args = {8, write, code};
        // The return values 0x55 and 0x66 and the leading 8 or 6 in args show which of the two
        // services took the report.
        return 0x55;
    }
    QvResult TerminalFrameOp6(void* b, uint32_t n, uint32_t kind, uint32_t port, uint32_t) override
    {
        posted.assign(static_cast<uint8_t*>(b), static_cast<uint8_t*>(b) + n);
        args = {6, kind, port};
        return 0x66;
    }
};

TEST(StationArReport, LayoutByTagPriorityAndService)
{
    ReportHost host;
    auto stack = std::make_unique<CPnStackEx>();
    stack->SetOwner(&host);
    const uint8_t stackMac[6] = {2, 0, 0, 0, 0, 1};
    std::memcpy(stack->m_abInterfaceMac, stackMac, 6);
    CPnStation station;
    station.m_pStack = stack.get();
    // This index and the AR's are both wider than a byte, and the report keeps the low byte of
    // each: 0x103 is posted as 0x03, 0x207 as 0x07.
    station.m_nStationIndex = 0x103;

    ArEntry ar = {};
    ar.m_nIndex = 0x207;
    const uint8_t peer[6] = {0xAA, 1, 2, 3, 4, 5}, multicast[6] = {0x01, 0x0E, 0xCF, 0, 0, 9};
    std::memcpy(ar.m_abPeerMac, peer, 6);
    IocrEntry iocr = {};
    std::memcpy(iocr.m_abMulticastMac, multicast, 6);
    iocr.m_nUpdateInterval = 0x0102;
    iocr.m_nPhase = 0x0304;
    iocr.m_wSendCycle = 0x0506;

    // The tag priority picks the address and both codes. Priorities 5 and 6 take the IOCR's
    // multicast MAC, 3 and 0 the AR's peer MAC; 0 also leaves both codes at zero.
    struct Case {
        uint16_t priority;
        const uint8_t* mac;
        uint16_t classCode;
        uint8_t kindCode;
    } cases[] = {{5, multicast, 3, 5}, {6, multicast, 1, 6}, {3, peer, 5, 4}, {0, peer, 0, 0}};
    for (const Case& c : cases) {
        iocr.m_nTagPriority = c.priority;
        EXPECT_EQ(station.PostArReport(&ar, &iocr), 0x55u);
        const auto& r = host.posted;
        ASSERT_EQ(r.size(), 64u);
        EXPECT_EQ(host.args, (std::vector<uint32_t>{8, 1, 11}));
        EXPECT_TRUE(std::equal(r.begin(), r.begin() + 6, stackMac));
        EXPECT_EQ(r[6], 0x03);
        EXPECT_EQ(r[7], 0x07);
        EXPECT_TRUE(std::equal(r.begin() + 8, r.begin() + 14, c.mac)) << c.priority;
        EXPECT_EQ(LoadLe16(&r[14]), 0x0102);
        EXPECT_EQ(LoadLe16(&r[16]), 0x0304);
        EXPECT_EQ(LoadLe16(&r[18]), 0x0506);
        EXPECT_EQ(LoadLe16(&r[20]), c.classCode);
        EXPECT_EQ(r[22], c.kindCode);
        EXPECT_TRUE(std::all_of(r.begin() + 23, r.end(), [](uint8_t b) { return b == 0; }));
    }

    // Hardware mode: the access point's input offset for the host, bit 31 while the areas are mapped.
    SubmoduleEntry subs[2] = {};
    // The entry for slot 1 comes first on purpose: the offset has to come from slot 0, subslot 1,
    // wherever that stands in the list.
    subs[0].m_wSlot = 1;
    subs[0].m_wSubslot = 1;
    subs[1].m_wSlot = 0;
    subs[1].m_wSubslot = 1;
    subs[1].m_dwExpectedInputLength = 16;
    subs[1].m_wInputOffset = 0x40;
    ar.m_pExpectedSubmodules = subs;
    ar.m_nExpectedCount = 2;
    EXPECT_EQ(station.PostArReport(&ar, &iocr), 0x55u);
    EXPECT_EQ(LoadLe32(&host.posted[24]), 0u);
    stack->m_dwModeFlags = kPnModeHardware;
    station.PostArReport(&ar, &iocr);
    // Input offset 0x40 plus 8 gives 0x48 when 16 input bytes are expected.
    EXPECT_EQ(LoadLe32(&host.posted[24]), 0x48u);
    stack->m_dwModeFlags = kPnModeHardware | kPnModeStatusWordsMapped;
    station.PostArReport(&ar, &iocr);
    EXPECT_EQ(LoadLe32(&host.posted[24]), 0x80000048u);
    // With 12 expected bytes the whole value is zero, bit 31 included, although both mode flags
    // are still set.
    subs[1].m_dwExpectedInputLength = 12;
    station.PostArReport(&ar, &iocr);
    EXPECT_EQ(LoadLe32(&host.posted[24]), 0u);

    // The frame service is used only once the name service is gone; with neither, the call returns
    // 1.
    host.nameService = false;
    EXPECT_EQ(station.PostArReport(&ar, &iocr), 0x66u);
    EXPECT_EQ(host.args, (std::vector<uint32_t>{6, 42, 0xFFFF}));
    host.frameService = false;
    EXPECT_EQ(station.PostArReport(&ar, &iocr), 1u);
    EXPECT_EQ(station.PostArReport(nullptr, &iocr), 1u);
}

// The station's 16-bit status word goes to its status location in the process image (an odd place
// too), and only where the location holds it whole.
TEST(StationStatusWord, PublishedOnlyWhereMapped)
{
    pntest::CTestStackHost host;
    auto stack = std::make_unique<CPnStackEx>();
    stack->SetOwner(&host);
    CPnStation station;
    station.m_pStack = stack.get();
    host.stations = {&station};
    host.stationCount = 1;
    ASSERT_TRUE(stack->PrepareStationStates());
    PnStackStationState* state = stack->GetStationState(&station);
    ASSERT_NE(state, nullptr);
    // Only 0x000A reaches the image, low byte first; the upper half, 0x0007, does not appear in
    // it.
    station.m_wStationStatus = 0x0007000A;
    station.PublishStatusWord();  // no location: nothing happens
    // The 0xEE bytes on either side of the location show that nothing is written before or after
    // it.
    uint8_t image[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    state->StatusImage = PnImageSpan{image + 1, 1, 0};
    station.PublishStatusWord();
    EXPECT_EQ(image[1], 0xEE) << "a location of one byte takes nothing";
    state->StatusImage = PnImageSpan{image + 1, 2, 0};
    station.PublishStatusWord();
    EXPECT_EQ(std::vector<uint8_t>(image, image + 4), (std::vector<uint8_t>{0xEE, 0x0A, 0x00, 0xEE}));
    // The location is taken back because image is a local array and the state belongs to the
    // stack, which is destroyed after it.
    state->StatusImage = PnImageSpan{};
    host.stations.clear();
}

}  // namespace

}  // namespace pn_station_cycle_test
