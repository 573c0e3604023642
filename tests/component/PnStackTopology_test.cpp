// The controller's line of IRT devices: from the configured peers and from the neighbours the
// devices report, the FrameIDs along the line, the expected peers, and the discovery's states.
#include <gtest/gtest.h>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>
#include "cm/PnCm.h"
#include "cm/PnCmTypes.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "component/PnStationPortSubmodule.h"
#include "framework/ByteOrder.h"
#include "net/PnPort.h"
#include "net/PnPortName.h"
#include "sim/MemoryView.h"
#include "tests/component/PnStackTestHost.h"

// Its own namespace: the folder's sources may be compiled together.
namespace pn_stack_topology_test {

namespace {

TEST(FormatPortName, ThreeDigitsBelowOneThousandAndTheWholeNumberAbove)
{
    const struct {
        uint32_t number;
        uint32_t capacity;
        const char* text;
    } cases[] = {{7, 16, "port-007"},   {1234, 16, "port-1234"}, {999, 9, "port-999"},
                 {1000, 10, "port-1000"}, {1234, 9, ""},           {65535, 16, "port-65535"}};
    for (const auto& c : cases) {
        char buffer[16];
        std::memset(buffer, 'x', sizeof buffer);
        const uint32_t n = FormatPortName(buffer, c.capacity, c.number);
        EXPECT_EQ(n, std::strlen(c.text)) << c.number;
        EXPECT_STREQ(buffer, c.text) << c.number << " in " << c.capacity;
    }
    EXPECT_EQ(FormatPortName(nullptr, 16, 7), 0u);
}

constexpr uint32_t kDevices = 3;
constexpr uint32_t kPortsPerDevice = 2;

// Station 0, three devices, the supervisor; each device with two port submodules and one input and one
// output IOCR; the controller with two adapter ports.
class TopologyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_liveBefore = sim::LiveAllocations();
        host.role = kPnRoleController;
        stack = std::make_unique<CPnStackEx>();
        stack->SetOwner(&host);
        for (uint32_t p = 0; p < 2; ++p) host.ports.push_back(new CPnPort(uint16_t(p)));
        for (uint32_t i = 0; i < kDevices + 2; ++i) {
            auto* s = new CPnStation();
            s->m_nStationIndex = uint16_t(i);
            s->m_pStack = stack.get();
            s->m_abMac[5] = uint8_t(0x10 + i);
            std::snprintf(s->m_Texts.szNameOfStation, sizeof s->m_Texts.szNameOfStation, i ? "dev-%u" : "plc",
                          unsigned(i));
            host.stations.push_back(s);
        }
        host.stationCount = kDevices + 2;
        for (uint32_t d = 0; d < kDevices; ++d) {
            CPnStation* s = Device(d);
            s->m_nOperatingKind = 2;
            s->m_nPortSubmodules = kPortsPerDevice;
            s->m_ppPortSubmodules = subs[d];
            for (uint32_t p = 0; p < kPortsPerDevice; ++p) {
                subs[d][p] = new CPnPortSubmodule(s, stack.get(), uint16_t(p));
                entries[d][p].m_pPortBlock = blocks[d][p];
                subs[d][p]->m_pSubmodule = &entries[d][p];
            }
            consumerList[d] = &crs[d][0];
            providerList[d] = &crs[d][1];
            s->m_nConsumerIocrs = s->m_nProviderIocrs = 1;
            s->m_ppConsumerIocrs = &consumerList[d];
            s->m_ppProviderIocrs = &providerList[d];
        }
    }
    void TearDown() override
    {
        for (uint32_t d = 0; d < kDevices; ++d) {
            CPnStation* s = Device(d);
            for (uint32_t p = 0; p < kPortsPerDevice; ++p) {
                subs[d][p]->FreeBuffers();
                delete subs[d][p];
            }
            s->m_ppPortSubmodules = nullptr;
            s->m_nPortSubmodules = 0;
            s->m_ppConsumerIocrs = s->m_ppProviderIocrs = nullptr;
            s->m_nConsumerIocrs = s->m_nProviderIocrs = 0;
        }
        stack.reset();
        for (CPnStation* s : host.stations) delete s;
        for (CPnPort* p : host.ports) delete p;
        EXPECT_EQ(sim::LiveAllocations(), m_liveBefore);
    }
    CPnStation* Device(uint32_t d) { return host.stations[d + 1]; }
    // Device d's port p (0-based) is wired to station `station`'s port number `number`.
    void Wire(uint32_t d, uint32_t p, uint32_t station, uint32_t number)
    {
        subs[d][p]->m_dwConfiguredPeer = (station + 1) << 16 | number;
    }
    // The line 0 -> 1 -> 2 -> 3 (device port 1 towards the controller, port 2 onwards), the controller
    // on its second port. With `order` the devices stand in another order along the cable.
    void WireLine(const std::vector<uint32_t>& order = {0, 1, 2})
    {
        uint32_t previous = 0, previousPort = 2;
        for (uint32_t d : order) {
            Wire(d, 0, previous, previousPort);
            previous = d + 1;
            previousPort = 2;
        }
    }
    std::string Expected(uint32_t d, uint32_t p)
    {
        const CPnPortSubmodule* s = subs[d][p];
        return std::string(reinterpret_cast<const char*>(s->m_pExpectedPeerStation), s->m_cbExpectedPeerStation) +
               "/" + std::string(reinterpret_cast<const char*>(s->m_pExpectedPeerPort), s->m_cbExpectedPeerPort);
    }
    // A neighbour as the device's PDRealData reports it: the peer's port, name and MAC.
    void Report(uint32_t d, uint32_t p, const char* port, const char* station, const uint8_t* mac)
    {
        CPnPortSubmodule* s = subs[d][p];
        s->ClearNeighbour(0);
        PnPortNeighbour& n = s->m_aNeighbours[0];
        auto copy = [&](uint32_t pointer, uint32_t length, const char* text) {
            const uint32_t cb = uint32_t(std::strlen(text));
            auto* b = static_cast<uint8_t*>(host.AllocMessage(cb));
            std::memcpy(b, text, cb);
            n.SetPointer(pointer, b);
            n.SetU16(length, uint16_t(cb));
        };
        copy(PnPortNeighbour::kPortId, PnPortNeighbour::kPortIdLength, port);
        copy(PnPortNeighbour::kChassisId, PnPortNeighbour::kChassisIdLength, station);
        std::memcpy(n.Bytes() + PnPortNeighbour::kChassisMac, mac, 6);
        n.SetU16(PnPortNeighbour::kSlot, 1);
    }
    uint16_t FrameId(const IocrEntry& cr) { return Swap16(cr.m_wFrameId); }

