// ZEM response senders: the data part of each response, handed to SendResponse.
#include <cstring>
#include "framework/ByteOrder.h"
#include "framework/ZemPort.h"
#include "platform/ResultCodes.h"

namespace {

// Each sender lays out its fields little-endian at fixed offsets and returns what SendResponse
// reports. Small answers are built on the stack, while device info and read data go through
// AllocBuffer and are freed right after the send, so SendResponse must be done with the data when
// it returns. Both read commands share SendReadResponse, which falls back to a short error answer
// when memory runs out. The limit here is the largest data length that still fits 32 bits once the
// HUX header is added.
constexpr uint64_t kMaxZemData = UINT32_MAX - kHuxHeaderSize;

}  // namespace

QvResult CZemPort::ZemReadDeviceInfoRes(const HuxAddr& target, uint32_t invokeId, uint32_t result, const char* name,
                                        uint32_t version)
{
    auto* buffer = static_cast<uint8_t*>(AllocBuffer(kZemReadDeviceInfoResSize));
    if (!buffer) return qv::ZEMERR_NOMEMORY;
    std::memset(buffer, 0, kZemReadDeviceInfoResSize);
    StoreLe32(buffer, result);
    StoreLe32(buffer + 4, version);
    // Stops after 15 characters, so the last byte of the field keeps its zero from the memset and
    // ends the name: a name of 20 characters is cut to 15. A null name leaves the field all zeros.
    for (uint32_t i = 0; name && i < kZemDeviceNameSize - 1 && name[i]; ++i) buffer[8 + i] = uint8_t(name[i]);
    QvResult hr = SendResponse(target, invokeId, ZemCmdReadDeviceInfo, kZemReadDeviceInfoResSize, buffer);
    FreeBuffer(buffer);
    return hr;
}

QvResult CZemPort::ZemWriteControlRes(const HuxAddr& target, uint32_t invokeId, uint32_t result)
{
    uint8_t block[kZemResultResSize];
    StoreLe32(block, result);
    return SendResponse(target, invokeId, ZemCmdWriteControl, sizeof block, block);
}

QvResult CZemPort::ZemReadStateRes(const HuxAddr& target, uint32_t invokeId, uint32_t result, uint16_t zemState,
                                   uint16_t deviceState)
{
    // The result takes bytes 0 to 3 and the two states bytes 4 to 7, so the block is filled
    // completely and no uninitialised stack bytes are sent.
    uint8_t block[kZemReadStateResSize];
    StoreLe32(block, result);
    StoreLe16(block + 4, zemState);
    StoreLe16(block + 6, deviceState);
    return SendResponse(target, invokeId, ZemCmdReadState, sizeof block, block);
}

QvResult CZemPort::ZemWriteRes(const HuxAddr& target, uint32_t invokeId, uint32_t result)
{
    uint8_t block[kZemResultResSize];
    StoreLe32(block, result);
    return SendResponse(target, invokeId, ZemCmdWrite, sizeof block, block);
}

QvResult CZemPort::SendReadResponse(const HuxAddr& target, uint32_t invokeId, uint16_t command, uint32_t result,
                                    uint32_t length, const void* data)
{
    // Null data is accepted only with length 0. This return comes before any send, so only the
    // caller learns of it.
    if (length && !data) return qv::ZEMERR_NODATA;
    // Added in 64 bits, as a length of 0xFFFFFFFF gives 0x100000007 here but would wrap to 7 in 32
    // bits and pass the limit.
    uint64_t total = uint64_t(kZemReadResHeadSize) + length;
    // A length no message can carry is a buffer that cannot be had.
    auto* buffer = total <= kMaxZemData ? static_cast<uint8_t*>(AllocBuffer(uint32_t(total))) : nullptr;
    if (buffer) {
        StoreLe32(buffer, result);
        StoreLe32(buffer + 4, length);
        if (length) std::memcpy(buffer + kZemReadResHeadSize, data, length);
        QvResult hr = SendResponse(target, invokeId, command, uint32_t(total), buffer);
        FreeBuffer(buffer);
        // Only a lack of memory inside SendResponse goes on to the short answer; success and other
        // errors are final. The large buffer is already freed by then, which leaves more room for
        // the small message.
        if (hr != qv::ZEMERR_NOMEMORY) return hr;
    }
    // The requester still gets an answer, without data.
    uint8_t block[kZemReadResHeadSize];
    StoreLe32(block, qv::ZEMERR_NOMEMORY);
    StoreLe32(block + 4, 0);
    // The outcome of this send is dropped: the caller gets the no-memory code even if the short
    // answer went out, because the data it passed was not delivered.
    SendResponse(target, invokeId, command, sizeof block, block);
    return qv::ZEMERR_NOMEMORY;
}

QvResult CZemPort::ZemReadRes(const HuxAddr& target, uint32_t invokeId, uint32_t result, uint32_t length,
                              const void* data)
{
    return SendReadResponse(target, invokeId, ZemCmdRead, result, length, data);
}

QvResult CZemPort::ZemReadWriteRes(const HuxAddr& target, uint32_t invokeId, uint32_t result, uint32_t length,
                                   const void* data)
{
    return SendReadResponse(target, invokeId, ZemCmdReadWrite, result, length, data);
}

QvResult CZemPort::ZemAddDeviceNotificationRes(const HuxAddr& target, uint32_t invokeId, uint32_t result,
                                               uint32_t handle)
{
    uint8_t block[kZemAddNotificationResSize];
    StoreLe32(block, result);
    StoreLe32(block + 4, handle);
    return SendResponse(target, invokeId, ZemCmdAddDeviceNotification, sizeof block, block);
}

QvResult CZemPort::ZemDeleteDeviceNotificationRes(const HuxAddr& target, uint32_t invokeId, uint32_t result)
{
    uint8_t block[kZemResultResSize];
    StoreLe32(block, result);
    return SendResponse(target, invokeId, ZemCmdDeleteDeviceNotification, sizeof block, block);
}
