// An adapter port bound to a Linux network interface through an AF_PACKET socket, so that peers
// outside the process (in tests: the far end of a veth pair in another network namespace) reach the
// module. The module sees a CSimAdapter, with the same filters, VLAN handling, send buffers,
// parameters and status memory as on the simulated wire; this class is its medium.
//
// The socket is used directly rather than through libpcap: it joins exactly the multicast groups
// the module sets, and the unicast addresses of its filter table (PACKET_ADD_MEMBERSHIP), it is read without blocking from the adapter's
// PollReceive (no thread, no capture timeout), and received frames come with the kernel's side data:
// the VLAN tag the kernel took off and the state of checksums it left to the hardware
// (PACKET_VNET_HDR), both needed to hand the module the frame as it was on the wire.
//
// Frames are read from a memory-mapped packet ring (no system call per frame). The ring is
// TPACKET_V2, one slot a frame: a TPACKET_V3 block reaches user space only when it is full or its
// retire timer (a kernel tick, up to several ms) runs out, which at a 1-ms cycle holds back the
// cyclic frames of a quiet line past the watchdog. Frames the module sends are gathered and leave
// with one sendmmsg when the module flushes its send queue (each cycle), when the batch is full,
// at the next poll and at the start of each task period.
#pragma once
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include "sim/PcapTap.h"
#include "sim/SimAdapter.h"

namespace sim {

using Ipv4Address = std::array<uint8_t, 4>;

struct AfPacketOptions {
    CSimAdapter::Options adapter;  // filter capacity, queue sizes, the link speed reported, ...
    // IPv4 addresses the module answers for. The interface is refused while the kernel owns one of
    // them in this network namespace: it would answer ARP and ICMP in the module's place.
    std::vector<Ipv4Address> moduleAddresses;
    bool packetRing = true;  // false: one recvmsg per frame (kernels without the ring)
};

class CAfPacketAdapter final : public CSimMedium {
public:
    struct Stats {
        uint64_t polls = 0;
        uint64_t framesRead = 0;          // taken from the socket and offered to the adapter
        uint64_t droppedOversize = 0;     // longer than an adapter frame (or a kernel GSO aggregate)
        uint64_t checksumsCompleted = 0;  // frames whose transport checksum the sender left to hardware
        uint64_t framesSent = 0;
        uint64_t sendErrors = 0;  // the kernel refused a frame (queue full, interface gone)
        uint64_t multicastErrors = 0;
        uint64_t sendCalls = 0;     // sendmmsg calls: one carries a cycle's frames
        uint64_t ringLosses = 0;    // times the kernel reported frames lost to a full ring
        bool ring = false;          // frames come from the packet ring
    };

    ~CAfPacketAdapter();
    CAfPacketAdapter(const CAfPacketAdapter&) = delete;
    CAfPacketAdapter& operator=(const CAfPacketAdapter&) = delete;

    // The adapter to register with the object server.
    CSimAdapter& Adapter() { return *m_pAdapter; }
    const std::string& InterfaceName() const { return m_ifname; }
    int InterfaceIndex() const { return m_ifindex; }

    // Records the frames the module sends, as sent, and the frames read from the interface, as they
    // were on the wire (VLAN tag in place).
    bool OpenTap(const std::string& path);
    // Closes the capture; why it was not written whole, or empty.
    std::string CloseTap();

    Stats GetStats() const;
    // Sends the gathered frames now.
    void FlushSends();
    // "interface NAME: bound, index N, MAC 02:00:5e:10:00:01, link up"
    std::string Describe() const;
    // "interface NAME: polls N, read N, delivered N, sent N, dropped filter N vlan N queue N oversize N, ..."
    std::string Summary() const;

    // CSimMedium
    void Carry(CSimAdapter& from, const std::vector<uint8_t>& frame) override;
    void Flush(CSimAdapter& from) override;
    void Detach(CSimAdapter& adapter) override;
    void Poll(CSimAdapter& adapter) override;
    void MulticastChanged(CSimAdapter& adapter) override;

private:
    friend std::unique_ptr<CAfPacketAdapter> CreateAfPacketAdapter(CSimClock&, const std::string&,
                                                                   const AfPacketOptions&, std::string&);
    CAfPacketAdapter(CSimClock& clock, const std::string& ifname, int fd, int claimFd, int ifindex,
                     const MacAddress& mac, const AfPacketOptions& options);

    // The virtio-net header the socket puts in front of each frame (PACKET_VNET_HDR), in host order.
    struct VnetHeader {
        static constexpr uint8_t kNeedsChecksum = 1;
        uint8_t flags;
        uint8_t gsoType;
        uint16_t headerLength;
        uint16_t gsoSize;
        uint16_t checksumStart;
        uint16_t checksumOffset;
    };
    static_assert(sizeof(VnetHeader) == 10);

    bool ReadLinkUp() const;
    bool SetupRing();
    // One frame from the socket or the ring; false when nothing more is waiting.
    bool ReceiveOne();
    bool ReceiveFromRing();
    // A frame as read (at m_rxBuffer + tag room), put back as it was on the wire and offered as
    // arrived at arrivedNs (clock time).
    void Deliver(size_t cb, const VnetHeader& vnet, bool tagged, uint16_t tpid, uint16_t tci, uint64_t arrivedNs);
    void FlushSendsLocked();
    void Record(const uint8_t* frame, size_t cb);

    CSimClock& m_clock;
    const std::string m_ifname;
    const int m_fd;
    const int m_claimFd;  // holds the interface against a second adapter
    const int m_ifindex;
    const uint32_t m_receiveBudget;
    std::unique_ptr<CSimAdapter> m_pAdapter;

    std::mutex m_receiveLock;  // the receive buffer and the ring position
    std::vector<uint8_t> m_rxBuffer;
    struct Ring {
        uint8_t* base = nullptr;
        size_t size = 0;
        uint32_t frameSize = 0;
        uint32_t frameCount = 0;
        uint32_t next = 0;
    } m_ring;

    static constexpr uint32_t kSendBatch = 64;
    static constexpr uint32_t kSendSlot = 1536;
    std::mutex m_sendLock;  // the gathered frames
    std::unique_ptr<uint8_t[]> m_sendFrames;
    uint32_t m_sendLengths[kSendBatch] = {};
    uint32_t m_sendCount = 0;

    std::mutex m_multicastLock;
    std::vector<MacAddress> m_joined;
    bool m_bAllMulticastJoined = false;

    std::mutex m_tapLock;
    CSimPcapTap m_tap;

    struct Counters {
        std::atomic<uint64_t> polls{0}, framesRead{0}, droppedOversize{0}, checksumsCompleted{0}, framesSent{0},
            sendErrors{0}, multicastErrors{0}, sendCalls{0}, ringLosses{0};
    } m_counters;
};

// A MAC as Linux tools write it (02:00:5e:10:00:01).
std::string MacText(const MacAddress& mac);

// Opens an adapter on the interface ifname; null with error set when that is not possible (no such
// interface, not Ethernet, no CAP_NET_RAW, the kernel owns one of the module's addresses).
std::unique_ptr<CAfPacketAdapter> CreateAfPacketAdapter(CSimClock& clock, const std::string& ifname,
                                                        const AfPacketOptions& options, std::string& error);

}  // namespace sim