    pntest::CTestStackHost host;
    std::unique_ptr<CPnStackEx> stack;
    CPnPortSubmodule* subs[kDevices][kPortsPerDevice] = {};
    SubmoduleEntry entries[kDevices][kPortsPerDevice] = {};
    uint8_t blocks[kDevices][kPortsPerDevice][28] = {};
    IocrEntry crs[kDevices][2] = {};
    IocrEntry* consumerList[kDevices] = {};
    IocrEntry* providerList[kDevices] = {};
    uint64_t m_liveBefore = 0;
};

TEST_F(TopologyTest, ConfiguredLineGivesPositionsFrameIdsAndPeers)
{
    WireLine();
    stack->m_dwModeFlags = kPnModeHardwarePorts;
    ASSERT_EQ(stack->SetupTopology(1), 0u);
    EXPECT_EQ(stack->m_nTopologyConfigured, 1u);
    EXPECT_TRUE(stack->m_dwModeFlags & kPnModeStartUpCompleted);
    for (uint32_t d = 0; d < kDevices; ++d) {
        EXPECT_EQ(Device(d)->m_nChainPosition, d + 1);
        EXPECT_EQ(FrameId(crs[d][0]), 0x0100 + 2 * d) << "input of device " << d;
        EXPECT_EQ(FrameId(crs[d][1]), 0x0101 + 2 * d) << "output of device " << d;
        EXPECT_EQ(subs[d][0]->m_bChainSide, 1);
        EXPECT_EQ(subs[d][1]->m_bChainSide, 2);
        EXPECT_EQ(Expected(d, 0), (d ? "dev-" + std::to_string(d) : std::string("plc")) + "/port-002");
        EXPECT_EQ(Expected(d, 1), "/") << "an unwired port expects nobody";
    }
    EXPECT_EQ(host.stations[0]->m_nNextStation, 1);
    EXPECT_EQ(Device(0)->m_nNextStation, 2);
    EXPECT_EQ(Device(1)->m_nNextStation, 3);
    EXPECT_EQ(Device(1)->m_nNextPortSubmodule, 0);
    // The controller's second port leads to the line.
    EXPECT_EQ(stack->m_nLinePort, 1);
    EXPECT_TRUE(subs[0][0]->m_bFacesController);
    EXPECT_FALSE(subs[1][0]->m_bFacesController);
    EXPECT_EQ(host.ports[1]->GetAdjustMauType(), 16);
    EXPECT_EQ(host.ports[0]->GetAdjustMauType(), 0);
    EXPECT_EQ(host.ports[1]->m_bSyncReceived, 1);
}

