// The symbol server's indications over an installed fixture, on arbitrary requests. Input: one byte
// (0 write, 1 read, 2 read-write, 3 add notification then a period at the read length as time,
// 4 delete notification), u16 index group low word (group 0xF000 + it), u32 offset, u32 read length,
// then the write data, copied into a buffer of exactly its size (an add's attributes: zero-padded).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>
#include "framework/ByteOrder.h"
#include "fuzz/SymbolFuzzServer.h"

namespace {

// The download of tests/symbols/fixtures/motor.json as tools/symgen writes it (ST_Motor, Motor).
const char kMotorHex[] =
    "010000002e000000010000009d00000064000000000000002e00000040400000000000000400000041000000000000000500"
    "080000004d6f746f720053545f4d6f746f7200009d000000000000000000000000000000040000000000000041000000000000"
    "000800000000000000020053545f4d6f746f72000000340000000000000000000000000000000100000000000000210000000000"
    "000003000400000000000000624f6e00424f4f4c00003400000000000000000000000000000002000000020000000200000000"
    "000000040003000000000000006e52706d00494e540000";

fuzzsym::CServer& Server()
{
    static fuzzsym::CServer server;
    static bool installed = fuzzsym::InstallHex(server, kMotorHex) && server.CreateClientArrays(10000, 2) == 0;
    (void)installed;
    return server;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 11 || size > (1u << 16)) return 0;
    fuzzsym::CServer& s = Server();
    if (!s.HasSymbolData()) __builtin_trap();
    const uint32_t group = 0xF000u + LoadLe16(data + 1);
    const uint32_t offset = LoadLe32(data + 3);
    const uint32_t readLength = LoadLe32(data + 7) & 0xFFFFF;
    std::vector<uint8_t> write(data + 11, data + size);
    const HuxAddr who{{{1, 2, 3, 4, 5, 6}}, 7};
    // Downloads would replace the fixture; they have their own harness.
    if (group == 0xF00D || group == 0xF01C) return 0;
    switch (data[0] % 5) {
        case 3: {
            uint8_t attrib[32] = {};
            if (!write.empty()) std::memcpy(attrib, write.data(), write.size() < 32 ? write.size() : 32);
            // Sample lengths stay small: a watch's buffer is as long as its longest sample.
            StoreLe32(attrib, LoadLe32(attrib) & 0xFFFF);
            s.ZemAddDeviceNotificationInd(who, 1, group, offset, attrib);
            for (uint32_t list = 0; list < s.GetWatchClientListCount(); ++list) s.UpdateWatchClients(list, readLength);
            break;
        }
        case 4:
            s.ZemDeleteDeviceNotificationInd(who, 1, offset);
            break;
        case 0:
            s.ZemWriteInd(who, 1, group, offset, uint32_t(write.size()), write.data());
            break;
        case 1:
            s.ZemReadInd(who, 1, group, offset, readLength);
            break;
        default:
            s.ZemReadWriteInd(who, 1, group, offset, readLength, uint32_t(write.size()), write.data());
            break;
    }
    return 0;
}
