// Incoming ZEM data: size checks, and unpacking into indications and confirmations.
#include <cstring>
#include "framework/BoundedBuffer.h"
#include "framework/ZemPort.h"
#include "platform/ResultCodes.h"

namespace {

// Turns the data part of received messages into calls on the virtual indications and
// confirmations. HandleRequest checks a request's size and passes it to DispatchIndication, while
// IsValidResponse makes the matching test for responses, which DispatchConfirmation unpacks. Both
// dispatchers read the fields in wire order through a bounded reader, so they return kDropped for
// short data even when called without the size check. Body pointers given to the handlers point
// into the received data, so a handler must copy what it wants to keep.
constexpr QvResult kDropped = qv::QV_E_INVALIDSIZE;
// Returned for a command number without a case in the dispatch switches; no handler is called
// then.
constexpr QvResult kUnknownCommand = qv::ZemToResult(qv::ZEMERR_UNKNOWNCODE);

// Whether data holds its fixed head and at least as many bytes after it as the length field says.
bool HasVariablePart(uint32_t length, const uint8_t* data, uint32_t head, uint32_t lengthOffset)
{
    // The order matters: length >= head proves that the length field can be read and keeps length
    // - head from wrapping. Comparing the remainder, not head + field, also avoids overflow for a
    // huge field. With a 12-byte head and 16 bytes received, a field of 4 passes and a field of 5
    // fails. Extra trailing bytes are accepted.
    return length >= head && length - head >= LoadLe32(data + lengthOffset);
}

}  // namespace

bool CZemPort::HandleRequest(const HuxAddr& source, uint32_t invokeId, uint16_t command, uint32_t length,
                             const void* data)
{
    // Null data is refused for every command, including those whose request carries no fields.
    if (!data) return false;
    auto* p = static_cast<const uint8_t*>(data);
    switch (command) {
        case ZemCmdRead:
            if (length < kZemReadReqSize) return false;
            break;
        case ZemCmdWrite:
            if (!HasVariablePart(length, p, kZemWriteReqHeadSize, 8)) return false;
            break;
        case ZemCmdWriteControl:
            if (!HasVariablePart(length, p, kZemWriteControlReqHeadSize, 4)) return false;
            break;
        case ZemCmdAddDeviceNotification:
            if (length < kZemAddNotificationReqMinSize) return false;
            if (length < kZemAddNotificationReqSize) {
                // A short attribute block is accepted; its missing bytes read as zero.
                uint8_t block[kZemAddNotificationReqSize] = {};
                std::memcpy(block, p, kZemAddNotificationReqMinSize);
                // DispatchIndication takes a whole attribute block and would drop a shorter one,
                // so it gets the padded copy with its full size. The copy lives on this stack
                // frame, so the attribute pointer is valid only until the indication returns.
                DispatchIndication(source, invokeId, command, sizeof block, block);
                return true;
            }
            break;
        case ZemCmdDeleteDeviceNotification:
            if (length < kZemDeleteNotificationReqSize) return false;
            break;
        case ZemCmdDeviceNotification:
            if (!HasVariablePart(length, p, kZemDeviceNotificationHeadSize, 0)) return false;
            break;
        case ZemCmdReadWrite:
            if (!HasVariablePart(length, p, kZemReadWriteReqHeadSize, 12)) return false;
            break;
        default:
            break;
    }
    // The dispatch result is discarded: true means the request was passed on, not that a handler
    // succeeded. Unknown commands also come this way and end in the default case of
    // DispatchIndication.
    DispatchIndication(source, invokeId, command, length, data);
    return true;
}

QvResult CZemPort::DispatchIndication(const HuxAddr& source, uint32_t invokeId, uint16_t command, uint32_t length,
                                      const void* data)
{
    CBoundedReader r(data, length);
    uint32_t group = 0, offset = 0, len = 0, writeLen = 0;
    switch (command) {
        case ZemCmdReadDeviceInfo:
            return ZemReadDeviceInfoInd(source, invokeId);
        case ZemCmdRead:
            if (!r.Le32(group) || !r.Le32(offset) || !r.Le32(len)) return kDropped;
            return ZemReadInd(source, invokeId, group, offset, len);
        case ZemCmdWrite: {
            if (!r.Le32(group) || !r.Le32(offset) || !r.Le32(len)) return kDropped;
            const uint8_t* body = r.Current();
            // The body pointer is taken before Skip moves the reader on. Skip serves as the bounds
            // check: it fails when fewer than len bytes are left, so the handler never gets a
            // length larger than the data behind the pointer.
            if (!r.Skip(len)) return kDropped;
            return ZemWriteInd(source, invokeId, group, offset, len, body);
        }
        case ZemCmdReadState:
            return ZemReadStateInd(source, invokeId);
        case ZemCmdWriteControl: {
            uint16_t zemState = 0, deviceState = 0;
            if (!r.Le16(zemState) || !r.Le16(deviceState) || !r.Le32(len)) return kDropped;
            const uint8_t* body = r.Current();
            if (!r.Skip(len)) return kDropped;
            return ZemWriteControlInd(source, invokeId, zemState, deviceState, len, body);
        }
        case ZemCmdAddDeviceNotification: {
            if (!r.Le32(group) || !r.Le32(offset)) return kDropped;
            const uint8_t* attrib = r.Take(kZemNotificationAttribSize);
            // A null from Take means the attribute block is incomplete.
            if (!attrib) return kDropped;
            return ZemAddDeviceNotificationInd(source, invokeId, group, offset, attrib);
        }
        case ZemCmdDeleteDeviceNotification: {
            uint32_t handle = 0;
            if (!r.Le32(handle)) return kDropped;
            return ZemDeleteDeviceNotificationInd(source, invokeId, handle);
        }
        case ZemCmdDeviceNotification: {
            if (!r.Le32(len)) return kDropped;
            const uint8_t* body = r.Current();
            if (!r.Skip(len)) return kDropped;
            return ZemDeviceNotificationInd(source, invokeId, len, body);
        }
        case ZemCmdReadWrite: {
            if (!r.Le32(group) || !r.Le32(offset) || !r.Le32(len) || !r.Le32(writeLen)) return kDropped;
            const uint8_t* body = r.Current();
            // The body is measured by writeLen. The other length, len, is how much the requester
            // wants to read back; it describes no bytes in this request and is passed on
            // unchecked.
            if (!r.Skip(writeLen)) return kDropped;
            return ZemReadWriteInd(source, invokeId, group, offset, len, writeLen, body);
        }
        default:
            return kUnknownCommand;
    }
}

