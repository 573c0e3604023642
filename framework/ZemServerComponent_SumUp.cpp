// Sum-up commands of the component: N writes (0xF081), read-writes (0xF082), added notifications
// (0xF085) or deleted notifications (0xF086) in one read-write request. Each entry is handed to the
// server's own indication as a request to itself; its answer comes back through the pending table.
// The entry count is the index offset; sizes are summed in 64 bits.
#include <cstring>
#include "framework/ByteOrder.h"
#include "framework/ZemServerComponent.h"
#include "platform/ResultCodes.h"

namespace {

// A sum-up runs in two passes: the first checks the sizes of the whole request before anything is
// executed, the second runs the entries in order. For each entry SumUp registers a reply in the
// pending table, calls the matching indication with the internal address as source, and reads the
// result when the call returns. The answer block starts with a table of one fixed-size record per
// entry; for read-writes the returned data follows, packed without gaps. SendResponseBlock finally
// sends it to the real requester.
constexpr uint32_t kAttribSize = 32;

// Request entry and answer entry sizes of each sum-up.
uint32_t EntrySize(uint32_t group)
{
    switch (group) {
        case ZemIgSumUpWrite:
            return 12;  // {group, offset, length}
        case ZemIgSumUpReadWrite:
            return 16;  // {group, offset, read length, write length}
        case ZemIgSumUpAddNotification:
            return 8 + kAttribSize;  // {group, offset, attributes}
        default:
            return 4;  // {handle}
    }
}
uint32_t AnswerSize(uint32_t group)
{
    // Read-writes answer with result and length, added notifications with result and handle;
    // writes and deletes have only a result.
    return group == ZemIgSumUpReadWrite || group == ZemIgSumUpAddNotification ? 8 : 4;
}

bool IsSumUpGroup(uint32_t group)
{
    // Wider than the cases ZemReadWriteInd handles itself: it also takes in ZemIgSumUpRead, which
    // goes to the symbol server.
    return group >= ZemIgSumUpRead && group <= ZemIgSumUpDeleteNotification;
}

}  // namespace

QvResult CZemServerComponent::ZemReadWriteInd(const HuxAddr& source, uint32_t invokeId, uint32_t indexGroup,
                                              uint32_t indexOffset, uint32_t readLength, uint32_t writeLength,
                                              const void* data)
{
    switch (indexGroup) {
        case ZemIgSumUpWrite:
        case ZemIgSumUpReadWrite:
        case ZemIgSumUpAddNotification:
        case ZemIgSumUpDeleteNotification:
            SumUp(source, invokeId, indexGroup, indexOffset, readLength, writeLength,
                  static_cast<const uint8_t*>(data));
            // Errors reach the requester through the response SumUp sends, so the indication
            // itself reports success.
            return 0;
        default:
            return CZemWatchServerR0::ZemReadWriteInd(source, invokeId, indexGroup, indexOffset, readLength,
                                                      writeLength, data);
    }
}

