#include "sim/SimPortSwitch.h"
#include <cstring>

namespace sim {

namespace {

constexpr MacAddress kMrpTest = {0x01, 0x15, 0x4E, 0x00, 0x00, 0x01};
constexpr MacAddress kLinkLocal = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x00};  // 802.1D group, last byte 0x00-0x0F

bool IsMrp(const std::vector<uint8_t>& f)
{
    size_t at = 12;
    if (f.size() >= 18 && f[12] == 0x81 && f[13] == 0x00) at = 16;
    return f.size() >= at + 2 && f[at] == 0x88 && f[at + 1] == 0xE3;
}

}  // namespace

CSimPortSwitch::CSimPortSwitch(CSimAdapter& port0, CSimAdapter& port1) : CSimPortSwitch(port0, port1, Options{}) {}

CSimPortSwitch::CSimPortSwitch(CSimAdapter& port0, CSimAdapter& port1, const Options& options)
    : m_ports{&port0, &port1}, m_options(options)
{
    for (uint32_t i = 0; i < 2; ++i)
        m_ports[i]->SetArriveHook([this, i](const std::vector<uint8_t>& frame, uint64_t dueNs) {
            return m_options.followForwardMask ? OnArrive(i, frame, dueNs) : OnLineArrive(i, frame, dueNs);
        });
}

CSimPortSwitch::~CSimPortSwitch()
{
    for (CSimAdapter* p : m_ports) p->SetArriveHook(nullptr);
}

uint16_t CSimPortSwitch::ForwardMask(uint32_t port) const
{
    uint16_t mask = 0;
    std::memcpy(&mask, m_ports[port]->StatusMemory() + qv::ETHSTAT_LINK_RECORD + qv::ETHLINK_FORWARD_MASK, 2);
    return mask;
}

// An RTSync frame (FrameID 0x0080 or 0x0081, untagged or priority-tagged) gets the delay added to the
// Delay1ns field of its PTCP header.
void CSimPortSwitch::AddSyncDelay(std::vector<uint8_t>& frame, uint32_t delayNs)
{
    size_t type = 12;
    if (frame.size() >= 16 && frame[12] == 0x81 && frame[13] == 0x00) type = 16;
    const size_t delay1ns = type + 4 + kSyncDelay1nsAt;
    if (frame.size() < delay1ns + 4 || frame[type] != 0x88 || frame[type + 1] != 0x92) return;
    const uint16_t id = uint16_t(frame[type + 2] << 8 | frame[type + 3]);
    if (id != 0x0080 && id != 0x0081) return;
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v = v << 8 | frame[delay1ns + i];
    v += delayNs;
    for (size_t i = 0; i < 4; ++i) frame[delay1ns + i] = uint8_t(v >> (24 - 8 * i));
}

bool CSimPortSwitch::IsOwn(const std::vector<uint8_t>& frame) const
{
    for (const CSimAdapter* p : m_ports)
        if (frame.size() >= 6 && std::memcmp(frame.data(), p->Mac().data(), 6) == 0) return true;
    return false;
}

int CSimPortSwitch::OnLineArrive(uint32_t port, const std::vector<uint8_t>& frame, uint64_t dueNs)
{
    const bool linkLocal = frame.size() >= 6 && std::memcmp(frame.data(), kLinkLocal.data(), 5) == 0 && frame[5] < 0x10;
    const bool own = IsOwn(frame);
    if (!linkLocal && !own) {
        std::vector<uint8_t> out = frame;
        AddSyncDelay(out, m_options.cableDelayNs[port] + m_options.bridgeDelayNs);
        std::lock_guard<std::mutex> g(m_lock);
        m_queue.push_back({1 - port, dueNs + m_options.bridgeDelayNs, std::move(out)});
    }
    // The node's own frames are its on either port, as behind a device's own switch.
    return own ? 1 : 0;
}

int CSimPortSwitch::OnArrive(uint32_t port, const std::vector<uint8_t>& frame, uint64_t dueNs)
{
    const uint32_t other = 1 - port;
    const bool mrp = IsMrp(frame);
    const bool test = frame.size() >= 6 && std::memcmp(frame.data(), kMrpTest.data(), 6) == 0;
    const bool manager = m_ports[port]->IsMulticastAccepted(kMrpTest);
    const uint16_t mask = ForwardMask(port);
    // A frame for the node itself (the station's address is port 0's adapter's) is the node's on
    // whichever port it came in, as behind a device's own switch, and goes no further round the ring.
    if (IsOwn(frame) && !mrp) return mask == 0 ? -1 : 1;
    if ((mask & (1u << other)) && !(test && manager)) {
        std::lock_guard<std::mutex> g(m_lock);
        m_queue.push_back({other, m_options.bridgeDelayNs ? dueNs + m_options.bridgeDelayNs : 0, frame});
    }
    if (mrp) return test ? 0 : 1;
    return mask == 0 ? -1 : 0;
}

uint32_t CSimPortSwitch::Forward()
{
    std::deque<Queued> due;
    {
        std::lock_guard<std::mutex> g(m_lock);
        due.swap(m_queue);
    }
    for (const Queued& q : due) m_ports[q.port]->Relay(q.frame, q.departNs);
    return uint32_t(due.size());
}

bool CSimPortSwitch::Idle() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_queue.empty();
}

}  // namespace sim
