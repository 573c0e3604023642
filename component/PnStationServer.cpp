// The station server: construction, the embedded ZEM server's plumbing and the routing of messages that
// reach the station's port.
#include "component/PnStationServer.h"
#include <cstring>
#include "platform/ResultCodes.h"

// The two members receive this while the object is still under construction, which works because
// their constructors only store the pointer. The link is registered in the body, once it exists.
CPnStationServer::CPnStationServer(CPnStationServerHost* pComponent)
    : m_Server(this), m_HostLink(this), m_pComponent(pComponent)
{
    SetOwner(&m_HostLink);
}

CPnStationServer::~CPnStationServer()
{
    // The station's objects go first, while the server they may still answer through is there.
    Teardown();
    // Members are destroyed before the base class, so the base destructor must not find a pointer
    // to the link any more.
    SetOwner(nullptr);
}

bool CPnStationServer::IsComponentNetId(const HuxNetId& netId) const
{
    HuxAddr zem{};
    if (m_pComponent) m_pComponent->GetZemAddress(&zem);
    return std::memcmp(&zem.netId, &netId, sizeof netId) == 0;
}

// Takes the message. A response gets no error reply, so two sides cannot keep answering each
// other's errors. When the clone fails, the request is still freed, just without a reply.
void CPnStationServer::AnswerError(HuxHeader* pMsg, uint32_t error)
{
    // A copy of the header becomes the error reply; the request itself is freed.
    if (!(pMsg->stateFlags & HUX_STATE_RESPONSE))
        if (HuxHeader* reply = m_Server.CloneMessage(pMsg, kHuxHeaderSize)) m_Server.SendErrorReply(reply, error);
    m_Server.FreeMessage(pMsg);
}

// Net id and port are checked first, so a message for another target is refused before its invoke
// id is looked at. The message is handed on or freed on each path, and the caller must not touch
// it afterwards.
void CPnStationServer::RouteRequest(HuxHeader* pMsg)
{
    if (!pMsg) return;
    if (!IsComponentNetId(pMsg->targetNetId)) {
        AnswerError(pMsg, qv::HUXERR_NETIDNOTFOUND);
        return;
    }
    if (pMsg->targetPort != m_nZemPortCopy) {
        AnswerError(pMsg, qv::HUXERR_PORTNOTFOUND);
        return;
    }
    // Only the high word selects this path: 0x123D0005 shifted by 16 gives 0x123D.
    if ((pMsg->invokeId >> 16) == kInvokeZemResponse) {
        RouteZemResponse(pMsg);
        return;
    }
    // The address is fetched again for each message, before it is dispatched, so the server works
    // with the component's current net id.
    m_Server.SetStationAddress();
    m_Server.ReceiveMessage(pMsg);
}

bool CPnStationServer::RouteZemResponse(HuxHeader* pMsg)
{
    if (!pMsg) return false;
    if (pMsg->stateFlags & HUX_STATE_RESPONSE) {
        // The qualified call reaches the base version; an unqualified one would call this override
        // again. False leaves the message with this method, which then has to free it.
        if (CPnStation::RouteZemResponse(pMsg)) return true;
        // No AR waits for it: nobody else will take it.
        m_Server.FreeMessage(pMsg);
        return true;
    }
    // A request addressed to the component itself would be routed straight back here.
    IMessageRouter* router = m_pComponent ? m_pComponent->GetStationRouter() : nullptr;
    // RouteRequest passes on only messages that matched the component's net id, so its requests
    // end here; forwarding serves other callers.
    if (!router || IsComponentNetId(pMsg->targetNetId)) {
        m_Server.FreeMessage(pMsg);
        return true;
    }
    router->RouteMessage(pMsg);
    return true;
}

// CEmbeddedServer forwards its indications to these overrides, which hand them to the base station
// unchanged.
QvResult CPnStationServer::ZemWriteInd(const HuxAddr& source, uint32_t invokeId, uint32_t indexGroup,
                                       uint32_t indexOffset, uint32_t length, const void* data)
{
    return CPnStationEx::ZemWriteInd(source, invokeId, indexGroup, indexOffset, length, data);
}

QvResult CPnStationServer::ZemReadInd(const HuxAddr& source, uint32_t invokeId, uint32_t indexGroup,
                                      uint32_t indexOffset, uint32_t length)
{
    return CPnStationEx::ZemReadInd(source, invokeId, indexGroup, indexOffset, length);
}

