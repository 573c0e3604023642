// An RPC activity's identity and binding: construction, matching of received calls, call set-up, the
// end of a call and of the binding, and the activity UUIDs it makes.
#include "cm/PnRpcActivity.h"
#include <cstring>
#include "cm/PnCm.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "framework/ByteOrder.h"

using namespace pnrpc;

namespace {

// A null pointer counts as nil here, in Same and in Copy, so callers can pass an absent UUID
// straight through. Same's first argument is read without a check and must point to 16 bytes.
bool IsNil(const uint8_t* u)
{
    return !u || PnIsNilUuid(u);
}
bool Same(const uint8_t* a, const uint8_t* b)
{
    return std::memcmp(a, b ? b : kUuidNil, 16) == 0;
}
void Copy(uint8_t* dst, const uint8_t* src)
{
    std::memcpy(dst, src ? src : kUuidNil, 16);
}

// 34964 is 0x8894 and becomes 0x9488, so it compares directly with the network-order ports that
// the matching methods receive.
const uint16_t kWellKnownPortWire = Swap16(kWellKnownPort);

}  // namespace

// The last eight bytes stay in wire order, hence the big-endian stores. Instance 1, device 0x0203
// and vendor 0x002A end the UUID with 00 01 02 03 00 2A.
void PnMakePnioObjectUuid(uint8_t* out, uint16_t instance, uint16_t deviceId, uint16_t vendorId)
{
    static const uint8_t kHead[10] = {0x00, 0x00, 0xA0, 0xDE, 0x97, 0x6C, 0xD1, 0x11, 0x82, 0x71};
    std::memcpy(out, kHead, 10);
    StoreBe16(out + 10, instance);
    StoreBe16(out + 12, deviceId);
    StoreBe16(out + 14, vendorId);
}

// Each field is loaded whole before it is stored back, so the conversion works in place: DE A0 00
// 00 becomes 00 00 A0 DE. Bytes 8 to 15 are the same in both layouts. A second call would undo the
// first.
void PnWireUuidToHost(uint8_t* u)
{
    StoreLe32(u, LoadBe32(u));
    StoreLe16(u + 4, LoadBe16(u + 4));
    StoreLe16(u + 6, LoadBe16(u + 6));
}

CPnRpcActivity::CPnRpcActivity(CPnCm* pOwner, uint32_t kind, uint16_t udpPort, uint8_t role, uint16_t index,
                               const uint8_t* interfaceUuid, const uint8_t* objectUuid, CPnStation* pStation)
    : m_pOwner(pOwner),
      m_byRole(role),
      m_nIndex(index),
      m_dwKind(kind),
      m_dwServerBootTime(kind == kRpcKindServer && role != kRpcRoleEndpointMapper ? 1 : 0),
      m_wOwnUdpPort(Swap16(udpPort)),
      m_pAllocator(pOwner && pOwner->m_pStack ? pOwner->m_pStack.Get() : (pStation ? pStation->m_pStack : nullptr)),
      m_pStation(pStation)
{
    // Null UUIDs become nil here. The activity and AR UUIDs start nil from their member
    // initializers, which is what marks a new activity as free.
    Copy(m_abInterfaceUuid, interfaceUuid);
    Copy(m_abObjectUuid, objectUuid);
    std::memset(m_abBuffer, 0, sizeof m_abBuffer);
    if (role == kRpcRoleEndpointMapper) {
        m_dwEndAfterAck = 0;
        m_dwDeliverEntries = 1;
    }
}

void CPnRpcActivity::NoteMaybeBusy()
{
    // The release order makes the writes before this call visible to a thread that reads the flag
    // with acquire, so call it after changing the call state, not before.
    if (m_pStation) __atomic_store_n(&m_pStation->m_bRpcMaybeBusy, uint8_t(1), __ATOMIC_RELEASE);
}

CPnRpcActivity::~CPnRpcActivity()
{
    // The inline buffer is part of the object, so the overflow buffers are what has to be given
    // back here.
    FreeOverflowBuffers();
}

CPnStation* CPnRpcActivity::SendStation() const
{
    if (m_pOwner && m_pOwner->m_pStation) return m_pOwner->m_pStation;
    return m_pStation;
}

bool CPnRpcActivity::IsEndpointMapperServer() const
{
    return !m_pOwner && m_byRole == kRpcRoleEndpointMapper && m_dwKind == kRpcKindServer;
}