TEST_F(TopologyTest, LineEndsAtADeviceOfAnotherKindAndPeerWordsNamingNoStationAreIgnored)
{
    WireLine();
    Device(1)->m_nOperatingKind = 1;
    // Device 3's second port names station index 40 and port 1234: no such station.
    subs[2][1]->m_dwConfiguredPeer = 41u << 16 | 1234;
    stack->m_dwModeFlags = kPnModeHardwarePorts;
    ASSERT_EQ(stack->SetupTopology(0), 0u);
    EXPECT_FALSE(stack->m_dwModeFlags & kPnModeStartUpCompleted);
    EXPECT_EQ(Device(0)->m_nChainPosition, 1);
    EXPECT_EQ(Device(1)->m_nChainPosition, 0);
    EXPECT_EQ(Device(2)->m_nChainPosition, 0);
    EXPECT_EQ(FrameId(crs[0][0]), 0x0100);
    EXPECT_EQ(FrameId(crs[0][1]), 0x0101);
    EXPECT_EQ(crs[1][0].m_wFrameId, 0);
    EXPECT_EQ(Expected(2, 1), "/");
    // A peer port of 1000 or more keeps its whole name.
    Wire(2, 1, 1, 1234);
    ASSERT_EQ(stack->SetupTopology(0), 0u);
    EXPECT_EQ(Expected(2, 1), "dev-1/port-1234");
}

TEST_F(TopologyTest, StationZeroFlagStopsAfterThePeers)
{
    WireLine();
    host.stations[0]->m_wStationFlags = kStationFlagDevCfg2;
    stack->m_dwModeFlags = kPnModeHardwarePorts;
    EXPECT_EQ(stack->SetupTopology(1), 1u);
    EXPECT_EQ(Expected(1, 0), "dev-1/port-002");
    EXPECT_EQ(Device(0)->m_nChainPosition, 0) << "no line";
    EXPECT_FALSE(stack->m_dwModeFlags & kPnModeStartUpCompleted);
}

