// A component of either role hosted by the simulated runtime through the host-call tap, configured
// with every host object the sim offers, and a picture of what the host holds for it.
#pragma once
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include "component/QvPnController.h"
#include "component/QvPnDevice.h"
#include "framework/ByteOrder.h"
#include "sim/ConfigBuilder.h"
#include "sim/IoRuntime.h"
#include "sim/Runtime.h"
#include "tests/component/QvPnComponentStatesTap.h"
#include "tests/support/QuietRuntime.h"

namespace states {

using sim::SimObjectIds;

// Builds a complete simulated host around one component so that tests can drive its state changes
// and compare what the host holds before and after. World first fills the runtime with adapters,
// areas and objects, then wraps the object server in a tap, creates the component for the chosen
// role and hands it the ids of those objects as parameters. Go moves the component between states
// through the tap, where host calls are journaled and can be made to fail. Picture reads the
// simulated objects directly, so two snapshots show whether a transition returned what it took.
constexpr uint32_t kComponentId = 0x03030101;
constexpr uint16_t kComponentPort = 852;
constexpr uint16_t kIoDeviceNumber = 7;
constexpr uint32_t kLedArea = 0x03090001;
constexpr uint32_t kHardwareIdArea = 0x03090002;
constexpr uint32_t kMiiArea = 0x03090003;
constexpr uint32_t kDeviceImageArea = 0x03090004;
constexpr uint32_t kTimerArea = 0x03090005;
constexpr uint32_t kGatedIoObject = 0x03000100;
constexpr int16_t kInitFlagsHardwarePorts = 0x1000;

// Hands destruction to the component's own DeleteThis instead of a plain delete. ~World gives the
// pointer up after Release, so this does not run on that path.
struct Deleter {
    void operator()(CQvPnComponent* c) const { c->DeleteThis(); }
};
using ComponentPtr = std::unique_ptr<CQvPnComponent, Deleter>;

struct Options {
    sim::Role role = sim::Role::Device;
    uint32_t ports = 1;
    int16_t initFlags = kInitFlagsHardwarePorts;
    bool hardwareAreas = true;
    // When false, the interface record carries 0 in place of the id 0x02000000.
    bool hostRegistration = true;
    bool gatedIo = true;      // a gated IO object with an initial image
    bool infoObjects = true;  // the linked object also serves as info object and IO object
    std::string stateDirectory;  // empty: a fresh one
    std::optional<sim::SimPhyOptions> phy;  // PHY registers of every adapter port
    bool speedSettings = true;              // the adapters take speed settings as parameters
    std::optional<sim::SimMiiOptions> mii;  // the MII area answers by itself (else a test plays it)
};

// What the host holds for the component: references, mappings, registrations.
struct HostPicture {
    std::vector<uint32_t> references;
    std::vector<size_t> mapped;
    size_t cycleCallbacks = 0, ioCallbacks = 0;
    std::map<uint16_t, uint32_t> ioDevices;
    bool clockOpen = false, clockRunning = false;
    size_t clockClients = 0;
    std::vector<bool> receivers;
    size_t rtsBlocks = 0;

