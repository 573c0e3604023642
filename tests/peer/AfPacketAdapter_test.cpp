// The AF_PACKET adapter against a veth pair in a private network namespace: frames from a raw socket
// on the far end reach the receiver through the adapter's filters and VLAN rule, the module's frames
// reach the far end, multicast membership and link changes come from the kernel. Needs root.
#include "sim/AfPacketAdapter.h"
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include "platform/EthernetAdapter.h"
#include "platform/InterfaceIds.h"
#include "platform/ResultCodes.h"
#include "sim/IoRuntime.h"
#include "tests/sim/SimReceiver.h"
#include "tests/support/PcapCheck.h"

// Its own namespace: the folder's sources may be compiled together.
namespace af_packet_adapter_test {

namespace {

namespace fs = std::filesystem;
using pcapcheck::PcapLint;
using simtest::EthFrame;
using simtest::Tagged;

const sim::MacAddress kMacAdapter = {0x02, 0x00, 0x00, 0x00, 0xAF, 0x01};
const sim::MacAddress kMacPeer = {0x02, 0x00, 0x00, 0x00, 0xAF, 0x02};
const sim::MacAddress kMacOther = {0x02, 0x00, 0x00, 0x00, 0xAF, 0x99};
const sim::MacAddress kBroadcast = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
const sim::MacAddress kDcpIdentify = {0x01, 0x0E, 0xCF, 0x00, 0x00, 0x00};
const sim::MacAddress kDcpHello = {0x01, 0x0E, 0xCF, 0x00, 0x00, 0x01};
constexpr uint16_t kTestType = 0x88B5;  // local experimental EtherType

int Sh(const std::string& cmd)
{
    return std::system((cmd + " >/dev/null 2>&1").c_str());
}

std::vector<uint8_t> Payload(uint8_t marker, size_t n = 46)
{
    std::vector<uint8_t> p(n, 0);
    p[0] = marker;
    return p;
}

// The far end: a plain raw socket on the peer interface, with the kernel's VLAN side data put back.
class CPeerSocket {
public:
    explicit CPeerSocket(const char* ifname)
    {
        m_fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
        int on = 1;
        setsockopt(m_fd, SOL_PACKET, PACKET_AUXDATA, &on, sizeof on);
        sockaddr_ll sll{};
        sll.sll_family = AF_PACKET;
        sll.sll_protocol = htons(ETH_P_ALL);
        sll.sll_ifindex = int(if_nametoindex(ifname));
        m_ok = m_fd >= 0 && sll.sll_ifindex > 0 && bind(m_fd, reinterpret_cast<sockaddr*>(&sll), sizeof sll) == 0;
    }
    ~CPeerSocket() { close(m_fd); }
    bool Ok() const { return m_ok; }
    bool Send(const std::vector<uint8_t>& f) { return send(m_fd, f.data(), f.size(), 0) == ssize_t(f.size()); }
    // The next incoming frame of the test's EtherType (tag in place), within a second.
    std::optional<std::vector<uint8_t>> Receive()
    {
        timeval tv{1, 0};
        setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        for (;;) {
            uint8_t buf[2048];
            alignas(cmsghdr) uint8_t control[CMSG_SPACE(sizeof(tpacket_auxdata))];
            sockaddr_ll from{};
            iovec iov{buf, sizeof buf};
            msghdr msg{};
            msg.msg_name = &from;
            msg.msg_namelen = sizeof from;
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            ssize_t n = recvmsg(m_fd, &msg, 0);
            if (n < 0) return std::nullopt;
            if (from.sll_pkttype == PACKET_OUTGOING || n < 14) continue;
            std::vector<uint8_t> f(buf, buf + n);
            for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
                if (c->cmsg_level != SOL_PACKET || c->cmsg_type != PACKET_AUXDATA) continue;
                tpacket_auxdata aux;
                std::memcpy(&aux, CMSG_DATA(c), sizeof aux);
                if (aux.tp_status & TP_STATUS_VLAN_VALID)
                    f.insert(f.begin() + 12, {0x81, 0x00, uint8_t(aux.tp_vlan_tci >> 8), uint8_t(aux.tp_vlan_tci)});
            }
            size_t typeAt = (f[12] == 0x81 && f[13] == 0x00) ? 16 : 12;
            if (f.size() >= typeAt + 2 && f[typeAt] == (kTestType >> 8) && f[typeAt + 1] == (kTestType & 0xFF))
                return f;
        }
    }

private:
    int m_fd = -1;
    bool m_ok = false;
};

// Every case in a network namespace of its own (gone with the test process): afp0 is the adapter's
// end of the veth pair, afp1 the peer's.
class AfPacketAdapterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0) GTEST_SKIP() << "needs root (network namespace, veth pair, AF_PACKET)";
        if (Sh("command -v ip") != 0) GTEST_SKIP() << "iproute2 (ip) is not installed";
        if (unshare(CLONE_NEWNET) != 0) GTEST_SKIP() << "no network namespace: " << std::strerror(errno);
        // No IPv6 on the pair: the kernel sends nothing of its own on it.
        ASSERT_EQ(0, Sh("ip link add afp0 type veth peer name afp1"
                        " && ip link set afp0 address 02:00:00:00:af:01 && ip link set afp1 address 02:00:00:00:af:02"
                        " && echo 1 > /proc/sys/net/ipv6/conf/afp0/disable_ipv6"
                        " && echo 1 > /proc/sys/net/ipv6/conf/afp1/disable_ipv6"
                        " && ip link set afp0 up && ip link set afp1 up"));
        peer = std::make_unique<CPeerSocket>("afp1");
        ASSERT_TRUE(peer->Ok());
    }

    void Open(const sim::AfPacketOptions& options = {})
    {
        std::string error;
        adapter.reset();  // gives the interface back first: one adapter holds it at a time
        adapter = sim::CreateAfPacketAdapter(clock, "afp0", options, error);
        ASSERT_TRUE(adapter) << error;
        ASSERT_EQ(0, adapter->Adapter().AttachReceiver(&rx, nullptr));
    }

    sim::CSimAdapter& A() { return adapter->Adapter(); }

    // Polls as the module's cycle would, until done() or ten seconds (a loaded CI machine).
    template <class F>
    bool PollUntil(F done)
    {
        for (int i = 0; i < 10000; ++i) {
            A().PollReceive(&rx);
            if (done()) return true;
            usleep(1000);
        }
        return false;
    }

    // The frames handed to the receiver that carry the test's EtherType.
    std::vector<std::vector<uint8_t>> TestFrames() const
    {
        std::vector<std::vector<uint8_t>> out;
        for (const auto& f : rx.frames)
            if (f.bytes.size() >= 14 && f.bytes[12] == (kTestType >> 8) && f.bytes[13] == (kTestType & 0xFF))
                out.push_back(f.bytes);
        return out;
    }

    sim::CSimClock clock;
    simtest::CReceiver rx;
    std::unique_ptr<CPeerSocket> peer;
    std::unique_ptr<sim::CAfPacketAdapter> adapter;
};