// The devices report the neighbours the cables give; the line from discovery agrees with the one
// from the configuration, and with two cables swapped it follows the real wiring.
TEST_F(TopologyTest, DiscoveredLineAgreesWithTheConfiguredOne)
{
    WireLine();
    stack->m_dwModeFlags = kPnModeHardwarePorts;
    ASSERT_EQ(stack->SetupTopology(0), 0u);
    uint16_t configured[kDevices][2];
    for (uint32_t d = 0; d < kDevices; ++d)
        for (uint32_t k = 0; k < 2; ++k) configured[d][k] = crs[d][k].m_wFrameId;
    std::vector<std::string> configuredPeers;
    for (uint32_t d = 0; d < kDevices; ++d) configuredPeers.push_back(Expected(d, 0));

    for (uint32_t d = 0; d < kDevices; ++d) {
        const CPnStation* previous = host.stations[d];
        Report(d, 0, "port-002", previous->m_Texts.szNameOfStation, previous->m_abMac);
        if (d + 1 < kDevices) Report(d, 1, "port-001", Device(d + 1)->m_Texts.szNameOfStation, Device(d + 1)->m_abMac);
    }
    for (auto& row : crs)
        for (IocrEntry& cr : row) cr.m_wFrameId = 0;
    stack->AssignPeers();
    EXPECT_TRUE(stack->m_dwModeFlags & kPnModeIrtPlanning);
    for (uint32_t d = 0; d < kDevices; ++d) {
        EXPECT_EQ(Device(d)->m_nChainPosition, d + 1);
        EXPECT_EQ(crs[d][0].m_wFrameId, configured[d][0]);
        EXPECT_EQ(crs[d][1].m_wFrameId, configured[d][1]);
        EXPECT_EQ(Expected(d, 0), configuredPeers[d]);
        EXPECT_EQ(subs[d][0]->m_bChainSide, 1);
    }
    EXPECT_EQ(subs[0][1]->m_bChainSide, 2);
    EXPECT_EQ(Expected(0, 1), "dev-2/port-001");

    // Cables swapped: the controller is wired to device 3, which leads to 1, then 2.
    Report(2, 0, "port-002", "plc", host.stations[0]->m_abMac);
    Report(0, 0, "port-002", "dev-3", Device(2)->m_abMac);
    Report(1, 0, "port-002", "dev-1", Device(0)->m_abMac);
    stack->AssignPeers();
    EXPECT_EQ(Device(2)->m_nChainPosition, 1);
    EXPECT_EQ(Device(0)->m_nChainPosition, 2);
    EXPECT_EQ(Device(1)->m_nChainPosition, 3);
    EXPECT_EQ(FrameId(crs[2][0]), 0x0100);
    EXPECT_EQ(FrameId(crs[0][0]), 0x0102);
    EXPECT_EQ(FrameId(crs[1][1]), 0x0105);
    EXPECT_EQ(Expected(0, 0), "dev-3/port-002");
}

TEST_F(TopologyTest, DiscoveryReadsEveryDeviceAndAssignsPeersOnceAllEnded)
{
    std::vector<std::unique_ptr<CPnCm>> cms;
    std::vector<CPnCm*> lists(kDevices);
    std::vector<ArEntry> ars(kDevices);
    for (uint32_t d = 0; d < kDevices; ++d) {
        cms.emplace_back(new (std::nothrow) CPnCm(stack.get(), Device(d), nullptr, 0, &Device(d)->m_wNextFrameId));
        lists[d] = cms.back().get();
        Device(d)->m_nCm = 1;
        Device(d)->m_ppCm = &lists[d];
    }
    stack->m_nDiscoveryState = 1;
    stack->m_wDiscoveryRecord = 0xF841;
    stack->DiscoverNeighbours();
    EXPECT_EQ(stack->m_nDiscoveryState, 2);
    EXPECT_EQ(stack->m_nDiscoveryTimer, 20000000);
    stack->DiscoverNeighbours();
    EXPECT_EQ(stack->m_nDiscoveryState, 2) << "waits the 20 s";
    stack->m_nDiscoveryTimer = 0;
    stack->DiscoverNeighbours();
    ASSERT_EQ(stack->m_nDiscoveryState, 3);
    // Devices 1 and 2 are in data exchange, device 0 is not: an IRT device connects only once the
    // line runs timed, which needs the plan of this discovery, so the discovery does not wait for it.
    for (uint32_t d = 1; d < kDevices; ++d) {
        ars[d].m_nARStatus = 1;
        cms[d]->m_pArs = &ars[d];
        cms[d]->m_nArCount = 1;
    }
    cms[1]->m_nStartupState = 10;  // a read of the host still runs
    stack->DiscoverNeighbours();
    EXPECT_EQ(stack->m_nDiscoveryState, 3);
    cms[1]->m_nStartupState = 0;
    stack->DiscoverNeighbours();
    ASSERT_EQ(stack->m_nDiscoveryState, 4);
    stack->DiscoverNeighbours();
    ASSERT_EQ(stack->m_nDiscoveryState, 5);
    EXPECT_EQ(stack->m_nDiscoveryPending, kDevices);
    for (uint32_t d = 0; d < kDevices; ++d) {
        // A connected device is read at its address; the other is identified by its name first.
        EXPECT_EQ(cms[d]->m_nStartupState, d == 0 ? 1 : 8) << "device " << d;
        ASSERT_NE(cms[d]->m_pAccessRequest, nullptr);
        EXPECT_EQ(cms[d]->m_cbAccessRequest, 20u);
        EXPECT_EQ(0, std::memcmp(cms[d]->m_pAccessRequest, Device(d)->m_abMac, 6));
        EXPECT_EQ(LoadLe16(cms[d]->m_pAccessRequest + 18), 0xF841);
        EXPECT_EQ(LoadLe16(cms[d]->m_pAccessRequest + 16), 1);
    }
    cms[0]->m_nStartupState = 8;  // found: its read follows as the others'
    // Each start-up ends (here: no RPC activity to read with) and counts itself out.
    for (int i = 0; i < 4; ++i)
        for (auto& cm : cms)
            if (cm->m_nStartupState) cm->RunDeviceStartup();
    for (uint32_t d = 0; d < kDevices; ++d) {
        EXPECT_EQ(cms[d]->m_nStartupState, 0);
        EXPECT_EQ(cms[d]->m_pAccessRequest, nullptr);
    }
    EXPECT_EQ(stack->m_nDiscoveryPending, 0);
    stack->DiscoverNeighbours();
    EXPECT_EQ(stack->m_nDiscoveryState, 10);
    stack->DiscoverNeighbours();
    EXPECT_EQ(stack->m_nDiscoveryState, 0);
    EXPECT_TRUE(stack->m_dwModeFlags & kPnModeIrtPlanning);
    EXPECT_FALSE(stack->m_bTopologyEvaluation);
    for (uint32_t d = 0; d < kDevices; ++d) {
        cms[d]->m_pArs = nullptr;
        cms[d]->m_nArCount = 0;
        Device(d)->m_ppCm = nullptr;
        Device(d)->m_nCm = 0;
    }
}

