// The two-port switch of one component's adapters on a ring. A frame entering port i leaves through
// port j when bit j of port i's forwarding-mask word allows it: the u16 the module writes at
// ETHSTAT_LINK_RECORD + ETHLINK_FORWARD_MASK of each adapter's status memory (0 while the ring
// port blocks; parameter 0x03010069 is 1 while either ring port blocks). It learns no addresses,
// so nothing is flushed after a topology change. MRP frames reach the module on a blocked port too
// (control frames whatever the adapter's filter, test frames when the filter takes them); a node
// that takes the test address (the manager) does not pass test frames on. Other frames entering a
// blocked port are dropped. A frame for either port's adapter address (the station's) is taken on the
// port it entered and not passed on. Frames are passed on when Forward is called, one hop per call, so a
// loop shows as frames that never die out rather than as recursion.
// As a line device's bridge (no forwarding masks) it passes on every frame but the link-local ones
// (LLDP, PTCP delay) and those for its own ports, and the module still gets what its filter takes and
// the frames for either of its ports on the port they came in.
// A passed-on frame leaves the bridge delay after it reached the port, whenever Forward runs.
#pragma once
#include <deque>
#include <mutex>
#include <vector>
#include "sim/SimAdapter.h"

namespace sim {

class CSimPortSwitch {
public:
    struct Options {
        bool followForwardMask = true;  // false: a line device's bridge
        uint32_t bridgeDelayNs = 0;     // from reaching one port to leaving the other
        // The delay of the cable into each port: a line bridge adds it and its own delay to the
        // delay of the RTSync frames it passes on, as an IRT bridge does.
        uint32_t cableDelayNs[2] = {0, 0};
    };
    CSimPortSwitch(CSimAdapter& port0, CSimAdapter& port1);
    CSimPortSwitch(CSimAdapter& port0, CSimAdapter& port1, const Options& options);
    ~CSimPortSwitch();
    CSimPortSwitch(const CSimPortSwitch&) = delete;
    CSimPortSwitch& operator=(const CSimPortSwitch&) = delete;

    // Passes on the frames that arrived since the last call; returns how many left.
    uint32_t Forward();
    bool Idle() const;
    uint16_t ForwardMask(uint32_t port) const;

private:
    struct Queued {
        uint32_t port;  // egress
        uint64_t departNs;
        std::vector<uint8_t> frame;
    };
    bool IsOwn(const std::vector<uint8_t>& frame) const;  // for one of the two ports' addresses
    int OnArrive(uint32_t port, const std::vector<uint8_t>& frame, uint64_t dueNs);
    int OnLineArrive(uint32_t port, const std::vector<uint8_t>& frame, uint64_t dueNs);
    static void AddSyncDelay(std::vector<uint8_t>& frame, uint32_t delayNs);
    static constexpr size_t kSyncDelay1nsAt = 16;  // in the PTCP header

    CSimAdapter* m_ports[2];
    Options m_options;
    mutable std::mutex m_lock;
    std::deque<Queued> m_queue;
};

}  // namespace sim