QvResult CPnStationServer::ZemReadWriteInd(const HuxAddr& source, uint32_t invokeId, uint32_t indexGroup,
                                           uint32_t indexOffset, uint32_t readLength, uint32_t writeLength,
                                           const void* data)
{
    return CPnStationEx::ZemReadWriteInd(source, invokeId, indexGroup, indexOffset, readLength, writeLength, data);
}

QvResult CPnStationServer::ZemReadWriteCon(const HuxAddr& source, uint32_t invokeId, uint32_t result,
                                           uint32_t length, const void* data)
{
    // The high word carries the registry key: 0x12330002 belongs to key 0x1233, the gateway.
    // Registry reads are confirmed here because their request has to carry the key path as data.
    const uint16_t key = uint16_t(invokeId >> 16);
    if (PnFindRegistryKey(key)) {
        // A registry answer counts only from the system service and for a read still outstanding.
        if (!TakeServiceAnswer(source, invokeId, true)) return 0;
        QvResult r = CPnStationEx::ZemReadWriteCon(source, invokeId, result, length, data);
        if (key >= kRegKeyIpAddress && key <= kRegKeyGateway) {
            // Address, mask and gateway stand at offsets 4, 8 and 12; key 0x1232 gives 4 + 4 * 1 =
            // 8. The gateway's 4 bytes end exactly at the array's size of 16. The copy comes after
            // the base call so that it picks up what that call stored in m_IpSuite.
            const uint32_t at = 4 + 4 * (key - kRegKeyIpAddress);
            std::memcpy(m_RegistryIpSuite + at, m_IpSuite + at, 4);
        }
        return r;
    }
    return CPnStationEx::ZemReadWriteCon(source, invokeId, result, length, data);
}

QvResult CPnStationServer::ZemWriteCon(const HuxAddr& source, uint32_t invokeId, uint32_t result)
{
    // The whole id must match here. The bit is cleared whatever the result, so a failed request
    // does not stay marked as pending.
    if (invokeId == kInvokeHostRequest) {
        m_wStateFlags &= uint16_t(~kStationStateHostRequest);
        return 0;
    }
    // Registry and IP-helper results are taken only from the system service.
    const uint16_t kind = uint16_t((invokeId >> 16) & 0x7FFF);
    if ((PnFindRegistryKey(kind) || (invokeId >> 16) == (kInvokeIpHelper >> 16)) &&
        !TakeServiceAnswer(source, invokeId, false))
        return 0;
    return CPnStationEx::ZemWriteCon(source, invokeId, result);
}

QvResult CPnStationServer::ZemReadCon(const HuxAddr& source, uint32_t invokeId, uint32_t result, uint32_t length,
                                      const void* data)
{
    // The host request may also be confirmed as a read; the pending bit has to fall in that case
    // too.
    if (invokeId == kInvokeHostRequest) {
        m_wStateFlags &= uint16_t(~kStationStateHostRequest);
        return 0;
    }
    return CPnStationEx::ZemReadCon(source, invokeId, result, length, data);
}

// --- embedded server ---

IMessageRouter* CPnStationServer::CEmbeddedServer::Router() const
{
    // Looked up on every call and not cached, since the component has no router before it is
    // connected. Callers have to handle null.
    return m_pOwner->m_pComponent ? m_pOwner->m_pComponent->GetStationRouter() : nullptr;
}

void CPnStationServer::CEmbeddedServer::SetStationAddress()
{
    HuxAddr addr{};
    if (m_pOwner->m_pComponent) m_pOwner->m_pComponent->GetZemAddress(&addr);
    addr.port = m_pOwner->m_nZemPortCopy;
    SetAddress(addr);
}

// This and the following forwarders call the owner's overrides, not the base station directly, so
// confirmations pass the registry and host request handling there.
QvResult CPnStationServer::CEmbeddedServer::ZemWriteInd(const HuxAddr& source, uint32_t invokeId,
                                                        uint32_t indexGroup, uint32_t indexOffset, uint32_t length,
                                                        const void* data)
{
    return m_pOwner->ZemWriteInd(source, invokeId, indexGroup, indexOffset, length, data);
}

