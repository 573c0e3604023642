/*
 * Passes calls on to the owner, so that the code using this object needs no knowledge of the
 * station behind it. Requests and responses go through the owner's port, while registry parameters
 * and the IP suite go to the owner itself. Without an owner or a port nothing is sent and the port
 * calls return 0.
 */
#include "component/PnStationUpcall.h"
#include "framework/ZemPort.h"

CPnStationUpcall::~CPnStationUpcall() = default;

QvResult CPnStationUpcall::ZemReadReq(const HuxAddr& target, uint32_t invokeId, uint32_t indexGroup,
                                      uint32_t indexOffset, uint32_t length)
{
    // The port is fetched anew on each call and not kept, so a port the owner has changed is used
    // from the next call on.
    CZemPort* port = m_pOwner ? m_pOwner->GetStationZemPort() : nullptr;
    return port ? port->ZemReadReq(target, invokeId, indexGroup, indexOffset, length) : 0;
}

QvResult CPnStationUpcall::ZemWriteReq(const HuxAddr& target, uint32_t invokeId, uint32_t indexGroup,
                                       uint32_t indexOffset, uint32_t length, const void* data)
{
    CZemPort* port = m_pOwner ? m_pOwner->GetStationZemPort() : nullptr;
    return port ? port->ZemWriteReq(target, invokeId, indexGroup, indexOffset, length, data) : 0;
}

// The read length comes before the write length; data belongs to the write length.
QvResult CPnStationUpcall::ZemReadWriteReq(const HuxAddr& target, uint32_t invokeId, uint32_t indexGroup,
                                           uint32_t indexOffset, uint32_t readLength, uint32_t writeLength,
                                           const void* data)
{
    CZemPort* port = m_pOwner ? m_pOwner->GetStationZemPort() : nullptr;
    return port ? port->ZemReadWriteReq(target, invokeId, indexGroup, indexOffset, readLength, writeLength, data) : 0;
}

// Responses take the same route as requests, with the invoke id passed through unchanged so the
// requester can match its answer.
QvResult CPnStationUpcall::ZemReadRes(const HuxAddr& target, uint32_t invokeId, uint32_t result, uint32_t length,
                                      const void* data)
{
    CZemPort* port = m_pOwner ? m_pOwner->GetStationZemPort() : nullptr;
    return port ? port->ZemReadRes(target, invokeId, result, length, data) : 0;
}

QvResult CPnStationUpcall::ZemWriteRes(const HuxAddr& target, uint32_t invokeId, uint32_t result)
{
    CZemPort* port = m_pOwner ? m_pOwner->GetStationZemPort() : nullptr;
    return port ? port->ZemWriteRes(target, invokeId, result) : 0;
}

QvResult CPnStationUpcall::ZemReadWriteRes(const HuxAddr& target, uint32_t invokeId, uint32_t result, uint32_t length,
                                           const void* data)
{
    CZemPort* port = m_pOwner ? m_pOwner->GetStationZemPort() : nullptr;
    return port ? port->ZemReadWriteRes(target, invokeId, result, length, data) : 0;
}

// A result of 0 says only that an owner was there to take the call; how the read goes is not
// reported here.
QvResult CPnStationUpcall::ReadRegistryParameter(uint32_t key)
{
    if (!m_pOwner) return 1;
    m_pOwner->ReadRegistryParameter(key);
    return 0;
}

// Folds every nonzero result of the owner into 1, which also stands for a missing owner.
QvResult CPnStationUpcall::WriteRegistryParameter(uint32_t key, const void* data, uint32_t length)
{
    if (!m_pOwner) return 1;
    return m_pOwner->WriteRegistryParameter(key, data, length) == 0 ? 0 : 1;
}

// Unlike the two calls above, hands back the owner's result as it is and gives 0 without an owner.
QvResult CPnStationUpcall::ApplyIpSuite()
{
    return m_pOwner ? m_pOwner->ApplyIpSuite() : 0;
}
