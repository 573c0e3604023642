// Port statistics: the adapter's hardware counters accumulated as 8-bit deltas, the interface
// counters that SNMP reads, and the link change latch.
#include <cstring>
#include "component/PnMakerCodes.h"
#include "component/PnStack.h"
#include "framework/ByteOrder.h"
#include "net/PnPort.h"

namespace {
// Bytes of the link-status record that hold 8-bit hardware counters, and where each is accumulated.
constexpr uint32_t kHwCounterBytes[6] = {0, 1, 2, 3, 4, 41};
constexpr uint32_t kMaxCountedPerPoll = 8;
constexpr uint32_t kPortRequestOctets = 66;
}  // namespace

void CPnPort::UpdatePortStatistics()
{
    if (!m_pLinkRecord || !m_pStack) return;
    CPnPort* port0 = m_pStack->GetAdapterPort(0);
    if (!port0 || !port0->m_pLinkRecord) return;
    PnPortStatistics& st = m_Statistics;
    const bool up = GetLinkState() == kPnLinkUp;
    // Counters that did not move add nothing (the common cycle): bytes 0-4 and 41 compared at once.
    static_assert(kHwCounterBytes[4] == 4 && kHwCounterBytes[5] == 41);
    const bool moved = std::memcmp(m_pLinkRecord, m_abLastHwCounters, 5) != 0 ||
                       m_pLinkRecord[kHwCounterBytes[5]] != m_abLastHwCounters[5];
    if (up && moved) {
        for (uint32_t k = 0; k < 6; ++k) {
            uint8_t now = m_pLinkRecord[kHwCounterBytes[k]];
            uint32_t delta = uint8_t(now - m_abLastHwCounters[k]);
            // A jump of more than a few counts is a reset of the counter, not traffic.
            if (delta > kMaxCountedPerPoll) delta = kMaxCountedPerPoll;
            if (k < 5)
                st.adwHwCounters8[k] += delta;
            else
                st.dwHwCounter41 += delta;
            m_abLastHwCounters[k] = now;
        }
    }
    // One adapter hardware counts in adapter port 0's record by 16 bits: this port's counter (port 0's
    // or the other ports') into the first accumulator, the one of all ports into the second.
    if (m_pStack->m_dwHardwareId == kPnHardwarePortCounters16 && up) {
        const uint8_t* record = port0->m_pLinkRecord;
        const uint16_t own = LoadLe16(record + (m_nPortIndex == 0 ? qv::ETHLINK_HW16_PORT0 : qv::ETHLINK_HW16_OTHERS));
        const uint16_t all = LoadLe16(record + qv::ETHLINK_HW16_ALL);
        st.adwHwCounters16[0] += uint16_t(own - m_awLastHwCounters16[0]);
        st.adwHwCounters16[1] += uint16_t(all - m_awLastHwCounters16[1]);
        m_awLastHwCounters16[0] = own;
        m_awLastHwCounters16[1] = all;
    }
    st.dwLinkRecord0 = LoadLe32(m_pLinkRecord + 0);
    st.dwLinkRecord4 = LoadLe32(m_pLinkRecord + 4);
    st.dwSendFailures = LoadLe32(m_pLinkRecord + 16);
    st.dwLinkRecord20 = LoadLe32(m_pLinkRecord + 20);
    m_IfCounters.dwInErrors = st.adwHwCounters8[0] + st.adwHwCounters8[1] + st.adwHwCounters8[2] + st.adwHwCounters8[4];
    uint32_t inOctets = uint32_t(m_qwOctetsIn);
    uint32_t outOctets = uint32_t(m_qwOctetsOut);
    if (m_pStack->HasTerminalFrameService()) {
        uint8_t extra[8] = {};
        if (m_pStack->TerminalFrameOp6(extra, sizeof extra, kPortRequestOctets, m_nPortIndex, 0) == 0) {
            inOctets += LoadLe32(extra);
            outOctets += LoadLe32(extra + 4);
        }
    }
    m_IfCounters.dwInOctets = inOctets;
    m_IfCounters.dwOutOctets = outOctets;
    if (m_pStack->m_dwModeFlags & kPnModeHardwarePorts) PollLinkChange();
}
