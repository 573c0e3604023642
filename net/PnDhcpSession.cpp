// One station's DHCP session: the message exchange, the ARP probe of the offered address, the lease
// timers and the binding of the lease as the station's IP suite.
#include <cstring>
#include "component/PnArpRequest.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "component/PnStationChangeLog.h"
#include "framework/ByteOrder.h"
#include "net/PnDhcpClient.h"
#include "net/PnDhcpWire.h"

using namespace pnframe;
using namespace pndhcp;

namespace {

// Retransmissions back off from 4 s, doubling up to 64 s, each wait moved by up to a second either
// way so that stations started together (a server back after an outage) do not ask in step.
constexpr uint32_t kFirstRetryUs = 4000000;
constexpr uint32_t kMaxRetryUs = 64000000;
constexpr uint32_t kJitterUs = 1000000;
// REQUESTs sent for one OFFER before discovery starts again.
constexpr uint16_t kRequestAttempts = 4;
constexpr uint64_t kProbeUs = 2000000;
constexpr uint64_t kDeclineUs = 10000000;
// T1 and T2 in thousandths of the lease, counted from the ACK; a renewal or rebind unanswered is sent
// again after half the time left to T2 or to the lease's end, but not sooner than a minute.
constexpr uint32_t kT1PerMille = 500;
constexpr uint32_t kT2PerMille = 875;
constexpr uint32_t kEndPerMille = 1000;
constexpr uint64_t kMinRetransmitUs = 60000000;
constexpr uint32_t kInfiniteLease = 0xFFFFFFFF;
constexpr uint16_t kAllPorts = 0xFFFF;
constexpr uint16_t kBroadcastFlag = 0x8000;
constexpr uint8_t kTtl = 128;
// Non-zero prefix word of the station's suite: the address was given by DHCP.
constexpr uint32_t kPrefixWordDhcp = 1;

// A lease the station could take (addresses in network order).
bool IsUsableLease(uint32_t address, uint32_t mask, uint32_t router)
{
    uint8_t suite[12];
    std::memcpy(suite, &address, 4);
    std::memcpy(suite + 4, &mask, 4);
    std::memcpy(suite + 8, &router, 4);
    return address != 0 && CPnStation::IsValidIpSuite(suite);
}

uint8_t* PutOption(uint8_t* p, uint8_t code, const void* value, uint8_t cb)
{
    p[0] = code;
    p[1] = cb;
    std::memcpy(p + 2, value, cb);
    return p + 2 + cb;
}

}  // namespace

void CPnDhcpSession::NewTransaction()
{
    CPnStack* stack = m_pClient ? m_pClient->m_pStack : nullptr;
    m_dwBaseTimeMs = stack ? stack->GetTickCountMs() : 0;
    m_dwXid = m_dwBaseTimeMs + m_nIndex;
}

void CPnDhcpSession::Restart()
{
    NewTransaction();
    // The jitter's sequence differs from station to station and from start to start.
    m_dwJitterState ^= LoadBe32(m_abMac + 2) ^ (m_dwBaseTimeMs * 2654435761u);
    if (m_dwJitterState == 0) m_dwJitterState = 0x9E3779B9u;
    m_nRetryUs = kFirstRetryUs;
    m_nAttempts = 0;
    m_wState = kDhcpStateDiscover;
    m_qwWaitUs = 0;
    m_bWaitForever = false;
    SetProbing(false);
    m_nConflicts = 0;
}

void CPnDhcpSession::SetProbing(bool on)
{
    if (on == m_bProbing) return;
    m_bProbing = on;
    if (on)
        m_pClient->m_nProbingSessions.fetch_add(1, std::memory_order_relaxed);
    else
        m_pClient->m_nProbingSessions.fetch_sub(1, std::memory_order_relaxed);
}

void CPnDhcpSession::Wait(uint64_t us)
{
    m_wSavedState = m_wState;
    m_wState = kDhcpStateWaiting;
    m_qwWaitUs = us;
    if (m_pClient) m_pClient->NoteCountdownSet();
}

uint64_t CPnDhcpSession::Randomised(uint32_t us)
{
    uint32_t x = m_dwJitterState ? m_dwJitterState : 0x9E3779B9u;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    m_dwJitterState = x;
    return uint64_t(us) - kJitterUs + x % (2 * kJitterUs + 1);
}

uint32_t CPnDhcpSession::NextRetryUs(uint32_t us)
{
    return us < kMaxRetryUs / 2 ? us * 2 : kMaxRetryUs;
}

uint64_t CPnDhcpSession::UntilLeasePoint(uint32_t perMille) const
{
    const uint64_t beforeEnd = uint64_t(m_dwLease) * (kEndPerMille - perMille) * 1000u;
    return m_qwLeaseLeftUs > beforeEnd ? m_qwLeaseLeftUs - beforeEnd : 0;
}

