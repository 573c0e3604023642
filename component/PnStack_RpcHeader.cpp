// Byte order of a received connectionless RPC header: the dispatch converts it to host order before an
// activity reads it.
#include <cstring>
#include "cm/PnRpcActivity.h"
#include "component/PnStack.h"

using namespace pnrpc;

namespace {

// Swaps in place from both ends: 12 34 56 78 becomes 78 56 34 12.
void Reverse(uint8_t* p, uint32_t n)
{
    for (uint32_t i = 0; i < n / 2; ++i) {
        const uint8_t b = p[i];
        p[i] = p[n - 1 - i];
        p[n - 1 - i] = b;
    }
}

}  // namespace

// With a copy, the received header stays unchanged and the copy is filled even when nothing needs
// swapping; it must hold kHeaderSize bytes.
void PnSwapRpcHeader(uint8_t* header, uint8_t* copy)
{
    if (!header) return;
    uint8_t* h = header;
    if (copy) {
        std::memcpy(copy, header, kHeaderSize);
        h = copy;
    }
    // The flag is not updated after a swap, so a second call on the same header would undo the
    // first.
    if (h[kDrep] & kDrepLittleEndian) return;
    const uint32_t uuids[] = {kObject, kInterface, kActivity};
    const uint32_t words[] = {kBootTime, kInterfaceVersion, kSequence};
    const uint32_t shorts[] = {kOpnum, kFragmentLength, kFragmentNumber};
    // Only the first three UUID fields are integers; the last eight bytes have no byte order.
    for (uint32_t uuid : uuids) {
        Reverse(h + uuid, 4);
        Reverse(h + uuid + 4, 2);
        Reverse(h + uuid + 6, 2);
    }
    for (uint32_t at : words) Reverse(h + at, 4);
    for (uint32_t at : shorts) Reverse(h + at, 2);
}

void CPnStack::SwapRpcHeader(uint8_t* pHeader, uint32_t length)
{
    if (length >= kHeaderSize) PnSwapRpcHeader(pHeader, nullptr);
}
