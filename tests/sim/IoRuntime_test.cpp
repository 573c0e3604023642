// The IO objects of a simulated runtime as the component reaches them: by object id and
// interface id from the object server, and what each of them does.
#include "sim/IoRuntime.h"
#include <gtest/gtest.h>
#include <cstring>
#include "platform/CycleGate.h"
#include "platform/InterfaceIds.h"
#include "platform/ResultCodes.h"

// Its own namespace: the folder's sources may be compiled together.
namespace io_runtime_test {

namespace {

using sim::SimObjectIds;

// Each test builds its own fixture and reaches the objects in one of two ways: through the object
// server by id and interface, as the component does, or directly through the runtime's accessors
// to set them up and inspect them. Simulated time moves on through the task driver, so a test
// steps the driver first and then reads clocks and status memory. A result of 0 means success.
const sim::MacAddress kMac0 = {0x00, 0x01, 0x05, 0x10, 0x00, 0x01};
const sim::MacAddress kMac1 = {0x00, 0x01, 0x05, 0x10, 0x00, 0x02};

// The order of the members matters: C++ builds them from top to bottom and destroys them in
// reverse. The server and the driver therefore exist before io is given them, and io is gone
// before either of them is.
struct Fixture {
    sim::CSimObjectServer server;
    sim::CSimTaskDriver driver;
    sim::CSimIoRuntime io{server, driver};
};

TEST(IoRuntimeTest, EveryObjectAnswersTheInterfacesTheComponentFetches)
{
    Fixture f;
    f.io.AddAdapter(kMac0);
    f.io.AddAdapter(kMac1);
    f.io.AddGatedIoObject(0x03000100, {64});
    struct Case {
        uint32_t objectId;
        QvGuid iid;
        // False marks an interface the object must refuse. ICycleGate is refused by the linked IO
        // object but offered by the one made with AddGatedIoObject, so the gate depends on how an
        // object was added.
        bool offered;
    } cases[] = {
        {SimObjectIds::IoSystem, qv::IID_IIoDeviceRegistry, true},
        {SimObjectIds::IoSystem, qv::IID_IModeQuery, true},
        {SimObjectIds::CycleTask, qv::IID_ICycleCallbackRegistry, true},
        {SimObjectIds::IoTask, qv::IID_IIoCycleCallbackRegistry, true},
        {SimObjectIds::LinkedIoObject, qv::IID_IIoCycleCallback, true},
        {SimObjectIds::LinkedIoObject, qv::IID_IDataArea, true},
        {SimObjectIds::LinkedIoObject, qv::IID_ICycleGate, false},
        {SimObjectIds::ProcessImage, qv::IID_IDataArea, true},
        {SimObjectIds::SyncClock, qv::IID_ISyncClock, true},
        {SimObjectIds::LinkedObject, qv::IID_IPnLinkedObject, true},
        {SimObjectIds::LinkedObject, qv::IID_IComponentObject, true},
        {0x03000100, qv::IID_IDataArea, true},
        {0x03000100, qv::IID_IIoCycleCallback, true},
        {0x03000100, qv::IID_ICycleGate, true},
        {SimObjectIds::FirstAdapter, qv::IID_IEthernetAdapter, true},
        {SimObjectIds::FirstAdapter + 1, qv::IID_IEthernetAdapter, true},
        {SimObjectIds::FirstAdapter, qv::IID_IEthernetRtSend, true},
        {SimObjectIds::FirstAdapter, qv::IID_IEthernetMulticastFilter, true},
        {SimObjectIds::FirstAdapter, qv::IID_IComponentObject, true},
        {SimObjectIds::FirstAdapter, qv::IID_IEthernetTimedSend, false},
        {SimObjectIds::FirstAdapter, qv::IID_IEthernetTimestampSend, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.objectId) + " " + std::to_string(c.iid.d1));
        void* p = nullptr;
        QvResult r = f.server.GetObjectInterface(c.objectId, c.iid, &p);
        if (c.offered) {
            // These two checks are fatal because the Release below would otherwise go through a
            // null pointer.
            ASSERT_EQ(r, 0u);
            ASSERT_NE(p, nullptr);
            // A successful fetch hands over a reference, which is given back here so that the
            // reference count checked at the end comes out right.
            static_cast<IQvUnknown*>(p)->Release();
        } else {
            EXPECT_EQ(r, qv::QV_E_NOINTERFACE);
            EXPECT_EQ(p, nullptr);
        }
    }
    // Adapter ids follow the order of the AddAdapter calls, counted from FirstAdapter.
    EXPECT_EQ(f.io.AdapterId(1), SimObjectIds::FirstAdapter + 1);
    // The table fetches adapter 0 successfully four times, so one missed Release in the loop, or
    // one reference too many from a fetch, would show here as 3 or more.
    EXPECT_EQ(f.io.Adapter(0).References(), 2u);  // own and the server's
}

TEST(IoRuntimeTest, AdaptersOfOneRuntimeFormPortsAndTheirTimeFollowsThePeriods)
{
    Fixture f;
    auto& a0 = f.io.AddAdapter(kMac0);
    auto& a1 = f.io.AddAdapter(kMac1);
    a1.SetLinkSettings({1000, true});
    // There is one slot more than the group has adapters. The third must stay 0, which shows that
    // no further port is reported.
    uint32_t speeds[3] = {};
    uint32_t cb = sizeof speeds;
    void* p = speeds;
    ASSERT_EQ(a0.GetParameter(qv::ETHPARAM_LINK_SPEED, &cb, &p, 0), 0u);
    // a0 was given no link settings and reports 100. Asking a0 also yields the speed of a1 in the
    // next slot, as the group answers through its first adapter.
    EXPECT_EQ(speeds[0], 100u);
    EXPECT_EQ(speeds[1], 1000u);
    EXPECT_EQ(speeds[2], 0u);

    // A second component's adapters form their own group: its first adapter reports its own ports.
    f.io.StartPortGroup();
    auto& b0 = f.io.AddAdapter(sim::MacAddress{0x00, 0x01, 0x05, 0x20, 0x00, 0x01});
    auto& b1 = f.io.AddAdapter(sim::MacAddress{0x00, 0x01, 0x05, 0x20, 0x00, 0x02});
    b0.SetLinkSettings({10, false});
    b1.SetLinkSettings({1000, true});
    // The size goes in by address, so it is set again before each call and does not depend on what
    // the previous call left in it.
    cb = sizeof speeds;
    ASSERT_EQ(b0.GetParameter(qv::ETHPARAM_LINK_SPEED, &cb, &p, 0), 0u);
    EXPECT_EQ(speeds[0], 10u);
    EXPECT_EQ(speeds[1], 1000u);
    cb = sizeof speeds;
    ASSERT_EQ(a0.GetParameter(qv::ETHPARAM_LINK_SPEED, &cb, &p, 0), 0u);
    EXPECT_EQ(speeds[1], 1000u);
    // Had b0 joined the first group, its speed of 10 would stand in this slot.
    EXPECT_EQ(speeds[2], 0u);

    void* status = nullptr;
    // The pointer is fetched once, before time moves, and read again after each run: the adapter
    // updates this memory in place.
    ASSERT_EQ(a1.GetStatusMemory(&status), 0u);
    f.driver.RunForMs(3);
    uint64_t t;
    std::memcpy(&t, static_cast<uint8_t*>(status) + qv::ETHSTAT_TIME, 8);
    // The time is the start of the current period, so it stays put between two cycles.
    EXPECT_EQ(t, f.driver.PeriodStartNs());

    // An armed send-clock timer moves on to the next multiple of its period.
    uint32_t armed = 1;
    uint64_t period = 250000, next = 0;
    std::memcpy(static_cast<uint8_t*>(status) + qv::ETHSTAT_TIMER_FLAGS, &armed, 4);
    std::memcpy(static_cast<uint8_t*>(status) + qv::ETHSTAT_TIMER_PERIOD, &period, 8);
    // Flag and period must be in the status memory before this step, since the next send time is
    // worked out as the cycle runs.
    f.driver.StepCycle();
    std::memcpy(&next, static_cast<uint8_t*>(status) + qv::ETHSTAT_TIMER_NEXT, 8);
    // The next time lies strictly after the period start. A start at 4000000 ns gives (16 + 1) *
    // 250000 = 4250000, even though 4000000 is itself a multiple.
    EXPECT_EQ(next, (f.driver.PeriodStartNs() / period + 1) * period);
}

TEST(IoRuntimeTest, DataAreasMapOnlyWithinTheirAreasAndCountWhatIsMapped)
{
    sim::CSimDataArea area({16, 100});
    struct Case {
        // A mapping fits if offset plus cb is at most the area's size. In area 1, 2 + 98 = 100
        // just fits, and so do 0 bytes at offset 100. Offset 0xFFFFFFFF plus 1 wraps to 0 in 32
        // bits and must still be refused. Area 2 does not exist, which gives a different error
        // from a bad size.
        uint32_t cb, offset, area;
        QvResult result;
    } cases[] = {
        {16, 0, 0, 0},
        {0, 100, 1, 0},
        {98, 2, 1, 0},
        {17, 0, 0, qv::QV_E_INVALIDSIZE},
        {1, 0xFFFFFFFF, 1, qv::QV_E_INVALIDSIZE},
        {4, 0, 2, qv::QV_E_INVALIDOFFSET},
    };
    std::vector<void*> mapped;
    for (auto& c : cases) {
        // The pointer starts out non-null, so a refused mapping has to clear it to pass.
        void* p = reinterpret_cast<void*>(1);
        EXPECT_EQ(area.MapArea(c.cb, c.offset, c.area, &p), c.result);
        if (c.result == 0) {
            EXPECT_EQ(p, area.Area(c.area) + c.offset);
            mapped.push_back(p);
        } else {
            EXPECT_EQ(p, nullptr);
        }
    }
    // The empty mapping at the end of area 1 counts like the other two and needs its own unmap.
    EXPECT_EQ(area.MappedCount(), 3u);
    uint32_t size = 0;
    EXPECT_EQ(area.GetAreaSize(1, &size), 0u);
    EXPECT_EQ(size, 100u);
    for (void* p : mapped) EXPECT_EQ(area.UnmapArea(p), 0u);
    // An address that is no longer mapped is refused, and the count stays at 0 without wrapping
    // below it.
    EXPECT_EQ(area.UnmapArea(mapped[0]), qv::QV_E_INVALIDPARM);
    EXPECT_EQ(area.MappedCount(), 0u);
}

TEST(IoRuntimeTest, IoSystemRegistersDeviceNumbersAndAnswersTheModeItIsGiven)
{
    Fixture f;
    auto& io = f.io.IoSystem();
    EXPECT_EQ(io.QueryMode(), qv::E_NOTIMPL);  // no mode: the IO hooks are not gated
    io.SetMode(0);
    EXPECT_EQ(io.QueryMode(), 0u);
    EXPECT_EQ(io.RegisterIoDevice(5, 0x100), 0u);
    // Registering the same number for the same object again succeeds. Only a different object
    // under a taken number is an error.
    EXPECT_EQ(io.RegisterIoDevice(5, 0x100), 0u);
    EXPECT_EQ(io.RegisterIoDevice(5, 0x200), qv::ZemToResult(qv::ZEMERR_EXISTS));
    EXPECT_EQ(io.RegisterIoDevice(0, 0x200), 0u);
    EXPECT_EQ(io.RegisterIoDevice(0, 0x300), 0u);
    // Number 0 is accepted for two different objects and takes no entry, so device 5 is the only
    // one listed.
    EXPECT_EQ(io.Devices().size(), 1u);
    EXPECT_EQ(io.UnregisterIoDevice(5), 0u);
    EXPECT_EQ(io.UnregisterIoDevice(5), qv::QV_E_NOTFOUND);
}

TEST(IoRuntimeTest, SyncClockRunsOnTheSimClockOnceOpenedAndStarted)
{
    Fixture f;
    auto& clock = f.io.SyncClock();
    uint64_t t = 0;
    EXPECT_EQ(clock.GetTime(&t), qv::QV_E_INVALIDSTATE);
    int client = 0;
    // The client is just the address of an int, so the clock may use it to tell clients apart but
    // must not call through it.
    auto* pClient = reinterpret_cast<IQvUnknown*>(&client);
    // The component's start sequence, then its stop sequence.
    ASSERT_EQ(clock.Open(), 0u);
    ASSERT_EQ(clock.AttachClient(pClient, 1), 0u);
    // Setting the time to 0 before the start makes the later reading equal the time run: 10 ms are
    // 10000000 ns.
    ASSERT_EQ(clock.SetTime(0), 0u);
    ASSERT_EQ(clock.Start(1), 0u);
    f.driver.RunForMs(10);
    ASSERT_EQ(clock.GetTime(&t), 0u);
    EXPECT_EQ(t, 10000000u);
    EXPECT_EQ(clock.AddSample(1, 2, 0), 0u);
    EXPECT_EQ(clock.Tick(), 0u);
    EXPECT_EQ(clock.IsChangePending(), 0u);
    ASSERT_EQ(clock.Stop(), 0u);
    f.driver.RunForMs(5);
    // A stopped clock can still be read. It holds the time of the stop, and the 5 ms run since
    // then are not added.
    ASSERT_EQ(clock.GetTime(&t), 0u);
    EXPECT_EQ(t, 10000000u);
    EXPECT_EQ(clock.DetachClient(pClient), 0u);
    EXPECT_EQ(clock.Close(), 0u);
    EXPECT_EQ(clock.ClientCount(), 0u);
    // GetTime, Tick and IsChangePending were called as well but are not in the log, so a test can
    // poll them without changing the sequence it compares.
    EXPECT_EQ(clock.Calls(), (std::vector<std::string>{"Open", "AttachClient(1)", "SetTime", "Start(1)", "AddSample",
                                                       "Stop", "DetachClient", "Close"}));
}

TEST(IoRuntimeTest, LinkedObjectRecordsEveryRequestAndAnswersWithinTheBuffer)
{
    Fixture f;
    auto& linked = f.io.LinkedObject();
    linked.SetAnswer(109, {0, {0x0A, 0x0B, 0x0C, 0x0D, 0x01, 0x01}});
    linked.SetAnswer(44, {0x98110707, {}});
    uint8_t netId[6] = {};
    EXPECT_EQ(linked.LinkedRequest(109, 0, netId, 6, 0), 0u);
    EXPECT_EQ(netId[5], 0x01);
    uint8_t small[4] = {};
    uint8_t guard[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(linked.LinkedRequest(109, 0, small, 4, 0), 0u);  // no more than the buffer
    EXPECT_EQ(small[3], 0x0D);
    EXPECT_EQ(guard[0], 0xEE);
    EXPECT_EQ(linked.LinkedRequest(44, 3, nullptr, 0, 0), 0x98110707u);
    uint8_t mac[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(linked.LinkedRequest(0x6C, 0, mac, 6, 1), 0u);  // a notification: nothing scripted
    // This is a copy, so its indexes stay valid while later requests are added to the object.
    auto requests = linked.Requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(linked.RequestCodes(), (std::vector<uint32_t>{109, 109, 44, 0x6C}));
    EXPECT_EQ(requests[2].argument, 3u);
    EXPECT_EQ(requests[3].flags, 1u);
    EXPECT_EQ(requests[3].data, std::vector<uint8_t>(mac, mac + 6));
    linked.SetAnswer(44, 5, {0, {0x08, 0, 0, 0}});  // one slot's answer before the code's
    uint8_t moduleState[4] = {1, 0, 0, 0};
    EXPECT_EQ(linked.LinkedRequest(44, 5, moduleState, 4, 0), 0u);
    EXPECT_EQ(moduleState[0], 0x08);
    // Slot 6 has no answer of its own and falls back to the one set for code 44 alone.
    EXPECT_EQ(linked.LinkedRequest(44, 6, nullptr, 0, 0), 0x98110707u);

    // The slot count starts at 7 so that the 0 expected below must have been written by the call.
    uint32_t cycleUs = 0, slots = 7;
    EXPECT_EQ(linked.GetCycleTime(&cycleUs), 0u);
    EXPECT_EQ(cycleUs, f.driver.CycleTimeUs());
    EXPECT_EQ(linked.GetSlotCount(&slots), 0u);
    EXPECT_EQ(slots, 0u);
    uint32_t id = 0x03070010;
    EXPECT_EQ(linked.SetParameter(0x03000064, 4, &id, 0), 0u);
    EXPECT_EQ(linked.Parameters().at(0x03000064).size(), 4u);
}

}  // namespace

}  // namespace io_runtime_test
