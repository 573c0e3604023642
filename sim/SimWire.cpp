#include "sim/SimWire.h"
#include <algorithm>

namespace sim {

CSimWire::CSimWire(CSimClock& clock, uint32_t seed) : m_clock(clock), m_rng(seed) {}

CSimWire::~CSimWire()
{
    std::lock_guard<std::mutex> g(m_lock);
    for (CSimAdapter* a : m_adapters) a->SetMedium(nullptr);
    m_adapters.clear();
}

void CSimWire::Attach(CSimAdapter& adapter)
{
    std::lock_guard<std::mutex> g(m_lock);
    if (std::find(m_adapters.begin(), m_adapters.end(), &adapter) != m_adapters.end()) return;
    m_adapters.push_back(&adapter);
    adapter.SetMedium(this);
}

void CSimWire::Detach(CSimAdapter& adapter)
{
    std::lock_guard<std::mutex> g(m_lock);
    auto it = std::find(m_adapters.begin(), m_adapters.end(), &adapter);
    if (it == m_adapters.end()) return;
    m_adapters.erase(it);
    adapter.SetMedium(nullptr);
    OnDetach(adapter);
}

void CSimWire::SetImpairment(const SimImpairment& impairment)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_impairment = impairment;
}

void CSimWire::DropNext(uint32_t n)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_dropNext = n;
}

void CSimWire::DuplicateNext(uint32_t n)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_duplicateNext = n;
}

void CSimWire::SetLinkUp(bool up)
{
    std::lock_guard<std::mutex> g(m_lock);
    for (CSimAdapter* a : m_adapters) a->SetLinkUp(up);
}

bool CSimWire::OpenTap(const std::string& path)
{
    auto tap = std::make_unique<CSimPcapTap>();
    if (!tap->Open(path)) return false;
    std::lock_guard<std::mutex> g(m_lock);
    m_tap = std::move(tap);
    return true;
}

void CSimWire::ShareTap(const CSimWire& other)
{
    std::shared_ptr<CSimPcapTap> tap;
    {
        std::lock_guard<std::mutex> g(other.m_lock);
        tap = other.m_tap;
    }
    std::lock_guard<std::mutex> g(m_lock);
    m_tap = std::move(tap);
}

void CSimWire::CloseTap()
{
    std::lock_guard<std::mutex> g(m_lock);
    m_tap.reset();
}

CSimWire::Stats CSimWire::GetStats() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_stats;
}

void CSimWire::SelectEgress(CSimAdapter& from, const std::vector<uint8_t>&, std::vector<CSimAdapter*>& out)
{
    for (CSimAdapter* a : m_adapters)
        if (a != &from) out.push_back(a);
}

void CSimWire::Carry(CSimAdapter& from, const std::vector<uint8_t>& frame)
{
    CarryAt(from, frame, m_clock.NowNs());
}

void CSimWire::CarryAt(CSimAdapter& from, const std::vector<uint8_t>& frame, uint64_t departNs)
{
    // The adapters' locks are taken under the wire's, never the other way round.
    std::lock_guard<std::mutex> g(m_lock);
    if (m_tap) {
        // Stamped with the time the frame leaves, which a timed send puts ahead of now.
        // (Unsigned sums wrap back for a departure already past.)
        m_tap->RecordNs(frame.data(), frame.size(), m_clock.Now100ns() * 100 + departNs - m_clock.NowNs());
    }
    ++m_stats.carried;
    std::uniform_real_distribution<double> draw(0.0, 1.0);
    if (m_dropNext) {
        --m_dropNext;
        ++m_stats.lost;
        return;
    }
    if (m_impairment.lossRate > 0 && draw(m_rng) < m_impairment.lossRate) {
        ++m_stats.lost;
        return;
    }
    int copies = 1;
    if (m_duplicateNext) {
        --m_duplicateNext;
        copies = 2;
    } else if (m_impairment.duplicateRate > 0 && draw(m_rng) < m_impairment.duplicateRate) {
        copies = 2;
    }
    if (copies > 1) ++m_stats.duplicated;
    const uint64_t due = departNs + uint64_t(m_impairment.delayUs) * 1000 + m_impairment.cableDelayNs;
    std::vector<CSimAdapter*> egress;
    SelectEgress(from, frame, egress);
    for (CSimAdapter* a : egress)
        for (int i = 0; i < copies; ++i) a->Arrive(frame.data(), frame.size(), due);
}

}  // namespace sim
