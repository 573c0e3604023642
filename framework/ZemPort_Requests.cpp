// ZEM request senders: the data part of each request, handed to SendRequest (plain forms) or
// SendRequestEx (forms with an explicit source address).
#include <cstring>
#include "framework/ByteOrder.h"
#include "framework/ZemPort.h"
#include "platform/ResultCodes.h"

namespace {

// Largest data part whose message size (data + 32-byte header) still fits a u32.
constexpr uint64_t kMaxZemData = UINT32_MAX - kHuxHeaderSize;

// The stores fix both byte order and layout, so the bytes can be sent from any host without
// padding. States 5 and 0 with length 2 give 05 00 00 00 02 00 00 00.
struct WriteControlHead {
    uint8_t b[kZemWriteControlReqHeadSize];
    WriteControlHead(uint16_t zemState, uint16_t deviceState, uint32_t length)
    {
        StoreLe16(b, zemState);
        StoreLe16(b + 2, deviceState);
        StoreLe32(b + 4, length);
    }
};

// Used for write requests, where data follows, and also as the complete data part of read
// requests, which have the same three fields.
struct WriteHead {
    uint8_t b[kZemWriteReqHeadSize];
    WriteHead(uint32_t indexGroup, uint32_t indexOffset, uint32_t length)
    {
        StoreLe32(b, indexGroup);
        StoreLe32(b + 4, indexOffset);
        StoreLe32(b + 8, length);
    }
};

// The write length comes last, at offset 12, where HandleRequest looks for it when it checks the
// size of the data that follows.
struct ReadWriteHead {
    uint8_t b[kZemReadWriteReqHeadSize];
    ReadWriteHead(uint32_t indexGroup, uint32_t indexOffset, uint32_t readLength, uint32_t writeLength)
    {
        StoreLe32(b, indexGroup);
        StoreLe32(b + 4, indexOffset);
        StoreLe32(b + 8, readLength);
        StoreLe32(b + 12, writeLength);
    }
};

// A non-null attrib must point to at least kZemNotificationAttribSize readable bytes, since that
// many are copied without a length to check against. Null sends an all-zero attribute block.
struct AddNotificationBlock {
    uint8_t b[kZemAddNotificationReqSize];
    AddNotificationBlock(uint32_t indexGroup, uint32_t indexOffset, const void* attrib)
    {
        StoreLe32(b, indexGroup);
        StoreLe32(b + 4, indexOffset);
        if (attrib)
            std::memcpy(b + 8, attrib, kZemNotificationAttribSize);
        else
            std::memset(b + 8, 0, kZemNotificationAttribSize);
    }
};

// One little-endian 32-bit value: a notification handle, or the stream length ahead of a
// notification stream. The value 0x102 becomes 02 01 00 00.
struct U32Block {
    uint8_t b[4];
    explicit U32Block(uint32_t v) { StoreLe32(b, v); }
};

}  // namespace

// The one place that chooses between the two send operations, so the plain and Ex senders differ
// only in the source pointer they pass.
QvResult CZemPort::SendBuiltRequest(const HuxAddr& target, const HuxAddr* source, uint32_t invokeId, uint16_t command,
                                    uint32_t length, const void* data)
{
    return source ? SendRequestEx(target, *source, invokeId, command, length, data)
                  : SendRequest(target, invokeId, command, length, data);
}

