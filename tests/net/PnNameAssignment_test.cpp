// The controller's name and IP assignment in virtual time against the module's own device role (and
// scripted peers that answer DCP and ARP as a test needs).
#include <gtest/gtest.h>
#include <algorithm>
#include "component/PnStationPortSubmodule.h"
#include "tests/net/DcpControllerWorld.h"

// Its own namespace: the folder's sources may be compiled together.
namespace pn_name_assignment_test {

namespace {

using namespace dcpctl;

uint16_t Code(CPnStation* s)
{
    return uint16_t(s->m_wStationStatus);
}

void NameDevice(CPnStation* d, const char* name)
{
    std::snprintf(d->m_Texts.szNameOfStation, sizeof d->m_Texts.szNameOfStation, "%s", name);
}

TEST(NameAssignment, NamedDeviceGetsItsAddressAndTheStationCompletes)
{
    World w;
    NameDevice(w.Device(), "dev-1");
    CPnStation* s = w.Ctl(1);
    ASSERT_TRUE(w.RunUntil([&] { return s->m_byAssignmentState == kAssignmentStateComplete; }, 15000))
        << "state " << int(s->m_byAssignmentState) << " code " << Code(s);
    w.Step();
    EXPECT_EQ(Code(s), 0);
    EXPECT_EQ(s->m_byDcpState, 6);
    EXPECT_EQ(0, std::memcmp(s->m_abMac, kDeviceMac.data(), 6));
    EXPECT_EQ(0, std::memcmp(w.Device()->m_IpSuite + 4, s->m_IpSuite + 4, 8));
    // Identify by name (after the 4 s start delay), ARP probe, IP suite set temporarily, ARP probe
    // answered by the device at its new address.
    std::vector<std::string> seen;
    for (const Bytes& f : w.Sent()) {
        const uint16_t type = LoadBe16(f.data() + 12);
        const bool fromCtl = f[11] == 0x00;
        if (type == 0x0806) seen.push_back(fromCtl ? "arp?" : "arp!");
        if (type == 0x8892) seen.push_back(std::string(fromCtl ? "req " : "rsp ") + std::to_string(f[16]));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"req 5", "rsp 5", "arp?", "req 4", "rsp 4", "arp?", "arp!"}));
    const std::vector<Bytes> dcp = w.Sent(0x8892);
    const std::vector<Block> set = Blocks(dcp[2]);
    ASSERT_EQ(set.size(), 2u);
    EXPECT_EQ(set[0].option, 1);
    EXPECT_EQ(set[0].suboption, 2);
    EXPECT_EQ(LoadBe16(set[0].data.data()), 0) << "the IP suite is set temporarily";
}

}  // namespace

