// The DHCP client's receive filter, its hand-over rings and the per-cycle step of its sessions.
#include "net/PnDhcpClient.h"
#include <cstring>
#include <initializer_list>
#include <new>
#include "component/PnStack.h"
#include "component/PnStackFrames.h"
#include "component/PnStation.h"
#include "net/PnDhcpWire.h"
#include "net/PnPort.h"
#include "platform/QvOsSys.h"
#include "platform/ResultCodes.h"

using namespace pnframe;

namespace {

constexpr uint16_t kEtherTypeTagB6 = 0xB6FE;
constexpr uint32_t kAllSessions = 0xFFFF;

// Offset of the EtherType behind up to one tag; 0 when the frame is too short to hold it.
uint32_t EtherTypeOffset(const uint8_t* frame, uint32_t length)
{
    // 0 can mean failure because a real EtherType offset is never below kEthType.
    if (length < kEthHeader) return 0;
    const uint16_t t = LoadBe16(frame + kEthType);
    uint32_t at = kEthType;
    if (t == kEtherTypeVlan) at = kEthType + 4;
    if (t == kEtherTypeTagB6) at = kEthType + 8;
    return length >= at + 2 ? at : 0;
}

}  // namespace

namespace {

// Everything of the client comes from the OS heap, as the stack's own rings and buffers do.
CPnDhcpFrameRing* NewRing(void* owner)
{
    auto* ring = static_cast<CPnDhcpFrameRing*>(QvMemAllocate(sizeof(CPnDhcpFrameRing), owner, __LINE__));
    if (ring) ring->Init();
    return ring;
}

// The buffer goes first, since its pointer is read from the holder.
void FreeHolder(PnDhcpFrame* h, void* owner)
{
    QvMemFree(h->pBuffer, owner, __LINE__);
    QvMemFree(h, owner, __LINE__);
}

}  // namespace

// A null result makes new (std::nothrow) yield null without running the constructor, which callers
// have to test.
void* CPnDhcpClient::operator new(size_t cb, const std::nothrow_t&) noexcept
{
    return QvMemAllocate(cb, __builtin_return_address(0), __LINE__);
}

void CPnDhcpClient::operator delete(void* p) noexcept
{
    QvMemFree(p, __builtin_return_address(0), __LINE__);
}

void* CPnDhcpSession::operator new(size_t cb, const std::nothrow_t&) noexcept
{
    return QvMemAllocate(cb, __builtin_return_address(0), __LINE__);
}

void CPnDhcpSession::operator delete(void* p) noexcept
{
    QvMemFree(p, __builtin_return_address(0), __LINE__);
}

// Every holder starts in m_pFree, moves to m_pReceive in FilterFrame and returns once the cycle
// has processed it. A failed allocation only shrinks the pool; without both rings FilterFrame
// takes nothing.
CPnDhcpClient::CPnDhcpClient(CPnStack* pStack) : m_pStack(pStack)
{
    m_pReceive = NewRing(this);
    m_pFree = NewRing(this);
    if (!m_pReceive || !m_pFree) return;
    for (int32_t i = 0; i < kPnDhcpRingCapacity; ++i) {
        auto* h = static_cast<PnDhcpFrame*>(QvMemAllocate(sizeof(PnDhcpFrame), this, __LINE__));
        if (!h) continue;
        *h = PnDhcpFrame{};
        h->pBuffer = static_cast<uint8_t*>(QvMemAllocate(kPnDhcpBufferSize, this, __LINE__));
        // A holder that no ring accepted has no other owner, so it is freed here.
        if (!h->pBuffer || !m_pFree->Put(h)) FreeHolder(h, this);
    }
}

CPnDhcpClient::~CPnDhcpClient()
{
    // Sessions go while the client is still whole: their destructors lower m_nProbingSessions
    // through m_pClient.
    DeleteSessions();
    for (CPnDhcpFrameRing* ring : {m_pReceive, m_pFree}) {
        if (!ring) continue;
        PnDhcpFrame* h;
        while (ring->Get(&h)) FreeHolder(h, this);
        ring->Delete();
        QvMemFree(ring, this, __LINE__);
    }
}

