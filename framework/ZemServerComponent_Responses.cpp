// Responses of the ZEM server component: read and read-write responses built in one message, response
// blocks, and the diversion of answers to the internal requester into the pending table.
#include <cstring>
#include "framework/ByteOrder.h"
#include "framework/ZemServerComponent.h"
#include "framework/ZemTypes.h"
#include "platform/ResultCodes.h"

// Answers take one of two ways, chosen by the target: those for the internal requester go into the
// pending table under their invoke id, the others leave as HUX messages. SendReadResponse writes
// header, result, length and data straight into one message, which saves an intermediate buffer.
// AllocResponseBlock and SendResponseBlock split the same work in two, so that a caller can fill
// the data in place between them; after the send the block no longer belongs to the caller.
QvResult CZemServerComponent::SendReadResponse(uint16_t command, const HuxAddr& target, uint32_t invokeId,
                                               uint32_t result, uint32_t length, const void* data)
{
    if (IsZemInternalRequester(target)) return DeliverPendingResponse(invokeId, result, length, data);
    if (length && !data) return qv::ZEMERR_NODATA;
    if (length > UINT32_MAX - kZemResponseBlockHead) return qv::ZEMERR_INVALIDSIZE;
    HuxHeader* msg = AllocMessage(length + kZemResponseBlockHead);
    if (!msg) {
        // The requester still gets an answer, without data.
        uint8_t answer[kZemReadResHeadSize] = {};
        StoreLe32(answer, qv::ZEMERR_NOMEMORY);
        // Needs only a small message, so it can succeed where the large one failed. Its own result
        // is ignored and the caller gets the no-memory code either way.
        SendResponse(target, invokeId, command, sizeof answer, answer);
        return qv::ZEMERR_NOMEMORY;
    }
    // The header's length counts the 8 bytes of result and length as well: 100 bytes of data give
    // 108 here, while the length field in the body says 100.
    FillHeaderNetId(msg, command, length + kZemReadResHeadSize, target.netId, target.port, invokeId, 0,
                    HUX_STATE_ZEMCMD | HUX_STATE_RESPONSE);
    auto* body = reinterpret_cast<uint8_t*>(msg + 1);
    StoreLe32(body, result);
    StoreLe32(body + 4, length);
    if (length) std::memcpy(body + kZemReadResHeadSize, data, length);
    return HandOn(msg);
}

QvResult CZemServerComponent::ZemReadRes(const HuxAddr& target, uint32_t invokeId, uint32_t result, uint32_t length,
                                         const void* data)
{
    return SendReadResponse(ZemCmdRead, target, invokeId, result, length, data);
}

QvResult CZemServerComponent::ZemReadWriteRes(const HuxAddr& target, uint32_t invokeId, uint32_t result,
                                              uint32_t length, const void* data)
{
    return SendReadResponse(ZemCmdReadWrite, target, invokeId, result, length, data);
}

QvResult CZemServerComponent::ZemAddDeviceNotificationRes(const HuxAddr& target, uint32_t invokeId, uint32_t result,
                                                          uint32_t handle)
{
    // The handle travels as the reply's value, not as data bytes; SumUp reads it back from cbData
    // and puts it in the entry's second word.
    if (IsZemInternalRequester(target)) return StorePendingResult(invokeId, result, handle);
    return CZemPort::ZemAddDeviceNotificationRes(target, invokeId, result, handle);
}

QvResult CZemServerComponent::ZemDeleteDeviceNotificationRes(const HuxAddr& target, uint32_t invokeId, uint32_t result)
{
    // A delete is answered by its result alone, hence no data.
    if (IsZemInternalRequester(target)) return DeliverPendingResponse(invokeId, result, 0, nullptr);
    return CZemPort::ZemDeleteDeviceNotificationRes(target, invokeId, result);
}

HuxHeader* CZemServerComponent::AllocResponseBlock(uint32_t length, uint32_t result)
{
    if (length > UINT32_MAX - kZemResponseBlockHead) return nullptr;
    HuxHeader* block = AllocMessage(length + kZemResponseBlockHead);
    if (!block) return nullptr;
    // Only the header is cleared. The data area keeps whatever the allocation held, so the caller
    // must write each byte it is going to send.
    std::memset(block, 0, kHuxHeaderSize);
    auto* body = reinterpret_cast<uint8_t*>(block + 1);
    StoreLe32(body, result);
    StoreLe32(body + 4, length);
    return block;
}

QvResult CZemServerComponent::SendResponseBlock(bool readWrite, const HuxAddr& requester, uint32_t invokeId,
                                                HuxHeader* pBlock)
{
    auto* body = reinterpret_cast<uint8_t*>(pBlock + 1);
    const uint32_t result = LoadLe32(body);
    // A failed result carries no data: a block prepared for 200 bytes then goes out with just its
    // 8-byte head.
    if (result) StoreLe32(body + 4, 0);
    // The length is taken from the block itself, so a caller may lower it after filling, as SumUp
    // does when entries return less than they asked for.
    const uint32_t length = LoadLe32(body + 4);
    if (IsZemInternalRequester(requester)) {
        // The data passed on lies inside the block, so the block can be freed only after the
        // delivery.
        const QvResult r = DeliverPendingResponse(invokeId, result, length, body + kZemReadResHeadSize);
        FreeBuffer(pBlock);
        return r;
    }
    FillHeaderNetId(pBlock, readWrite ? ZemCmdReadWrite : ZemCmdRead, length + kZemReadResHeadSize, requester.netId,
                    requester.port, invokeId, 0, HUX_STATE_ZEMCMD | HUX_STATE_RESPONSE);
    return HandOn(pBlock);
}

QvResult CZemServerComponent::StorePendingResult(uint32_t invokeId, uint32_t result, uint32_t value)
{
    return m_pendingResponses.StoreResult(invokeId, result, value);
}