void CPnRpcActivity::SetArUuid(const uint8_t* arUuid)
{
    // The first non-nil AR UUID stays; a later one is ignored until EndCall has cleared it.
    if (IsNil(m_abArUuid) && arUuid) Copy(m_abArUuid, arUuid);
}

bool CPnRpcActivity::HasArUuid(const uint8_t* arUuid) const
{
    // Without the nil test, a null or nil argument would match each activity that belongs to no
    // AR.
    return !IsNil(arUuid) && Same(m_abArUuid, arUuid);
}

uint32_t CPnRpcActivity::IsBusy(int16_t* pOpnum) const
{
    if (pOpnum) *pOpnum = m_nOpnum;
    return m_dwComplete;
}

bool CPnRpcActivity::IsFreeFor(const CPnCm* pCm, uint32_t kind) const
{
    // Both UUIDs must be nil: ResetCall keeps them, so an activity between two calls of its peer
    // or AR is still taken until EndCall. A null pCm finds activities without an owner.
    return m_pOwner == pCm && m_dwKind == kind && IsNil(m_abActivityUuid) && IsNil(m_abArUuid);
}

bool CPnRpcActivity::ServesCall(uint16_t localPort, uint16_t peerPort, const uint8_t* interfaceUuid,
                                const uint8_t* objectUuid, const uint8_t* activityUuid) const
{
    // The nil test keeps an unbound activity from matching a call whose activity UUID is nil or
    // null.
    if (IsNil(m_abActivityUuid) || !Same(m_abActivityUuid, activityUuid)) return false;
    if (!Same(m_abInterfaceUuid, interfaceUuid) || !Same(m_abObjectUuid, objectUuid)) return false;
    if (localPort != m_wOwnUdpPort && localPort != kWellKnownPortWire) return false;
    // A server forgets its peer's port between calls; a client's request went to the well-known port
    // and the answer may come from the server's own port.
    return m_wPeerUdpPort == 0 || m_wPeerUdpPort == peerPort ||
           (m_dwKind == kRpcKindClient && m_wPeerUdpPort == kWellKnownPortWire);
}

bool CPnRpcActivity::MatchesCall(uint16_t localPort, uint16_t peerPort, const uint8_t* interfaceUuid,
                                 const uint8_t* objectUuid) const
{
    if (IsEndpointMapperServer() || m_dwKind != kRpcKindServer || !IsNil(m_abActivityUuid)) return false;
    if (!Same(m_abInterfaceUuid, interfaceUuid) || !Same(m_abObjectUuid, objectUuid)) return false;
    if (localPort != kWellKnownPortWire && localPort != m_wOwnUdpPort) return false;
    return m_wPeerUdpPort == 0 || m_wPeerUdpPort == peerPort;
}

bool CPnRpcActivity::HoldsUnfinishedReceive(int32_t* pStallUs) const
{
    if (m_dwKind != kRpcKindServer || IsEndpointMapperServer() || !Receiving() || m_dwComplete || !IsNil(m_abArUuid))
        return false;
    // Written on success alone; after false the caller's variable is unchanged.
    if (pStallUs) *pStallUs = m_nFragmentTimer;
    return true;
}

bool CPnRpcActivity::BindClientActivity(uint16_t localPort, uint16_t peerPort, const uint8_t* interfaceUuid,
                                        const uint8_t* objectUuid, const uint8_t* activityUuid)
{
    // All checks come before the first write, so a refusal leaves the current binding as it was.
    if (IsEndpointMapperServer()) return false;
    if (!Same(m_abInterfaceUuid, interfaceUuid) || !Same(m_abObjectUuid, objectUuid)) return false;
    if (localPort != kWellKnownPortWire && localPort != m_wOwnUdpPort) return false;
    if (m_wPeerUdpPort != 0 && m_wPeerUdpPort != peerPort) return false;
    Copy(m_abActivityUuid, activityUuid);
    m_nFirstPdu = 1;
    return true;
}