void CPnDhcpClient::SetSessionCount(uint32_t n)
{
    // With at most 0xFFFF sessions the highest index is 0xFFFE, which leaves 0xFFFF free to mean
    // all sessions.
    if (n == 0 || n > 0xFFFF) return;
    // An unchanged count keeps the existing sessions with their stations and leases.
    if (n == m_nSessions && m_ppSessions) return;
    DeleteSessions();
    m_ppSessions = static_cast<CPnDhcpSession**>(QvMemAllocate(sizeof(CPnDhcpSession*) * n, this, __LINE__));
    if (!m_ppSessions) return;
    // A session that could not be allocated leaves a null slot, so each walk over the array tests
    // its entries.
    for (uint32_t i = 0; i < n; ++i) m_ppSessions[i] = new (std::nothrow) CPnDhcpSession(this, uint16_t(i));
    m_nSessions = uint16_t(n);
}

// Deleting is not stopping: no RELEASE is sent and the stations keep their suites. Call Stop first
// where the leases should be given back.
void CPnDhcpClient::DeleteSessions()
{
    for (uint32_t i = 0; m_ppSessions && i < m_nSessions; ++i) delete m_ppSessions[i];
    QvMemFree(m_ppSessions, this, __LINE__);
    m_ppSessions = nullptr;
    m_nSessions = 0;
}

void CPnDhcpClient::AttachStation(CPnStation* pStation, uint32_t index)
{
    CPnDhcpSession* s = GetSession(index);
    if (!s || !pStation) return;
    s->m_pStation = pStation;
    // The session works with its own copy of the MAC, both for sending and for matching replies,
    // so a later change at the station needs another attach.
    std::memcpy(s->m_abMac, pStation->m_abMac, 6);
}

uint32_t CPnDhcpClient::SessionIndexOf(const CPnStation* pStation) const
{
    for (uint32_t i = 0; i < m_nSessions; ++i)
        if (m_ppSessions[i] && m_ppSessions[i]->m_pStation == pStation) return i;
    // Test for this value before handing the result to Stop, where it would stop every session.
    return kAllSessions;
}

void CPnDhcpClient::RestartSession(CPnDhcpSession* s)
{
    s->Restart();
    // Restart sets only the exchange back to discovery; without this flag Cycle would skip the
    // session and replies would not match it.
    s->m_bActive = true;
}

void CPnDhcpClient::Start(uint32_t index)
{
    const uint32_t ports = m_pStack ? m_pStack->GetAdapterPortCount() : 0;
    for (uint32_t i = 0; i < ports && i < 32; ++i) {
        CPnPort* port = m_pStack->GetAdapterPort(i);
        // Seeds the mask that OnPortStateChange works on: links up on ports 0 and 2 give 5. Ports
        // from 32 on have no bit.
        if (port && port->IsLinkUp()) m_dwLinkMask |= 1u << i;
    }
    if (CPnDhcpSession* s = GetSession(index)) {
        // A session already active keeps its exchange or lease.
        if (!s->m_bActive) RestartSession(s);
    }
    m_bRunning = true;
}

uint32_t CPnDhcpClient::Stop(uint32_t index)
{
    // Only this form clears m_bRunning; stopping a single session leaves frame processing on for
    // the others.
    if (index == kAllSessions) {
        for (uint32_t i = 0; i < m_nSessions; ++i)
            if (m_ppSessions[i]) m_ppSessions[i]->Stop();
        m_bRunning = false;
        return 0;
    }
    CPnDhcpSession* s = GetSession(index);
    if (!s) return kAllSessions;
    s->Stop();
    return 0;
}

uint32_t CPnDhcpClient::OnPortStateChange(uint32_t down, uint32_t port)
{
    const uint32_t bit = port < 32 ? 1u << port : 0;
    if (down) {
        m_dwLinkMask &= ~bit;
        // Sessions rest only when the last link is gone: from mask 5, losing port 2 leaves 1 and
        // they go on, losing port 0 as well halts them. m_bActive stays set, which marks them for
        // restart.
        if (m_dwLinkMask == 0)
            for (uint32_t i = 0; i < m_nSessions; ++i)
                if (m_ppSessions[i] && m_ppSessions[i]->m_bActive) m_ppSessions[i]->m_wState = kDhcpStateStopped;
        return 0;
    }
    // Tested before the new bit is set, so only the first link to come up restarts sessions; a
    // second one does not disturb a running exchange.
    if (m_dwLinkMask == 0)
        for (uint32_t i = 0; i < m_nSessions; ++i)
            if (m_ppSessions[i] && m_ppSessions[i]->m_bActive) RestartSession(m_ppSessions[i]);
    m_dwLinkMask |= bit;
    return 0;
}

