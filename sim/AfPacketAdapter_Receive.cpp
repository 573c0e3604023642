// The receive side of the AF_PACKET adapter: one frame from the packet ring (or the socket), put
// back as it was on the wire, then offered to the adapter (whose filters and VLAN rule decide, as on
// the simulated wire).
#include <linux/if_packet.h>
#include <sys/socket.h>
#include <cerrno>
#include <cstring>
#include "sim/AfPacketAdapter.h"

namespace sim {

namespace {

constexpr size_t kTagRoom = 4;
constexpr uint16_t kTpidDot1q = 0x8100;

// The checksum a sender left to the hardware (CHECKSUM_PARTIAL on a veth): the field holds the
// pseudo-header sum; the sum over the rest goes in, complemented, as the hardware would do it.
bool CompleteChecksum(uint8_t* frame, size_t cb, size_t start, size_t offset)
{
    if (start >= cb || offset > cb - start || cb - start - offset < 2) return false;
    uint32_t sum = 0;
    for (size_t i = start; i + 1 < cb; i += 2) sum += uint32_t(frame[i] << 8 | frame[i + 1]);
    if ((cb - start) & 1) sum += uint32_t(frame[cb - 1] << 8);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    uint16_t check = uint16_t(~sum);
    if (check == 0) check = 0xFFFF;  // 0 means "no checksum" to UDP
    frame[start + offset] = uint8_t(check >> 8);
    frame[start + offset + 1] = uint8_t(check);
    return true;
}

}  // namespace

void CAfPacketAdapter::Deliver(size_t cb, const VnetHeader& vnet, bool tagged, uint16_t tpid, uint16_t tci,
                               uint64_t arrivedNs)
{
    uint8_t* const area = m_rxBuffer.data() + kTagRoom;
    if (cb < 14) return;
    // Offsets of the virtio-net header count from the frame as read, before a tag is put back.
    if ((vnet.flags & VnetHeader::kNeedsChecksum) && CompleteChecksum(area, cb, vnet.checksumStart, vnet.checksumOffset))
        ++m_counters.checksumsCompleted;

    uint8_t* frame = area;
    if (tagged) {
        frame = area - kTagRoom;
        std::memmove(frame, area, 12);
        frame[12] = uint8_t(tpid >> 8);
        frame[13] = uint8_t(tpid);
        frame[14] = uint8_t(tci >> 8);
        frame[15] = uint8_t(tci);
        cb += kTagRoom;
    }
    if (cb > QV_ETH_MAX_FRAME) {
        ++m_counters.droppedOversize;
        return;
    }
    ++m_counters.framesRead;
    Record(frame, cb);
    m_pAdapter->Arrive(frame, cb, arrivedNs);
}

bool CAfPacketAdapter::ReceiveOne()
{
    std::lock_guard<std::mutex> g(m_receiveLock);
    if (m_ring.base) return ReceiveFromRing();
    VnetHeader vnet{};
    // The frame lands behind room for a tag, so that a tag the kernel took off can be put back.
    uint8_t* const area = m_rxBuffer.data() + kTagRoom;
    const size_t areaSize = m_rxBuffer.size() - kTagRoom;
    iovec iov[2] = {{&vnet, sizeof vnet}, {area, areaSize}};
    alignas(cmsghdr) uint8_t control[CMSG_SPACE(sizeof(tpacket_auxdata))];
    sockaddr_ll from{};
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = iov;
    msg.msg_iovlen = 2;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n = recvmsg(m_fd, &msg, MSG_DONTWAIT | MSG_TRUNC);
    if (n < 0) return errno == EINTR;
    if (from.sll_pkttype == PACKET_OUTGOING) return true;  // our own send, on kernels without IGNORE_OUTGOING
    if (size_t(n) < sizeof vnet) return true;
    size_t cb = size_t(n) - sizeof vnet;
    if (cb > areaSize || (msg.msg_flags & MSG_TRUNC)) {
        ++m_counters.droppedOversize;
        return true;
    }

    const tpacket_auxdata* aux = nullptr;
    tpacket_auxdata auxCopy;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == SOL_PACKET && c->cmsg_type == PACKET_AUXDATA &&
            c->cmsg_len >= CMSG_LEN(sizeof(tpacket_auxdata))) {
            std::memcpy(&auxCopy, CMSG_DATA(c), sizeof auxCopy);
            aux = &auxCopy;
        }
    }
    const bool tagged = aux && ((aux->tp_status & TP_STATUS_VLAN_VALID) || aux->tp_vlan_tci);
    const uint16_t tpid = (aux && (aux->tp_status & TP_STATUS_VLAN_TPID_VALID)) ? aux->tp_vlan_tpid : kTpidDot1q;
    Deliver(cb, vnet, tagged, tpid, aux ? aux->tp_vlan_tci : 0, m_clock.NowNs());
    return true;
}

bool CAfPacketAdapter::ReceiveFromRing()
{
    uint8_t* const slot = m_ring.base + size_t(m_ring.next) * m_ring.frameSize;
    auto* hdr = reinterpret_cast<tpacket2_hdr*>(slot);
    const uint32_t status = __atomic_load_n(&hdr->tp_status, __ATOMIC_ACQUIRE);
    if (!(status & TP_STATUS_USER)) return false;
    if (status & TP_STATUS_LOSING) ++m_counters.ringLosses;

    // The slot's offsets come from the kernel; they are still checked against the slot.
    const size_t mac = hdr->tp_mac;
    const size_t snap = hdr->tp_snaplen;
    const auto* from = reinterpret_cast<const sockaddr_ll*>(slot + TPACKET_ALIGN(sizeof(tpacket2_hdr)));
    const size_t areaSize = m_rxBuffer.size() - kTagRoom;
    // our own send, on kernels without IGNORE_OUTGOING
    const bool own = from->sll_pkttype == PACKET_OUTGOING;
    const bool fits = mac >= sizeof(VnetHeader) && mac <= m_ring.frameSize && snap <= m_ring.frameSize - mac &&
                      snap == hdr->tp_len && snap <= areaSize;
    VnetHeader vnet{};
    if (!own && fits) {
        std::memcpy(&vnet, slot + mac - sizeof vnet, sizeof vnet);
        std::memcpy(m_rxBuffer.data() + kTagRoom, slot + mac, snap);
    } else if (!own) {
        ++m_counters.droppedOversize;  // cut short by the slot: longer than any adapter frame
    }
    const bool tagged = (status & TP_STATUS_VLAN_VALID) || hdr->tp_vlan_tci;
    const uint16_t tpid = (status & TP_STATUS_VLAN_TPID_VALID) ? hdr->tp_vlan_tpid : kTpidDot1q;
    const uint16_t tci = hdr->tp_vlan_tci;
    // The kernel's receive time: a poll late by a period or more still sees when each frame came.
    const uint64_t arrived = m_clock.FromRealtimeNs(uint64_t(hdr->tp_sec) * 1000000000ull + hdr->tp_nsec);
    // The slot goes back before the module sees the frame: the copy is all it needs.
    __atomic_store_n(&hdr->tp_status, TP_STATUS_KERNEL, __ATOMIC_RELEASE);
    m_ring.next = (m_ring.next + 1) % m_ring.frameCount;
    if (!own && fits) Deliver(snap, vnet, tagged, tpid, tci, arrived);
    return true;
}

}  // namespace sim
