// The controller's DCP requests byte for byte (Identify all, by name, by alias; Get; Set of the name, the
// IP suite and Signal), as tshark dissects them, and the name multicast address that an Identify by name
// takes in device mode 4.
#include <gtest/gtest.h>
#include <unistd.h>
#include <cstring>
#include <string>
#include "cm/CmConfig.h"
#include "cm/PnCm.h"
#include "component/PnStationPortSubmodule.h"
#include "net/PnDcpController.h"
#include "tests/cm/CmDeviceEntry.h"
#include "tests/component/PnReceiveHarness.h"
#include "tests/support/PcapCheck.h"

// Its own namespace: the folder's sources may be compiled together.
namespace pn_dcp_request_wire_test {

namespace {

using rxtest::Bytes;
using namespace pcapcheck;

const rxtest::Mac kTarget = {0x02, 0x00, 0x00, 0x00, 0x02, 0x01};

std::string Hex(const Bytes& b)
{
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (uint8_t v : b) s += digits[v >> 4], s += digits[v & 15];
    return s;
}

std::string HexText(const char* text)
{
    return Hex(Bytes(text, text + std::strlen(text)));
}

// A request's hex as written here, padded with zeros to the 60 bytes a frame has at least.
std::string Padded(std::string hex)
{
    if (hex.size() < 120) hex.append(120 - hex.size(), '0');
    return hex;
}

class DcpRequestWire : public ::testing::Test {
protected:
    void SetUp() override
    {
        h.Setup(kPnRoleController, 4, 1, false);
        h.Port(0)->m_bLinkState = kPnLinkUp;
        own = h.Station(0);
        device = h.Station(1);
        const uint8_t suite[8] = {255, 255, 255, 0, 192, 168, 10, 1};
        std::memcpy(device->m_IpSuite + 8, suite, sizeof suite);
    }
    // The frames the requests put on the wire (the port's host sees them as sent), then cleared.
    std::vector<Bytes> Take()
    {
        std::vector<Bytes> f = h.Sent(0);
        h.Sent(0).clear();
        return f;
    }
    rxtest::CReceiveHarness h;
    CPnStation* own = nullptr;
    CPnStation* device = nullptr;
};

TEST_F(DcpRequestWire, RequestsAreGoldenAndReadCleanInTshark)
{
    // Station 1's port submodule names station 2's port 1 as its peer: the alias filter.
    auto* port = new CPnPortSubmodule(device, h.stack.get(), 0);
    device->m_ppPortSubmodules = new CPnPortSubmodule* [1] { port };
    device->m_nPortSubmodules = 1;
    port->m_dwConfiguredPeer = (2u + 1) << 16 | 1;
    device->m_nTopologyCursor = 0;

    const uint8_t* src = own->m_abMac;
    own->SendDcpIdentify(src, nullptr, kDcpFlagAll, 1);
    device->SendDcpIdentify(src, nullptr, kDcpFlagName, 1);
    device->SendDcpIdentify(src, nullptr, kDcpFlagAlias, 1);
    std::memcpy(device->m_DcpCtl.m_abTargetMac, kTarget.data(), 6);
    device->SendDcpGet(src, kDcpFlagName | kDcpFlagIp | kDcpFlagDeviceId | kDcpFlagInstance | kDcpFlagOemId |
                                kDcpFlagRsi | kDcpFlagInitiative | kDcpFlagRole | kDcpFlagTerminal75);
    device->SendDcpSet(src, nullptr, kDcpFlagName, 1);
    device->SendDcpSet(src, nullptr, kDcpFlagIp, 0);
    own->SendDcpSet(src, kTarget.data(), kDcpFlagSignal, 0);
    const std::vector<Bytes> frames = Take();

    // dst, src, VLAN tag, EtherType, FrameID, ServiceID/Type, Xid, ResponseDelay, DCPDataLength, blocks.
    // clang-format off
    const std::string head = "020000000100" "81000000" "8892";
    const std::vector<std::string> golden = {
        Padded("010ecf000000" + head + "fefe" "0500" "00000001" "0001" "0004" "ffff0000"),
        Padded("010ecf000000" + head + "fefe" "0500" "00000002" "0001" "000e" "02020009" +
               HexText("station-1") + "00"),
        Padded("010ecf000000" + head + "fefe" "0500" "00000003" "0001" "0016" "02060012" +
               HexText("port-001.station-2")),
        Padded("020000000201" + head + "fefd" "0300" "00000004" "0000" "0012"
               "0202" "0102" "0203" "0207" "0208" "020a" "020b" "0204" "0705"),
        Padded("020000000101" + head + "fefd" "0400" "00000005" "0000" "0016" "0202000b0001" +
               HexText("station-1") + "00" "050200020000"),
        Padded("020000000101" + head + "fefd" "0400" "00000006" "0000" "0018"
               "0102000e0000" "c0a80a0b" "ffffff00" "c0a80a01" "050200020000"),
        Padded("020000000201" + head + "fefd" "0400" "00000007" "0000" "000e"
               "0503000400000100" "050200020000"),
    };
    // clang-format on
    ASSERT_EQ(frames.size(), golden.size());
    for (size_t i = 0; i < golden.size(); ++i) EXPECT_EQ(Hex(frames[i]), golden[i]) << "request " << i;
    port->FreeBuffers();

    if (!HaveTshark()) KOLVARIS_TOOL_MISSING() << "no tshark";
    const std::string path = ::testing::TempDir() + "dcp_requests_" + std::to_string(getpid()) + ".pcap";
    WritePcap(path, frames);
    const auto fields =
        RunLines("tshark -r '" + path + "' -T fields -E occurrence=a -E separator='|' " +
                 "-e pn_dcp.service_id -e pn_dcp.xid -e pn_dcp.option " +
                 "-e pn_dcp.suboption_device_nameofstation -e pn_dcp.suboption_device_aliasname " +
                 "-e pn_dcp.block_qualifier -e pn_dcp.suboption_ip_ip " + "-e pn_dcp.suboption_control_signal_value");
    const std::vector<std::string> expected = {
        "5|0x00000001|255|||||",
        "5|0x00000002|2|station-1||||",
        "5|0x00000003|2||port-001.station-2|||",
        "3|0x00000004|2,1,2,2,2,2,2,2,7|||||",
        "4|0x00000005|2,5|station-1||1,0||",
        "4|0x00000006|1,5|||0,0|192.168.10.11|",
        "4|0x00000007|5,5|||0,0||0x0100",
    };
    EXPECT_EQ(fields, expected);
    EXPECT_EQ(LintFrames(path, frames), 0) << path;
}

// Device mode 4: an Identify by NameOfStation alone goes to the station's name multicast address
// (01-0E-CF-00-00-20 + the last MD5 byte of the name & 0x1F) when the station's first terminal
// submodule's host IO object has bit 0x4000 in its state record's flag word; otherwise to the Identify
// multicast address.
TEST_F(DcpRequestWire, IdentifyByNameTakesTheNameMulticastInDeviceModeFour)
{
    const std::vector<uint8_t> entry = cmtest::DeviceEntry(1);
    uint16_t frameId = 0xC000;
    auto* cm = new (std::nothrow) CPnCm(h.stack.get(), device, entry.data(), uint32_t(entry.size()), &frameId);
    ASSERT_NE(cm, nullptr);
    device->m_ppCm = new CPnCm* [1] { cm };
    device->m_nCm = 1;
    pntest::CIoObject objects[2];
    h.host.ioObjects = {&objects[0], &objects[1]};
    auto flags = [](uint32_t v) {
        Bytes r(48, 0);
        StoreLe32(&r[0], v);
        return r;
    };
    // Slots 1 and 2 are terminal submodules bound to objects 0 and 1.
    cm->m_pSubmodules[1].m_wKind |= kSubmoduleKindTerminal;
    cm->m_pSubmodules[1].m_nPortIndex = 0;
    cm->m_pSubmodules[2].m_wKind |= kSubmoduleKindTerminal;
    cm->m_pSubmodules[2].m_nPortIndex = 1;
    objects[0].stateRecord = flags(0x4001);
    objects[1].stateRecord = flags(0);

    const std::string byName = "01-0e-cf-00-00-35";  // "station-1"
    const std::string plain = "01-0e-cf-00-00-00";
    struct Case {
        const char* what;
        uint32_t mode;
        uint32_t firstFlags, secondFlags;
        uint32_t optionFlags;
        const std::string& destination;
    } cases[] = {
        {"mode 4, first terminal allows it", kPnModeDeviceMode4, 0x4001, 0, kDcpFlagName, byName},
        {"not mode 4", 0, 0x4001, 0, kDcpFlagName, plain},
        {"the first terminal does not allow it", kPnModeDeviceMode4, 0x0001, 0x4000, kDcpFlagName, plain},
        {"not the name alone", kPnModeDeviceMode4, 0x4000, 0, kDcpFlagName | kDcpFlagRole, plain},
        {"all selector", kPnModeDeviceMode4, 0x4000, 0, kDcpFlagAll, plain},
    };
    auto destination = [](const Bytes& f) {
        char text[18];
        std::snprintf(text, sizeof text, "%02x-%02x-%02x-%02x-%02x-%02x", f[0], f[1], f[2], f[3], f[4], f[5]);
        return std::string(text);
    };
    for (const Case& c : cases) {
        h.stack->m_dwModeFlags = (h.stack->m_dwModeFlags & ~kPnModeDeviceMode4) | c.mode;
        objects[0].stateRecord = flags(c.firstFlags);
        objects[1].stateRecord = flags(c.secondFlags);
        device->m_wStateFlags &= ~kStationStateNameMulticast;
        device->SendDcpIdentify(own->m_abMac, nullptr, c.optionFlags, 1);
        const std::vector<Bytes> sent = Take();
        ASSERT_EQ(sent.size(), 1u) << c.what;
        EXPECT_EQ(destination(sent[0]), c.destination) << c.what;
        const bool named = &c.destination == &byName;
        EXPECT_EQ(device->m_DcpCtl.m_bNameMulticast, named ? 1 : 0) << c.what;
        EXPECT_EQ((device->m_wStateFlags & kStationStateNameMulticast) != 0, named) << c.what;
    }
    EXPECT_EQ(device->m_DcpCtl.Counters().nIdentifyNameMulticastSent, 1u);
    EXPECT_EQ(device->m_DcpCtl.Counters().nIdentifySent, 4u);
    // A unicast Identify keeps its target; an object that gives no record allows nothing.
    device->SendDcpIdentify(own->m_abMac, kTarget.data(), kDcpFlagName, 1);
    h.stack->m_dwModeFlags |= kPnModeDeviceMode4;
    objects[0].stateRecord = flags(0x4000);
    h.host.ioObjects = {};
    device->SendDcpIdentify(own->m_abMac, nullptr, kDcpFlagName, 1);
    const std::vector<Bytes> sent = Take();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(destination(sent[0]), "02-00-00-00-02-01");
    EXPECT_EQ(destination(sent[1]), plain);
}

}  // namespace

}  // namespace pn_dcp_request_wire_test
