#include "symbols/ZemWatchServerR0.h"
#include <atomic>
#include <cstring>
#include "framework/ByteOrder.h"
#include "framework/HuxAddress.h"
#include "platform/ResultCodes.h"

bool IsZemInternalNetId(const HuxNetId& netId)
{
    return HuxNetIdEqual(netId, kZemInternalNetId);
}

bool IsZemInternalRequester(const HuxAddr& addr)
{
    return IsZemInternalNetId(addr.netId);
}

CZemWatchServerR0::CZemWatchServerR0() = default;

CZemWatchServerR0::~CZemWatchServerR0() = default;

QvResult CZemWatchServerR0::ZemWriteInd(const HuxAddr& source, uint32_t invokeId, uint32_t indexGroup,
                                        uint32_t indexOffset, uint32_t length, const void* data)
{
    return CZemPort::ZemWriteInd(source, invokeId, indexGroup, indexOffset, length, data);
}

QvResult CZemWatchServerR0::ZemReadInd(const HuxAddr& source, uint32_t invokeId, uint32_t indexGroup,
                                       uint32_t indexOffset, uint32_t length)
{
    return CZemPort::ZemReadInd(source, invokeId, indexGroup, indexOffset, length);
}

QvResult CZemWatchServerR0::ZemReadWriteInd(const HuxAddr& source, uint32_t invokeId, uint32_t indexGroup,
                                            uint32_t indexOffset, uint32_t readLength, uint32_t writeLength,
                                            const void* data)
{
    return CZemPort::ZemReadWriteInd(source, invokeId, indexGroup, indexOffset, readLength, writeLength, data);
}

QvResult CZemWatchServerR0::ZemAddDeviceNotificationInd(const HuxAddr& source, uint32_t invokeId, uint32_t indexGroup,
                                                        uint32_t indexOffset, const void* attrib)
{
    return CZemPort::ZemAddDeviceNotificationInd(source, invokeId, indexGroup, indexOffset, attrib);
}

QvResult CZemWatchServerR0::ZemDeleteDeviceNotificationInd(const HuxAddr& source, uint32_t invokeId, uint32_t handle)
{
    return CZemPort::ZemDeleteDeviceNotificationInd(source, invokeId, handle);
}

QvResult CZemWatchServerR0::ZemWriteRes(const HuxAddr& target, uint32_t invokeId, uint32_t result)
{
    if (IsZemInternalRequester(target))
        DeliverPendingResponse(invokeId, result, 0, nullptr);
    else
        CZemPort::ZemWriteRes(target, invokeId, result);
    return 0;
}

QvResult CZemWatchServerR0::ZemReadRes(const HuxAddr& target, uint32_t invokeId, uint32_t result, uint32_t length,
                                       const void* data)
{
    if (IsZemInternalRequester(target)) return DeliverPendingResponse(invokeId, result, length, data);
    return CZemPort::ZemReadRes(target, invokeId, result, length, data);
}

QvResult CZemWatchServerR0::ZemReadWriteRes(const HuxAddr& target, uint32_t invokeId, uint32_t result, uint32_t length,
                                            const void* data)
{
    if (IsZemInternalRequester(target)) return DeliverPendingResponse(invokeId, result, length, data);
    return CZemPort::ZemReadWriteRes(target, invokeId, result, length, data);
}

QvResult CZemWatchServerR0::DeliverPendingResponse(uint32_t invokeId, uint32_t result, uint32_t length,
                                                   const void* data)
{
    return m_PendingResponses.Deliver(invokeId, result, length, data);
}

HuxHeader* CZemWatchServerR0::AllocResponseBlock(uint32_t length, uint32_t result)
{
    if (length > UINT32_MAX - kZemResponseBlockHead) return nullptr;
    auto* block = static_cast<uint8_t*>(AllocBuffer(length + kZemResponseBlockHead));
    if (!block) return nullptr;
    std::memset(block, 0, kHuxHeaderSize);
    StoreLe32(block + kHuxHeaderSize, result);
    StoreLe32(block + kHuxHeaderSize + 4, length);
    return reinterpret_cast<HuxHeader*>(block);
}

QvResult CZemWatchServerR0::SendResponseBlock(bool readWrite, const HuxAddr& requester, uint32_t invokeId,
                                              HuxHeader* pBlock)
{
    auto* block = reinterpret_cast<uint8_t*>(pBlock);
    const uint32_t result = LoadLe32(block + kHuxHeaderSize);
    const uint32_t length = result ? 0 : LoadLe32(block + kHuxHeaderSize + 4);
    const void* data = block + kZemResponseBlockHead;
    const QvResult r = readWrite ? ZemReadWriteRes(requester, invokeId, result, length, data)
                                 : ZemReadRes(requester, invokeId, result, length, data);
    FreeBuffer(block);
    return r;
}

CLogSource* CZemWatchServerR0::GetLogSource()
{
    return nullptr;
}

uint32_t CZemWatchServerR0::NextInternalInvokeId()
{
    return std::atomic_ref<uint32_t>(m_nInternalInvokeId).fetch_add(1) + 1;
}