void CPnDhcpSession::Expire()
{
    if (m_bBound) Bind(true);
    m_bBound = false;
    m_dwAddress = m_dwMask = m_dwRouter = 0;
    Restart();
}

void CPnDhcpSession::TakeNak()
{
    ++m_pClient->m_nNaks;
    Expire();
    // A server that refuses every REQUEST would otherwise be asked again at the cycle's pace: from the
    // second NAK without a lease between, discovery starts again only after the backoff.
    if (m_nNaksUnbound < 0xFFFF) ++m_nNaksUnbound;
    if (m_nNaksUnbound == 1) return;
    uint32_t delay = kFirstRetryUs;
    for (uint16_t i = 2; i < m_nNaksUnbound && delay < kMaxRetryUs; ++i) delay = NextRetryUs(delay);
    Wait(Randomised(delay));
}

bool CPnDhcpSession::LeaseDiffersFrom(const CPnStation* pStation) const
{
    uint32_t suite[3];
    std::memcpy(suite, pStation->m_IpSuite + 4, 12);
    const bool set = (suite[0] != 0 && suite[1] != 0) || suite[2] != 0;
    return set && (suite[0] != m_dwAddress || suite[1] != m_dwMask || suite[2] != m_dwRouter);
}

void CPnDhcpSession::Stop()
{
    if (m_bBound) SendMessage(kRelease);
    if (m_bBound) Bind(true);
    m_bActive = false;
    SetProbing(false);
    m_wState = kDhcpStateStopped;
    m_bWaitForever = false;
    m_qwWaitUs = 0;
}

void CPnDhcpSession::Run()
{
    switch (m_wState) {
        case kDhcpStateDiscover:
        case kDhcpStateRequest:
            // DISCOVER is sent until a server answers; an OFFER whose REQUESTs go unanswered is given
            // up and discovery starts again.
            if (m_wState == kDhcpStateRequest && m_nAttempts >= kRequestAttempts) Restart();
            SendMessage(m_wState == kDhcpStateDiscover ? kDiscover : kRequest);
            Wait(Randomised(m_nRetryUs));
            m_nRetryUs = NextRetryUs(m_nRetryUs);
            if (m_nAttempts < 0xFFFF) ++m_nAttempts;
            return;
        case kDhcpStateRenew: {
            NewTransaction();
            SendMessage(kRequest);
            const uint64_t toT2 = UntilLeasePoint(kT2PerMille);
            Wait(toT2 / 2 > kMinRetransmitUs ? toT2 / 2 : toT2 < kMinRetransmitUs ? toT2 : kMinRetransmitUs);
            return;
        }
        case kDhcpStateRebind: {
            SendMessage(kRequest);
            const uint64_t toEnd = m_qwLeaseLeftUs;
            Wait(toEnd / 2 > kMinRetransmitUs ? toEnd / 2 : toEnd < kMinRetransmitUs ? toEnd : kMinRetransmitUs);
            return;
        }
        case kDhcpStateProbe:
            SendArpProbe();
            SetProbing(true);
            m_nConflicts = 0;
            Wait(kProbeUs);
            return;
        case kDhcpStateDecline:
            SendMessage(kDecline);
            Wait(kDeclineUs);
            return;
        case kDhcpStateBound:
            Wait(UntilLeasePoint(kT1PerMille));
            // An infinite lease is never renewed.
            m_bWaitForever = m_bLeaseInfinite;
            return;
        case kDhcpStateWaiting:
            break;
        default:
            return;
    }
    if (m_qwWaitUs > 0 || m_bWaitForever) return;
    switch (m_wSavedState) {
        case kDhcpStateBound:
            m_wState = kDhcpStateRenew;
            break;
        case kDhcpStateRenew:
            // Renewed again until T2, then rebound by broadcast.
            m_wState = UntilLeasePoint(kT2PerMille) == 0 ? kDhcpStateRebind : kDhcpStateRenew;
            break;
        case kDhcpStateRebind:
            if (m_qwLeaseLeftUs == 0) {
                Expire();
                break;
            }
            m_wState = kDhcpStateRebind;
            break;
        case kDhcpStateProbe:
            if (m_nConflicts == 0) {
                Bind(false);
                m_wState = m_bBound ? kDhcpStateBound : kDhcpStateDecline;
            } else {
                m_wState = kDhcpStateDecline;
            }
            SetProbing(false);
            m_nConflicts = 0;
            break;
        case kDhcpStateDecline:
            Restart();
            break;
        default:
            m_wState = m_wSavedState;
            break;
    }
    // The next step starts at once rather than a cycle later.
    if (m_wState != kDhcpStateWaiting && m_wState != kDhcpStateStopped) Run();
}