bool KernelHasGroup(const char* ifname, const sim::MacAddress& mac)
{
    char hex[13];
    std::snprintf(hex, sizeof hex, "%02x%02x%02x%02x%02x%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    std::ifstream in("/proc/net/dev_mcast");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        std::string index, name, users, global, address;
        s >> index >> name >> users >> global >> address;
        if (name == ifname && address == hex) return true;
    }
    return false;
}

// How many takers of every multicast the interface has (ip reports the kernel's count).
int AllMulticastCount(const char* ifname)
{
    std::string cmd = std::string("ip -d link show ") + ifname + " 2>/dev/null";
    FILE* f = popen(cmd.c_str(), "r");
    if (!f) return -1;
    std::string out;
    char buf[512];
    while (fgets(buf, sizeof buf, f)) out += buf;
    pclose(f);
    auto at = out.find(" allmulti ");
    return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + 10);
}

TEST_F(AfPacketAdapterTest, BindsToTheInterfaceAndReportsItsAddress)
{
    Open();
    uint8_t mac[6];
    ASSERT_EQ(0, A().GetMacAddress(mac));
    EXPECT_EQ(0, std::memcmp(mac, kMacAdapter.data(), 6));
    EXPECT_EQ(0, A().GetLinkState());
    EXPECT_EQ(
        "interface afp0: bound, index " + std::to_string(if_nametoindex("afp0")) + ", MAC 02:00:00:00:af:01, link up",
        adapter->Describe());
}