// Joins head and data in one temporary buffer, because the send operations take a single block.
// The head must already contain the same length that is passed here, as the receiver checks one
// against the other. Failures before the send return a ZEM error and send nothing.
QvResult CZemPort::SendHeadAndData(const HuxAddr& target, const HuxAddr* source, uint32_t invokeId, uint16_t command,
                                   const void* head, uint32_t headLength, uint32_t length, const void* data)
{
    // Null data is fine as long as the length is 0.
    if (length && !data) return qv::ZEMERR_NODATA;
    // The sum needs 64 bits. A 12-byte head with length 0xFFFFFFFC makes 0x100000008; in 32 bits
    // it would wrap to 8, pass the limit and give a buffer far too small for the copies below.
    uint64_t total = uint64_t(headLength) + length;
    // The limit is 4294967263, so behind a 12-byte head at most 4294967251 bytes of data fit.
    if (total > kMaxZemData) return qv::ZEMERR_INVALIDSIZE;
    // The limit check above makes the narrowing cast lossless. AllocBuffer and FreeBuffer are both
    // virtual, so a derived class that replaces one must keep the other matched to it.
    auto* buffer = static_cast<uint8_t*>(AllocBuffer(uint32_t(total)));
    if (!buffer) return qv::ZEMERR_NOMEMORY;
    std::memcpy(buffer, head, headLength);
    // With length 0 the data pointer may be null, which memcpy must not be given even for zero
    // bytes.
    if (length) std::memcpy(buffer + headLength, data, length);
    QvResult hr = SendBuiltRequest(target, source, invokeId, command, uint32_t(total), buffer);
    // The buffer is released whether or not the send succeeded; this depends on the send
    // operations having copied the data before they return.
    FreeBuffer(buffer);
    return hr;
}

// --- Plain forms ---

QvResult CZemPort::ZemReadDeviceInfoReq(const HuxAddr& target, uint32_t invokeId)
{
    // This request has no fields, so its data part is empty and the command number says it all.
    return SendBuiltRequest(target, nullptr, invokeId, ZemCmdReadDeviceInfo, 0, nullptr);
}

QvResult CZemPort::ZemWriteControlReq(const HuxAddr& target, uint32_t invokeId, uint16_t zemState, uint16_t deviceState,
                                      uint32_t length, const void* data)
{
    WriteControlHead head(zemState, deviceState, length);
    // The length goes in twice: inside the head for the receiver, and as an argument for the copy.
    return SendHeadAndData(target, nullptr, invokeId, ZemCmdWriteControl, head.b, sizeof head.b, length, data);
}

QvResult CZemPort::ZemReadStateReq(const HuxAddr& target, uint32_t invokeId)
{
    return SendBuiltRequest(target, nullptr, invokeId, ZemCmdReadState, 0, nullptr);
}

QvResult CZemPort::ZemWriteReq(const HuxAddr& target, uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset,
                               uint32_t length, const void* data)
{
    WriteHead head(indexGroup, indexOffset, length);
    return SendHeadAndData(target, nullptr, invokeId, ZemCmdWrite, head.b, sizeof head.b, length, data);
}

QvResult CZemPort::ZemReadReq(const HuxAddr& target, uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset,
                              uint32_t length)
{
    WriteHead block(indexGroup, indexOffset, length);
    // Here length is the number of bytes wanted back, so nothing follows the block and no buffer
    // is allocated. Passing a stack block is enough because the send copies it.
    return SendBuiltRequest(target, nullptr, invokeId, ZemCmdRead, sizeof block.b, block.b);
}

QvResult CZemPort::ZemReadWriteReq(const HuxAddr& target, uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset,
                                   uint32_t readLength, uint32_t writeLength, const void* data)
{
    ReadWriteHead head(indexGroup, indexOffset, readLength, writeLength);
    // Only writeLength counts the data that is sent; readLength just travels in the head. Reading
    // 4 and writing 10 bytes sends 16 + 10 = 26 bytes.
    return SendHeadAndData(target, nullptr, invokeId, ZemCmdReadWrite, head.b, sizeof head.b, writeLength, data);
}

QvResult CZemPort::ZemAddDeviceNotificationReq(const HuxAddr& target, uint32_t invokeId, uint32_t indexGroup,
                                               uint32_t indexOffset, const void* attrib)
{
    AddNotificationBlock block(indexGroup, indexOffset, attrib);
    return SendBuiltRequest(target, nullptr, invokeId, ZemCmdAddDeviceNotification, sizeof block.b, block.b);
}

QvResult CZemPort::ZemDeleteDeviceNotificationReq(const HuxAddr& target, uint32_t invokeId, uint32_t handle)
{
    U32Block block(handle);
    return SendBuiltRequest(target, nullptr, invokeId, ZemCmdDeleteDeviceNotification, sizeof block.b, block.b);
}