// Port submodules supplied by the host: a configured peer becomes neighbour 0 as the peer's LLDP frame
// would announce it; an unassigned one stands for the stack port it names.
TEST_F(TopologyTest, HostSuppliedPortSubmodulesTakeTheirConfiguredNeighbours)
{
    host.role = kPnRoleDevice;
    stack->m_dwModeFlags = kPnModePortSubmodules;
    for (uint32_t d = 0; d < kDevices; ++d)
        for (uint32_t p = 0; p < kPortsPerDevice; ++p)
            subs[d][p]->m_cbPortName = uint16_t(FormatPortName(subs[d][p]->m_szPortName, 16, p + 1));
    Device(1)->m_IpSuite[4] = 192;
    Device(1)->m_IpSuite[7] = 12;
    entries[0][1].m_nPortValue = 3u << 16 | 1;  // device 1's port 2 to station 2's port 1
    entries[1][0].m_nPortValue = 0xFFFF0002;   // unassigned: stack port 2
    entries[2][0].m_nPortValue = 9u << 16 | 1;  // no such station
    ASSERT_EQ(stack->SetupTopology(0), 0u);

    CPnPortSubmodule& a = *subs[0][1];
    const PnPortNeighbour& n = a.m_aNeighbours[0];
    auto text = [&](uint32_t pointer, uint32_t length) {
        return std::string(reinterpret_cast<const char*>(n.Pointer(pointer)), n.U16(length));
    };
    EXPECT_EQ(text(PnPortNeighbour::kChassisId, PnPortNeighbour::kChassisIdLength), "dev-2");
    EXPECT_EQ(text(PnPortNeighbour::kPortId, PnPortNeighbour::kPortIdLength), "port-001");
    EXPECT_EQ(n.Bytes()[PnPortNeighbour::kChassisSubtype], 7);
    EXPECT_EQ(0, std::memcmp(n.Bytes() + PnPortNeighbour::kChassisMac, Device(1)->m_abMac, 6));
    const uint8_t* m = n.Bytes() + PnPortNeighbour::kManagement;
    EXPECT_EQ(m[PnPortNeighbour::kMgmtSubtype], 1);
    EXPECT_EQ(0, std::memcmp(m + PnPortNeighbour::kMgmtAddress, Device(1)->m_IpSuite + 4, 4));
    EXPECT_EQ(m[PnPortNeighbour::kMgmtOidLength], 8);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(a.m_aNeighbourTlvs[0].pAlias), a.m_aNeighbourTlvs[0].wAliasLength),
              "port-001.dev-2");
    EXPECT_EQ(n.U16(PnPortNeighbour::kSlot), 1);
    EXPECT_EQ(a.m_byLinkState, 1);
    EXPECT_NE(n.dwId, 0u);
    EXPECT_EQ(Device(0)->m_apSortedIds[0], &n.dwId);
    EXPECT_EQ(a.m_dwErrorBits, 0u) << "a neighbour, and no peer check";

    CPnPortSubmodule& b = *subs[1][0];
    EXPECT_EQ(b.m_pPort, host.ports[1]);
    EXPECT_EQ(b.m_byLinkState, 2);
    EXPECT_FALSE(b.m_aNeighbours[0].InUse());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(host.ports[1]->m_pPortName), host.ports[1]->m_cbPortName),
              "port-001");
    EXPECT_EQ(host.ports[1]->m_abPortMac[5], 1);
    EXPECT_FALSE(subs[2][0]->m_aNeighbours[0].InUse());

    // Set up again: the same neighbour, entered once.
    ASSERT_EQ(stack->SetupTopology(0), 0u);
    EXPECT_EQ(Device(0)->m_apSortedIds[0], &a.m_aNeighbours[0].dwId);
    EXPECT_EQ(Device(0)->m_apSortedIds[1], nullptr);
    Device(0)->RemoveSortedId(&a.m_aNeighbours[0].dwId);
    for (CPnPort* port : host.ports) {
        host.FreeMessage(port->m_pPortName);
        host.FreeMessage(port->m_pPortDescription);
        port->m_pPortName = port->m_pPortDescription = nullptr;
    }
}