TEST_F(AfPacketAdapterTest, DeliversItsOwnBroadcastAndJoinedGroupsOnlyAndTheKernelJoinsThem)
{
    Open();
    ASSERT_EQ(0, A().AddMulticastAddress(kDcpIdentify.data()));
    EXPECT_TRUE(KernelHasGroup("afp0", kDcpIdentify));
    EXPECT_FALSE(KernelHasGroup("afp0", kDcpHello));

    const std::vector<std::pair<sim::MacAddress, bool>> cases = {
        {kMacAdapter, true}, {kBroadcast, true}, {kDcpIdentify, true}, {kDcpHello, false}, {kMacOther, false}};
    std::vector<std::vector<uint8_t>> expected;
    for (size_t i = 0; i < cases.size(); ++i) {
        auto f = EthFrame(cases[i].first, kMacPeer, kTestType, Payload(uint8_t(i)));
        ASSERT_TRUE(peer->Send(f));
        if (cases[i].second) expected.push_back(f);
    }
    ASSERT_TRUE(PollUntil([&] { return adapter->GetStats().framesRead >= cases.size(); }));
    EXPECT_EQ(expected, TestFrames());
    EXPECT_EQ(2u, A().GetStats().droppedFilter);

    // Disabled, removed and every-multicast filters reach the kernel too.
    ASSERT_EQ(0, A().SetMulticastFilter(kDcpIdentify.data(), 0));
    EXPECT_FALSE(KernelHasGroup("afp0", kDcpIdentify));
    ASSERT_EQ(0, A().SetMulticastFilter(kDcpHello.data(), 1));
    EXPECT_TRUE(KernelHasGroup("afp0", kDcpHello));
    ASSERT_EQ(0, A().DeleteMulticastFilter(kDcpHello.data()));
    EXPECT_FALSE(KernelHasGroup("afp0", kDcpHello));
    EXPECT_EQ(0, AllMulticastCount("afp0"));
    uint8_t all = 1;
    ASSERT_EQ(0, A().SetParameter(qv::ETHPARAM_MULTICAST_ALL, 1, &all, 0));
    EXPECT_EQ(1, AllMulticastCount("afp0"));
    ASSERT_EQ(0, A().AddMulticastAddress(kDcpHello.data()));
    EXPECT_EQ(0u, adapter->GetStats().multicastErrors);
    adapter.reset();  // closing the socket leaves the groups
    EXPECT_EQ(0, AllMulticastCount("afp0"));
    EXPECT_FALSE(KernelHasGroup("afp0", kDcpHello));
}

// A unicast address in the filter table (a second MAC the module answers for) is delivered like the
// adapter's own; the kernel takes it as a secondary unicast address, and once the entry is gone the
// adapter drops such frames again.
TEST_F(AfPacketAdapterTest, UnicastAddressesOfTheFilterTableAreDelivered)
{
    Open();
    const sim::MacAddress second = {0x02, 0x00, 0x5E, 0x30, 0x00, 0x01};
    ASSERT_EQ(0, A().SetMulticastFilter(second.data(), 1));
    auto f = EthFrame(second, kMacPeer, kTestType, Payload(1));
    ASSERT_TRUE(peer->Send(f));
    ASSERT_TRUE(PollUntil([&] { return !TestFrames().empty(); }));
    EXPECT_EQ(std::vector<std::vector<uint8_t>>{f}, TestFrames());
    ASSERT_EQ(0, A().DeleteMulticastFilter(second.data()));
    ASSERT_TRUE(peer->Send(EthFrame(second, kMacPeer, kTestType, Payload(2))));
    ASSERT_TRUE(PollUntil([&] { return adapter->GetStats().framesRead >= 2; }));
    EXPECT_EQ(1u, A().GetStats().droppedFilter);
    EXPECT_EQ(1u, TestFrames().size());
    EXPECT_EQ(0u, adapter->GetStats().multicastErrors);
}