void CPnDhcpSession::ParseReply(const uint8_t* frame, uint32_t length)
{
    CPnDhcpClient* client = m_pClient;
    if (length < kOptions) return;
    const uint8_t* bootp = frame + kBootp;
    if (bootp[kOp] != kBootReply || LoadBe32(bootp + kCookie) != kMagicCookie) {
        ++client->m_nIgnored;
        return;
    }
    const uint8_t* options = frame + kOptions;
    const uint32_t cbOptions = length - kOptions;
    uint8_t type = 0;
    if (!FindDhcpOption(options, cbOptions, kOptMessageType, &type, 1)) {
        ++client->m_nIgnored;
        return;
    }
    const uint16_t phase = Phase();
    const bool asking = phase >= kDhcpStateRequest && phase <= kDhcpStateRebind;
    if (type == kNak) {
        // The server refuses the address asked for or held: it is dropped at once.
        if (asking) TakeNak();
        return;
    }
    uint8_t lease[4];
    if (!FindDhcpOption(options, cbOptions, kOptLeaseTime, lease, 4) || LoadBe32(lease) == 0) {
        ++client->m_nIgnored;
        return;
    }
    uint32_t address, mask = 0xFFFFFFFF, router = 0, server = 0;
    std::memcpy(&address, bootp + kYiaddr, 4);
    FindDhcpOption(options, cbOptions, kOptSubnetMask, reinterpret_cast<uint8_t*>(&mask), 4);
    FindDhcpOption(options, cbOptions, kOptRouter, reinterpret_cast<uint8_t*>(&router), 4);
    const bool hasServer = FindDhcpOption(options, cbOptions, kOptServerId, reinterpret_cast<uint8_t*>(&server), 4);
    const bool offer = type == kOffer && phase == kDhcpStateDiscover;
    const bool ack = type == kAck && asking;
    if (!offer && !ack) return;  // anything out of turn
    // A lease the station could not take is not bound and not renewed.
    if (!IsUsableLease(address, mask, ack ? router : 0)) {
        ++client->m_nRefusedLeases;
        return;
    }
    m_dwLease = LoadBe32(lease);
    m_dwAddress = address;
    m_dwMask = mask;
    if (offer) {
        m_dwServer = server;
        m_wState = kDhcpStateRequest;
        // The REQUEST gets its own tries; the backoff carries on.
        m_nAttempts = 0;
    } else {
        m_dwRouter = router;
        if (hasServer) m_dwServer = server;
        std::memcpy(m_abServerMac, frame + kEthSrc, 6);
        // The lease runs from the server's ACK, as the server counts it.
        m_bLeaseInfinite = m_dwLease == kInfiniteLease;
        m_qwLeaseLeftUs = uint64_t(m_dwLease) * 1000000u;
        if (m_pClient) m_pClient->NoteCountdownSet();
        m_wState = kDhcpStateProbe;
    }
    m_qwWaitUs = 0;
    m_bWaitForever = false;
}