bool CZemPort::IsValidResponse(uint16_t command, uint32_t error, uint32_t length, const void* data)
{
    // With an error set, DispatchConfirmation never looks at the data, so its size doesn't matter.
    // Commands outside the range also pass here and are turned away there as unknown. The range
    // test relies on ZemCmdReadDeviceInfo and ZemCmdReadWrite being the lowest and highest command
    // numbers.
    if (error != 0 || command < ZemCmdReadDeviceInfo || command > ZemCmdReadWrite) return true;
    if (!data) return false;
    switch (command) {
        case ZemCmdReadDeviceInfo:
            return length >= kZemReadDeviceInfoResSize;
        case ZemCmdRead:
        case ZemCmdReadWrite:
            // The data length sits at offset 4, behind the 4-byte result.
            return HasVariablePart(length, static_cast<const uint8_t*>(data), kZemReadResHeadSize, 4);
        case ZemCmdReadState:
        case ZemCmdAddDeviceNotification:
            // Four bytes of result, then either two 16-bit states or one 32-bit handle.
            return length >= 8;
        default:
            return length >= kZemResultResSize;
    }
}

QvResult CZemPort::DispatchConfirmation(const HuxAddr& source, uint32_t invokeId, uint16_t command, uint32_t error,
                                        uint32_t length, const void* data)
{
    // The error takes the place of the result, and the remaining values are zero or null. Handlers
    // must therefore check the result before using a name or data pointer.
    if (error != 0) {
        switch (command) {
            case ZemCmdReadDeviceInfo:
                return ZemReadDeviceInfoCon(source, invokeId, error, nullptr, 0);
            case ZemCmdRead:
                return ZemReadCon(source, invokeId, error, 0, nullptr);
            case ZemCmdWrite:
                return ZemWriteCon(source, invokeId, error);
            case ZemCmdReadState:
                return ZemReadStateCon(source, invokeId, error, 0, 0);
            case ZemCmdWriteControl:
                return ZemWriteControlCon(source, invokeId, error);
            case ZemCmdAddDeviceNotification:
                return ZemAddDeviceNotificationCon(source, invokeId, error, 0);
            case ZemCmdDeleteDeviceNotification:
                return ZemDeleteDeviceNotificationCon(source, invokeId, error);
            case ZemCmdDeviceNotification:
                return ZemDeviceNotificationCon(source, invokeId, error);
            case ZemCmdReadWrite:
                return ZemReadWriteCon(source, invokeId, error, 0, nullptr);
            default:
                return kUnknownCommand;
        }
    }

    CBoundedReader r(data, length);
    uint32_t result = 0;
    // Every known response starts with its result, so it is read once for all cases. An unknown
    // command skips the read and reaches the default case, which reports it as unknown even when
    // it has no data.
    if (command >= ZemCmdReadDeviceInfo && command <= ZemCmdReadWrite && !r.Le32(result)) return kDropped;
    switch (command) {
        case ZemCmdReadDeviceInfo: {
            uint32_t version = 0;
            // The extra zeroed byte ends the string even when the name fills its whole field on
            // the wire. The array is local, so the pointer is valid only during the confirmation.
            char name[kZemDeviceNameSize + 1] = {};
            if (!r.Le32(version) || !r.Bytes(name, kZemDeviceNameSize)) return kDropped;
            return ZemReadDeviceInfoCon(source, invokeId, result, name, version);
        }
        case ZemCmdRead:
        case ZemCmdReadWrite: {
            uint32_t len = 0;
            if (!r.Le32(len)) return kDropped;
            const uint8_t* body = r.Current();
            // A nonzero result doesn't relax this check: the length field and the bytes it
            // announces must still be there.
            if (!r.Skip(len)) return kDropped;
            return command == ZemCmdRead ? ZemReadCon(source, invokeId, result, len, body)
                                         : ZemReadWriteCon(source, invokeId, result, len, body);
        }
        case ZemCmdWrite:
            return ZemWriteCon(source, invokeId, result);
        case ZemCmdReadState: {
            uint16_t zemState = 0, deviceState = 0;
            if (!r.Le16(zemState) || !r.Le16(deviceState)) return kDropped;
            return ZemReadStateCon(source, invokeId, result, zemState, deviceState);
        }
        case ZemCmdWriteControl:
            return ZemWriteControlCon(source, invokeId, result);
        case ZemCmdAddDeviceNotification: {
            uint32_t handle = 0;
            if (!r.Le32(handle)) return kDropped;
            return ZemAddDeviceNotificationCon(source, invokeId, result, handle);
        }
        case ZemCmdDeleteDeviceNotification:
            return ZemDeleteDeviceNotificationCon(source, invokeId, result);
        case ZemCmdDeviceNotification:
            return ZemDeviceNotificationCon(source, invokeId, result);
        default:
            return kUnknownCommand;
    }
}