// Stores every registry write: the station's own changes are taken.
class CAcceptingRegistry : public CPnStationHost {
public:
    QvResult WriteRegistryParameter(uint32_t, const void*, uint32_t) override { return 0; }
};

// The records that port submodules of other stations keep of a configured peer follow the peer: its new
// address, its new name (ids, alias, time mark and the peer check against the expected name) and, in
// name-of-device mode, its identity record after the serial number changes (code 96).
TEST_F(TopologyTest, PeerRecordsFollowTheStationsAddressNameAndIdentity)
{
    CAcceptingRegistry registry;
    CPnStation& peer = *Device(1);
    peer.SetOwner(&registry);
    host.role = kPnRoleDevice;
    stack->m_dwModeFlags = kPnModePortSubmodules;
    for (uint32_t d = 0; d < kDevices; ++d)
        for (uint32_t p = 0; p < kPortsPerDevice; ++p)
            subs[d][p]->m_cbPortName = uint16_t(FormatPortName(subs[d][p]->m_szPortName, 16, p + 1));
    entries[0][1].m_nPortValue = 3u << 16 | 1;  // device 0's port 2 to station 2's port 1
    entries[2][0].m_nPortValue = 3u << 16 | 2;  // device 2's port 1 to station 2's port 2
    entries[0][0].m_nPortValue = 3u << 16;      // no port number: not a peer
    ASSERT_EQ(stack->SetupTopology(0), 0u);
    CPnPortSubmodule& a = *subs[0][1];
    CPnPortSubmodule& b = *subs[2][0];
    a.m_wCheckFlags = kPnCheckPeers;
    ASSERT_TRUE(a.SetExpectedPeerStation(reinterpret_cast<const uint8_t*>("dev-2"), 5));
    a.EvaluatePeerChecks();
    ASSERT_EQ(a.m_dwErrorBits, 0u);
    auto text = [](const CPnPortSubmodule& sub, uint32_t pointer, uint32_t length) {
        const PnPortNeighbour& n = sub.m_aNeighbours[0];
        return std::string(reinterpret_cast<const char*>(n.Pointer(pointer)), n.U16(length));
    };
    auto address = [](const CPnPortSubmodule& sub) {
        const uint8_t* m = sub.m_aNeighbours[0].Bytes() + PnPortNeighbour::kManagement + PnPortNeighbour::kMgmtAddress;
        return std::vector<uint8_t>(m, m + 4);
    };

    const uint8_t suite[12] = {192, 168, 0, 12, 255, 255, 255, 0, 0, 0, 0, 0};
    ASSERT_EQ(peer.SetIpSuite(suite, 0, 0), 1u);
    for (const CPnPortSubmodule* sub : {&a, &b}) EXPECT_EQ(address(*sub), (std::vector<uint8_t>{192, 168, 0, 12}));
    EXPECT_FALSE(subs[0][0]->m_aNeighbours[0].InUse());

    stack->m_nUptime10ms = 500;
    ASSERT_EQ(peer.SetNameOfStation("line-b", 6, 1, 0x1F), 0u);
    EXPECT_EQ(text(a, PnPortNeighbour::kChassisId, PnPortNeighbour::kChassisIdLength), "line-b");
    EXPECT_EQ(text(b, PnPortNeighbour::kChassisId, PnPortNeighbour::kChassisIdLength), "line-b");
    EXPECT_EQ(text(b, PnPortNeighbour::kPortId, PnPortNeighbour::kPortIdLength), "port-002");
    EXPECT_EQ(
        std::string(reinterpret_cast<const char*>(a.m_aNeighbourTlvs[0].pAlias), a.m_aNeighbourTlvs[0].wAliasLength),
        "port-001.line-b");
    EXPECT_EQ(a.m_aNeighbours[0].dwId, 500u + 101);
    EXPECT_EQ(address(a), (std::vector<uint8_t>{192, 168, 0, 12}));
    EXPECT_EQ(a.m_dwErrorBits, kPnPortChangePeerStation) << "the expected peer is dev-2";
    EXPECT_EQ(b.m_dwErrorBits, 0u) << "no peer check";

    stack->m_dwMultipleInterfaceMode = 1;  // the ids carry the identity record
    char serial[] = "SN-0042";
    ASSERT_EQ(stack->AccessParameter(96, serial, 7, 2), 0u);
    const std::string chassis = text(a, PnPortNeighbour::kChassisId, PnPortNeighbour::kChassisIdLength);
    ASSERT_EQ(chassis.size(), sizeof(PnIdentityRecord));
    EXPECT_NE(chassis.find("SN-0042"), std::string::npos);
    EXPECT_EQ(text(a, PnPortNeighbour::kPortId, PnPortNeighbour::kPortIdLength), "port-001.line-b");

    Device(0)->RemoveSortedId(&a.m_aNeighbours[0].dwId);
    Device(2)->RemoveSortedId(&b.m_aNeighbours[0].dwId);
    peer.SetOwner(nullptr);
}

