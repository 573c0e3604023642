// ZEM request and response dispatch on arbitrary data. Input: u16 command (little-endian), one mode
// byte (bit 0: a response, bit 1: carry a HUX error), then the data. The data is copied into a buffer
// of exactly its size so that any read past it shows; every indication and confirmation touches all
// the bytes it was given.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>
#include "framework/ZemPort.h"
#include "fuzz/FuzzTouchingSends.h"

namespace {

using fuzztouch::Touch;

class CFuzzNode final : public fuzztouch::CTouchingSends<CZemPort> {
public:
    QvResult ZemWriteControlInd(const HuxAddr& s, uint32_t i, uint16_t zs, uint16_t ds, uint32_t len,
                                const void* d) override
    {
        Touch(d, len);
        return CZemPort::ZemWriteControlInd(s, i, zs, ds, len, d);
    }
    QvResult ZemWriteInd(const HuxAddr& s, uint32_t i, uint32_t ig, uint32_t io, uint32_t len, const void* d) override
    {
        Touch(d, len);
        return CZemPort::ZemWriteInd(s, i, ig, io, len, d);
    }
    QvResult ZemReadWriteInd(const HuxAddr& s, uint32_t i, uint32_t ig, uint32_t io, uint32_t rlen, uint32_t wlen,
                             const void* d) override
    {
        Touch(d, wlen);
        return CZemPort::ZemReadWriteInd(s, i, ig, io, rlen, wlen, d);
    }
    QvResult ZemAddDeviceNotificationInd(const HuxAddr& s, uint32_t i, uint32_t ig, uint32_t io, const void* a) override
    {
        Touch(a, kZemNotificationAttribSize);
        return CZemPort::ZemAddDeviceNotificationInd(s, i, ig, io, a);
    }
    QvResult ZemDeviceNotificationInd(const HuxAddr&, uint32_t, uint32_t len, const void* d) override
    {
        Touch(d, len);
        return 0;
    }
    QvResult ZemReadDeviceInfoCon(const HuxAddr&, uint32_t, uint32_t, const char* name, uint32_t) override
    {
        if (name) Touch(name, uint32_t(std::strlen(name)));
        return 0;
    }
    QvResult ZemReadCon(const HuxAddr&, uint32_t, uint32_t, uint32_t len, const void* d) override
    {
        if (d) Touch(d, len);
        return 0;
    }
    QvResult ZemReadWriteCon(const HuxAddr&, uint32_t, uint32_t, uint32_t len, const void* d) override
    {
        if (d) Touch(d, len);
        return 0;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size)
{
    if (size < 3 || size > 0x10000) return 0;
    uint16_t command = uint16_t(input[0] | (input[1] << 8));
    uint8_t mode = input[2];
    std::vector<uint8_t> data(input + 3, input + size);
    data.shrink_to_fit();
    uint8_t empty = 0;
    const uint8_t* p = data.empty() ? &empty : data.data();
    uint32_t length = uint32_t(data.size());

    CFuzzNode node;
    HuxAddr source{{{192, 168, 0, 2, 1, 1}}, 851};
    if (mode & 1) {
        uint32_t error = (mode & 2) ? 6 : 0;
        if (CZemPort::IsValidResponse(command, error, length, p))
            node.DispatchConfirmation(source, 1, command, error, length, p);
    } else {
        node.HandleRequest(source, 1, command, length, p);
    }
    return 0;
}
