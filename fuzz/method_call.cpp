// InvokePlcMethod over fuzzed method descriptions, inputs and reply sizes. The fake methods take up to
// ten arguments and touch nothing: every byte the marshalling reads or writes is its own doing.
#include <cstdint>
#include <cstring>
#include <vector>
#include "framework/ByteOrder.h"
#include "symbolsvc/MethodCallContext.h"

namespace {

__attribute__((ms_abi)) uint64_t Nop(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                     uint64_t, uint64_t)
{
    return 0x1122334455667788;
}

void Put(std::vector<uint8_t>& v, size_t at, const void* p, size_t n) { std::memcpy(&v[at], p, n); }

} // namespace

// Layout: u8 flags (bit 0x80: called by table index with the input in place, as for an interface
// reference, where the PLC code may write through by-pointer inputs), u8 return size, u16 reply length, u8 parameter count (at most 8), then 8 bytes per
// parameter {u16 size, u8 flags, u8 type id, u8 count index, u8 string, u8 alignment, spare}; the rest is input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 5) return 0;
    const uint32_t methodFlags = data[0] & 0x13;
    const uint32_t returnSize = data[1] & 0x3F;
    const uint32_t replyLength = LoadLe16(data + 2);
    const uint32_t n = data[4] % 9;
    if (size < 5 + 8 * size_t(n)) return 0;
    std::vector<uint8_t> m(56 + 3, 0);
    StoreLe32(&m[12], returnSize);
    StoreLe32(&m[16], data[1] >> 6 ? 8 : 4);
    StoreLe32(&m[40], (data[1] & 0x40) ? 5 : 3);
    StoreLe32(&m[44], methodFlags);
    StoreLe16(&m[54], uint16_t(n));
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* d = data + 5 + 8 * i;
        std::vector<uint8_t> e(48 + 3, 0);
        StoreLe32(&e[0], uint32_t(e.size()));
        StoreLe32(&e[4], LoadLe16(d));
        StoreLe32(&e[8], d[6] & 0xF);
        StoreLe32(&e[12], d[3]);
        StoreLe32(&e[16], d[2] & 0x3F);
        if (d[5] & 1) {
            static const uint8_t kString[16] = {0x95, 0x19, 0x07, 0x18, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x1A};
            Put(e, 24, kString, 16);
        }
        StoreLe16(&e[40], d[4] % 12);
        m.insert(m.end(), e.begin(), e.end());
    }
    StoreLe32(&m[0], uint32_t(m.size()));
    const size_t head = 5 + 8 * size_t(n);
    std::vector<uint8_t> input(data + head, data + size);
    std::vector<uint8_t> reply(replyLength);
    uint32_t length = replyLength;
    if (data[0] & 0x80) {
        static const void* const kTable[] = {nullptr, reinterpret_cast<const void*>(&Nop)};
        const void* object[2] = {kTable, nullptr};
        StoreLe32(&m[8], 1);
        CallMethodByIndexInPlace(nullptr, m.data(), object, uint32_t(input.size()), input.empty() ? nullptr : input.data(),
                                 &length, reply.empty() ? nullptr : reply.data(), 0, (data[0] & 0x40) != 0);
        return 0;
    }
    uint64_t object[2] = {0, 0};
    InvokePlcMethod(nullptr, m.data(), reinterpret_cast<const void*>(&Nop), object, uint32_t(input.size()),
                    input.empty() ? nullptr : input.data(), &length, reply.empty() ? nullptr : reply.data(), 0, false);
    return 0;
}
