// Opening the interface, the link, multicast membership and the send side of the AF_PACKET adapter.
#include "sim/AfPacketAdapter.h"
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace sim {

namespace {

// The frame buffer of one receive: room for the VLAN tag the kernel took off, and a whole frame more
// than an adapter frame so that longer ones are seen (and dropped) whole.
constexpr size_t kTagRoom = 4;
constexpr size_t kReceiveBuffer = kTagRoom + 2 * QV_ETH_MAX_FRAME;
constexpr int kSocketReceiveBuffer = 1 << 20;
// The packet ring: 4,096 slots of 2 KB (a whole adapter frame behind the slot header and the
// virtio-net header), about 2.7 ms of minimum-size frames at 1 Gbit/s.
constexpr uint32_t kRingFrameSize = 2048;
constexpr uint32_t kRingBlockSize = 1 << 16;
constexpr uint32_t kRingBlocks = 128;

std::string Errno(const char* what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

bool FillIfreq(ifreq& ifr, const std::string& ifname)
{
    std::memset(&ifr, 0, sizeof ifr);
    if (ifname.empty() || ifname.size() >= IFNAMSIZ) return false;
    std::memcpy(ifr.ifr_name, ifname.data(), ifname.size());
    return true;
}

// A module address the kernel owns on any interface of this namespace ("" when none): with
// arp_ignore at its default the kernel answers ARP for its addresses on every interface.
std::string KernelOwnedAddress(const std::vector<Ipv4Address>& addresses)
{
    if (addresses.empty()) return {};
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return {};
    std::string found;
    for (ifaddrs* a = list; a && found.empty(); a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
        const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
        uint8_t ip[4];
        std::memcpy(ip, &in->sin_addr.s_addr, 4);
        for (const auto& m : addresses) {
            if (std::memcmp(m.data(), ip, 4) != 0) continue;
            char text[64];
            std::snprintf(text, sizeof text, "%u.%u.%u.%u on %s", ip[0], ip[1], ip[2], ip[3], a->ifa_name);
            found = text;
            break;
        }
    }
    freeifaddrs(list);
    return found;
}

bool Membership(int fd, int ifindex, int option, unsigned short type, const uint8_t* mac)
{
    packet_mreq mr{};
    mr.mr_ifindex = ifindex;
    mr.mr_type = type;
    if (mac) {
        mr.mr_alen = 6;
        std::memcpy(mr.mr_address, mac, 6);
    }
    return setsockopt(fd, SOL_PACKET, option, &mr, sizeof mr) == 0;
}

// A group address joins the interface's multicast list; a unicast address of the filter table its
// secondary unicast addresses (which the kernel serves by the NIC's filter or promiscuous mode).
unsigned short MembershipType(const MacAddress& mac)
{
    return (mac[0] & 1) ? PACKET_MR_MULTICAST : PACKET_MR_UNICAST;
}

// Claims the interface for this process: a second adapter on it, in this process or another, would take
// the same frames and answer them with the same MAC. An abstract socket name lives in the network
// namespace and goes with the process, however it ends. -1 with error set when the claim is held.
int ClaimInterface(int ifindex, const std::string& ifname, std::string& error)
{
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = Errno(("claim of " + ifname).c_str());
        return -1;
    }
    sockaddr_un sun{};
    sun.sun_family = AF_UNIX;
    const int n = std::snprintf(sun.sun_path + 1, sizeof sun.sun_path - 1, "kolvaris-afpacket/%d", ifindex);
    const socklen_t cb = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + size_t(n));
    if (bind(fd, reinterpret_cast<const sockaddr*>(&sun), cb) != 0) {
        error = errno == EADDRINUSE ? "interface " + ifname + " is in use by another adapter (another orbalix-host?)"
                                    : Errno(("claim of " + ifname).c_str());
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

std::string MacText(const MacAddress& mac)
{
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return text;
}

std::unique_ptr<CAfPacketAdapter> CreateAfPacketAdapter(CSimClock& clock, const std::string& ifname,
                                                        const AfPacketOptions& options, std::string& error)
{
    ifreq ifr;
    if (!FillIfreq(ifr, ifname)) {
        error = "interface name \"" + ifname + "\" is empty or longer than " + std::to_string(IFNAMSIZ - 1);
        return nullptr;
    }
    // Protocol 0 until bound: nothing from other interfaces is queued in between.
    int fd = socket(AF_PACKET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = errno == EPERM ? "AF_PACKET socket: needs CAP_NET_RAW (run as root)" : Errno("AF_PACKET socket");
        return nullptr;
    }
    if (ioctl(fd, SIOCGIFINDEX, &ifr) != 0) {
        error = Errno(("interface " + ifname).c_str());
        close(fd);
        return nullptr;
    }
    int ifindex = ifr.ifr_ifindex;
    const int claim = ClaimInterface(ifindex, ifname, error);
    if (claim < 0) {
        close(fd);
        return nullptr;
    }
    auto fail = [&](const std::string& text) {
        error = text;
        close(claim);
        close(fd);
        return nullptr;
    };
    if (ioctl(fd, SIOCGIFHWADDR, &ifr) != 0) return fail(Errno(("MAC address of " + ifname).c_str()));
    if (ifr.ifr_hwaddr.sa_family != ARPHRD_ETHER) return fail("interface " + ifname + " is not an Ethernet interface");
    MacAddress mac;
    std::memcpy(mac.data(), ifr.ifr_hwaddr.sa_data, 6);
    std::string owned = KernelOwnedAddress(options.moduleAddresses);
    if (!owned.empty())
        return fail("the kernel owns the module's address " + owned +
                    "; remove it (ip address del) so that the module answers ARP, ICMP and UDP itself");

    int on = 1;
    if (setsockopt(fd, SOL_PACKET, PACKET_AUXDATA, &on, sizeof on) != 0) return fail(Errno("PACKET_AUXDATA"));
    if (setsockopt(fd, SOL_PACKET, PACKET_VNET_HDR, &on, sizeof on) != 0) return fail(Errno("PACKET_VNET_HDR"));
    // Older kernels lack it; the receive side then skips outgoing frames by their packet type.
    setsockopt(fd, SOL_PACKET, PACKET_IGNORE_OUTGOING, &on, sizeof on);
    int rcvbuf = kSocketReceiveBuffer;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    sockaddr_ll sll{};
    sll.sll_family = AF_PACKET;
    sll.sll_protocol = htons(ETH_P_ALL);
    sll.sll_ifindex = ifindex;
    if (bind(fd, reinterpret_cast<const sockaddr*>(&sll), sizeof sll) != 0)
        return fail(Errno(("bind to " + ifname).c_str()));
    std::unique_ptr<CAfPacketAdapter> adapter(new CAfPacketAdapter(clock, ifname, fd, claim, ifindex, mac, options));
    // Without a ring (an old kernel, locked memory limits) frames are read one by one.
    if (options.packetRing) adapter->SetupRing();
    return adapter;
}

bool CAfPacketAdapter::SetupRing()
{
    int version = TPACKET_V2;
    if (setsockopt(m_fd, SOL_PACKET, PACKET_VERSION, &version, sizeof version) != 0) return false;
    tpacket_req req{};
    req.tp_block_size = kRingBlockSize;
    req.tp_block_nr = kRingBlocks;
    req.tp_frame_size = kRingFrameSize;
    req.tp_frame_nr = kRingBlocks * (kRingBlockSize / kRingFrameSize);
    if (setsockopt(m_fd, SOL_PACKET, PACKET_RX_RING, &req, sizeof req) != 0) return false;
    const size_t size = size_t(req.tp_block_size) * req.tp_block_nr;
    void* base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, 0);
    if (base == MAP_FAILED) {
        req = tpacket_req{};
        setsockopt(m_fd, SOL_PACKET, PACKET_RX_RING, &req, sizeof req);
        return false;
    }
    std::lock_guard<std::mutex> g(m_receiveLock);
    m_ring.base = static_cast<uint8_t*>(base);
    m_ring.size = size;
    m_ring.frameSize = req.tp_frame_size;
    m_ring.frameCount = req.tp_frame_nr;
    m_ring.next = 0;
    return true;
}

CAfPacketAdapter::CAfPacketAdapter(CSimClock& clock, const std::string& ifname, int fd, int claimFd, int ifindex,
                                   const MacAddress& mac, const AfPacketOptions& options)
    : m_clock(clock),
      m_ifname(ifname),
      m_fd(fd),
      m_claimFd(claimFd),
      m_ifindex(ifindex),
      m_receiveBudget(std::max<uint32_t>(1, options.adapter.receiveQueueCapacity)),
      m_pAdapter(std::make_unique<CSimAdapter>(clock, mac, options.adapter)),
      m_rxBuffer(kReceiveBuffer),
      m_sendFrames(new uint8_t[size_t(kSendBatch) * kSendSlot])
{
    m_pAdapter->SetLinkUp(ReadLinkUp());
    m_pAdapter->SetMedium(this);
}

CAfPacketAdapter::~CAfPacketAdapter()
{
    FlushSends();
    m_pAdapter->SetMedium(nullptr);
    m_pAdapter.reset();
    if (m_ring.base) munmap(m_ring.base, m_ring.size);
    close(m_fd);  // leaves the multicast groups
    close(m_claimFd);
}

void CAfPacketAdapter::Detach(CSimAdapter&) {}

bool CAfPacketAdapter::ReadLinkUp() const
{
    ifreq ifr;
    if (!FillIfreq(ifr, m_ifname) || ioctl(m_fd, SIOCGIFFLAGS, &ifr) != 0) return false;  // gone: no link
    return (ifr.ifr_flags & IFF_UP) && (ifr.ifr_flags & IFF_RUNNING);
}

void CAfPacketAdapter::Poll(CSimAdapter& adapter)
{
    ++m_counters.polls;
    // What the module sent outside its cycle's flush leaves no later than its next cycle.
    FlushSends();
    // Link first: frames that came with the link are not taken for frames on a dead link.
    adapter.SetLinkUp(ReadLinkUp());
    // A bounded number per poll, so that a flood cannot hold the module's cycle.
    for (uint32_t i = 0; i < m_receiveBudget; ++i)
        if (!ReceiveOne()) break;
}

void CAfPacketAdapter::MulticastChanged(CSimAdapter& adapter)
{
    CSimAdapter::MulticastSet set = adapter.AcceptedMulticast();
    std::lock_guard<std::mutex> g(m_multicastLock);
    auto contains = [](const std::vector<MacAddress>& v, const MacAddress& m) {
        return std::find(v.begin(), v.end(), m) != v.end();
    };
    for (auto it = m_joined.begin(); it != m_joined.end();) {
        if (contains(set.addresses, *it)) {
            ++it;
            continue;
        }
        if (!Membership(m_fd, m_ifindex, PACKET_DROP_MEMBERSHIP, MembershipType(*it), it->data()))
            ++m_counters.multicastErrors;
        it = m_joined.erase(it);
    }
    for (const auto& m : set.addresses) {
        if (contains(m_joined, m)) continue;
        if (Membership(m_fd, m_ifindex, PACKET_ADD_MEMBERSHIP, MembershipType(m), m.data()))
            m_joined.push_back(m);
        else
            ++m_counters.multicastErrors;
    }
    if (set.all != m_bAllMulticastJoined) {
        if (Membership(m_fd, m_ifindex, set.all ? PACKET_ADD_MEMBERSHIP : PACKET_DROP_MEMBERSHIP, PACKET_MR_ALLMULTI,
                       nullptr))
            m_bAllMulticastJoined = set.all;
        else
            ++m_counters.multicastErrors;
    }
}

void CAfPacketAdapter::Carry(CSimAdapter&, const std::vector<uint8_t>& frame)
{
    Record(frame.data(), frame.size());
    if (frame.size() > kSendSlot) {
        ++m_counters.sendErrors;
        return;
    }
    std::lock_guard<std::mutex> g(m_sendLock);
    std::memcpy(m_sendFrames.get() + size_t(m_sendCount) * kSendSlot, frame.data(), frame.size());
    m_sendLengths[m_sendCount++] = uint32_t(frame.size());
    if (m_sendCount == kSendBatch) FlushSendsLocked();
}

void CAfPacketAdapter::Flush(CSimAdapter&)
{
    FlushSends();
}

void CAfPacketAdapter::FlushSends()
{
    std::lock_guard<std::mutex> g(m_sendLock);
    FlushSendsLocked();
}

void CAfPacketAdapter::FlushSendsLocked()
{
    if (m_sendCount == 0) return;
    // The socket takes a virtio-net header in front of every frame: none of its offloads are asked for.
    static const VnetHeader kNoOffload{};
    iovec iov[kSendBatch][2];
    mmsghdr msgs[kSendBatch] = {};
    for (uint32_t i = 0; i < m_sendCount; ++i) {
        iov[i][0] = {const_cast<VnetHeader*>(&kNoOffload), sizeof kNoOffload};
        iov[i][1] = {m_sendFrames.get() + size_t(i) * kSendSlot, m_sendLengths[i]};
        msgs[i].msg_hdr.msg_iov = iov[i];
        msgs[i].msg_hdr.msg_iovlen = 2;
    }
    // A full queue or a vanished interface loses a frame, as a real adapter would; the rest still go.
    for (uint32_t done = 0; done < m_sendCount;) {
        ++m_counters.sendCalls;
        const int n = sendmmsg(m_fd, msgs + done, m_sendCount - done, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            m_counters.framesSent += uint32_t(n);
            done += uint32_t(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            ++m_counters.sendErrors;
            ++done;
        }
    }
    m_sendCount = 0;
}

bool CAfPacketAdapter::OpenTap(const std::string& path)
{
    std::lock_guard<std::mutex> g(m_tapLock);
    return m_tap.Open(path);
}

std::string CAfPacketAdapter::CloseTap()
{
    std::lock_guard<std::mutex> g(m_tapLock);
    m_tap.Close();
    return m_tap.WriteError();
}

void CAfPacketAdapter::Record(const uint8_t* frame, size_t cb)
{
    std::lock_guard<std::mutex> g(m_tapLock);
    // When it really went or came: a peer on the cable sees no period's stand-in time.
    if (m_tap.IsOpen()) m_tap.Record(frame, cb, m_clock.TrueNow100ns());
}

CAfPacketAdapter::Stats CAfPacketAdapter::GetStats() const
{
    Stats s;
    s.polls = m_counters.polls;
    s.framesRead = m_counters.framesRead;
    s.droppedOversize = m_counters.droppedOversize;
    s.checksumsCompleted = m_counters.checksumsCompleted;
    s.framesSent = m_counters.framesSent;
    s.sendErrors = m_counters.sendErrors;
    s.multicastErrors = m_counters.multicastErrors;
    s.sendCalls = m_counters.sendCalls;
    s.ringLosses = m_counters.ringLosses;
    s.ring = m_ring.base != nullptr;
    return s;
}

std::string CAfPacketAdapter::Describe() const
{
    return "interface " + m_ifname + ": bound, index " + std::to_string(m_ifindex) + ", MAC " +
           MacText(m_pAdapter->Mac()) + ", link " + (m_pAdapter->IsLinkUp() ? "up" : "down");
}

std::string CAfPacketAdapter::Summary() const
{
    Stats s = GetStats();
    CSimAdapter::Stats a = m_pAdapter->GetStats();
    char text[600];
    std::snprintf(text, sizeof text,
                  "interface %s: polls %llu, read %llu, delivered %llu, sent %llu, dropped filter %llu vlan %llu "
                  "queue %llu oversize %llu no-link %llu, send errors %llu, checksums completed %llu, "
                  "send calls %llu, %s",
                  m_ifname.c_str(), (unsigned long long)s.polls, (unsigned long long)s.framesRead,
                  (unsigned long long)a.framesDelivered, (unsigned long long)s.framesSent,
                  (unsigned long long)a.droppedFilter, (unsigned long long)a.droppedVlan,
                  (unsigned long long)a.droppedQueueFull, (unsigned long long)s.droppedOversize,
                  (unsigned long long)a.droppedNoLink, (unsigned long long)s.sendErrors,
                  (unsigned long long)s.checksumsCompleted, (unsigned long long)s.sendCalls,
                  s.ring ? "packet ring" : "socket reads");
    return text;
}

}  // namespace sim