void CPnDhcpSession::SendMessage(uint8_t type)
{
    CPnStack* stack = m_pClient ? m_pClient->m_pStack : nullptr;
    if (!stack) return;
    const uint16_t phase = Phase();
    // RELEASE and the renewal go to the server; everything else is broadcast (a declined address is
    // in conflict, so DECLINE goes out from 0.0.0.0 too).
    const bool unicast = type == kRelease || (type == kRequest && phase == kDhcpStateRenew);
    uint8_t* f = m_abFrame;
    std::memset(f, 0, kOptions);
    std::memset(f + kEthDst, 0xFF, 6);
    if (unicast) std::memcpy(f + kEthDst, m_abServerMac, 6);
    std::memcpy(f + kEthSrc, m_abMac, 6);
    StoreBe16(f + kEthType, kEtherTypeIpv4);

    uint8_t* b = f + kBootp;
    b[kOp] = kBootRequest;
    b[kHtype] = 1;
    b[kHlen] = 6;
    StoreBe32(b + kXid, m_dwXid);
    StoreBe16(b + kSecs, uint16_t((stack->GetTickCountMs() - m_dwBaseTimeMs) / 1000));
    if (phase != kDhcpStateRenew) StoreBe16(b + kFlags, kBroadcastFlag);
    if ((type == kRequest && (phase == kDhcpStateRenew || phase == kDhcpStateRebind)) || type == kRelease)
        std::memcpy(b + kCiaddr, &m_dwAddress, 4);
    std::memcpy(b + kChaddr, m_abMac, 6);
    StoreBe32(b + kCookie, kMagicCookie);

    uint8_t* p = f + kOptions;
    p = PutOption(p, kOptMessageType, &type, 1);
    const uint8_t clientId[7] = {1, m_abMac[0], m_abMac[1], m_abMac[2], m_abMac[3], m_abMac[4], m_abMac[5]};
    p = PutOption(p, kOptClientId, clientId, 7);
    uint8_t maxSize[2];
    StoreBe16(maxSize, kMaxMessageSize);
    p = PutOption(p, kOptMaxMessageSize, maxSize, 2);
    const uint8_t params[3] = {kOptSubnetMask, kOptRouter, kOptDns};
    p = PutOption(p, kOptParameterList, params, 3);
    if (type == kRequest) {
        uint8_t lease[4];
        StoreBe32(lease, m_dwLease);
        p = PutOption(p, kOptLeaseTime, lease, 4);
        if (phase == kDhcpStateRequest) {
            p = PutOption(p, kOptRequestedAddress, &m_dwAddress, 4);
            p = PutOption(p, kOptServerId, &m_dwServer, 4);
        }
    } else if (type == kRelease || type == kDecline) {
        // A RELEASE names its address in ciaddr only: servers drop one that also requests an address.
        if (type == kDecline) p = PutOption(p, kOptRequestedAddress, &m_dwAddress, 4);
        p = PutOption(p, kOptServerId, &m_dwServer, 4);
    }
    *p++ = kOptEnd;
    const uint32_t length = uint32_t(p - f);

    uint8_t* ip = f + kIp;
    ip[0] = kIpv4VersionIhl;
    StoreBe16(ip + kIpTotalLength, uint16_t(length - kIp));
    PnStationReceiveState* rx = m_pStation ? stack->GetReceiveState(m_pStation) : nullptr;
    StoreBe16(ip + kIpIdentification, rx ? rx->wIpIdentification++ : 0);
    ip[8] = kTtl;
    ip[kIpProtocol] = kIpProtoUdp;
    if (unicast) {
        std::memcpy(ip + kIpSource, &m_dwAddress, 4);
        std::memcpy(ip + kIpDestination, &m_dwServer, 4);
    } else {
        std::memset(ip + kIpDestination, 0xFF, 4);
    }
    uint8_t* udp = f + kUdp;
    StoreBe16(udp + kUdpSourcePort, kUdpPortDhcpClient);
    StoreBe16(udp + kUdpDestinationPort, kServerPort);
    StoreBe16(udp + kUdpLength, uint16_t(length - kUdp));
    stack->UpdateIpChecksums(f, length, 1, 0);
    stack->SendFrame(f, length, unicast ? m_nServerPort : kAllPorts);
}

void CPnDhcpSession::SendArpProbe()
{
    CPnStack* stack = m_pClient ? m_pClient->m_pStack : nullptr;
    if (!stack) return;
    static const uint8_t kZeroMac[6] = {};
    PnBuildArpRequest(m_abFrame, m_abMac, 0, kZeroMac, m_dwAddress);
    stack->SendFrame(m_abFrame, kArpFrameLength, kAllPorts);
}

void CPnDhcpSession::Bind(bool release)
{
    CPnStation* station = m_pStation;
    if (!station) return;
    const CPnStationChangeLog change(station, release ? "DHCP release" : "DHCP");
    uint8_t lease[12];
    std::memcpy(lease, &m_dwAddress, 4);
    std::memcpy(lease + 4, &m_dwMask, 4);
    std::memcpy(lease + 8, &m_dwRouter, 4);
    const bool holdsLease = std::memcmp(station->m_IpSuite + 4, lease, 12) == 0;
    if (release) {
        m_bBound = false;
        m_dwAddress = m_dwMask = m_dwRouter = 0;
        // The station gives the address back only when it still holds it (not after a static suite).
        if (!holdsLease) return;
        std::memset(lease, 0, sizeof lease);
    } else if (holdsLease) {
        m_bBound = true;
        m_nNaksUnbound = 0;
        return;
    }
    CPnStack* stack = station->m_pStack;
    if (stack && stack->GetRole() == kPnRoleDevice && station->m_nStationIndex == 0 &&
        (station->m_wStationFlags2 & kStationFlags2IpHelper)) {
        std::memset(station->m_PendingIpSuite, 0, 4);
        std::memcpy(station->m_PendingIpSuite + 4, lease, 12);
        station->ApplyIpSuite();
    }
    const uint32_t taken = station->SetIpSuite(lease, 0, release ? 0 : kPrefixWordDhcp);
    if (!release) {
        m_bBound = taken != 0;
        if (m_bBound) m_nNaksUnbound = 0;
        if (!taken && m_pClient) ++m_pClient->m_nRefusedLeases;
    }
}