bool CPnRpcActivity::AcceptsRequest(uint16_t localPort, uint16_t peerPort, const uint8_t* interfaceUuid,
                                    const uint8_t* objectUuid, const uint8_t* activityUuid) const
{
    if (!IsEndpointMapperServer()) {
        // This answer comes before any UUID is compared, so for a client a peer at the well-known
        // port with local port 0 is enough.
        if (m_dwKind == kRpcKindClient && peerPort == kWellKnownPortWire && localPort == 0) return true;
        if (!Same(m_abInterfaceUuid, interfaceUuid) || !Same(m_abObjectUuid, objectUuid)) return false;
        // On the activity's own port any peer port will do; on the well-known port it must be a
        // server whose peer port is unset or equal.
        const bool portOk =
            localPort == m_wOwnUdpPort || (m_dwKind == kRpcKindServer && localPort == kWellKnownPortWire &&
                                           (m_wPeerUdpPort == 0 || m_wPeerUdpPort == peerPort));
        if (!portOk || IsNil(m_abActivityUuid)) return false;
    } else {
        if (!Same(kUuidEpmInterface, interfaceUuid) || localPort != m_wOwnUdpPort) return false;
        if (!Same(m_abObjectUuid, objectUuid)) {
            if (!m_pStation || !objectUuid) return false;
            // The mapper also answers to its station's PNIO object UUID with instance 0: bytes 10
            // and 11 stay zero, and device and vendor id follow in wire order.
            uint8_t own[16] = {0x00, 0x00, 0xA0, 0xDE, 0x97, 0x6C, 0xD1, 0x11, 0x82, 0x71, 0x00, 0x00};
            StoreBe16(own + 12, m_pStation->m_wDeviceId);
            StoreBe16(own + 14, m_pStation->m_wVendorId);
            if (std::memcmp(own, objectUuid, 16) != 0) return false;
        }
    }
    // An unbound activity gets this far in the mapper branch alone, since the other branch has
    // refused it above.
    return IsNil(m_abActivityUuid) || IsNil(activityUuid) || Same(m_abActivityUuid, activityUuid);
}

void CPnRpcActivity::BindActivity(const uint8_t* activityUuid, uint16_t peerPort)
{
    Copy(m_abActivityUuid, activityUuid);
    m_wPeerUdpPort = peerPort;
    m_bLastCallTaken = false;  // the completed call was another activity's
}

uint16_t CPnRpcActivity::SetupCall(const uint8_t* peerMac, uint32_t peerIp, uint16_t peerUdpPort,
                                   const uint8_t* activityUuid, const uint8_t* interfaceUuid, const uint8_t* objectUuid)
{
    // Must run before the activity UUID is overwritten below, because it compares with the old
    // one. The mark of a completed call survives only when the same activity is set up again.
    if (IsNil(activityUuid) || !Same(m_abActivityUuid, activityUuid)) m_bLastCallTaken = false;
    if (IsNil(activityUuid)) {
        NewActivityUuid(m_abActivityUuid);
        if (!IsNil(interfaceUuid)) Copy(m_abInterfaceUuid, interfaceUuid);
        if (!IsNil(objectUuid)) Copy(m_abObjectUuid, objectUuid);
    } else {
        Copy(m_abActivityUuid, activityUuid);
        if (m_byRole == kRpcRoleEndpointMapper && !IsNil(objectUuid)) Copy(m_abObjectUuid, objectUuid);
    }
    if (peerMac)
        std::memcpy(m_abPeerMac, peerMac, 6);
    else
        std::memset(m_abPeerMac, 0, 6);
    m_dwPeerIp = peerIp;
    m_wPeerUdpPort = Swap16(peerUdpPort);
    m_nOpnum = -1;
    m_dwSequence = 0;
    return 0xFFFF;
}

// Ends one call but keeps the activity, AR, interface and object UUIDs, so that the same peer can
// go on with the next sequence number. The endpoint-mapper server gives up its binding as well,
// through EndCall.
void CPnRpcActivity::ResetCall()
{
    DiscardReceive();
    FreeOverflowBuffers();
    m_cbTxBuffer = 0;
    m_dwWaitingForFack = 0;
    m_bPinging = false;
    m_nFragmentTimer = 0;
    // Has to be cleared before the EndCall below, which calls ResetCall while this flag is set;
    // otherwise the two would call each other without end.
    m_dwComplete = 0;
    m_dwSendTotal = 0;
    m_dwSendFromRx = 0;
    m_nFragmentCounter = 0;
    m_nSerialCounter = -1;
    m_nOpnum = -1;
    if (m_dwKind == kRpcKindServer) m_wPeerUdpPort = 0;
    ++m_dwSequence;
    if (IsEndpointMapperServer()) EndCall();
}

