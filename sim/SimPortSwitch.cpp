#include "sim/SimPortSwitch.h"
#include <cstring>

namespace sim {

namespace {

constexpr MacAddress kMrpTest = {0x01, 0x15, 0x4E, 0x00, 0x00, 0x01};

bool IsMrp(const std::vector<uint8_t>& f)
{
    size_t at = 12;
    if (f.size() >= 18 && f[12] == 0x81 && f[13] == 0x00) at = 16;
    return f.size() >= at + 2 && f[at] == 0x88 && f[at + 1] == 0xE3;
}

}  // namespace

CSimPortSwitch::CSimPortSwitch(CSimAdapter& port0, CSimAdapter& port1) : m_ports{&port0, &port1}
{
    for (uint32_t i = 0; i < 2; ++i)
        m_ports[i]->onArrive = [this, i](const std::vector<uint8_t>& frame) { return OnArrive(i, frame); };
}

CSimPortSwitch::~CSimPortSwitch()
{
    for (CSimAdapter* p : m_ports) p->onArrive = nullptr;
}

uint16_t CSimPortSwitch::ForwardMask(uint32_t port) const
{
    uint16_t mask = 0;
    std::memcpy(&mask, m_ports[port]->StatusMemory() + qv::ETHSTAT_LINK_RECORD + qv::ETHLINK_FORWARD_MASK, 2);
    return mask;
}

int CSimPortSwitch::OnArrive(uint32_t port, const std::vector<uint8_t>& frame)
{
    const uint32_t other = 1 - port;
    const bool mrp = IsMrp(frame);
    const bool test = frame.size() >= 6 && std::memcmp(frame.data(), kMrpTest.data(), 6) == 0;
    const bool manager = m_ports[port]->IsMulticastAccepted(kMrpTest);
    const uint16_t mask = ForwardMask(port);
    if ((mask & (1u << other)) && !(test && manager)) {
        std::lock_guard<std::mutex> g(m_lock);
        m_queue.emplace_back(other, frame);
    }
    if (mrp) return test ? 0 : 1;
    return mask == 0 ? -1 : 0;
}

uint32_t CSimPortSwitch::Forward()
{
    std::deque<std::pair<uint32_t, std::vector<uint8_t>>> due;
    {
        std::lock_guard<std::mutex> g(m_lock);
        due.swap(m_queue);
    }
    for (auto& [port, frame] : due) m_ports[port]->Relay(frame);
    return uint32_t(due.size());
}

bool CSimPortSwitch::Idle() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_queue.empty();
}

}  // namespace sim