// The station request of kind 7 names a device of operating kind 13: it takes the record's multicast
// factor and becomes kind 11 (its addresses follow once it runs as kind 6 or 7).
TEST_F(TopologyTest, StationRequestKind7StoresTheMulticastFactor)
{
    std::vector<uint8_t> record(268, 0);
    std::memcpy(record.data() + 22, "dev-2", 5);
    StoreLe16(record.data() + 266, 5);
    EXPECT_NE(stack->HandleStationRequest(7, record.data(), uint32_t(record.size())), 0u) << "no device of kind 13";
    Device(1)->m_nOperatingKind = 13;
    ASSERT_EQ(stack->HandleStationRequest(7, record.data(), uint32_t(record.size())), 0u);
    EXPECT_EQ(Device(1)->m_wMulticastFactor, 5);
    EXPECT_EQ(Device(1)->m_nOperatingKind, 11);
    EXPECT_NE(stack->HandleStationRequest(7, record.data(), 267), 0u);
}

TEST_F(TopologyTest, DiscoveryWithoutDevicesNeverLeavesState3)
{
    host.stationCount = 2;
    stack->m_nDiscoveryState = 3;
    for (int i = 0; i < 3; ++i) stack->DiscoverNeighbours();
    EXPECT_EQ(stack->m_nDiscoveryState, 3);
}

}  // namespace

}  // namespace pn_stack_topology_test
