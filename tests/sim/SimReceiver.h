// A receiver that keeps what an adapter hands it, and frame builders for the adapter tests.
#pragma once
#include <vector>
#include "platform/EthernetReceiver.h"
#include "platform/ResultCodes.h"
#include "sim/SimAdapter.h"

namespace simtest {

// Records received frames and link events in call order for tests to compare, while the free
// functions build raw Ethernet frames and send them through an adapter. Both lists grow until a
// test clears them.
class CReceiver final : public IEthernetReceiver {
public:
    struct Frame {
        std::vector<uint8_t> bytes;
        uint32_t stamp;
    };
    uint32_t AddRef() override { return ++refs; }
    // Only counts: reaching zero frees nothing, so the test owns the object.
    uint32_t Release() override { return --refs; }
    QvResult QueryInterface(const QvGuid&, void**) override { return qv::QV_E_NOINTERFACE; }
    QvResult ReceiveFrame(const uint8_t* p, uint32_t cb, uint32_t, uint32_t stamp) override
    {
        // Copies the bytes, since the adapter reuses its receive buffers for later frames.
        frames.push_back({std::vector<uint8_t>(p, p + cb), stamp});
        return 0;
    }
    QvResult OnLinkChange(uint32_t down) override
    {
        linkEvents.push_back(down);
        return 0;
    }
    std::vector<Frame> frames;
    std::vector<uint32_t> linkEvents;
    uint32_t refs = 1;
};

// Adds no padding or checksum: a 46-byte payload gives 60 bytes, with the payload from index 14.
inline std::vector<uint8_t> EthFrame(const sim::MacAddress& dst, const sim::MacAddress& src, uint16_t type,
                                     std::vector<uint8_t> payload)
{
    std::vector<uint8_t> f(dst.begin(), dst.end());
    f.insert(f.end(), src.begin(), src.end());
    f.push_back(uint8_t(type >> 8));
    f.push_back(uint8_t(type));
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

// The same frame with an 802.1Q tag (priority, VLAN id) after the source address.
inline std::vector<uint8_t> Tagged(std::vector<uint8_t> f, uint8_t prio, uint16_t vid)
{
    // Priority 6, VLAN 0 gives 81 00 C0 00.
    std::vector<uint8_t> tag = {0x81, 0x00, uint8_t((prio << 5) | ((vid >> 8) & 0x0F)), uint8_t(vid)};
    // Needs at least the two six-byte addresses in f; the old EtherType moves to offset 16.
    f.insert(f.begin() + 12, tag.begin(), tag.end());
    return f;
}

inline QvResult Send(sim::CSimAdapter& a, const std::vector<uint8_t>& f)
{
    return a.SendFrameCopy(f.data(), uint32_t(f.size()), 0);
}

}  // namespace simtest