// The kernel takes a received tag off before a raw socket sees it; the adapter puts it back, so the
// same rule as on the simulated wire applies: a priority tag is removed, another VLAN is dropped.
TEST_F(AfPacketAdapterTest, PriorityTagIsRemovedOtherVlansDroppedAndTheTapKeepsTheTag)
{
    // The packet ring and the socket reads get the tag from different kernel records.
    for (bool ring : {true, false}) {
        SCOPED_TRACE(ring ? "packet ring" : "socket reads");
        sim::AfPacketOptions options;
        options.packetRing = ring;
        Open(options);
        ASSERT_EQ(ring, adapter->GetStats().ring);
        rx.frames.clear();
        fs::path tap = fs::temp_directory_path() / ("afpacket-vlan-" + std::to_string(getpid()) + ".pcap");
        ASSERT_TRUE(adapter->OpenTap(tap.string()));
        auto plain = EthFrame(kMacAdapter, kMacPeer, kTestType, Payload(1));
        struct Case {
            std::vector<uint8_t> sent;
            std::optional<std::vector<uint8_t>> delivered;
        };
        const std::vector<Case> cases = {
            {plain, plain},
            {Tagged(plain, 6, 0), plain},
            {Tagged(plain, 0, 0), plain},
            {Tagged(plain, 6, 5), std::nullopt},
            {Tagged(plain, 0, 0xFFF), std::nullopt},
        };
        for (const auto& c : cases) {
            rx.frames.clear();
            uint64_t read = adapter->GetStats().framesRead;
            ASSERT_TRUE(peer->Send(c.sent));
            ASSERT_TRUE(PollUntil([&] { return adapter->GetStats().framesRead > read; }));
            if (c.delivered) {
                ASSERT_EQ(1u, TestFrames().size());
                EXPECT_EQ(*c.delivered, TestFrames()[0]);
            } else {
                EXPECT_TRUE(TestFrames().empty());
            }
        }
        EXPECT_EQ(2u, A().GetStats().droppedVlan);
        adapter->CloseTap();
        // The tap holds the frames as they were on the wire, tags in place.
        EXPECT_EQ(0, Sh("tshark -r " + tap.string() + " -Y 'vlan.id == 5 && vlan.priority == 6' | grep -q ."));
        EXPECT_EQ(0, Sh("test \"$(tshark -r " + tap.string() + " -Y vlan | wc -l)\" = 4"));
        fs::remove(tap);
    }
}

TEST_F(AfPacketAdapterTest, SendsTheModulesFramesPaddedWithTagsKeptAndDoesNotHearThemBack)
{
    Open();
    auto shortFrame = EthFrame(kMacPeer, kMacAdapter, kTestType, {1, 2, 3});
    ASSERT_EQ(0, A().SendFrameCopy(shortFrame.data(), uint32_t(shortFrame.size()), 0));
    auto padded = shortFrame;
    padded.resize(QV_ETH_MIN_FRAME, 0);

    auto tagged = Tagged(EthFrame(kMacPeer, kMacAdapter, kTestType, Payload(7)), 6, 0);
    void* buf = nullptr;
    ASSERT_EQ(0, A().AllocSendBuffer(uint32_t(tagged.size()), 0, &buf));
    std::memcpy(buf, tagged.data(), tagged.size());
    ASSERT_EQ(0, A().SendBuffer(buf, uint32_t(tagged.size()), 0));
    EXPECT_EQ(0u, A().OutstandingBuffers());
    // A cycle's frames leave together, in order, when the module flushes its send queue.
    ASSERT_EQ(0, A().FlushSendQueue(0));
    EXPECT_EQ(padded, peer->Receive());
    EXPECT_EQ(tagged, peer->Receive());
    EXPECT_EQ(1u, adapter->GetStats().sendCalls);

    for (int i = 0; i < 20; ++i) A().PollReceive(&rx), usleep(1000);
    EXPECT_TRUE(rx.frames.empty());
    EXPECT_EQ(2u, adapter->GetStats().framesSent);
    EXPECT_EQ(0u, adapter->GetStats().sendErrors);
}

