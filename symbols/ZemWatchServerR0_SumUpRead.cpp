// Sum-up reads (0xF080, 0xF083, 0xF084): N values named by {group, offset, length} entries answered in
// one read-write response. Sizes are summed in 64 bits: N lengths near 4 GiB must not wrap into a
// small block that the values are then written past.
#include <cstring>
#include "framework/ByteOrder.h"
#include "platform/ResultCodes.h"
#include "symbols/ZemWatchServerR0.h"

namespace {

// Three little-endian 32-bit words: group at byte 0, offset at 4, length at 8. A request of 36
// bytes names 3 values.
constexpr uint32_t kEntrySize = 12;

uint8_t* BlockData(HuxHeader* block)
{
    return reinterpret_cast<uint8_t*>(block) + kZemResponseBlockHead;
}
// Used where a block goes out with fewer value bytes than it was allocated for.
void SetBlockAnswer(HuxHeader* block, uint32_t result, uint32_t length)
{
    StoreLe32(reinterpret_cast<uint8_t*>(block) + kHuxHeaderSize, result);
    StoreLe32(reinterpret_cast<uint8_t*>(block) + kHuxHeaderSize + 4, length);
}

}  // namespace

void CZemWatchServerR0::SumUpRead(const HuxAddr& source, uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset,
                                  uint32_t readLength, uint32_t writeLength, const uint8_t* data)
{
    auto fail = [&](uint32_t code) { ZemReadWriteRes(source, invokeId, code, 0, nullptr); };
    if (!writeLength || writeLength % kEntrySize) return fail(qv::ZEMERR_INVALIDSIZE);
    const uint32_t n = writeLength / kEntrySize;
    const bool withResults = indexOffset != 0;
    // The offset must repeat the entry count; 0 is accepted for ZemIgSumUpRead alone and asks for
    // bare values without result words.
    if (indexOffset != n && !(indexGroup == ZemIgSumUpRead && indexOffset == 0)) return fail(qv::ZEMERR_INVALIDOFFSET);
    uint64_t sum = 0;
    for (uint32_t i = 0; i < n; ++i) sum += LoadLe32(data + kEntrySize * i + 8);
    // For n = 3 the values start at byte 12 behind result words, at 0 without them, and at 24
    // behind {result, length} pairs.
    const uint64_t head = indexGroup == ZemIgSumUpRead ? (withResults ? 4ull * n : 0) : 8ull * n;
    if (indexGroup == ZemIgSumUpReadEx2) return SumUpReadPacked(source, invokeId, n, sum, readLength, data);
    // The exact match also shows that head + sum fits in 32 bits, so the value slots laid out
    // below stay inside the block.
    if (head + sum != readLength) return fail(qv::ZEMERR_INVALIDSIZE);

    HuxHeader* block = AllocResponseBlock(readLength, 0);
    if (!block) return fail(qv::ZEMERR_NOMEMORY);
    uint8_t* out = BlockData(block);
    std::memset(out, 0, readLength);
    uint64_t at = head;
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* entry = data + kEntrySize * i;
        const uint32_t length = LoadLe32(entry + 8);
        uint32_t size = length;
        const uint32_t r = ReadValue(LoadLe32(entry), LoadLe32(entry + 4), &size, out + at);
        // Without result words the reply cannot tell which value failed, so the first failure
        // answers for the whole request and the block is given back.
        if (indexGroup == ZemIgSumUpRead && !withResults && r) {
            FreeBuffer(block);
            return fail(r);
        }
        if (indexGroup == ZemIgSumUpRead) {
            if (withResults) StoreLe32(out + 4 * i, r);
        } else {
            StoreLe32(out + 8 * i, r);
            StoreLe32(out + 8 * i + 4, r ? length : size);
        }
        // Advances by the length asked, not the size read, so values stay where the requester
        // expects them and unwritten bytes remain zero.
        at += length;
    }
    SendResponseBlock(true, source, invokeId, block);
}

// Closes the values up: a failed or short read leaves no gap. With lengths 4, 8, 4 and the second
// failing, the values start at byte 24, the third lands at 28 right behind the first, and 32 bytes
// are answered out of a worst case of 40.
void CZemWatchServerR0::SumUpReadPacked(const HuxAddr& source, uint32_t invokeId, uint32_t n, uint64_t sum,
                                        uint32_t readLength, const uint8_t* data)
{
    auto fail = [&](uint32_t code) { ZemReadWriteRes(source, invokeId, code, 0, nullptr); };
    if (8ull * n + sum > readLength) return fail(qv::ZEMERR_INVALIDSIZE);
    const bool direct = CanReadDirect();
    const uint32_t id = direct ? 0 : NextInternalInvokeId();
    ZemPendingReply reply{};
    // The pending slot is taken before the block, so a full table costs no cleanup. From here on,
    // every exit on the indirect path must remove the id.
    if (!direct && !m_pendingResponses.Add(id, {&reply, &source})) return fail(qv::ZEMERR_BUSY);
    // Direct reads pack into the read length; self-addressed ones need room for every length asked.
    const uint32_t capacity = direct ? readLength : uint32_t(8ull * n + sum);
    HuxHeader* block = AllocResponseBlock(capacity, 0);
    if (!block) {
        if (!direct) m_pendingResponses.Remove(id);
        return fail(qv::ZEMERR_NOMEMORY);
    }
    uint8_t* out = BlockData(block);
    std::memset(out, 0, capacity);
    uint64_t at = 8ull * n;
    const HuxAddr internal{kZemInternalNetId, 0};
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* entry = data + kEntrySize * i;
        const uint32_t length = LoadLe32(entry + 8);
        uint32_t r = 0, size = 0;
        if (direct) {
            size = length;
            r = at + length > capacity ? qv::ZEMERR_INVALIDSIZE
                                       : ReadValue(LoadLe32(entry), LoadLe32(entry + 4), &size, out + at);
        } else {
            // The same id again: the entry takes this reply's room.
            reply = {qv::ZEMERR_INVALIDACCESS, uint32_t(capacity - at), out + at};
            m_pendingResponses.Add(id, {&reply, &source});
            // The answer is read from reply as soon as this call returns; if nothing has filled it
            // by then, the preset ZEMERR_INVALIDACCESS becomes the entry's result.
            ZemReadInd(internal, id, LoadLe32(entry), LoadLe32(entry + 4), length);
            r = reply.dwResult;
            size = reply.cbData;
        }
        if (r) size = 0;
        StoreLe32(out + 8 * i, r);
        StoreLe32(out + 8 * i + 4, size);
        at += size;
    }
    if (!direct) m_pendingResponses.Remove(id);
    // The block was allocated for the worst case, so its length word is cut to the bytes really
    // packed.
    SetBlockAnswer(block, 0, uint32_t(at));
    SendResponseBlock(true, source, invokeId, block);
}
