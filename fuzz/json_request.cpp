// The JSON request service on arbitrary request texts over a small installed fixture with PLC
// memory: 0xF070 with error documents, and the direct call whose result-0 reply must be one JSON
// document. The PLC lock count ends at 0. Input: u16 read length, then the request text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include "framework/ByteOrder.h"
#include "fuzz/SymbolFuzzServer.h"
#include "symbolsvc/RapidJson.h"

namespace {

// tools/symgen/symgen.py --hex of ST_Pair with a bit member, a 2x3 array of it, STRING(4), an
// enumeration, a DT, an LREAL and an empty array, all in group 0x4040.
const char kFixtureHex[] =
    "070000003b0100000b00000024030000100000000000000029000000404000003e0000000200000002000000000000000100"
    "070000004500455f4c6576656c00003e000000404000000800000030000000410000000000000001001c0000004700415252"
    "4159205b302e2e312c302e2e325d204f462053545f5061697200002700000040400000480000000800000005000000000000"
    "000100050000004c004c5245414c000029000000404000000000000008000000410000000000000001000700000050005354"
    "5f5061697200002b0000004040000038000000050000001e000000000000000100090000005300535452494e472834290000"
    "2400000040400000400000000400000013000000000000000100020000005400445400003500000040400000500000000000"
    "000002000000000000000100130000005a004152524159205b302e2e305d204f4620494e5400004b00000000000000000000"
    "000000000000000000000000000200000000000000130003000000010000004152524159205b302e2e305d204f4620494e54"
    "00494e540000000000000000000060000000000000000000000000000000300000000000000041000000000000001c000700"
    "0000020000004152524159205b302e2e312c302e2e325d204f462053545f506169720053545f506169720000000000000200"
    "0000000000000300000030000000000000000000000000000000010000000000000021000000000000000300000000000000"
    "0000424954000000310000000000000000000000000000000400000000000000030000000000000004000000000000000000"
    "44494e540000003f000000000000000000000000000000040000000000000013000000800000000200000000000000000044"
    "540000009519071800000000000000000000004c480000000000000000000000000000000200000000000000020000000020"
    "000007000300000000000000455f4c6576656c00494e5400000200034c6f7700000004486967680001003000000000000000"
    "00000000000000000200000000000000020000000000000003000000000000000000494e5400000032000000000000000000"
    "00000000000008000000000000000500000000000000050000000000000000004c5245414c00000031000000000000000000"
    "00000000000004000000000000000400000000000000040000000000000000005245414c000000c800000000000000000000"
    "0000000000080000000000000041000000000000000700000000000000030053545f50616972000000310000000000000000"
    "0000000000000002000000000000000200000000000000010003000000000000006100494e54000031000000000000000000"
    "0000000000000300000010000000210000002000000001000300000000000000660042495400003200000000000000000000"
    "0000000000040000000400000004000000000000000100040000000000000062005245414c00003600000000000000000000"
    "000000000005000000000000001e0000000000000009000000000000000000535452494e47283429000000"
    ;

class CPlcServer final : public fuzzsym::CServer {
public:
    void* LookupDataPtr(uint32_t group, uint32_t offset, uint32_t* pSize) override
    {
        const uint64_t size = pSize && *pSize ? *pSize : 1;
        if (group != 0x4040 || offset + size > sizeof memory) return nullptr;
        return memory + offset;
    }
    void LockPlcMemory() override { ++locks; }
    void UnlockPlcMemory() override
    {
        if (--locks < 0) std::abort();
    }

    uint8_t memory[128] = {};
    int locks = 0;
};

CPlcServer& Server()
{
    static CPlcServer server;
    static bool installed = false;
    if (!installed) {
        std::vector<uint8_t> d;
        for (size_t i = 0; kFixtureHex[i] && kFixtureHex[i + 1]; i += 2) {
            auto nib = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
            d.push_back(uint8_t(nib(kFixtureHex[i]) << 4 | nib(kFixtureHex[i + 1])));
        }
        server.ZemWriteInd(HuxAddr{}, 1, 0xF00D, 0, uint32_t(d.size()), d.data());
        installed = server.HasSymbolData();
        if (!installed) std::abort();
    }
    return server;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > 65536) return 0;
    CPlcServer& server = Server();
    const uint32_t readLength = LoadLe16(data);
    // The request as sent, NUL-terminated, in a buffer of exactly its size.
    std::vector<uint8_t> request(data + 2, data + size);
    request.push_back(0);
    server.ZemReadWriteInd(HuxAddr{}, 1, 0xF070, 1, readLength, uint32_t(request.size()), request.data());
    if (server.locks) std::abort();
    const std::string text(reinterpret_cast<const char*>(request.data()));
    uint32_t n = 0;
    if (server.JsonRequest(text.c_str(), &n, nullptr) == 0) {
        std::vector<char> reply(n + 1);
        n = uint32_t(reply.size());
        if (server.JsonRequest(text.c_str(), &n, reply.data()) != 0) std::abort();
        rapidjson::Reader reader;
        rapidjson::BaseReaderHandler<> h;
        rapidjson::StringStream in(reply.data());
        if (reader.Parse(in, h).IsError()) std::abort();
    }
    if (server.locks) std::abort();
    return 0;
}
