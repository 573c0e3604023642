/*
 * Narrows the base wire's choice of receivers by learned source addresses, falling back to the
 * base rule for group and unknown destinations. The wire calls SelectEgress and OnDetach with
 * m_lock held, so neither may take it again.
 */
#include "sim/SimSwitch.h"
#include <cstring>

namespace sim {

size_t CSimSwitch::LearnedAddresses() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_table.size();
}

void CSimSwitch::SelectEgress(CSimAdapter& from, const std::vector<uint8_t>& frame, std::vector<CSimAdapter*>& out)
{
    static const uint8_t kLinkLocal[5] = {0x01, 0x80, 0xC2, 0x00, 0x00};
    MacAddress dst, src;
    std::memcpy(dst.data(), frame.data(), 6);
    std::memcpy(src.data(), frame.data() + 6, 6);
    // A group address is never a valid sender. A station that moved is relearned from its next
    // frame.
    if (!(src[0] & 0x01)) m_table[src] = &from;
    if (std::memcmp(dst.data(), kLinkLocal, 5) == 0 && dst[5] <= 0x0F) return;
    if (!(dst[0] & 0x01)) {
        auto it = m_table.find(dst);
        if (it != m_table.end()) {
            // A destination behind the entering port needs no forwarding, and must not be flooded
            // either.
            if (it->second != &from) out.push_back(it->second);
            return;
        }
    }
    CSimWire::SelectEgress(from, frame, out);
}

void CSimSwitch::OnDetach(CSimAdapter& adapter)
{
    for (auto it = m_table.begin(); it != m_table.end();) {
        if (it->second == &adapter)
            it = m_table.erase(it);
        else
            ++it;
    }
}

}  // namespace sim