    // The defaulted comparison covers every member, so a new field joins the checks by itself, but
    // it must be added to Picture and operator<< by hand.
    bool operator==(const HostPicture&) const = default;
};

// GoogleTest finds this operator through the namespace and prints both pictures when EXPECT_EQ
// fails. IO devices are compared entry by entry, but only their number is printed.
inline std::ostream& operator<<(std::ostream& os, const HostPicture& p)
{
    os << "refs";
    for (auto r : p.references) os << ' ' << r;
    os << " mapped";
    for (auto m : p.mapped) os << ' ' << m;
    os << " cb " << p.cycleCallbacks << '/' << p.ioCallbacks << " dev " << p.ioDevices.size() << " clock "
       << p.clockOpen << p.clockRunning << p.clockClients << " rx";
    for (bool r : p.receivers) os << ' ' << r;
    return os << " blocks " << p.rtsBlocks;
}

class World {
public:
    explicit World(const Options& o = Options()) : runtime(pnsupport::QuietRuntime(o.stateDirectory)), m_options(o)
    {
        sim::CSimAdapter::Options adapter;
        adapter.phy = o.phy;
        adapter.speedSettings = o.speedSettings;
        // The last address byte keeps the ports apart: port 0 ends in 1, port 1 in 2.
        for (uint32_t i = 0; i < o.ports; ++i) io.AddAdapter({0x00, 0x01, 0x05, 0x10, 0x00, uint8_t(i + 1)}, adapter);
        if (o.hardwareAreas) {
            m_areas.push_back(&io.AddDataArea(kLedArea, {64}));
            m_areas.push_back(&io.AddDataArea(kHardwareIdArea, {32}));
            if (o.mii) {
                std::vector<sim::CSimAdapter*> ports;
                // The MII area works on the adapters themselves, so they have to be added before
                // this point.
                for (uint32_t i = 0; i < o.ports; ++i) ports.push_back(&io.Adapter(i));
                m_areas.push_back(&io.AddMiiArea(kMiiArea, *o.mii, ports));
            } else {
                // A plain area stays as the test writes it. The MII record test stores an offset
                // at byte 4 and expects an 8-byte record to be accepted at 56, which ends exactly
                // at 64, but not at 57.
                m_areas.push_back(&io.AddDataArea(kMiiArea, {64}));
            }
            m_areas.push_back(&io.AddDataArea(kDeviceImageArea, {8192}));
            m_areas.push_back(&io.AddDataArea(kTimerArea, {16}));
        }
        if (o.gatedIo) m_areas.push_back(&io.AddGatedIoObject(kGatedIoObject, {64}));
        // These names become part of the journal text, such as cycleTask.UnregisterCallback(1).
        // Renaming one breaks the golden files and the failCall strings in the tests.
        std::map<uint32_t, std::string> names = {
            {0x01000000, "router"},
            {0x02000000, "rts"},
            {SimObjectIds::IoSystem, "io"},
            {SimObjectIds::IoTask, "ioTask"},
            {SimObjectIds::CycleTask, "cycleTask"},
            {SimObjectIds::LinkedIoObject, "linkedIo"},
            {SimObjectIds::ProcessImage, "image"},
            {SimObjectIds::SyncClock, "syncClock"},
            {SimObjectIds::LinkedObject, "linked"},
            {kLedArea, "led"},
            {kHardwareIdArea, "hwid"},
            {kMiiArea, "mii"},
            {kDeviceImageArea, "devImage"},
            {kTimerArea, "timer"},
            {kGatedIoObject, "gated"},
        };
        for (uint32_t i = 0; i < o.ports; ++i) names[io.AdapterId(i)] = "adapter" + std::to_string(i);
        tap = std::make_unique<statestap::CHostTap>(runtime.ObjectServer(), names);

        if (o.role == sim::Role::Controller)
            component.reset(new CQvPnController());
        else
            component.reset(new CQvPnDevice());
        // This is the world's own reference. After a return to Init it is the only one left, which
        // the failure sweep proves by seeing AddRef return 2.
        component->AddRef();
        // Configure is a separate void function because ASSERT_EQ cannot be used in a constructor.
        // A failed assertion ends Configure only, and the constructor still completes.
        Configure();
    }

    ~World()
    {
        if (component) {
            // Calls are counted from 1, so 0 turns the numbered failure off and the way down is
            // not disturbed by it.
            tap->failAt = 0;
            // Op to Init in one call is refused with QV_E_INVALIDSTATE, so SafeOp has to come
            // first.
            if (State() == QV_STATE_OP) Go(QV_STATE_SAFEOP);
            Go(QV_STATE_INIT);
            component->Release();
            // Gives up the pointer without running Deleter, since the reference was already
            // returned by Release.
            component.release();
        }
    }

    QvResult Set(uint32_t id, const std::vector<uint8_t>& data)
    {
        return component->SetParameter(id, uint32_t(data.size()), data.data(), 0);
    }

    // Packs the words in little-endian order and pads with zeros. The size is a minimum: two words
    // with size 260 give 8 filled bytes and 252 zeros, while a size below the words' own length
    // has no effect.
    static std::vector<uint8_t> Words(std::initializer_list<uint32_t> words, size_t size = 0)
    {
        std::vector<uint8_t> v(std::max(size, words.size() * 4), 0);
        size_t i = 0;
        for (uint32_t w : words) StoreLe32(v.data() + 4 * i++, w);
        return v;
    }

    // Passes the tap as the server, not the runtime's object server; otherwise the calls would
    // reach the host unseen. One call may run several steps, as from Init to SafeOp.
    QvResult Go(int32_t state) { return component->SetObjectState(state, tap.get(), nullptr); }
    int32_t State()
    {
        int32_t s = 0;
        component->GetObjectState(&s);
        return s;
    }

