/*
 * Carries a frame from one attached adapter to the others, with optional capture, loss,
 * duplication and delay. CarryAt does the work under m_lock: it records the frame, settles its
 * fate, asks SelectEgress for the receivers and hands each its copies. SelectEgress is virtual,
 * and the rule here offers a frame only to adapters that an address index says may want it. The
 * index is rebuilt on the next frame after it was marked stale. Frames an adapter was not offered
 * are worked out from running sums rather than counted one by one.
 */
#include "sim/SimWire.h"
#include <algorithm>
#include "platform/EthernetAdapter.h"

namespace sim {

namespace {

// Packs the six bytes into the low 48 bits, first byte highest: 01-80-C2-00-00-0E becomes
// 0x0180C200000E.
uint64_t AddressKey(const uint8_t* mac)
{
    uint64_t key = 0;
    for (int i = 0; i < 6; ++i) key = key << 8 | mac[i];
    return key;
}

}  // namespace

CSimWire::CSimWire(CSimClock& clock, uint32_t seed) : m_clock(clock), m_rng(seed) {}

CSimWire::~CSimWire()
{
    std::lock_guard<std::mutex> g(m_lock);
    for (size_t i = 0; i < m_adapters.size(); ++i) {
        m_adapters[i]->SetMedium(nullptr);
        m_adapters[i]->AddFilterDrops(PassedByLocked(i));
    }
    m_adapters.clear();
    m_ledgers.clear();
}

void CSimWire::Attach(CSimAdapter& adapter)
{
    std::lock_guard<std::mutex> g(m_lock);
    if (std::find(m_adapters.begin(), m_adapters.end(), &adapter) != m_adapters.end()) return;
    m_adapters.push_back(&adapter);
    // Starting from the current sum keeps copies carried before the attach out of this adapter's
    // count. The ledgers run parallel to m_adapters, so both lists must always change together.
    m_ledgers.push_back(Ledger{m_selectedCopies, 0, 0});
    m_indexStale = true;
    adapter.SetMedium(this);
}

void CSimWire::Detach(CSimAdapter& adapter)
{
    std::lock_guard<std::mutex> g(m_lock);
    auto it = std::find(m_adapters.begin(), m_adapters.end(), &adapter);
    if (it == m_adapters.end()) return;
    const size_t index = size_t(it - m_adapters.begin());
    adapter.SetMedium(nullptr);
    // The frames passed by stay the adapter's own count once the wire forgets it.
    adapter.AddFilterDrops(PassedByLocked(index));
    m_adapters.erase(it);
    m_ledgers.erase(m_ledgers.begin() + std::ptrdiff_t(index));
    // The index stores positions, and those after the erased adapter have just moved down by one.
    m_indexStale = true;
    OnDetach(adapter);
}

// Copies selected since the attach, less those the adapter sent or was offered. With 10 at the
// attach, 17 now, 2 sent and 4 offered, 1 passed by.
uint64_t CSimWire::PassedByLocked(size_t index) const
{
    const Ledger& l = m_ledgers[index];
    return m_selectedCopies - l.selectedAtAttach - l.sent - l.offered;
}

uint64_t CSimWire::FramesPassedBy(const CSimAdapter& adapter) const
{
    std::lock_guard<std::mutex> g(m_lock);
    auto it = std::find(m_adapters.begin(), m_adapters.end(), &adapter);
    return it == m_adapters.end() ? 0 : PassedByLocked(size_t(it - m_adapters.begin()));
}

// Sorts the adapters by what they can receive, so that a frame need not be checked against every
// filter. The caller holds m_lock.
void CSimWire::RebuildIndexLocked()
{
    m_byAddress.clear();
    m_allMulticast.clear();
    m_everything.clear();
    m_indexOf.clear();
    for (uint32_t i = 0; i < m_adapters.size(); ++i) {
        CSimAdapter* a = m_adapters[i];
        m_indexOf[a] = i;
        // A link down counts what arrives; a switch behind the port sees every frame.
        if (!a->IsLinkUp() || a->HasArriveHook()) {
            m_everything.push_back(i);
            continue;
        }
        m_byAddress[AddressKey(a->Mac().data())].push_back(i);
        const CSimAdapter::MulticastSet set = a->AcceptedMulticast();
        if (set.all) m_allMulticast.push_back(i);
        for (const MacAddress& mac : set.addresses) {
            std::vector<uint32_t>& takers = m_byAddress[AddressKey(mac.data())];
            // Adapters are visited in rising order, so an earlier entry for the same one can only
            // be the last in the list.
            if (takers.empty() || takers.back() != i) takers.push_back(i);
        }
    }
}

void CSimWire::SetImpairment(const SimImpairment& impairment)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_impairment = impairment;
}