QvResult CPnStationServer::CEmbeddedServer::ZemReadInd(const HuxAddr& source, uint32_t invokeId,
                                                       uint32_t indexGroup, uint32_t indexOffset, uint32_t length)
{
    return m_pOwner->ZemReadInd(source, invokeId, indexGroup, indexOffset, length);
}

QvResult CPnStationServer::CEmbeddedServer::ZemReadWriteInd(const HuxAddr& source, uint32_t invokeId,
                                                            uint32_t indexGroup, uint32_t indexOffset,
                                                            uint32_t readLength, uint32_t writeLength,
                                                            const void* data)
{
    return m_pOwner->ZemReadWriteInd(source, invokeId, indexGroup, indexOffset, readLength, writeLength, data);
}

QvResult CPnStationServer::CEmbeddedServer::ZemWriteCon(const HuxAddr& source, uint32_t invokeId, uint32_t result)
{
    return m_pOwner->ZemWriteCon(source, invokeId, result);
}

QvResult CPnStationServer::CEmbeddedServer::ZemReadCon(const HuxAddr& source, uint32_t invokeId, uint32_t result,
                                                       uint32_t length, const void* data)
{
    return m_pOwner->ZemReadCon(source, invokeId, result, length, data);
}

QvResult CPnStationServer::CEmbeddedServer::ZemReadWriteCon(const HuxAddr& source, uint32_t invokeId,
                                                            uint32_t result, uint32_t length, const void* data)
{
    return m_pOwner->ZemReadWriteCon(source, invokeId, result, length, data);
}

// Takes the message. The result is 1 even for null or a dropped message, so it says nothing about
// delivery.
uint32_t CPnStationServer::CEmbeddedServer::SendMessage(HuxHeader* pMsg)
{
    if (!pMsg) return 1;
    IMessageRouter* router = Router();
    if (!router) {
        // Nothing to send through: the message is dropped here.
        FreeMessage(pMsg);
        return 1;
    }
    router->RouteMessage(pMsg);
    return 1;
}

void CPnStationServer::CEmbeddedServer::FillHeader(HuxHeader* pHeader, uint16_t command, uint32_t cbData,
                                                   const HuxAddr& target, uint32_t invokeId, uint32_t error,
                                                   uint16_t stateFlags)
{
    CZemServerComponent::FillHeader(pHeader, command, cbData, target, invokeId, error, stateFlags);
    HuxAddr zem{};
    if (m_pOwner->m_pComponent) m_pOwner->m_pComponent->GetZemAddress(&zem);
    // Set after the base call so that these values are the ones that stand. Replies go to this
    // source, and RouteRequest accepts only this net id and port.
    pHeader->sourceNetId = zem.netId;
    pHeader->sourcePort = m_pOwner->m_nZemPortCopy;
}

void CPnStationServer::CEmbeddedServer::FillHeaderNetId(HuxHeader* pHeader, uint16_t command, uint32_t cbData,
                                                        const HuxNetId& targetNetId, uint16_t targetPort,
                                                        uint32_t invokeId, uint32_t error, uint16_t stateFlags)
{
    CZemServerComponent::FillHeaderNetId(pHeader, command, cbData, targetNetId, targetPort, invokeId, error,
                                         stateFlags);
    // Same replacement of the source as in FillHeader, for callers that give the target as net id
    // and port.
    HuxAddr zem{};
    if (m_pOwner->m_pComponent) m_pOwner->m_pComponent->GetZemAddress(&zem);
    pHeader->sourceNetId = zem.netId;
    pHeader->sourcePort = m_pOwner->m_nZemPortCopy;
}

HuxHeader* CPnStationServer::CEmbeddedServer::RouterAlloc(uint32_t size)
{
    IMessageRouter* router = Router();
    // Null without a router, so a message cannot be allocated before the component is connected.
    return router ? static_cast<HuxHeader*>(router->AllocMessageMemory(size)) : nullptr;
}

uintptr_t CPnStationServer::CEmbeddedServer::RouterOp15(uintptr_t a, uintptr_t b)
{
    IMessageRouter* router = Router();
    return router ? router->Operation15(a, b) : 0;
}

// Counterpart of RouterAlloc: the memory belongs to the router's allocator and has to go back
// through it, not through delete.
void CPnStationServer::CEmbeddedServer::RouterFree(HuxHeader* pMsg)
{
    IMessageRouter* router = Router();
    if (router && pMsg) router->FreeMessageMemory(pMsg);
}
