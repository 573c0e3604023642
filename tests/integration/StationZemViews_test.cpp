// Every read index group of a station, read from examples/controller.json's controller and device in
// data exchange (virtual time), with the device's slot 1 expected under another submodule ident so that
// its AR carries a ModuleDiff. The answers are checked against what the wire shows of the AR (FrameIDs,
// cycle counters moving, DataStatus and TransferStatus of the last frames) and against the known
// configuration; the AR views, the ModuleDiff views and the object dictionary must agree with each other.
#include <gtest/gtest.h>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include "platform/InterfaceIds.h"
#include "platform/PnStationAccess.h"
#include "sim/MemoryView.h"
#include "tests/integration/ControllerDevices.h"
#include "tests/support/QuietRuntime.h"
#include "tests/support/TestPaths.h"
#include "tools/host/ScenarioZemClient.h"

// Its own namespace: the folder's sources may be compiled together.
namespace station_zem_views_test {

// Runs one controller and one device in virtual time over a recording wire, then compares three
// sources that must agree: the recorded frames, the answers to remote reads, and objects read
// directly from the components. The rig alters the scenario before any component starts, because
// the wrong ident has to be part of the connect. The test waits for cyclic traffic first, since
// the expected FrameIDs come from recorded frames. A table of reads follows, then views parsed by
// offset, then the object dictionary. Teardown and the rig's destruction come before the final
// allocation count.
constexpr uint32_t kWrongSubmoduleIdent = 0x2;  // the device has 0x1 in slot 1
// Compared with the last two bytes of a frame's source address; the device's full MAC in this
// setup is 02-00-5E-10-00-01.
constexpr uint16_t kMacDevice = 0x0001;

// The last cyclic frame of each FrameID on the wire: its cycle counter, DataStatus and TransferStatus,
// and who sent it.
class CCyclicWire : public CWatchedWire {
public:
    using CWatchedWire::CWatchedWire;
    struct Last {
        uint16_t cycleCounter = 0;
        uint8_t dataStatus = 0;
        uint8_t transferStatus = 0;
        bool fromDevice = false;
        uint64_t frames = 0;
    };
    // Records before handing the frame on, so an entry is already up to date when the receiver
    // gets that frame. Each frame goes to the base class unchanged, whether it was recorded or
    // not.
    void CarryAt(sim::CSimAdapter& from, const std::vector<uint8_t>& frame, uint64_t departNs) override
    {
        size_t at = 12;
        // An 802.1Q tag puts four bytes in front of the EtherType, so it is then read at 16
        // instead of 12. The FrameID follows the EtherType directly in both cases.
        if (frame.size() > 16 && LoadBe16(&frame[12]) == 0x8100) at = 16;
        if (frame.size() > at + 8 && LoadBe16(&frame[at]) == 0x8892) {
            const uint16_t id = LoadBe16(&frame[at + 2]);
            // Keeps cyclic real-time frames and leaves out the alarm and DCP FrameIDs, which lie
            // at 0xFC00 and above and carry no APDU status at their end.
            if (id >= 0x8000 && id < 0xFC00) {
                Last& l = last[id];
                // APDU status behind the data: cycle counter, DataStatus, TransferStatus.
                const size_t end = frame.size();
                // Counted from the end of the frame, so neither the tag, the length of the IO data
                // nor any padding before the status changes these offsets.
                l.cycleCounter = LoadBe16(&frame[end - 4]);
                l.dataStatus = frame[end - 2];
                l.transferStatus = frame[end - 1];
                // Source address bytes 10 and 11 lie ahead of any VLAN tag, so the offset holds
                // for tagged and untagged frames alike.
                l.fromDevice = uint16_t(frame[10] << 8 | frame[11]) == kMacDevice;
                ++l.frames;
            }
        }
        CWatchedWire::CarryAt(from, frame, departNs);
    }
    // Ordered by FrameID. An entry is overwritten in place by each later frame of that ID, so a
    // reference into the map shows newer values once the simulation runs on.
    std::map<uint16_t, Last> last;
};

struct Rig {
    host::Scenario scenario;
    // Declared ahead of the wire, the components and the client, and therefore destroyed after
    // them: the wire was built on its clock and the client on its router.
    std::unique_ptr<sim::CSimRuntime> rt;
    std::unique_ptr<CCyclicWire> wire;
    std::unique_ptr<sim::CSimModule> module;
    // Index 0 is the controller and index 1 the device, in the order of the scenario's components;
    // Object() takes the same index.
    std::vector<host::RunComponent> comps;
    std::unique_ptr<host::CZemClient> zem;
    HuxAddr device{}, controller{}, deviceStation{};