void CSimWire::DropNext(uint32_t n)
{
    std::lock_guard<std::mutex> g(m_lock);
    // Replaces what is left of an earlier count instead of adding to it.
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
    // The file is opened before the lock is taken, and a failed open leaves the tap in use as it
    // was.
    if (!tap->Open(path)) return false;
    std::lock_guard<std::mutex> g(m_lock);
    m_tap = std::move(tap);
    return true;
}

// The two locks are taken one after the other and never together, so wires sharing taps with each
// other at the same time cannot deadlock, and passing the wire itself works too.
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

void CSimWire::SelectEgress(CSimAdapter& from, const std::vector<uint8_t>& frame, std::vector<CSimAdapter*>& out)
{
    if (frame.size() < 14 || frame.size() > QV_ETH_MAX_FRAME) {
        // Every adapter drops it uncounted.
        for (CSimAdapter* a : m_adapters)
            if (a != &from) out.push_back(a);
        return;
    }
    // The flag is cleared before the rebuild, so a change marked while it runs causes another
    // rebuild at the next frame.
    if (m_indexStale.exchange(false)) RebuildIndexLocked();
    m_selected = true;
    m_egress.clear();
    const uint8_t* dst = frame.data();
    static const uint8_t kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    if (std::equal(dst, dst + 6, kBroadcast)) {
        for (uint32_t i = 0; i < m_adapters.size(); ++i) m_egress.push_back(i);
    } else {
        m_candidates.clear();
        auto it = m_byAddress.find(AddressKey(dst));
        if (it != m_byAddress.end()) m_candidates = it->second;
        if (dst[0] & 0x01) m_candidates.insert(m_candidates.end(), m_allMulticast.begin(), m_allMulticast.end());
        m_candidates.insert(m_candidates.end(), m_everything.begin(), m_everything.end());
        // In attach order, as a wire that offered each frame to everyone delivered it.
        std::sort(m_candidates.begin(), m_candidates.end());
        // An adapter can come from more than one list and would otherwise get the frame twice.
        // unique drops only neighbouring duplicates, so it relies on the sort.
        m_candidates.erase(std::unique(m_candidates.begin(), m_candidates.end()), m_candidates.end());
        m_egress = m_candidates;
    }
    auto self = m_indexOf.find(&from);
    // A sender that is not in the index gets a number no adapter has, so nothing is removed below.
    const uint32_t sender = self == m_indexOf.end() ? UINT32_MAX : self->second;
    m_egress.erase(std::remove(m_egress.begin(), m_egress.end(), sender), m_egress.end());
    for (uint32_t i : m_egress) out.push_back(m_adapters[i]);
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
    // A forced drop comes before any random draw and uses none. The frame is already in the tap
    // and counted as carried.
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
    // Cleared for each frame because an override may choose the receivers without the rule here,
    // as CSimSwitch does for a learned address. Such frames must not touch the ledgers, as
    // m_egress would still hold an earlier frame's receivers.
    m_selected = false;
    SelectEgress(from, frame, egress);
    if (m_selected) {
        // What the wire's own rule passed by is counted at once for all, from these three sums.
        m_selectedCopies += uint64_t(copies);
        auto self = m_indexOf.find(&from);
        // The total grew for the sender as well, so its own copies are set against it. If A sends
        // a duplicated frame offered only to B, the total rises by 2, as do A's sent and B's
        // offered, and only C's passed-by count grows by 2.
        if (self != m_indexOf.end()) m_ledgers[self->second].sent += uint64_t(copies);
        for (uint32_t i : m_egress) m_ledgers[i].offered += uint64_t(copies);
    }
    // The wire's lock is still held here and is not recursive, so nothing called from Arrive may
    // send on this same wire directly.
    for (CSimAdapter* a : egress)
        for (int i = 0; i < copies; ++i) a->Arrive(frame.data(), frame.size(), due);
}

}  // namespace sim
