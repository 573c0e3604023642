// Redundancy snapshots and runtime state from arbitrary bytes: the first byte picks apply, compare,
// state load or state compare, the rest is the stream. The program of tests/symbols/fixtures/
// snapshot.json lies over a PLC arena with guard bytes on both sides, which nothing may touch; a
// state that loads is saved again and must compare equal.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>
#include "fuzz/SymbolFuzzServer.h"

namespace {

const char kProgramHex[] =
    "06000000f6000000070000009e02000032000000000000002600000040400000000000000400000003000000000000000100"
    "04000000410044494e5400002900000040400000040000000200000002000000008000000100030000004200494e54000002"
    "00000027000000404000000800000008000000050000000000000001000500000043004c5245414c00002600000040400000"
    "20000000100000004100000000000000010004000000500053545f5000003400000040400000300000000800000041000000"
    "0080000001000e0000005100504f494e54455220544f20494e540000010000002600000040400000100000000c0000004100"
    "000000000000010004000000530053545f540000310000000000000000000000000000000400000000000000030000000000"
    "00000400000000000000000044494e5400000030000000000000000000000000000000020000000000000002000000000000"
    "0003000000000000000000494e54000000320000000000000000000000000000000800000000000000050000000000000005"
    "0000000000000000004c5245414c0000003e000000000000000000000000000000080000000000000041000000000080000e"
    "000300000000000000504f494e54455220544f20494e5400494e540000d20000000000000000000000000000001000000000"
    "00000041000000000080000400000000000000030053545f500000003c000000000000000000000000000000080000000000"
    "0000410000000000800001000e000000000000007000504f494e54455220544f20494e540000320000000000000000000000"
    "000000000400000008000000030000000000000001000400000000000000780044494e540000330000000000000000000000"
    "00000000040000000c000000030000000000080002000400000000000000657800545f45580000c600000000000000000000"
    "00000000000c0000000000000041000000000000000400000000000000030053545f54000000310000000000000000000000"
    "0000000002000000000000000200000000000000010003000000000000006100494e54000032000000000000000000000000"
    "0000000200000013000000210000002000000002000300000000000000626600424954000032000000000000000000000000"
    "0000000400000004000000030000000000000001000400000000000000630044494e54000035000000000000000000000000"
    "0000000400000000000000030000000000080004000400000000000000545f45580044494e540000";

// Both overrides below refuse offsets from this size up, so the program's data and its pointers
// stay inside the arena.
constexpr uint32_t kArena = 256;
constexpr uint32_t kGuard = 64;
// The arena begins at g_memory + kGuard: of the 384 bytes, 64 to 319 are the arena and the rest
// are guards.
uint8_t g_memory[kGuard + kArena + kGuard];

class CServer : public fuzzsym::CServer {
public:
    void* LookupDataPtr(uint32_t indexGroup, uint32_t indexOffset, uint32_t* pSize, uint32_t*) override
    {
        // A null or zero size counts as one byte, so offset 256 is refused even then. The 64-bit
        // type keeps the sum below from wrapping for offsets near 0xFFFFFFFF.
        const uint64_t size = pSize && *pSize ? *pSize : 1;
        // The end may touch the arena's end but not pass it: offset 252 with size 4 is taken, 253
        // with size 4 is refused.
        if (indexGroup != 0x4040 || indexOffset + size > kArena) return nullptr;
        return g_memory + kGuard + indexOffset;
    }
    // Offsets into the arena in a snapshot, addresses in memory; 0 stays 0.
    QvResult CheckPointer(uint32_t mode, uint8_t* place) override
    {
        uint64_t v = 0;
        // Copied bytewise, since place need not be aligned for a 64-bit access.
        std::memcpy(&v, place, 8);
        const auto base = reinterpret_cast<uintptr_t>(g_memory + kGuard);
        if (!v) return 0;
        // Mode 1 turns an address into an offset (base + 16 becomes 16), mode 0 does the reverse.
        // A value outside the arena, or another mode, gives 0x706 and leaves place as it was.
        if (mode == 1 && v >= base && v - base < kArena) v -= base;
        else if (mode == 0 && v < kArena) v += base;
        else return 0x706;
        std::memcpy(place, &v, 8);
        return 0;
    }
};

CServer& Server()
{
    static CServer server;
    // Runs once per process. The client arrays are created only after the program installed, and a
    // nonzero result from that call counts as failure.
    static bool installed = fuzzsym::InstallHex(server, kProgramHex) && !server.CreateClientArrays(10000, 1);
    (void)installed;
    return server;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 16)) return 0;
    CServer& s = Server();
    if (!s.HasSymbolData()) __builtin_trap();
    // The server outlives each input, so arena and guards are refilled to keep one input's data
    // from reaching the next.
    std::memset(g_memory, 0xA5, sizeof g_memory);
    // A writable copy, because the calls take a non-const cursor.
    std::vector<uint8_t> in(data + 1, data + size);
    uint32_t left = uint32_t(in.size());
    uint8_t* cursor = in.data();
    QvResult r = 0;
    // Only the low two bits count, so 0x06 selects the state load just as 0x02 does.
    switch (data[0] & 3) {
        case 0:
            r = s.ApplySnapshot(&left, &cursor, 0);
            // Checked whether or not the snapshot was accepted: a refused one must still leave a
            // nonzero symbol version.
            if (!s.GetSymbolVersion()) __builtin_trap();
            break;
        case 1:
            r = s.ZemCompareSymbolsData(&left, &cursor, 0);
            break;
        case 2: {
            r = s.LoadState(&left, &cursor);
            if (r) break;
            uint32_t n = 0;
            if (s.GetStateSize(&n, 0)) __builtin_trap();
            std::vector<uint8_t> saved(n);
            uint8_t* at = saved.data();
            uint32_t room = n;
            // The save must fill exactly the size announced by GetStateSize, leaving room at 0.
            if (s.SaveState(&room, &at, 0) || room) __builtin_trap();
            // Cursor and room were passed by pointer to the save, so both are reset before the
            // comparison.
            at = saved.data();
            room = n;
            if (s.CompareState(&room, &at)) __builtin_trap();
            break;
        }
        default:
            r = s.CompareState(&left, &cursor);
            break;
    }
    // On success the cursor and the remaining count must agree: with 100 bytes in and 30 left, the
    // cursor stands at byte 70. A failed call is exempt.
    if (!r && cursor != in.data() + (in.size() - left)) __builtin_trap();
    // Also runs after a refused stream, as a partial apply must not spill over either.
    for (uint32_t i = 0; i < kGuard; ++i)
        if (g_memory[i] != 0xA5 || g_memory[kGuard + kArena + i] != 0xA5) __builtin_trap();
    return 0;
}