// A flood waits in the socket; each poll takes a bounded number of frames.
TEST_F(AfPacketAdapterTest, EachPollTakesAtMostTheReceiveQueueCapacity)
{
    sim::AfPacketOptions options;
    options.adapter.receiveQueueCapacity = 4;
    Open(options);
    for (uint8_t i = 0; i < 10; ++i) ASSERT_TRUE(peer->Send(EthFrame(kBroadcast, kMacPeer, kTestType, Payload(i))));
    size_t most = 0;
    for (int i = 0; i < 2000 && TestFrames().size() < 10; ++i) {
        size_t before = rx.frames.size();
        A().PollReceive(&rx);
        most = std::max(most, rx.frames.size() - before);
        usleep(1000);
    }
    EXPECT_EQ(10u, TestFrames().size());
    EXPECT_LE(most, 4u);
    EXPECT_EQ(0u, A().GetStats().droppedQueueFull);
}

TEST_F(AfPacketAdapterTest, LinkChangesOfTheInterfaceReachTheReceiverAndTheStatusMemory)
{
    Open();
    const uint8_t* link = A().StatusMemory() + qv::ETHSTAT_LINK_RECORD;
    ASSERT_EQ(0, Sh("ip link set afp1 down"));
    ASSERT_TRUE(PollUntil([&] { return !rx.linkEvents.empty(); }));
    EXPECT_EQ(std::vector<uint32_t>{1}, rx.linkEvents);
    EXPECT_NE(0, A().GetLinkState());
    EXPECT_EQ(0, link[qv::ETHLINK_LINK_BYTE] & 1);
    // Sent on a dead link: taken and lost, as by a real adapter.
    auto f = EthFrame(kMacPeer, kMacAdapter, kTestType, Payload(1));
    EXPECT_EQ(0, A().SendFrameCopy(f.data(), uint32_t(f.size()), 0));
    EXPECT_EQ(1u, A().GetStats().droppedNoLink);

    ASSERT_EQ(0, Sh("ip link set afp1 up"));
    ASSERT_TRUE(PollUntil([&] { return rx.linkEvents.size() == 2; }));
    EXPECT_EQ((std::vector<uint32_t>{1, 0}), rx.linkEvents);
    EXPECT_EQ(0, A().GetLinkState());
    EXPECT_EQ(1, link[qv::ETHLINK_LINK_BYTE] & 1);
    uint16_t changes;
    std::memcpy(&changes, link + qv::ETHLINK_CHANGE_COUNT, 2);
    EXPECT_EQ(2, changes);
}

// The peer's kernel leaves UDP checksums to the veth "hardware" (the field holds only the
// pseudo-header sum); the module gets them complete, as a real wire carries them. tshark checks.
TEST_F(AfPacketAdapterTest, ChecksumsTheSendersKernelLeftToHardwareArriveComplete)
{
    if (Sh("command -v tshark") != 0) GTEST_SKIP() << "tshark is not installed";
    std::string lint = PcapLint();
    ASSERT_FALSE(lint.empty()) << "pcap-lint not found";
    Open();
    fs::path tap = fs::temp_directory_path() / ("afpacket-udp-" + std::to_string(getpid()) + ".pcap");
    ASSERT_TRUE(adapter->OpenTap(tap.string()));
    ASSERT_EQ(0, Sh("ip address add 10.200.9.1/24 dev afp1"
                    " && ip neigh replace 10.200.9.2 lladdr 02:00:00:00:af:01 dev afp1 nud permanent"));
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(34964);
    inet_pton(AF_INET, "10.200.9.2", &to.sin_addr);
    const char text[] = "checksum left to the hardware";
    ASSERT_EQ(ssize_t(sizeof text), sendto(s, text, sizeof text, 0, reinterpret_cast<sockaddr*>(&to), sizeof to));
    close(s);
    auto isUdp = [&] {
        for (const auto& f : rx.frames)
            if (f.bytes.size() > 34 && f.bytes[12] == 0x08 && f.bytes[13] == 0x00 && f.bytes[23] == 17) return true;
        return false;
    };
    ASSERT_TRUE(PollUntil(isUdp));
    EXPECT_GE(adapter->GetStats().checksumsCompleted, 1u);
    adapter->CloseTap();
    EXPECT_EQ(0, Sh(lint + " " + tap.string()));
    EXPECT_EQ(
        0, Sh("tshark -r " + tap.string() + " -o udp.check_checksum:TRUE -Y 'udp.checksum.status == 1' | grep -q ."));
    fs::remove(tap);
}

