// A segment joining simulated adapters (of one or several module instances): a frame one adapter
// sends reaches the other adapters whose address filter takes it (unicast by MAC, multicast by joined
// group or all-multicast, broadcast to all), and every adapter whose link is down or that has a switch
// behind it; the frames it passes by count as the adapter's filter drops, as if offered and refused.
// So a segment of hundreds of stations costs each frame its receivers, not every adapter. Loss, delay,
// duplication and link down/up can be injected; a pcap tap records frames as they were sent, stamped
// in ns with the time they leave.
#pragma once
#include <atomic>
#include <memory>
#include <unordered_map>
#include <mutex>
#include <random>
#include <string>
#include <vector>
#include "sim/PcapTap.h"
#include "sim/SimAdapter.h"

namespace sim {

struct SimImpairment {
    double lossRate = 0;       // 0..1, chance that a frame is lost
    double duplicateRate = 0;  // 0..1, chance that a frame arrives twice
    uint32_t delayUs = 0;      // time on the wire
    uint32_t cableDelayNs = 0;  // added to delayUs: the cable's own delay
};

class CSimWire : public CSimMedium {
public:
    // seed: the loss and duplication draws, so that every run is the same.
    explicit CSimWire(CSimClock& clock, uint32_t seed = 1);
    virtual ~CSimWire();
    CSimWire(const CSimWire&) = delete;
    CSimWire& operator=(const CSimWire&) = delete;

    void Attach(CSimAdapter& adapter);
    void Detach(CSimAdapter& adapter) override;

    void SetImpairment(const SimImpairment& impairment);
    // The next n frames are lost / arrive twice, whatever the rates.
    void DropNext(uint32_t n);
    void DuplicateNext(uint32_t n);
    // Link of every adapter on the wire (a pulled cable).
    void SetLinkUp(bool up);

    bool OpenTap(const std::string& path);
    // This wire's frames go into the other wire's capture too (one file for several cables).
    void ShareTap(const CSimWire& other);
    void CloseTap();
    CSimPcapTap* Tap() { return m_tap.get(); }

    struct Stats {
        uint64_t carried = 0;
        uint64_t lost = 0;
        uint64_t duplicated = 0;
    };
    Stats GetStats() const;

    void Carry(CSimAdapter& from, const std::vector<uint8_t>& frame) override;
    void CarryAt(CSimAdapter& from, const std::vector<uint8_t>& frame, uint64_t departNs) override;
    void MulticastChanged(CSimAdapter&) override { m_indexStale = true; }
    void AcceptanceChanged(CSimAdapter&) override { m_indexStale = true; }
    uint64_t FramesPassedBy(const CSimAdapter& adapter) const override;

protected:
    // The adapters that get a frame; the wire's own rule: every adapter but the sender that would take
    // it (see above).
    virtual void SelectEgress(CSimAdapter& from, const std::vector<uint8_t>& frame, std::vector<CSimAdapter*>& out);
    virtual void OnDetach(CSimAdapter&) {}

    CSimClock& m_clock;
    mutable std::mutex m_lock;
    std::vector<CSimAdapter*> m_adapters;

private:
    // Per attached adapter (in attach order, beside m_adapters): the frames the wire's own rule
    // selected since it joined, so that the ones passed by are known without counting each.
    struct Ledger {
        uint64_t selectedAtAttach = 0;  // m_selectedCopies when it joined
        uint64_t sent = 0;              // its own frames among them
        uint64_t offered = 0;           // frames offered to it
    };
    void RebuildIndexLocked();
    uint64_t PassedByLocked(size_t index) const;

    // Who takes what: own and filter addresses, all-multicast adapters, and adapters offered every
    // frame (link down, a switch behind them). Rebuilt when an adapter says its acceptance changed.
    std::unordered_map<uint64_t, std::vector<uint32_t>> m_byAddress;
    std::vector<uint32_t> m_allMulticast;
    std::vector<uint32_t> m_everything;
    std::atomic<bool> m_indexStale{true};
    std::vector<Ledger> m_ledgers;
    uint64_t m_selectedCopies = 0;  // frames (with duplicates) the wire's own rule selected for
    bool m_selected = false;        // the frame being carried went through the wire's own rule
    std::vector<uint32_t> m_candidates;
    std::vector<uint32_t> m_egress;  // indices of the adapters the rule selected
    std::unordered_map<const CSimAdapter*, uint32_t> m_indexOf;

    SimImpairment m_impairment;
    uint32_t m_dropNext = 0;
    uint32_t m_duplicateNext = 0;
    std::mt19937 m_rng;
    std::shared_ptr<CSimPcapTap> m_tap;
    Stats m_stats;
};

}  // namespace sim
