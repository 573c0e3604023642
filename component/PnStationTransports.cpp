#include "component/PnStationTransports.h"
#include <cstring>
#include "cm/PnCm.h"
#include "component/PnStation.h"
#include "framework/ByteOrder.h"
#include "platform/QvOsSys.h"

namespace {

bool IsNil(const uint8_t* u) { return !u || PnIsNilUuid(u); }
bool Same(const uint8_t* a, const uint8_t* b) { return std::memcmp(a, b ? b : kUuidNil, 16) == 0; }
void Copy(uint8_t* dst, const uint8_t* src) { std::memcpy(dst, src ? src : kUuidNil, 16); }

const uint16_t kEpmPortWire = Swap16(kRpcEpmServerPort);

} // namespace

CPnRpcActivity::CPnRpcActivity(CPnCm* pOwner, uint32_t kind, uint16_t udpPort, uint8_t role, uint16_t index,
                               const uint8_t* interfaceUuid, const uint8_t* objectUuid, CPnStation* pStation)
    : m_pOwner(pOwner), m_byRole(role), m_nIndex(index), m_dwKind(kind),
      m_dwServerBootTime(kind == kRpcKindServer && role != kRpcRoleEndpointMapper ? 1 : 0),
      m_wOwnUdpPort(Swap16(udpPort)), m_pStation(pStation)
{
    Copy(m_abInterfaceUuid, interfaceUuid);
    Copy(m_abObjectUuid, objectUuid);
}

CPnRpcActivity::~CPnRpcActivity() { FreeOverflowBuffers(); }

void CPnRpcActivity::SetArUuid(const uint8_t* arUuid)
{
    if (IsNil(m_abArUuid) && arUuid) Copy(m_abArUuid, arUuid);
}

bool CPnRpcActivity::HasArUuid(const uint8_t* arUuid) const { return !IsNil(arUuid) && Same(m_abArUuid, arUuid); }

uint32_t CPnRpcActivity::IsBusy(int16_t* pOpnum) const
{
    if (pOpnum) *pOpnum = m_nOpnum;
    return m_dwComplete;
}

bool CPnRpcActivity::IsFreeFor(const CPnCm* pCm, uint32_t kind) const
{
    return m_pOwner == pCm && m_dwKind == kind && IsNil(m_abActivityUuid) && IsNil(m_abArUuid);
}

bool CPnRpcActivity::ServesCall(uint16_t localPort, uint16_t peerPort, const uint8_t* interfaceUuid,
                                const uint8_t* objectUuid, const uint8_t* activityUuid) const
{
    if (IsNil(m_abActivityUuid) || !Same(m_abActivityUuid, activityUuid)) return false;
    if (!Same(m_abInterfaceUuid, interfaceUuid) || !Same(m_abObjectUuid, objectUuid)) return false;
    return (localPort == m_wOwnUdpPort || localPort == kEpmPortWire) && (m_wPeerUdpPort == peerPort);
}

bool CPnRpcActivity::AcceptsRequest(uint16_t localPort, uint16_t peerPort, const uint8_t* interfaceUuid,
                                    const uint8_t* objectUuid, const uint8_t* activityUuid) const
{
    bool epmServer = m_byRole == kRpcRoleEndpointMapper && m_dwKind == kRpcKindServer && !m_pOwner;
    if (!epmServer) {
        if (m_dwKind == kRpcKindClient && peerPort == kEpmPortWire && localPort == 0) return true;
        if (!Same(m_abInterfaceUuid, interfaceUuid) || !Same(m_abObjectUuid, objectUuid)) return false;
        bool portOk = localPort == m_wOwnUdpPort ||
                      (m_dwKind == kRpcKindServer && localPort == kEpmPortWire &&
                       (m_wPeerUdpPort == 0 || m_wPeerUdpPort == peerPort));
        if (!portOk || IsNil(m_abActivityUuid)) return false;
    } else {
        if (!Same(kUuidEpmInterface, interfaceUuid) || localPort != m_wOwnUdpPort) return false;
        if (!Same(m_abObjectUuid, objectUuid)) {
            if (!m_pStation || !objectUuid) return false;
            uint8_t own[16] = {0x00, 0x00, 0xA0, 0xDE, 0x97, 0x6C, 0xD1, 0x11, 0x82, 0x71, 0x00, 0x00};
            StoreBe16(own + 12, m_pStation->m_wDeviceId);
            StoreBe16(own + 14, m_pStation->m_wVendorId);
            if (std::memcmp(own, objectUuid, 16) != 0) return false;
        }
    }
    return IsNil(m_abActivityUuid) || IsNil(activityUuid) || Same(m_abActivityUuid, activityUuid);
}

void CPnRpcActivity::BindActivity(const uint8_t* activityUuid, uint16_t peerPort)
{
    Copy(m_abActivityUuid, activityUuid);
    m_wPeerUdpPort = peerPort;
}

void CPnRpcActivity::FreeOverflowBuffers()
{
    if (m_pRxOverflow) QvMemFree(m_pRxOverflow, this, __LINE__);
    if (m_pTxOverflow) QvMemFree(m_pTxOverflow, this, __LINE__);
    m_pRxOverflow = m_pTxOverflow = nullptr;
}

CPnRsiEndpoint::CPnRsiEndpoint(CPnStation* pStation, uint16_t localRef, uint16_t role)
    : m_pStation(pStation), m_wLocalRef(localRef), m_nRole(role)
{
    if (pStation) {
        m_pStack = pStation->m_pStack;
        if (pStation->m_nCm && pStation->m_ppCm) m_pCm = pStation->m_ppCm[0];
    }
}

CPnRsiEndpoint::~CPnRsiEndpoint() { FreeOverflowBuffers(); }

bool CPnRsiEndpoint::HasArUuid(const uint8_t* arUuid) const { return !IsNil(arUuid) && Same(m_abArUuid, arUuid); }

void CPnRsiEndpoint::FreeOverflowBuffers()
{
    if (m_pRxOverflow) QvMemFree(m_pRxOverflow, this, __LINE__);
    if (m_pTxOverflow) QvMemFree(m_pTxOverflow, this, __LINE__);
    m_pRxOverflow = m_pTxOverflow = nullptr;
}
