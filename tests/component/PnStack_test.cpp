// The stack core: role record, frame rings, UUIDs, configurations and their compare, port parameters
// and the stop of the ports.
#include "component/PnStack.h"
#include <gtest/gtest.h>
#include <cstring>
#include <memory>
#include "cm/PnCm.h"
#include "component/PnStation.h"
#include "net/PnPort.h"
#include "sim/MemoryView.h"
#include "tests/component/PnStackFixture.h"

// Its own namespace: the folder's sources may be compiled together.
namespace pn_stack_test {

namespace {

using pntest::CTestStackHost;

// Runs the stack core against a test host and checks the words, flags, rings and port states that
// its calls leave behind. The fixture supplies the stack and the host. Tests fill the host's
// station and port tables first, then set a role or a configuration, because the stack reads these
// through the host. Growing the station table does not set host.stationCount: a configuration call
// does that, or the test sets it by hand before code that walks the stations in use.
class StackTest : public pntest::CStackFixture<CTestStackHost> {
protected:
    void AddStations(uint32_t capacity)
    {
        for (uint32_t i = 0; i < capacity; ++i) {
            auto* s = new CPnStation();
            s->m_nStationIndex = uint16_t(i);
            s->m_pStack = stack.get();
            host.stations.push_back(s);
        }
    }
    void AddPorts(uint32_t n)
    {
        for (uint32_t i = 0; i < n; ++i) {
            auto* p = new CPnPort();
            p->m_nPortIndex = uint16_t(i);
            p->m_pStack = stack.get();
            host.ports.push_back(p);
        }
    }
    // Builds the init record at fixed byte offsets: the MAC in bytes 0 to 5, the port in bytes 6
    // and 7 with the low byte first (0x34, 0x12 reads as 0x1234), the two limits at 42 and 44 and
    // the init word at 60.
    static PnStackInitParams RoleRecord(uint16_t limitA, uint16_t limitB)
    {
        PnStackInitParams r{};
        const uint8_t address[8] = {10, 1, 2, 3, 1, 1, 0x34, 0x12};
        std::memcpy(r.ab, address, 8);
        StoreLe16(r.ab + 42, limitA);
        StoreLe16(r.ab + 44, limitB);
        StoreLe16(r.ab + 60, 0x5A5A);
        return r;
    }
};

TEST_F(StackTest, InitClipsLimitsAndFillsTheFramePools)
{
    // One limit lies above the ceiling and one below it, so 600 comes back as 500 while 400 passes
    // unchanged.
    PnStackInitParams record = RoleRecord(600, 400);
    ASSERT_EQ(stack->Init(&record, 0), 0u);
    EXPECT_EQ(stack->m_wLimitA, 500);
    EXPECT_EQ(stack->m_wLimitB, 400);
    EXPECT_EQ(stack->GetInitWord(), 0x5A5A);
    EXPECT_EQ(stack->m_ZemAddress.port, 0x1234);
    EXPECT_EQ(std::memcmp(stack->GetMacAddress(), record.ab, 6), 0);
    ASSERT_TRUE(stack->m_pSmallFree && stack->m_pGeneralFree && stack->m_pDcpFree);
    EXPECT_EQ(stack->m_pSmallFree->Count(), 500);
    EXPECT_EQ(stack->m_pGeneralFree->Count(), 500);
    EXPECT_EQ(stack->m_pDcpFree->Count(), 100);
    EXPECT_EQ(stack->m_pSmallReady->Count(), 0);

    // A re-init takes the words again but keeps the address and the rings.
    PnStackInitParams again = RoleRecord(7, 8);
    // A different first address byte makes the check for 10 below prove that the re-init did not
    // take the new address.
    again.ab[0] = 99;
    ASSERT_EQ(stack->Init(&again, 1), 0u);
    EXPECT_EQ(stack->m_wLimitA, 7);
    EXPECT_EQ(stack->m_ZemAddress.netId.b[0], 10);
}

// Frame pools that cannot be filled stay short; rings that cannot be made stay absent; nothing leaks.
TEST_F(StackTest, InitUnderAllocationFailureLeavesNoBlockBehind)
{
    PnStackInitParams record = RoleRecord(1, 1);
    for (uint64_t n : {1ull, 2ull, 3ull, 7ull, 300ull, 900ull}) {
        auto s = std::make_unique<CPnStack>();
        s->SetOwner(&host);
        // Armed after the stack object exists, so the count starts with the allocations of Init.
        // It also leaves scope before the stack, so the stack is destroyed without the injected
        // failure. Fired then proves that Init really got as far as allocation n.
        sim::CFailNthAllocation fail(n);
        EXPECT_EQ(s->Init(&record, 0), 0u);
        EXPECT_TRUE(fail.Fired()) << n;
    }
}

TEST_F(StackTest, UuidWithoutStationCarriesTheFixedTail)
{
    // Distinct digits show where each part of the time lands. Bits 32 to 47 are 0x4567; masking
    // gives 0x0567 and the version 1 nibble makes it 0x1567 in bytes 6 and 7.
    host.timeStamp = 0x0123456789ABCDEFull;
    uint8_t a[16], b[16];
    stack->CreateUuid(nullptr, a);
    stack->CreateUuid(nullptr, b);
    // Byte i of the tail is 15 * i + 1, so the last one is 15 * 7 + 1 = 106.
    const uint8_t tail[8] = {1, 16, 31, 46, 61, 76, 91, 106};
    EXPECT_EQ(std::memcmp(a + 8, tail, 8), 0);
    // Two calls in a row must lie 100 apart in the low time word. The unsigned difference stays
    // right even if that word wraps between them.
    EXPECT_EQ(uint32_t(LoadBe32(b) - LoadBe32(a)), 100u);
    EXPECT_EQ(LoadBe16(a + 4), 0x0123);  // bits 48-63 of the time
    EXPECT_EQ(LoadBe16(a + 6), (0x4567 & 0x0FFF) | 0x1000);
}

TEST_F(StackTest, UuidOfAStationCarriesItsMac)
{
    AddStations(1);
    const uint8_t mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0xFF};
    std::memcpy(host.stations[0]->m_abMac, mac, 6);
    uint8_t u[16];
    stack->CreateUuid(host.stations[0], u);
    // The MAC is added to the last six bytes of the fixed tail, modulo 256. For the last byte,
    // 0xFF + 106 = 361, which is stored as 105.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(u[10 + i], uint8_t(mac[i] + 15 * (i + 2) + 1)) << i;
}

TEST_F(StackTest, ControllerConfigCompareIgnoresTheCallersFields)
{
    AddStations(4);
    host.role = kPnRoleController;
    PnControllerConfig config{};
    config.wMode = 3;
    // Equal to the table's capacity, so this also covers the largest count that is accepted; five
    // stations are refused at the end of the test.
    config.wStationCount = 4;
    config.wZemPort = 0;
    config.wInitWord = 0x77;
    ASSERT_EQ(stack->SetControllerConfig(&config), 0u);
    EXPECT_EQ(host.stationCount, 4u);
    EXPECT_TRUE(stack->m_dwModeFlags & kPnModeControllerMode3);
    EXPECT_TRUE(stack->m_dwModeFlags & kPnModeOperating);

    struct Case {
        size_t offset;
        uint8_t value;
        QvResult expected;
    };
    // Rows with result 0 change a byte that the compare ignores. The other rows must use a value
    // that differs from the one configured, or the compare would rightly report equality.
    const Case cases[] = {{0, 9, 0},
                          {6, 9, 0},
                          {8, 9, 0},
                          {12, 9, 0},
                          {16, 9, 0},
                          {20, 9, 0},
                          {24, 9, 0},
                          {2, 2, qv::QV_E_NOTINIT},
                          {4, 3, qv::QV_E_NOTINIT},
                          {10, 1, qv::QV_E_NOTINIT},
                          {18, 1, qv::QV_E_NOTINIT},
                          {26, 1, qv::QV_E_NOTINIT}};
    for (const Case& c : cases) {
        // A fresh copy for each row keeps the changes from adding up, so a mismatch belongs to
        // that one offset.
        PnControllerConfig probe = config;
        reinterpret_cast<uint8_t*>(&probe)[c.offset] = c.value;
        EXPECT_EQ(stack->CompareControllerConfig(&probe), c.expected) << "offset " << c.offset;
    }

    PnControllerConfig tooMany = config;
    tooMany.wStationCount = 5;
    EXPECT_EQ(stack->SetControllerConfig(&tooMany), qv::QV_E_NOMEMORY);
}

TEST_F(StackTest, DeviceConfigNeedsRoomForItsStations)
{
    AddStations(31);
    PnDeviceConfig config{};
    // The field holds the station count less two: 30 asks for 32 stations, one more than the 31 in
    // the table.
    config.wStationsMinus2 = 30;
    EXPECT_EQ(stack->SetDeviceConfig(&config), qv::QV_E_NOMEMORY);
    EXPECT_EQ(host.stationCount, 0u);  // nothing changed before the count test
}

TEST_F(StackTest, DeviceConfigReadsBackEqualAndSetsTheModes)
{
    AddStations(3);
    AddPorts(2);
    host.ports[0]->m_nLldpState = kPnLldpSending;
    host.ports[1]->m_nLldpState = kPnLldpOff;
    PnDeviceConfig config{};
    config.wMode = 4;
    std::strcpy(config.szNameOfStation, "io-device-1");
    config.wDeviceId = 0x0102;
    config.wVendorId = 0x0304;
    config.wEntryValue1 = 0xEE48;
    config.wEntryValue2 = 0xEA60;
    config.dwIpAddress = 0x0A01A8C0;
    config.dwSubnetMask = 0x00FFFFFF;
    config.dwGateway = 0x0101A8C0;
    config.wStationValue = 0x42;
    config.wInitWord = 0x99;
    config.wFlags = kPnDevCfgStationFlag2000 | kPnDevCfgRpcVlanTag | kPnDevCfgNoLldp;
    // Means 1 + 2 = 3 stations, which just fills the table and is checked through
    // host.stationCount below.
    config.wStationsMinus2 = 1;
    config.wMrpRole = 1;
    config.wMrpDomain = 1;
    // Bits 0 and 1 select ports 0 and 1, so the second ring port is expected to be index 1.
    config.wMrpRingPorts = 0x3;
    ASSERT_EQ(stack->SetDeviceConfig(&config), 0u);

    CPnStation* s0 = host.stations[0];
    EXPECT_STREQ(s0->m_Texts.szNameOfStation, "io-device-1");
    EXPECT_EQ(s0->m_wStationFlags, 0x2000);
    EXPECT_EQ(host.stationCount, 3u);
    EXPECT_EQ(stack->m_dwModeFlags & (kPnModeDeviceMode4 | kPnModeOperating | kPnModeRpcKeepsVlanTag),
              kPnModeDeviceMode4 | kPnModeOperating | kPnModeRpcKeepsVlanTag);
    EXPECT_EQ(stack->m_anMrpRingPort[1], 1);
    EXPECT_EQ(host.ports[0]->m_nLldpState, 0);
    EXPECT_EQ(host.ports[0]->m_nLinkMode, 1);
    EXPECT_EQ(host.ports[1]->m_nLldpState, kPnLldpOff);

    EXPECT_EQ(stack->CompareDeviceConfig(&config), 0u);
    PnDeviceConfig other = config;
    other.dwCallerValue = 7;  // not compared
    other.wEntryValue1 = 1;   // applied, not compared
    EXPECT_EQ(stack->CompareDeviceConfig(&other), 0u);
    // The two earlier changes stay in place and were accepted, so the init word alone causes this
    // mismatch.
    other.wInitWord = 1;
    EXPECT_EQ(stack->CompareDeviceConfig(&other), qv::QV_E_NOTINIT);

    // With the image-size check the host's first image area must be station 0's image + 2.
    stack->m_wInitFlags = kPnInitImageSizeCheck;
    // Station 0 has no image here, so the expected size is 0 + 2 = 2: 5 is refused and 2 passes.
    host.imageSizes = {5, 0};
    EXPECT_EQ(stack->CompareDeviceConfig(&config), qv::QV_E_NOTINIT);
    host.imageSizes = {2, 0};
    EXPECT_EQ(stack->CompareDeviceConfig(&config), 0u);

    PnDeviceConfig off = config;
    // Only the mode differs from the accepted configuration. Mode 0 must take back both the device
    // mode and the operating flag.
    off.wMode = 0;
    ASSERT_EQ(stack->SetDeviceConfig(&off), 0u);
    EXPECT_EQ(stack->m_dwModeFlags & (kPnModeDeviceMode4 | kPnModeOperating), 0u);
    EXPECT_EQ(host.ports[0]->m_nLldpState, kPnLldpOff);
}

// At start every port gets the default model's local delays and link supervision: without it a
// component that no operating mode configured never learns that its link is up and sends nothing.
TEST_F(StackTest, HardwareModelStartsLinkSupervision)
{
    AddStations(1);
    AddPorts(2);
    ASSERT_EQ(stack->ApplyHardwareModel(), 0u);
    EXPECT_EQ(stack->m_nSendTimeCompensation, 2480);
    for (CPnPort* p : host.ports) {
        EXPECT_EQ(p->m_nLinkMode, 1);
        EXPECT_EQ(p->GetRxDelayLocal(), 160u);
        EXPECT_EQ(p->m_dwTxDelayLocal, 120u);
    }
    // The hardware variant's link comes from its hardware.
    for (CPnPort* p : host.ports) p->m_nLinkMode = 0;
    // Sets every init flag, the hardware variant's among them. The link modes were cleared just
    // before because the first call left them at 1.
    stack->m_wInitFlags = -1;
    ASSERT_EQ(stack->ApplyHardwareModel(), 0u);
    for (CPnPort* p : host.ports) EXPECT_EQ(p->m_nLinkMode, 0);
}

TEST_F(StackTest, PortParameterChecks)
{
    AddStations(1);
    AddPorts(1);
    CPnPort* port = host.ports[0];
    // The port needs its station because accepted neighbour ids are entered in the station's
    // sorted list.
    port->m_pStation = host.stations[0];
    uint8_t two[2] = {4, 0};
    // The arguments are buffer, size, parameter number and port index. Parameter 14 takes exactly
    // two bytes, low byte first; 4 is out of its range, and port index 1 does not exist with a
    // single port.
    EXPECT_EQ(stack->WritePortParameter(two, 2, 14, 0), qv::ZemToResult(qv::ZEMERR_INVALIDDATA));
    EXPECT_EQ(stack->WritePortParameter(two, 3, 14, 0), qv::QV_E_INVALIDSIZE);
    EXPECT_EQ(stack->WritePortParameter(nullptr, 2, 14, 0), qv::QV_E_INVALIDPARM);
    EXPECT_EQ(stack->WritePortParameter(two, 2, 14, 1), qv::QV_E_INVALIDPARM);

    PnPortNeighbour record{};
    // Slots count from 1 in the record, so slot 2 lands in m_aNeighbours[1].
    StoreLe16(reinterpret_cast<uint8_t*>(&record) + kPnNeighbourSlotOffset, 2);
    record.abData[100] = 0xAB;
    EXPECT_EQ(stack->WritePortParameter(&record, sizeof record - 1, 13, 0), qv::QV_E_INVALIDSIZE);
    // The same record is refused until the port carries the hardware LLDP flag, which shows that
    // the flag and not the content decides.
    EXPECT_EQ(stack->WritePortParameter(&record, sizeof record, 13, 0), qv::ZemToResult(qv::ZEMERR_INVALIDACCESS));
    port->m_wPortFlags |= kPnPortFlagHardwareLldp;
    ASSERT_EQ(stack->WritePortParameter(&record, sizeof record, 13, 0), 0u);
    EXPECT_EQ(port->m_aNeighbours[1].dwId, 102u);
    EXPECT_EQ(port->m_aNeighbours[1].abData[100], 0xAB);
    // The sorted list points at the id inside the port's entry instead of holding a copy, so the
    // entry must not move while it is listed.
    EXPECT_EQ(host.stations[0]->m_apSortedIds[0], &port->m_aNeighbours[1].dwId);
    // A second record for the slot keeps the id it has.
    record.dwId = 5;
    ASSERT_EQ(stack->WritePortParameter(&record, sizeof record, 13, 0), 0u);
    EXPECT_EQ(port->m_aNeighbours[1].dwId, 102u);
    two[0] = 1;
    ASSERT_EQ(stack->WritePortParameter(two, 2, 14, 0), 0u);
    EXPECT_EQ(port->m_aNeighbours[1].dwId, 0u);
}

TEST_F(StackTest, StopPortsKeepsRunningWhileAnRtClass3ArIsActive)
{
    AddStations(2);
    AddPorts(1);
    host.role = kPnRoleController;
    host.stationCount = 2;
    CPnCm cm(stack.get(), host.stations[1], nullptr, 0, nullptr);
    ArEntry ar{};
    // The AR type is kept in network byte order, hence the swap before it is stored.
    ar.m_wARType = Swap16(kArTypeIocarRtc3);
    ar.m_nARStatus = 1;
    cm.m_pArs = &ar;
    cm.m_nArCount = 1;
    CPnCm* list[1] = {&cm};
    host.stations[1]->m_ppCm = list;
    host.stations[1]->m_nCm = 1;
    host.ports[0]->m_dwCycleValue = 9;
    host.ports[0]->m_nSendCursor = 3;
    stack->m_dwModeFlags = kPnModeSynchronised | kPnModeSyncPhaseLost;

    // With an active RT class 3 AR the call must leave both the mode flags and the send cursor
    // alone.
    stack->StopPorts(1);
    EXPECT_EQ(stack->m_dwModeFlags, kPnModeSynchronised | kPnModeSyncPhaseLost);
    EXPECT_EQ(host.ports[0]->m_nSendCursor, 3u);

    // Once the AR is inactive the same call goes through: the synchronisation flags give way to
    // IRT planning and the cursor returns to 0.
    ar.m_nARStatus = 0;
    stack->StopPorts(1);
    EXPECT_EQ(stack->m_dwModeFlags, kPnModeIrtPlanning);
    EXPECT_EQ(host.ports[0]->m_nSendCursor, 0u);
    EXPECT_EQ(host.ports[0]->m_dwCycleValue, 9u);  // kept while running on
    host.stations[0]->m_wStationFlags = 0x2000;
    stack->StopPorts(0);
    EXPECT_EQ(host.ports[0]->m_dwCycleValue, 0u);
    EXPECT_EQ(stack->m_dwModeFlags & kPnModeIrtPlanning, 0u);

    // The AR and the list are local objects, not heap blocks. They are detached here so that
    // neither the CM nor the station still refers to them when it is destroyed.
    cm.m_pArs = nullptr;
    cm.m_nArCount = 0;
    host.stations[1]->m_ppCm = nullptr;
    host.stations[1]->m_nCm = 0;
}

TEST_F(StackTest, ReplaceBlobKeepsAnEqualCopy)
{
    uint8_t* holder = nullptr;
    uint32_t cb = 0;
    const uint8_t a[4] = {1, 2, 3, 4}, b[3] = {1, 2, 3};
    EXPECT_EQ(stack->ReplaceBlob(a, 4, &holder, &cb), 1u);
    uint8_t* first = holder;
    // Equal content returns 0 and keeps the block, so pointers to it stay valid. A return of 1
    // means the holder was given a new copy.
    EXPECT_EQ(stack->ReplaceBlob(a, 4, &holder, &cb), 0u);
    EXPECT_EQ(holder, first);
    // The new blob is a prefix of the old one, so comparing bytes without the length would wrongly
    // find them equal.
    EXPECT_EQ(stack->ReplaceBlob(b, 3, &holder, &cb), 1u);
    EXPECT_EQ(cb, 3u);
    EXPECT_EQ(std::memcmp(holder, b, 3), 0);
    // The holder belongs to the caller, who gives the last copy back through the host.
    host.FreeMessage(holder);
}

TEST_F(StackTest, StationLookups)
{
    AddStations(3);
    host.stationCount = 3;
    const uint8_t mac[6] = {2, 0, 0, 0, 0, 7};
    std::memcpy(host.stations[2]->m_abMac, mac, 6);
    const uint8_t zero[6] = {};
    EXPECT_EQ(stack->FindStationByMac(mac), host.stations[2]);
    // An all-zero MAC must find nothing, or it could match a station whose address has not been
    // set.
    EXPECT_EQ(stack->FindStationByMac(zero), nullptr);
    uint32_t ip = 0x0B01A8C0;
    std::memcpy(host.stations[1]->m_IpSuite + 4, &ip, 4);
    EXPECT_EQ(stack->FindStationByIp(ip, 0), host.stations[1]);
    host.role = kPnRoleController;
    // In the controller role this flag keeps the search from returning station 1, although its
    // address matches.
    EXPECT_EQ(stack->FindStationByIp(ip, kPnFindIpStation0), nullptr);
    EXPECT_EQ(stack->FindStationByIp(0, 0), nullptr);
}

}  // namespace

}  // namespace pn_stack_test
