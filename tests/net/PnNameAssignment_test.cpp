// The controller's name and IP assignment in virtual time against the module's own device role (and
// scripted peers that answer DCP and ARP as a test needs).
#include <gtest/gtest.h>
#include "tests/net/DcpControllerWorld.h"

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