void CZemServerComponent::SumUp(const HuxAddr& source, uint32_t invokeId, uint32_t group, uint32_t n,
                                uint32_t readLength, uint32_t writeLength, const uint8_t* data)
{
    // Rejects the request as a whole. It may be used only before the entry loop, while no entry
    // has taken effect.
    auto fail = [&](uint32_t code) { ZemReadWriteRes(source, invokeId, code, 0, nullptr); };
    if (!n) return fail(qv::ZEMERR_INVALIDOFFSET);
    const uint64_t headers = uint64_t(n) * EntrySize(group);
    // Must precede the loop, which reads n entries from data. The 64-bit product matters:
    // 0x40000000 deletes need 0x100000000 bytes, which would wrap to 0 in 32 bits.
    if (headers > writeLength) return fail(qv::ZEMERR_INVALIDSIZE);
    uint64_t written = 0, toRead = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* e = data + uint64_t(EntrySize(group)) * i;
        if (group == ZemIgSumUpWrite) written += LoadLe32(e + 8);
        if (group == ZemIgSumUpReadWrite) {
            toRead += LoadLe32(e + 8);
            written += LoadLe32(e + 12);
        }
    }
    const uint64_t table = uint64_t(n) * AnswerSize(group);
    // The write side must match exactly, while the read side may leave room. Two read-writes that
    // read 10 and 20 bytes and write 4 and 0 need a writeLength of 32 + 4 = 36 and a readLength of
    // at least 16 + 30 = 46. Passing also proves that table + toRead fits 32 bits for the casts
    // below.
    if (headers + written != writeLength || table + toRead > readLength) return fail(qv::ZEMERR_INVALIDSIZE);

    HuxHeader* block = AllocResponseBlock(uint32_t(table + toRead), 0);
    if (!block) return fail(qv::ZEMERR_NOMEMORY);
    uint8_t* out = reinterpret_cast<uint8_t*>(block) + kZemResponseBlockHead;
    std::memset(out, 0, size_t(table + toRead));
    const HuxAddr internal{kZemInternalNetId, 0};
    const uint8_t* in = data + headers;
    // Read data is placed from here on, behind the table; at is the offset of the next free byte.
    uint64_t at = table;
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* e = data + uint64_t(EntrySize(group)) * i;
        // A delete entry is only its handle.
        const uint32_t g = LoadLe32(e), o = EntrySize(group) >= 8 ? LoadLe32(e + 4) : 0;
        const uint32_t id = NextInternalInvokeId();
        // The preset error stays in place if the indication returns without answering. cbData
        // starts as the room left in the block, and out + at is where returned data belongs.
        ZemPendingReply reply{qv::ZEMERR_INVALIDACCESS, uint32_t(table + toRead - at), out + at};
        uint32_t result = 0, value = 0;
        // Deletes are exempt because g is then a handle, which may happen to have the value of a
        // sum-up group.
        if (group != ZemIgSumUpDeleteNotification && IsSumUpGroup(g)) {
            // A sum-up inside a sum-up would nest without bound.
            result = qv::ZEMERR_UNKNOWNCODE;
        } else if (!m_pendingResponses.Add(id, {&reply, &source})) {
            result = qv::ZEMERR_BUSY;
        } else {
            switch (group) {
                case ZemIgSumUpWrite:
                    ZemWriteInd(internal, id, g, o, LoadLe32(e + 8), in);
                    break;
                case ZemIgSumUpReadWrite:
                    ZemReadWriteInd(internal, id, g, o, LoadLe32(e + 8), LoadLe32(e + 12), in);
                    break;
                case ZemIgSumUpAddNotification:
                    ZemAddDeviceNotificationInd(internal, id, g, o, e + 8);
                    break;
                default:
                    ZemDeleteDeviceNotificationInd(internal, id, g);
                    break;
            }
            // The reply lives only for this pass of the loop, so its entry must leave the table
            // before the pass ends. An indication therefore has to answer before it returns.
            m_pendingResponses.Remove(id);
            result = reply.dwResult;
            value = result ? 0 : reply.cbData;
        }
        // Moves on even when the entry was refused or failed, since its write data is in the
        // request all the same and the next entry's data follows it.
        if (group == ZemIgSumUpWrite) in += LoadLe32(e + 8);
        if (group == ZemIgSumUpReadWrite) in += LoadLe32(e + 12);
        StoreLe32(out + uint64_t(AnswerSize(group)) * i, result);
        if (AnswerSize(group) == 8) StoreLe32(out + 8ull * i + 4, value);
        // Advances by what was really returned; a failed entry has value 0 and takes no space.
        if (group == ZemIgSumUpReadWrite) at += value;
    }
    // Replaces the length set at allocation, which was the maximum. If the two reads of 10 and 20
    // bytes return 6 and 20, the second's data starts at 16 + 6 = 22 and the length becomes 42.
    StoreLe32(reinterpret_cast<uint8_t*>(block) + kHuxHeaderSize + 4, uint32_t(at));
    SendResponseBlock(true, source, invokeId, block);
}
