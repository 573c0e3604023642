// A segment joining simulated adapters (of one or several module instances): every frame one
// adapter sends is offered to every other adapter on it, whose own filters decide. Loss, delay,
// duplication and link down/up can be injected; a pcap tap records frames as they were sent,
// stamped in ns with the time they leave.
#pragma once
#include <memory>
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

protected:
    // The adapters that get a frame; the wire offers it to every adapter but the sender.
    virtual void SelectEgress(CSimAdapter& from, const std::vector<uint8_t>& frame, std::vector<CSimAdapter*>& out);
    virtual void OnDetach(CSimAdapter&) {}

    CSimClock& m_clock;
    mutable std::mutex m_lock;
    std::vector<CSimAdapter*> m_adapters;

private:
    SimImpairment m_impairment;
    uint32_t m_dropNext = 0;
    uint32_t m_duplicateNext = 0;
    std::mt19937 m_rng;
    std::shared_ptr<CSimPcapTap> m_tap;
    Stats m_stats;
};

}  // namespace sim