// Copies a wanted frame into a free holder and queues it for Cycle; the sessions' exchange is not
// touched here. The checks also guarantee the lengths that ProcessFrame reads without testing
// again.
uint32_t CPnDhcpClient::FilterFrame(const uint8_t* frame, uint32_t length, uint32_t port, uint32_t word)
{
    if (!frame || !m_pFree || !m_pReceive) return 1;
    const uint32_t at = EtherTypeOffset(frame, length);
    if (at == 0) return 1;
    const uint16_t type = LoadBe16(frame + at);
    const uint8_t* body = frame + at + 2;
    const uint32_t cbBody = length - at - 2;
    if (type == kEtherTypeArp) {
        if (cbBody < kArpHeader || LoadBe16(body) != 1 || LoadBe16(body + 2) != kEtherTypeIpv4 || body[4] != 6 ||
            body[5] != 4)
            return 1;
        // Spares ordinary ARP traffic the walk over the sessions.
        if (m_nProbingSessions.load(std::memory_order_relaxed) == 0) return 1;
        bool probing = false;
        for (uint32_t i = 0; i < m_nSessions && !probing; ++i) {
            const CPnDhcpSession* s = m_ppSessions[i];
            // An answer to a probe is addressed to the probing station's MAC.
            probing = s && s->m_bProbing && std::memcmp(s->m_abMac, frame + kEthDst, 6) == 0;
        }
        if (!probing) return 1;
    } else if (type == kEtherTypeIpv4) {
        if (cbBody < kIpHeader + kUdpHeader || body[kIpProtocol] != kIpProtoUdp) return 1;
        // The header length counts 32-bit words: 0x45 gives 20 bytes, 0x46 gives 24 and moves the
        // UDP header by 4. The length is therefore checked again with the real value.
        const uint32_t ihl = uint32_t(body[0] & 0x0F) * 4;
        if (ihl < kIpHeader || cbBody < ihl + kUdpHeader) return 1;
        if (LoadBe16(body + ihl + kUdpDestinationPort) != kUdpPortDhcpClient) return 1;
    } else {
        return 1;
    }
    // Kept untagged, so the cycle reads every frame at the same offsets.
    const uint32_t cbKept = length - (at - kEthType);
    // The limit applies to the untagged length: 1540 bytes with a 4-byte tag leave 1536 and still
    // fit.
    if (cbKept > kPnDhcpBufferSize) {
        ++m_nTooLong;
        return 1;
    }
    PnDhcpFrame* h;
    if (!m_pFree->Get(&h)) return 1;
    std::memcpy(h->pBuffer, frame, kEthType);
    // Copying from the EtherType onwards closes the gap that the tag left behind the two
    // addresses.
    std::memcpy(h->pBuffer + kEthType, frame + at, length - at);
    h->cbFrame = cbKept;
    h->dwWord = word;
    h->nPort = port;
    if (!m_pReceive->Put(h)) {
        // Without this return the pool would lose a holder at each full queue.
        m_pFree->Put(h);
        return qv::kZemFacility | qv::ZEMERR_NOMEMORY;
    }
    return 0;
}

void CPnDhcpClient::ProcessReceivedFrames()
{
    // Only what was queued when the cycle began; later frames wait for the next call.
    int32_t pending = m_pReceive ? m_pReceive->m_nCount : 0;
    PnDhcpFrame* h;
    while (pending-- > 0 && m_pReceive->Get(&h)) {
        ProcessFrame(h->pBuffer, h->cbFrame, h->nPort);
        // The buffer may be reused from here on; ParseReply copies what it needs and keeps no
        // pointer into it.
        m_pFree->Put(h);
    }
}