namespace {

using namespace dcpctl;

// Only scripted devices on the wire, named as station 1 expects unless a test says otherwise.
struct Scripted : World {
    Scripted() { deviceOnWire = false; }
    CPnStation* s1() { return Ctl(1); }
    bool Complete() { return s1()->m_byAssignmentState == kAssignmentStateComplete; }
};

const std::array<uint8_t, 4> kMask = {255, 255, 255, 0};

TEST(NameAssignment, TwoDevicesWithTheNameGiveCode3AndNoSet)
{
    Scripted w;
    ScriptedDevice& a = w.AddPeer();
    ScriptedDevice& b = w.AddPeer();
    a.name = b.name = "dev-1";
    b.mac = kOtherMac;
    w.Run(9000);
    EXPECT_EQ(Code(w.s1()), 3);
    EXPECT_GE(a.identifies, 1u);
    EXPECT_EQ(a.sets + b.sets, 0u);
    EXPECT_FALSE(w.Complete());
}

TEST(NameAssignment, DeviceThatHasItsAddressIsNotSetAgain)
{
    Scripted w;
    ScriptedDevice& d = w.AddPeer();
    d.name = "dev-1";
    d.ip = kDeviceIp;
    d.mask = kMask;
    ASSERT_TRUE(w.RunUntil([&] { return w.Complete(); }, 12000));
    EXPECT_EQ(d.sets, 0u);
    EXPECT_GE(d.arps, 1u);
}

TEST(NameAssignment, SecondHostAnsweringTheProbeIsOneConflictWarningOverManyRounds)
{
    Scripted w;
    ScriptedDevice& d = w.AddPeer();
    d.name = "dev-1";
    d.ip = kDeviceIp;
    d.mask = kMask;
    ScriptedDevice& other = w.AddPeer();
    other.mac = kOtherMac;
    other.dcp = false;
    other.ip = kDeviceIp;
    w.Run(30000);
    EXPECT_EQ(Code(w.s1()), 5);
    EXPECT_GE(d.identifies, 3u) << "several rounds";
    EXPECT_EQ(w.LogLines("Profinet IO -> IP Adress conflict (ARP) at device dev-1 - IP 192.168.10.11 is used!"), 1u);
    EXPECT_EQ(d.sets, 0u);
}

TEST(NameAssignment, SetRefusedInOperationIsCode6AndOneWarning)
{
    Scripted w;
    ScriptedDevice& d = w.AddPeer();
    d.name = "dev-1";
    d.setError = 6;
    w.Run(30000);
    EXPECT_EQ(Code(w.s1()), 6);
    EXPECT_GE(d.sets, 3u);
    EXPECT_EQ(w.LogLines("Profinet IO -> Device dev-1 is in OPERATION mode -> IP set is not possible!"), 1u);
    // Once the device takes the set, the assignment completes and a later refusal warns again.
    d.setError = 0;
    ASSERT_TRUE(w.RunUntil([&] { return w.Complete(); }, 12000));
    w.Step();
    EXPECT_EQ(Code(w.s1()), 0);
    EXPECT_EQ(w.s1()->m_wStationFlags & (kStationFlagConflictLogged | kStationFlagRefusalLogged), 0);
}

// A device that takes the address set some time after it answered the Set cannot answer a probe sent
// at once: the probe goes out after the answer and again within the wait, and the assignment completes
// in its first round (one Identify, one Set) as soon as the device answers.
TEST(NameAssignment, AddressTakenLateIsProbedUntilTheDeviceAnswers)
{
    struct Case {
        uint32_t takesMs;
        uint32_t lost;  // probes of the new address before the device took it
    } cases[] = {{0, 0}, {50, 0}, {300, 1}, {2000, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.takesMs);
        Scripted w;
        ScriptedDevice& d = w.AddPeer();
        d.name = "dev-1";
        d.takesAddressAfterMs = c.takesMs;
        uint64_t setUs = 0;
        ASSERT_TRUE(w.RunUntil(
            [&] {
                if (!setUs && d.sets) setUs = w.nowUs;
                return w.Complete();
            },
            12000))
            << "code " << Code(w.s1());
        EXPECT_EQ(d.identifies, 1u);
        EXPECT_EQ(d.sets, 1u);
        EXPECT_EQ(d.arpsLost, c.lost);
        EXPECT_EQ(d.ip, kDeviceIp);
        // Complete within a probe interval of the device taking the address.
        EXPECT_LE(w.nowUs - setUs, uint64_t(std::max(c.takesMs, 100u) + 500) * 1000);
    }
}

TEST(NameAssignment, RepeatedAnswersCountOnce)
{
    Scripted w;
    ScriptedDevice& d = w.AddPeer();
    d.name = "dev-1";
    d.answersEach = 2;
    ASSERT_TRUE(w.RunUntil([&] { return w.Complete(); }, 12000)) << "code " << Code(w.s1());
    EXPECT_EQ(d.ip, kDeviceIp);
}

// Alias rounds: station 1's port submodule 0 has the configured peer word `peer`.
struct AliasWorld : Scripted {
    CPnPortSubmodule* ps = nullptr;
    CPnPortSubmodule* table[1] = {};
    explicit AliasWorld(uint32_t peer)
    {
        Ctl(0)->m_wStationFlags |= kStationFlagAliasAllowed;
        ps = new CPnPortSubmodule(s1(), ctl.stack.get(), 0);
        ps->m_dwConfiguredPeer = peer;
        table[0] = ps;
        s1()->m_ppPortSubmodules = table;
        s1()->m_nPortSubmodules = 1;
    }
    ~AliasWorld()
    {
        s1()->m_ppPortSubmodules = nullptr;
        s1()->m_nPortSubmodules = 0;
        delete ps;
    }
};

TEST(NameAssignment, AliasRoundFindsAnUnnamedDeviceAndNamesIt)
{
    AliasWorld w(1u << 16 | 1);  // port 1 of station 0 ("station-0")
    ScriptedDevice& d = w.AddPeer();
    d.alias = "port-001.station-0";
    ASSERT_TRUE(w.RunUntil([&] { return w.Complete(); }, 20000)) << "code " << Code(w.s1());
    EXPECT_EQ(d.name, "dev-1");
    EXPECT_EQ(d.ip, kDeviceIp);
    // Named permanently, addressed temporarily.
    const std::vector<Bytes> dcp = w.Sent(0x8892);
    std::vector<uint16_t> qualifiers;
    for (const Bytes& f : dcp)
        if (f[16] == 4 && f[17] == 0) qualifiers.push_back(LoadBe16(Blocks(f)[0].data.data()));
    EXPECT_EQ(qualifiers, (std::vector<uint16_t>{1, 0}));
}

TEST(NameAssignment, AliasDeviceWithAnotherDeviceIdIsCode12)
{
    AliasWorld w(1u << 16 | 1);
    ScriptedDevice& d = w.AddPeer();
    d.alias = "port-001.station-0";
    d.deviceId = 0x0C02;
    w.Run(12000);
    EXPECT_EQ(Code(w.s1()), 12);
    EXPECT_EQ(d.sets, 0u);
}

TEST(NameAssignment, PeerWordNamingNoStationGivesNoAliasRound)
{
    AliasWorld w(0xFFFFu << 16 | 1);
    ScriptedDevice& d = w.AddPeer();
    d.alias = "port-001.station-0";
    w.Run(9000);
    EXPECT_EQ(Code(w.s1()), 2);
    EXPECT_EQ(d.identifies, 0u);
    uint32_t aliasIdentifies = 0;
    for (const Bytes& f : w.Sent(0x8892))
        for (const Block& b : Blocks(f)) aliasIdentifies += b.option == 2 && b.suboption == 6;
    EXPECT_EQ(aliasIdentifies, 0u);
}

}  // namespace

}  // namespace pn_name_assignment_test
