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
#include "fuzz/JsonFuzzServer.h"
#include "symbolsvc/RapidJson.h"

using fuzzjson::CPlcServer;
using fuzzjson::Server;


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > 65536) return 0;
    CPlcServer& server = Server();
    const uint32_t readLength = LoadLe16(data);
    // The request as sent, NUL-terminated, in a buffer of exactly its size.
    std::vector<uint8_t> request(data + 2, data + size);
    request.push_back(0);
    // The text of the direct call, taken first: the ZEM request is parsed in place in its write data.
    const std::string text(reinterpret_cast<const char*>(request.data()));
    server.ZemReadWriteInd(HuxAddr{}, 1, 0xF070, 1, readLength, uint32_t(request.size()), request.data());
    if (server.locks) std::abort();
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