QvResult CZemPort::ZemDeviceNotificationReq(const HuxAddr& target, uint32_t invokeId, uint32_t length,
                                            const void* stream)
{
    U32Block head(length);
    // The stream is sent unparsed behind its 4-byte length, so a 20-byte stream makes a data part
    // of 24 bytes.
    return SendHeadAndData(target, nullptr, invokeId, ZemCmdDeviceNotification, head.b, sizeof head.b, length, stream);
}

// --- Forms with an explicit source address ---

QvResult CZemPort::ZemReadDeviceInfoReqEx(const HuxAddr& target, const HuxAddr& source, uint32_t invokeId)
{
    // The non-null source pointer selects SendRequestEx. It refers to the caller's address object,
    // which is needed only until the call returns.
    return SendBuiltRequest(target, &source, invokeId, ZemCmdReadDeviceInfo, 0, nullptr);
}

QvResult CZemPort::ZemWriteControlReqEx(const HuxAddr& target, const HuxAddr& source, uint32_t invokeId,
                                        uint16_t zemState, uint16_t deviceState, uint32_t length, const void* data)
{
    WriteControlHead head(zemState, deviceState, length);
    return SendHeadAndData(target, &source, invokeId, ZemCmdWriteControl, head.b, sizeof head.b, length, data);
}

QvResult CZemPort::ZemReadStateReqEx(const HuxAddr& target, const HuxAddr& source, uint32_t invokeId)
{
    return SendBuiltRequest(target, &source, invokeId, ZemCmdReadState, 0, nullptr);
}

QvResult CZemPort::ZemWriteReqEx(const HuxAddr& target, const HuxAddr& source, uint32_t invokeId, uint32_t indexGroup,
                                 uint32_t indexOffset, uint32_t length, const void* data)
{
    WriteHead head(indexGroup, indexOffset, length);
    return SendHeadAndData(target, &source, invokeId, ZemCmdWrite, head.b, sizeof head.b, length, data);
}

QvResult CZemPort::ZemReadReqEx(const HuxAddr& target, const HuxAddr& source, uint32_t invokeId, uint32_t indexGroup,
                                uint32_t indexOffset, uint32_t length)
{
    WriteHead block(indexGroup, indexOffset, length);
    return SendBuiltRequest(target, &source, invokeId, ZemCmdRead, sizeof block.b, block.b);
}

QvResult CZemPort::ZemReadWriteReqEx(const HuxAddr& target, const HuxAddr& source, uint32_t invokeId,
                                     uint32_t indexGroup, uint32_t indexOffset, uint32_t readLength,
                                     uint32_t writeLength, const void* data)
{
    ReadWriteHead head(indexGroup, indexOffset, readLength, writeLength);
    // As in the plain form, the copied data is measured by writeLength, not readLength.
    return SendHeadAndData(target, &source, invokeId, ZemCmdReadWrite, head.b, sizeof head.b, writeLength, data);
}

QvResult CZemPort::ZemAddDeviceNotificationReqEx(const HuxAddr& target, const HuxAddr& source, uint32_t invokeId,
                                                 uint32_t indexGroup, uint32_t indexOffset, const void* attrib)
{
    AddNotificationBlock block(indexGroup, indexOffset, attrib);
    // The block has its full size even when attrib is null, so the receiver doesn't have to pad
    // it.
    return SendBuiltRequest(target, &source, invokeId, ZemCmdAddDeviceNotification, sizeof block.b, block.b);
}

QvResult CZemPort::ZemDeleteDeviceNotificationReqEx(const HuxAddr& target, const HuxAddr& source, uint32_t invokeId,
                                                    uint32_t handle)
{
    U32Block block(handle);
    return SendBuiltRequest(target, &source, invokeId, ZemCmdDeleteDeviceNotification, sizeof block.b, block.b);
}

QvResult CZemPort::ZemDeviceNotificationReqEx(const HuxAddr& target, const HuxAddr& source, uint32_t invokeId,
                                              uint32_t length, const void* stream)
{
    U32Block head(length);
    // A stream of length 0 may be null and sends just the 4-byte length.
    return SendHeadAndData(target, &source, invokeId, ZemCmdDeviceNotification, head.b, sizeof head.b, length, stream);
}