TEST_F(AfPacketAdapterTest, RefusesInterfacesItCannotServe)
{
    ASSERT_EQ(0, Sh("ip address add 10.200.9.2/24 dev afp0 && ip link set lo up"));
    sim::AfPacketOptions moduleOwnsKernelAddress;
    moduleOwnsKernelAddress.moduleAddresses = {{10, 200, 9, 1}, {10, 200, 9, 2}};
    sim::AfPacketOptions moduleAddressFree;
    moduleAddressFree.moduleAddresses = {{10, 200, 9, 3}};
    struct Case {
        std::string ifname;
        sim::AfPacketOptions options;
        std::string error;  // "" = opens
    };
    const std::vector<Case> cases = {
        {"", {}, "is empty or longer"},
        {"an-interface-name-too-long", {}, "is empty or longer"},
        {"nosuch0", {}, "interface nosuch0: No such device"},
        {"lo", {}, "not an Ethernet interface"},
        {"afp0", moduleOwnsKernelAddress, "the kernel owns the module's address 10.200.9.2 on afp0"},
        {"afp0", moduleAddressFree, ""},
    };
    // A second adapter on a held interface would answer the same frames with the same MAC.
    {
        std::string error;
        auto first = sim::CreateAfPacketAdapter(clock, "afp0", {}, error);
        ASSERT_TRUE(first) << error;
        EXPECT_FALSE(sim::CreateAfPacketAdapter(clock, "afp0", {}, error));
        EXPECT_NE(std::string::npos, error.find("interface afp0 is in use by another adapter")) << error;
        EXPECT_TRUE(sim::CreateAfPacketAdapter(clock, "afp1", {}, error)) << error;
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ifname);
        std::string error;
        auto a = sim::CreateAfPacketAdapter(clock, c.ifname, c.options, error);
        if (c.error.empty()) {
            EXPECT_TRUE(a) << error;
        } else {
            EXPECT_FALSE(a);
            EXPECT_NE(std::string::npos, error.find(c.error)) << error;
        }
    }
}

// The runtime's IO side serves an interface port like a simulated one: by object id, in its port group.
TEST_F(AfPacketAdapterTest, RuntimeServesTheInterfacePortByObjectIdInItsPortGroup)
{
    sim::CSimObjectServer server;
    sim::CSimTaskDriver driver;
    sim::CSimIoRuntime io{server, driver};
    io.AddAdapter({0x02, 0x00, 0x00, 0x00, 0x00, 0x01});
    sim::CAfPacketAdapter& iface = io.AddInterfaceAdapter("afp0", {});
    ASSERT_EQ(2u, io.AdapterCount());
    EXPECT_EQ(sim::SimObjectIds::FirstAdapter + 1, io.AdapterId(1));
    EXPECT_EQ(&iface.Adapter(), &io.Adapter(1));
    void* p = nullptr;
    ASSERT_EQ(0, server.GetObjectInterface(io.AdapterId(1), qv::IID_IEthernetAdapter, &p));
    EXPECT_EQ(static_cast<IEthernetAdapter*>(&iface.Adapter()), p);
    static_cast<IEthernetAdapter*>(p)->Release();
    // Port 0 reports the interface port's link speed as its second port.
    uint8_t speeds[12] = {};
    uint32_t cb = sizeof speeds;
    void* out = speeds;
    ASSERT_EQ(0, io.Adapter(0).GetParameter(qv::ETHPARAM_LINK_SPEED, &cb, &out, 0));
    ASSERT_GE(cb, 8u);
    uint32_t second;
    std::memcpy(&second, speeds + 4, 4);
    EXPECT_EQ(100u, second);
    try {
        io.AddInterfaceAdapter("nosuch0", {});
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string::npos, std::string(e.what()).find("nosuch0")) << e.what();
    }
    EXPECT_EQ(2u, io.AdapterCount());
}

}  // namespace

}  // namespace af_packet_adapter_test
