// A learning switch: unicast frames go to the port where their destination was last seen as a
// sender, unknown unicast, broadcast and multicast are flooded; like an 802.1D bridge it does
// not forward the link-local group 01-80-C2-00-00-00..0F (LLDP, PTCP delay). Each attached
// adapter is one switch port; impairments and the tap apply to every frame entering the switch.
#pragma once
#include <map>
#include "sim/SimWire.h"

namespace sim {

class CSimSwitch : public CSimWire {
public:
    explicit CSimSwitch(CSimClock& clock, uint32_t seed = 1) : CSimWire(clock, seed) {}

    // Link of the switch port an adapter is attached to.
    void SetPortLinkUp(CSimAdapter& adapter, bool up) { adapter.SetLinkUp(up); }
    size_t LearnedAddresses() const;

protected:
    void SelectEgress(CSimAdapter& from, const std::vector<uint8_t>& frame, std::vector<CSimAdapter*>& out) override;
    void OnDetach(CSimAdapter& adapter) override;

private:
    std::map<MacAddress, CSimAdapter*> m_table;
};

}  // namespace sim