    // The order is fixed: named objects, then areas as they were added, then adapters. Pictures
    // from different worlds can therefore be compared if their Options match.
    HostPicture Picture()
    {
        HostPicture p;
        p.references = {io.IoSystem().References(),           io.LinkedIoObject().References(),
                        io.ProcessImageObject().References(), io.SyncClock().References(),
                        io.LinkedObject().References(),       runtime.RealTimeSystem().References()};
        p.mapped = {io.LinkedIoObject().MappedCount(), io.ProcessImageObject().MappedCount()};
        for (auto* a : m_areas) {
            p.references.push_back(a->References());
            p.mapped.push_back(a->MappedCount());
        }
        for (size_t i = 0; i < io.AdapterCount(); ++i) {
            p.references.push_back(io.Adapter(i).References());
            p.receivers.push_back(io.Adapter(i).HasReceiver());
        }
        p.cycleCallbacks = driver.CycleCallbackCount();
        p.ioCallbacks = driver.IoCallbackCount();
        p.ioDevices = io.IoSystem().Devices();
        p.clockOpen = io.SyncClock().IsOpen();
        p.clockRunning = io.SyncClock().IsRunning();
        p.clockClients = io.SyncClock().ClientCount();
        p.rtsBlocks = runtime.RealTimeSystem().blocks.size();
        return p;
    }

    // Declared first because driver and io refer into it, and so destroyed after the tap and the
    // component. The constructor's initializer replaces this default.
    sim::CSimRuntime runtime{pnsupport::QuietRuntime()};
    sim::CSimTaskDriver& driver = runtime.Driver();
    sim::CSimIoRuntime& io = runtime.Io();
    std::unique_ptr<statestap::CHostTap> tap;
    ComponentPtr component;

private:
    void Configure()
    {
        sim::RoleRecordDesc d;
        d.role = m_options.role;
        d.componentPort = kComponentPort;
        d.logSourceName = "PN";
        d.initFlags = m_options.initFlags;
        d.stationCount = m_options.role == sim::Role::Controller ? 2 : 1;
        auto record = sim::BuildRoleRecord(d);
        ASSERT_EQ(Set(0x03031002, record), 0u);
        ASSERT_EQ(component->SetObjectId(kComponentId), 0u);
        // The device number goes in as two bytes, low byte first. The high byte is a literal 0, so
        // a constant above 255 would not compile here.
        ASSERT_EQ(Set(0x03000004, {kIoDeviceNumber, 0}), 0u);
        // The record takes the number of ports beyond the first and the second adapter's id: one
        // port gives 0 and 0, two ports give 1 and that id. At least one port is needed, or the
        // subtraction wraps.
        const uint32_t port1 = m_options.ports > 1 ? io.AdapterId(1) : 0;
        ASSERT_EQ(Set(0x03031001, Words({io.AdapterId(0), m_options.ports - 1, port1, SimObjectIds::CycleTask, 0,
                                         SimObjectIds::IoTask, SimObjectIds::LinkedIoObject,
                                         m_options.hostRegistration ? 0x02000000u : 0u, SimObjectIds::LinkedObject})),
                  0u);
        ASSERT_EQ(Set(0x03031005, Words({SimObjectIds::ProcessImage})), 0u);
        ASSERT_EQ(Set(0x03031007, Words({SimObjectIds::SyncClock})), 0u);
        if (m_options.infoObjects) {
            std::vector<uint8_t> ioObjects = Words({1, SimObjectIds::LinkedObject}, 260);
            ASSERT_EQ(Set(0x0303900C, ioObjects), 0u);
            ASSERT_EQ(Set(0x0303900A, Words({0, 0, SimObjectIds::LinkedObject}, 92)), 0u);
        }
        if (m_options.gatedIo) {
            ASSERT_EQ(Set(0x03000033, Words({kGatedIoObject})), 0u);
            ASSERT_EQ(Set(0x03000032, {1, 2, 3, 4, 5, 6, 7, 8}), 0u);
        }
        // Uses the same switch as the constructor, so these records only name areas that were
        // added to the host.
        if (m_options.hardwareAreas) {
            ASSERT_EQ(Set(0x03031008, Words({kLedArea, kHardwareIdArea, kMiiArea, kDeviceImageArea}, 48)), 0u);
            ASSERT_EQ(Set(0x03031009, Words({0, 0, kDeviceImageArea, kTimerArea}, 36)), 0u);
        }
    }

    Options m_options;
    // Pointers to areas added to io, not owned here. Their order sets the order of the entries in
    // Picture.
    std::vector<sim::CSimDataArea*> m_areas;
};

}  // namespace states