void CPnRpcActivity::EndCall()
{
    Copy(m_abActivityUuid, nullptr);
    Copy(m_abArUuid, nullptr);
    // Other roles keep their object UUID, as MatchesCall compares it when the next call arrives.
    if (m_byRole == kRpcRoleEndpointMapper) Copy(m_abObjectUuid, nullptr);
    m_nOpnum = -1;
    m_dwSequence = 0;
    m_bLastCallTaken = false;
    m_wPeerUdpPort = 0;
    m_dwPeerIp = 0;
    std::memset(m_abPeerMac, 0, sizeof m_abPeerMac);
    m_dwNdrPending = 0;
    m_nPortIndex = 0xFFFF;
    m_wInterfaceHint = m_wActivityHint = 0xFFFF;
    m_nFirstPdu = 0;
    // Back to the value the constructor gives a client; a server keeps its own boot time.
    if (m_dwKind == kRpcKindClient) m_dwServerBootTime = 0;
    if (IsEndpointMapperServer()) m_dwEndAfterAck = 0;
    // ResetCall runs after the zeroing above and counts the sequence from 0 to 1; for the
    // endpoint-mapper server its nested EndCall sets it to 0 again.
    if (m_dwComplete) {
        ResetCall();
        return;
    }
    // Without a complete call, what a fragmented receive or send left behind belongs to no one now.
    if (m_dwInProgress || m_dwWaitingForFack || m_dwReceivedTotal) {
        DiscardReceive();
        m_dwSendTotal = 0;
        m_dwWaitingForFack = 0;
        m_nFragmentTimer = 0;
    }
}

void CPnRpcActivity::NewActivityUuid(uint8_t* pOut16)
{
    if (!pOut16) return;
    CPnStack* stack = Stack();
    // The timestamp alone tells apart two UUIDs made for the same station; without a stack it is
    // 0.
    const uint64_t t = stack ? stack->GetLogTimeStamp() : 0;
    const uint64_t c = ~t;
    StoreLe32(pOut16, uint32_t(t));
    StoreLe16(pOut16 + 4, uint16_t(t >> 48));
    // The top nibble is version 1 (time-based), so bits 44 to 47 of the timestamp are dropped. For
    // t = 0x0123456789ABCDEF the three fields are 0x89ABCDEF, 0x0123 and 0x1567.
    StoreLe16(pOut16 + 6, uint16_t(((t >> 32) & 0x0FFF) | 0x1000));
    // The top two bits 10 mark the standard UUID variant. The rest comes from the inverted
    // timestamp: in the same example bytes 8 and 9 are B2 and 10.
    pOut16[8] = uint8_t(((c >> 8) & 0x3F) | 0x80);
    pOut16[9] = uint8_t(c);
    const CPnStation* station = m_pOwner ? m_pOwner->m_pStation.Get() : m_pStation;
    // A controller uses the MAC address of station 0, whichever station the activity belongs to.
    if (stack && stack->GetRole() == kPnRoleController) station = stack->GetStation(0);
    if (station)
        std::memcpy(pOut16 + 10, station->m_abMac, 6);
    else
        std::memset(pOut16 + 10, 0, 6);
}

// Station and stack may each be null, and that part of the report is then left out; status must
// point to four readable bytes.
void PnReportRpcFault(CPnStation* pStation, CPnStack* pStack, uint16_t event, uint32_t linkedRequest,
                      const uint8_t* status)
{
    if (pStation) pStation->LogEvent(event, kEventClassError, status, 4, nullptr, 0);
    if (pStack && pStack->IsHardwareVariant()) {
        uint8_t request[kLinkedTextSize] = {};
        std::memcpy(request, "Unknown", 7);
        // The status lies at bytes 256 to 259; the zeros between it and the text end the string.
        std::memcpy(request + kLinkedTextSize - 4, status, 4);
        pStack->LinkedRequest(linkedRequest, 0, request, sizeof request, 0);
    }
}

void CPnRpcActivity::ReportFault(uint16_t event, uint32_t linkedRequest, const uint8_t* status)
{
    PnReportRpcFault(SendStation(), Stack(), event, linkedRequest, status);
}