    // Brings the rig up in dependency order: scenario, runtime, wire, components, client,
    // addresses. On false, error holds the reason and the client and the addresses have not been
    // set.
    bool Start(std::string& error)
    {
        if (!host::LoadScenarioFile(testpaths::SourceDir() + "/examples/controller.json", scenario, error)) return false;
        // Changes the controller's expectation only. The device's own component entry keeps its
        // real ident, and this disagreement is what produces the ModuleDiff.
        for (auto& s : scenario.components[0].stationBlock.stations[0].devices[0].submodules)
            if (s.slot == 1 && s.subslot == 1) s.submoduleIdent = kWrongSubmoduleIdent;
        rt = std::make_unique<sim::CSimRuntime>(pnsupport::QuietRuntime());
        rt->Driver().SetCycleTimeUs(scenario.components[0].cycleUs);
        wire = std::make_unique<CCyclicWire>(rt->Clock());
        if (!StartComponents(*rt, *wire, module, scenario, {}, comps, error)) return false;
        zem = std::make_unique<host::CZemClient>(rt->Router());
        controller = host::ComponentAddress(*rt, scenario.components[0]);
        deviceStation = controller;
        // Station 1 lives inside the controller component, so its address differs from the
        // controller's in the port alone.
        deviceStation.port = host::StationPort(scenario.components[0], 1);
        device = host::ComponentAddress(*rt, scenario.components[1]);
        return true;
    }
    // Takes things down in the reverse order of Start: the client first, then the components, and
    // the module last, once no component is running any more.
    void Stop()
    {
        zem.reset();
        EXPECT_TRUE(StopComponents(*rt, comps));
        if (module) module->Unload();
    }
    // The cyclic frames of one side: the controller's output CR, the device's input CR.
    uint16_t FrameIdFrom(bool device) const
    {
        // Returns the lowest FrameID seen from that side, which is unambiguous here because each
        // side sends one CR. The result 0 means nothing was recorded; it cannot be a real hit,
        // since recorded IDs begin at 0x8000.
        for (const auto& [id, l] : wire->last)
            if (l.fromDevice == device) return id;
        return 0;
    }
    // Reads one object entry past the router, straight from the component's interface, and returns
    // the status code. The caller gets the whole 1200-byte buffer in out, not just the bytes that
    // were filled in.
    uint8_t Object(size_t component, uint16_t index, uint8_t subindex, std::vector<uint8_t>* out = nullptr)
    {
        IPnStationAccess* access = nullptr;
        comps[component].object->QueryInterface(qv::IID_IPnStationAccess, reinterpret_cast<void**>(&access));
        EXPECT_NE(access, nullptr);
        if (!access) return 0xFF;
        // The 0xEE fill marks bytes the read left alone, which lets a caller check how wide a
        // value was written. A fresh buffer per call also keeps an earlier value from passing as a
        // new one.
        std::vector<uint8_t> data(1200, 0xEE);
        // Starts at a value no check expects, so a read that leaves the status untouched shows up
        // as a failure.
        uint8_t status = 0xFF;
        access->ReadStationIdentityObject(index, subindex, data.data(), &status, uint32_t(data.size()));
        access->Release();
        if (out) *out = data;
        return status;
    }
};

uint16_t Le16(const std::vector<uint8_t>& d, size_t at)
{
    // A short answer yields a recognisable wrong value instead of a read past the end, so the
    // comparison fails and the test goes on.
    return d.size() >= at + 2 ? LoadLe16(&d[at]) : 0xDEAD;
}
uint32_t Le32(const std::vector<uint8_t>& d, size_t at)
{
    return d.size() >= at + 4 ? LoadLe32(&d[at]) : 0xDEADBEEF;
}

// One CR record of the AR list (view 4): send cycle, FrameID, counter, DataStatus, TransferStatus.
struct CrView {
    // The view widens DataStatus and TransferStatus to 16 bits, although each is one byte in the
    // frame.
    uint16_t sendCycle, frameId, counter, dataStatus, transferStatus;
};
struct ArView {
    uint16_t count = 0, status = 0;
    uint8_t outputs = 0, inputs = 0;
    std::string name;
    std::vector<CrView> crs;  // inputs first
};
// Parses the first AR: a fixed part of 30 bytes, the name length at 30, the name at 32, then CR
// records of 30 bytes with no padding between. With a 14-byte name the records start at 46 and 76.
// Data that is too short gives a view without CRs, which the callers' size check catches.
ArView ParseArList(const std::vector<uint8_t>& d)
{
    ArView v;
    if (d.size() < 2 + 28 + 2) return v;
    v.count = Le16(d, 0);
    v.status = Le16(d, 4);
    v.outputs = d[8];
    v.inputs = d[9];
    const uint16_t n = Le16(d, 30);
    if (d.size() < 32u + n) return v;
    v.name.assign(d.begin() + 32, d.begin() + 32 + n);
    // Stops at the announced number of CRs or at the last complete record, whichever comes first,
    // so wrong counts cannot lead past the data.
    for (size_t at = 32 + n; at + 30 <= d.size() && v.crs.size() < size_t(v.inputs + v.outputs); at += 30)
        v.crs.push_back({Le16(d, at), Le16(d, at + 2), Le16(d, at + 4), Le16(d, at + 6), Le16(d, at + 8)});
    return v;
}

// Counters step by the send clock factor (32) per millisecond.
bool MovedBy(uint16_t before, uint16_t after, uint32_t ms)
{
    // The cast keeps the difference right across a wrap: from 65000 to 2664 is 3200 steps, or 100
    // ms. With ms = 100 the accepted range is 3040 to 3360. ms must be at least 5, as the
    // subtraction below is unsigned, and well under 2048, where the counter has gone round once.
    const uint16_t step = uint16_t(after - before);
    return step >= 32 * (ms - 5) && step <= 32 * (ms + 5);
}

TEST(StationZemViews, EveryReadGroupOfAControllerAndItsDeviceInDataExchange)
{
    // Taken before the rig exists and compared after its scope has closed, so whatever the rig
    // itself holds is not counted.
    const size_t liveBefore = sim::LiveAllocations();
    {
        Rig rig;
        std::string error;
        ASSERT_TRUE(rig.Start(error)) << error;
        // Waits for traffic in both directions; by then the wire has recorded a FrameID for each
        // side, and the views have received values to show.
        auto exchanging = [&] { return rig.wire->cyclic[0] > 2000 && rig.wire->cyclic[1] > 2000; };
        ASSERT_TRUE(rig.rt->Driver().RunUntil(exchanging, 20000000));
        const uint16_t outputId = rig.FrameIdFrom(false), inputId = rig.FrameIdFrom(true);
        ASSERT_NE(outputId, 0);
        ASSERT_NE(inputId, 0);
        host::CZemClient& zem = *rig.zem;

        // The ModuleDiff the device reports for slot 1: API 0, one module (slot 1, its real module
        // ident, ModuleState 2 "wrong"), one submodule (subslot 1, the real ident, 0x9000 "wrong").
        const std::vector<uint8_t> moduleDiff = {0, 0, 0, 0, 0, 1,                    // API, modules
                                                 0, 1, 0, 0, 0, 0x20, 0,    2, 0, 1,  // module
                                                 0, 1, 0, 0, 0, 1,    0x90, 0};       // submodule
        // The difference block has 6 + 10 + 8 = 24 bytes, so this view has 26. The size row
        // expects that number, and the row asking for 25 bytes must be refused.
        std::vector<uint8_t> viewOfDiff = {0, 0};                                     // AR number 0, then its parts
        viewOfDiff.insert(viewOfDiff.end(), moduleDiff.begin(), moduleDiff.end());

        using Check = std::function<void(const std::vector<uint8_t>&)>;
        // One read and its expected outcome. In this table 0x705 goes with a length the group does
        // not accept, 0x703 with an index beyond its range, and 0x702 with a group the addressed
        // station does not serve.
        struct Row {
            const char* what;
            HuxAddr* target;
            uint32_t group, offset, length;
            uint32_t result;
            Check check;
        };
        HuxAddr* dev = &rig.device;
        HuxAddr* ctl = &rig.controller;
        HuxAddr* sta = &rig.deviceStation;
        // These helpers build checks that run later, in the loop, so each captures its expected
        // value by copy.
        auto size = [](size_t n) { return [n](const std::vector<uint8_t>& d) { EXPECT_EQ(d.size(), n); }; };
        auto bytes = [](std::vector<uint8_t> want) {
            return [want](const std::vector<uint8_t>& d) { EXPECT_EQ(d, want); };
        };
        auto text = [](const std::string& want) {
            return [want](const std::vector<uint8_t>& d) { EXPECT_EQ(std::string(d.begin(), d.end()), want); };
        };
        auto u16 = [](uint16_t want) { return [want](const std::vector<uint8_t>& d) { EXPECT_EQ(Le16(d, 0), want); }; };
        auto u32 = [](uint32_t want) { return [want](const std::vector<uint8_t>& d) { EXPECT_EQ(Le32(d, 0), want); }; };
        auto none = [](const std::vector<uint8_t>&) {};
        const std::vector<Row> rows = {
            {"IP suite and name", dev, 0xF804, 0, 257, 0,
             [](const std::vector<uint8_t>& d) {
                 // ASSERT returns from this lambda alone: it protects the indexing below, and the
                 // remaining rows still run.
                 ASSERT_EQ(d.size(), 257u);
                 EXPECT_EQ(std::vector<uint8_t>(d.begin() + 4, d.begin() + 8), (std::vector<uint8_t>{192, 168, 0, 10}));
                 EXPECT_EQ(std::string(reinterpret_cast<const char*>(&d[16])), "orbalix-device");
             }},
            {"IP suite, short", dev, 0xF804, 0, 256, 0x705, none},
            {"output FrameID", dev, 0xF825, 0, 2, 0, u16(outputId)},
            {"output FrameID of the controller's AR", sta, 0xF825, 0, 2, 0, u16(outputId)},
            {"ModuleDiff", dev, 0xF826, 0, 64, 0, bytes(moduleDiff)},
            {"ModuleDiff, controller", sta, 0xF826, 0, 64, 0x702, none},
            {"device-access results, device", dev, 0xF828, 0, 64, 0x702, none},
            {"device-access results, none held", ctl, 0xF828, 0, 64, 0x723, none},
            {"summary", dev, 0xF829, 0, 24, 0,
             [](const std::vector<uint8_t>& d) {
                 ASSERT_EQ(d.size(), 24u);
                 // Over the device's two AR slots, whatever their state.
                 EXPECT_EQ(Le16(d, 4), 2u);     // input CRs
                 EXPECT_EQ(Le16(d, 6), 2u);     // output CRs
                 EXPECT_EQ(Le32(d, 8), 1000u);  // 1 x 32 x 31.25 us
             }},
            {"diagnosis, 10 records", dev, 0xF82A, 0, 480, 0, size(480)},
            {"diagnosis, 30 asked", dev, 0xF82A, 30, 1200, 0, size(1200)},
            {"diagnosis, short", dev, 0xF82A, 0, 479, 0x705, none},
            {"host word of another maker's device", dev, 0xF82C, 0, 4, 0x723, none},
            {"neighbours of port 1", dev, 0xF82D, 0x8001, 4096, 0, none},
            {"identity of port 1", dev, 0xF82E, 0x8001, 4096, 0,
             [](const std::vector<uint8_t>& d) {
                 ASSERT_GE(d.size(), 3u);
                 EXPECT_EQ(d[0], 1u);
                 const uint16_t n = Le16(d, 1);
                 // The length just read is checked against the answer before it is used to build
                 // the string; \"port-001\" needs 3 + 8 = 11 bytes.
                 ASSERT_GE(d.size(), 3u + n);
                 EXPECT_EQ(std::string(d.begin() + 3, d.begin() + 3 + n), "port-001");
             }},
            {"values of port 1", dev, 0xF82F, 0x8001, 4096, 0,
             [](const std::vector<uint8_t>& d) {
                 ASSERT_EQ(d.size(), 48u);
                 EXPECT_EQ(Le32(d, 0), 100000000u);  // 100 Mbit/s
             }},
            {"no such port", dev, 0xF82E, 0x8005, 4096, 0, size(0)},
            {"event history state", dev, 0xF833, 0, 16, 0, size(16)},
            {"event history state, device station", sta, 0xF833, 0, 16, 0x702, none},
            {"event record 0", dev, 0xF834, 0, 320, 0, size(320)},
            {"event record 1000", dev, 0xF834, 1000, 320, 0x703, none},
            {"IRT times", dev, 0xF837, 0, 8, 0, bytes(std::vector<uint8_t>(8, 0))},
            {"I&M texts", dev, 0xF838, 0, 178, 0, size(178)},
            {"I&M texts, short", dev, 0xF838, 0, 177, 0x705, none},
            {"I&M texts, controller's device station", sta, 0xF838, 0, 178, 0x702, none},
            {"device list, device", dev, 0xF839, 0, 4096, 0x702, none},
            {"device list, device station", sta, 0xF839, 0, 4096, 0x702, none},
            {"device list, short", ctl, 0xF839, 0, 8, 0x705, none},
            {"access state", dev, 0xF840, 0, 2, 0, u16(0)},
            {"access state", dev, 0xF841, 0, 2, 0, u16(0)},
            {"AR 0 status", dev, 0xF843, 0, 2, 0, u16(1)},
            {"AR 0 status, controller", sta, 0xF843, 0, 2, 0, u16(1)},
            {"AR 2 status", dev, 0xF843, 2, 2, 0x723, none},
            {"MAC", dev, 0xF846, 0, 6, 0, bytes({0x02, 0, 0x5e, 0x10, 0, 1})},
            {"MAC, short", dev, 0xF846, 0, 5, 0x705, none},
            {"I&M4 signature, short", dev, 0xF847, 4, 53, 0x705, none},
            {"identity field 12", dev, 0xF847, 12, 64, 0x703, none},
            {"identity record", dev, 0xF848, 1, 80, 0, size(80)},
            {"sysObjectID", dev, 0xF848, 2, 8, 0,
             [](const std::vector<uint8_t>& d) {
                 ASSERT_EQ(d.size(), 8u);
                 // The BER form of 1.3.6.1.4.1, the enterprises branch: the first two arcs share
                 // one byte, 40 * 1 + 3 = 0x2B. The bytes behind this prefix are not compared.
                 EXPECT_EQ(std::vector<uint8_t>(d.begin(), d.begin() + 5), (std::vector<uint8_t>{0x2B, 6, 1, 4, 1}));
             }},
            {"up time", dev, 0xF848, 3, 4, 0, [](const std::vector<uint8_t>& d) { EXPECT_GT(Le32(d, 0), 100u); }},
            {"sysServices", dev, 0xF848, 7, 1, 0, bytes({78})},
            {"SNMP field 8", dev, 0xF848, 8, 4, 0x703, none},
            {"size of the ModuleDiff view", dev, 0xF849, 1, 4, 0, u32(uint32_t(viewOfDiff.size()))},
            {"ModuleDiff view", dev, 0xF849, 2, 64, 0, bytes(viewOfDiff)},
            {"ModuleDiff view, short", dev, 0xF849, 2, uint32_t(viewOfDiff.size() - 1), 0x705, none},
            {"port count", dev, 0xF849, 5, 2, 0, u16(1)},
            {"device station count", dev, 0xF849, 6, 2, 0, u16(1)},
            {"device station count, controller", ctl, 0xF849, 6, 2, 0, u16(1)},
            {"device station count, not station 0", sta, 0xF849, 6, 2, 0x704, none},
            {"held DCP results", ctl, 0xF849, 7, 2, 0, u16(0)},
            {"AR view 8", dev, 0xF849, 8, 64, 0x703, none},
            {"version text", dev, 0xF84A, 0, 256, 0, [](const std::vector<uint8_t>& d) { EXPECT_FALSE(d.empty()); }},
            {"frame filter", dev, 0xF84B, 0, 4, 0,
             [](const std::vector<uint8_t>& d) { EXPECT_LE(Le32(d, 0), 1u); }},
            {"frame filter, short", dev, 0xF84B, 0, 3, 0x705, none},
            {"sync domain", dev, 0xF84C, 0, 256, 0, none},
            {"statistics", dev, 0xF84E, 0, 352, 0, size(352)},
            {"statistics, second part", dev, 0xF84F, 0, 1040, 0, size(1040)},
            {"statistics, second part short", dev, 0xF84F, 0, 1039, 0x705, none},
            {"port identification", dev, 0xF852, 0x8001, 1024, 0,
             [](const std::vector<uint8_t>& d) {
                 ASSERT_GE(d.size(), 2u);
                 const uint16_t n = Le16(d, 0);
                 EXPECT_EQ(std::string(d.begin() + 2, d.begin() + 2 + n), "orbalix-device");
             }},
            {"port identification, controller", ctl, 0xF852, 0x8001, 1024, 0x70A, none},
            {"AR status and mode", dev, 0xF854, 4, 4, 0, [](const std::vector<uint8_t>& d) { EXPECT_EQ(Le16(d, 0), 1u); }},
            {"AR status and mode, offset 3", dev, 0xF854, 3, 4, 0x70A, none},
            {"AR status and mode, long", dev, 0xF854, 4, 5, 0x705, none},
            {"mode word", dev, 0xF859, 0, 4, 0, size(4)},
            {"terminal mode", dev, 0xF859, 2, 4, 0, u32(0)},
            {"name and adapter flag", dev, 0xF859, 3, 64, 0,
             [](const std::vector<uint8_t>& d) {
                 ASSERT_FALSE(d.empty());
                 EXPECT_EQ(std::string(d.begin() + 1, d.end()), "orbalix-device");
             }},
            {"mode word 4", dev, 0xF859, 4, 4, 0x703, none},
            {"MRP state", dev, 0xF85B, 0, 10, 0, size(10)},
            {"MRP state, short", dev, 0xF85B, 0, 9, 0x705, none},
            {"read community", dev, 0xF85C, 0, 64, 0, text("orbalix-ro")},
            {"write community stays unread", dev, 0xF85C, 1, 64, 0x704, none},
            {"no such group", dev, 0xF8FF, 0, 4, 0x702, none},
        };
        for (const Row& r : rows) {
            SCOPED_TRACE(r.what);
            const host::ZemAnswer a = zem.Read(*r.target, r.group, r.offset, r.length);
            // A missing answer ends the test, while a wrong result code is noted and the next row
            // still runs.
            ASSERT_TRUE(a.received) << std::hex << r.group << ":" << r.offset;
            EXPECT_EQ(a.result, r.result) << std::hex << r.group << ":" << r.offset;
            // The payload is looked at only when success was both expected and received; otherwise
            // the mismatch above already tells the story.
            if (a.result == 0 && r.result == 0) r.check(a.data);
        }

        // The AR views: the list of the first CM object is as long as view 3 says, and its CRs show what
        // the wire carries: the frames this side receives with their counter moving, DataStatus and
        // TransferStatus as last received; the frames it sends read 0 there.
        struct Side {
            const char* what;
            HuxAddr* target;
            uint16_t consumed, provided;
        };
        // One connection seen from its two ends: what the device consumes the controller provides,
        // so the FrameIDs change places.
        const Side sides[] = {{"device", dev, outputId, inputId}, {"controller", sta, inputId, outputId}};
        for (const Side& s : sides) {
            SCOPED_TRACE(s.what);
            const host::ZemAnswer sizeAnswer = zem.Read(*s.target, 0xF849, 3, 4);
            ASSERT_EQ(sizeAnswer.result, 0u);
            const uint32_t cb = Le32(sizeAnswer.data, 0);
            // One byte less than the announced size must be refused, which shows that view 3 gives
            // the exact need of view 4.
            EXPECT_EQ(zem.Read(*s.target, 0xF849, 4, cb - 1).result, 0x705u);
            const host::ZemAnswer first = zem.Read(*s.target, 0xF849, 4, cb);
            ASSERT_EQ(first.result, 0u);
            ASSERT_EQ(first.data.size(), cb);
            const ArView a = ParseArList(first.data);
            EXPECT_EQ(a.status, 1u);
            EXPECT_EQ(a.inputs, 1u);
            EXPECT_EQ(a.outputs, 1u);
            ASSERT_EQ(a.crs.size(), 2u);
            const CrView& in = a.crs[0];
            const CrView& out = a.crs[1];
            // Chosen by FrameID rather than by position, because the received CR is the output on
            // the device and the input on the controller. If neither matches, the FrameID check
            // below fails.
            const CrView& consumed = in.frameId == s.consumed ? in : out;
            const CrView& provided = in.frameId == s.consumed ? out : in;
            EXPECT_EQ(consumed.frameId, s.consumed);
            EXPECT_EQ(provided.frameId, s.provided);
            const CCyclicWire::Last& wire = rig.wire->last[s.consumed];
            EXPECT_EQ(consumed.dataStatus, wire.dataStatus);
            // 0x35 is primary (0x01), data valid (0x04), provider run (0x10) and no problem
            // indicator (0x20).
            EXPECT_EQ(consumed.dataStatus, 0x35u);
            EXPECT_EQ(consumed.transferStatus, wire.transferStatus);
            // Both counters come from the same sender at 32 steps per frame, so they differ by
            // whole frames. Together with the next line this allows 0 or 32: the view may be one
            // frame behind the wire. The cast covers a wrap, as from 0xFFF0 to 0x0010.
            EXPECT_EQ(uint16_t(wire.cycleCounter - consumed.counter) % 32, 0u);
            EXPECT_LE(uint16_t(wire.cycleCounter - consumed.counter), 32u);
            EXPECT_EQ(provided.dataStatus, 0u);
            EXPECT_EQ(provided.counter, 0u);
            // The view in a is a parsed copy, so consumed keeps its old counter while time moves
            // on. The wire entry does not, which is why it is compared before this run.
            rig.rt->Driver().RunForMs(100);
            const ArView b = ParseArList(zem.Read(*s.target, 0xF849, 4, cb).data);
            ASSERT_EQ(b.crs.size(), 2u);
            const CrView& later = b.crs[0].frameId == s.consumed ? b.crs[0] : b.crs[1];
            EXPECT_TRUE(MovedBy(consumed.counter, later.counter, 100)) << consumed.counter << " -> " << later.counter;
        }

        // The controller's device list: the one device with its identity, the AR's two CRs by FrameID.
        const host::ZemAnswer list = zem.Read(rig.controller, 0xF839, 0, 4096);
        ASSERT_EQ(list.result, 0u);
        const std::vector<uint8_t>& d = list.data;
        ASSERT_GE(d.size(), 8u + 8 + 16 + 12 + 12);
        EXPECT_EQ(Le32(d, 0), 0x00010001u);
        EXPECT_EQ(Le32(d, 4), 1u);
        EXPECT_EQ(std::vector<uint8_t>(d.begin() + 8, d.begin() + 14),
                  (std::vector<uint8_t>{0x02, 0, 0x5e, 0x10, 0, 1}));
        const uint16_t nameLength = Le16(d, 14);
        EXPECT_EQ(std::string(d.begin() + 16, d.begin() + 16 + nameLength), "orbalix-device");
        // The name is padded to a multiple of four: 14 bytes take 16, so the address starts at 32.
        // From there the ratio lies at 44, the send clock factor at 48 and the kind at 52.
        size_t at = 16 + (nameLength + 3) / 4 * 4;
        EXPECT_EQ(std::vector<uint8_t>(d.begin() + long(at), d.begin() + long(at) + 4),
                  (std::vector<uint8_t>{192, 168, 0, 10}));
        at += 12;
        EXPECT_EQ(Le16(d, at), 1u);       // reduction ratio
        EXPECT_EQ(Le32(d, at + 4), 32u);  // send clock factor
        const uint16_t kind = Le16(d, at + 8);
        // Kind 2 carries 44 more bytes here. Without them the CR counts are at 56, and with them
        // at 100; every later offset moves along.
        at += 12 + (kind == 2 ? 44 : 0);
        ASSERT_EQ(Le16(d, at), 1u);  // one input and one output CR
        ASSERT_EQ(Le16(d, at + 2), 1u);
        at += 4;
        // FrameIDs are in network byte order, unlike the little-endian fields around them. The two
        // CR records are 20 bytes each, hence +10 for the input and +30 for the output.
        EXPECT_EQ(LoadBe16(&d[at + 10]), inputId);
        EXPECT_EQ(Le16(d, at + 12), 0x8892u);
        EXPECT_EQ(LoadBe16(&d[at + 30]), outputId);
        at += 40;
        // Recorded FrameIDs are 0x8000 or higher, so in practice this compares with 512 and the
        // next line with outputId itself.
        EXPECT_EQ(Le16(d, at), inputId < 512 ? inputId : 512);
        EXPECT_EQ(Le16(d, at + 2), outputId > 256 ? outputId : 256);
        const uint32_t ports = Le32(d, at + 4);
        // The list must end exactly behind its port records of 20 bytes, so a wrong step in any
        // offset above would also show here.
        EXPECT_EQ(d.size(), at + 8 + 20 * ports) << "ports off the line: kind 0 and their peer data";

        // The object dictionary: ten entries of the device's AR, the CRs' received values as the AR
        // view shows them, and the attributes of its ModuleDiff entry.
        std::vector<uint8_t> v;
        EXPECT_EQ(rig.Object(1, 0xA000, 0, &v), 0u);
        EXPECT_EQ(v[0], 10u);
        EXPECT_EQ(rig.Object(1, 0xA000, 1, &v), 0u);
        EXPECT_EQ(v[0], 1u);
        EXPECT_EQ(rig.Object(1, 0xA000, 6, &v), 0u);  // output CR: DataStatus
        EXPECT_EQ(v[0], 0x35u);
        EXPECT_EQ(rig.Object(1, 0xA000, 7, &v), 0u);  // TransferStatus
        EXPECT_EQ(v[0], rig.wire->last[outputId].transferStatus);
        EXPECT_EQ(rig.Object(1, 0xA000, 8, &v), 0u);  // cycle counter
        const uint16_t counter = Le16(v, 0);
        EXPECT_LE(uint16_t(rig.wire->last[outputId].cycleCounter - counter), 32u);
        EXPECT_EQ(rig.Object(1, 0xA000, 3, &v), 0u);  // input CR: sent, nothing received
        EXPECT_EQ(v[0], 0u);
        // Refused with 17 although subindex 0 reads ten.
        EXPECT_EQ(rig.Object(1, 0xA000, 10), 17u);
        struct Attribute {
            uint8_t subindex;
            uint32_t value;
            size_t width;
        };
        const Attribute deviceAttributes[] = {
            {1, 0, 4}, {2, 1, 2}, {3, 1, 2}, {4, 0x20, 4}, {5, kWrongSubmoduleIdent, 4},
            {6, 0, 2}, {7, 0, 2}, {8, 1, 2}};
        for (const Attribute& x : deviceAttributes) {
            SCOPED_TRACE(int(x.subindex));
            ASSERT_EQ(rig.Object(1, 0xA002, x.subindex, &v), 0u);
            // The width selects the load; the byte right behind it must still hold the fill
            // pattern, or the object wrote more than its type.
            EXPECT_EQ(x.width == 4 ? Le32(v, 0) : Le16(v, 0), x.value);
            EXPECT_EQ(v[x.width], 0xEE) << "wider than its value";
        }
        EXPECT_EQ(rig.Object(1, 0xA002, 9), 17u);
        EXPECT_EQ(rig.Object(1, 0xA002, 16), 4u) << "a second entry that no AR holds";
        // The controller's station 1 parsed the device's block: module and submodule state as sent.
        EXPECT_EQ(rig.Object(0, 0xA010, 0, &v), 0u);
        EXPECT_EQ(v[0], 4u);
        // Subindexes 6 and 7 hold the module and submodule state from the difference block. The
        // device's own entry reads 0 in both, whereas the controller shows the 2 and 0x9000 it
        // received.
        const Attribute controllerAttributes[] = {{2, 1, 2}, {3, 1, 2}, {6, 0x0002, 2}, {7, 0x9000, 2}, {8, 1, 2}};
        for (const Attribute& x : controllerAttributes) {
            SCOPED_TRACE(int(x.subindex));
            ASSERT_EQ(rig.Object(0, 0xA012, x.subindex, &v), 0u);
            EXPECT_EQ(Le16(v, 0), x.value);
        }
        // The stack's parameters: the receive rings held frames; the device holds no terminal.
        IPnStationAccess* access = nullptr;
        rig.comps[1].object->QueryInterface(qv::IID_IPnStationAccess, reinterpret_cast<void**>(&access));
        ASSERT_NE(access, nullptr);
        // Large enough for the longest request below, 33 bytes.
        uint8_t b[40] = {};
        EXPECT_EQ(access->ForwardStackRequest(16, b, 2, 0), 0u);
        EXPECT_GE(LoadLe16(b), 1u);
        EXPECT_EQ(access->ForwardStackRequest(116, b, 6, 0), 0u);
        EXPECT_EQ(access->ForwardStackRequest(117, b, 33, 0), 0u);
        EXPECT_EQ(access->ForwardStackRequest(118, b, 4, 0), 0x98110703u);
        // Gives back the reference from QueryInterface before Stop takes the component down.
        access->Release();
        rig.Stop();
    }
    EXPECT_EQ(sim::LiveAllocations(), liveBefore) << "the module left allocations behind";
}

}  // namespace station_zem_views_test