void CPnDhcpClient::ProcessFrame(uint8_t* frame, uint32_t length, uint32_t port)
{
    if (LoadBe16(frame + kEthType) == kEtherTypeArp) {
        const uint8_t* arp = frame + kEthHeader;
        uint32_t sender;
        std::memcpy(&sender, arp + kArpSenderIp, 4);
        for (uint32_t i = 0; i < m_nSessions; ++i) {
            CPnDhcpSession* s = m_ppSessions[i];
            // Another host answering for the probed address is a conflict. Run reads the count
            // when the probe's wait ends and declines the address if it is not 0.
            if (s && s->m_bProbing && std::memcmp(s->m_abMac, frame + kEthDst, 6) == 0 && sender == s->m_dwAddress)
                ++s->m_nConflicts;
        }
        return;
    }
    // Header form, lengths and checksums: a correct IP checksum (and a correct or absent UDP one)
    // leaves 0 in its field.
    if (!m_pStack || !m_pStack->UpdateIpChecksums(frame, length, 0, 0) ||
        LoadBe16(frame + kEthHeader + kIpChecksum) != 0 ||
        LoadBe16(frame + kEthHeader + kIpHeader + kUdpChecksum) != 0) {
        ++m_nIgnored;
        return;
    }
    const uint32_t cb = pndhcp::DatagramEnd(frame, length);
    // The xid and chaddr reads below need the whole fixed part in front of the options.
    if (cb < pndhcp::kOptions) {
        ++m_nIgnored;
        return;
    }
    const uint8_t* bootp = frame + pndhcp::kBootp;
    const uint32_t xid = LoadBe32(bootp + pndhcp::kXid);
    for (uint32_t i = 0; i < m_nSessions; ++i) {
        CPnDhcpSession* s = m_ppSessions[i];
        // The xid alone can collide, being the tick count plus the session index: session 1
        // started at tick 5000 and session 0 at 5001 both use 5001. The hardware address tells
        // them apart.
        if (!s || !s->m_bActive || s->m_dwXid != xid || std::memcmp(bootp + pndhcp::kChaddr, s->m_abMac, 6) != 0)
            continue;
        if (!PnIsBroadcastMac(frame + kEthDst) && std::memcmp(frame + kEthDst, s->m_abMac, 6) != 0) continue;
        // SendMessage sends the unicast renewal and RELEASE out of this port.
        s->m_nServerPort = uint16_t(port);
        s->ParseReply(frame, cb);
        return;
    }
    ++m_nIgnored;
}

void CPnDhcpClient::Cycle()
{
    // Replies come before the session steps: ParseReply clears the wait, so an OFFER taken here is
    // answered with a REQUEST in the same cycle.
    if (m_bRunning) ProcessReceivedFrames();
    for (uint32_t i = 0; i < m_nSessions; ++i) {
        CPnDhcpSession* s = m_ppSessions[i];
        if (!s || !s->m_bActive) continue;
        // An address given to the station by other means ends DHCP for it.
        if (s->m_pStation && s->LeaseDiffersFrom(s->m_pStation)) {
            // A bound session still sends its RELEASE, but Bind sees that the station holds
            // another suite and leaves that in place.
            s->Stop();
            continue;
        }
        s->Run();
    }
}

void CPnDhcpClient::TickTimers(uint32_t us)
{
    // The plain load keeps the idle case free of writes. The flag is cleared before the sessions
    // are read, so a countdown set during the walk raises it again for the next call.
    if (!__atomic_load_n(&m_bCountdownsSet, __ATOMIC_RELAXED) ||
        !__atomic_exchange_n(&m_bCountdownsSet, false, __ATOMIC_ACQ_REL))
        return;
    bool running = false;
    for (uint32_t i = 0; i < m_nSessions; ++i)
        if (CPnDhcpSession* s = m_ppSessions[i]) {
            s->Tick(us);
            running = running || (s->m_qwWaitUs | s->m_qwLeaseLeftUs) != 0;
        }
    // Keeps the walk going while a wait or a lease has time left; once all are at 0 the next calls
    // return at once.
    if (running) NoteCountdownSet();
}
