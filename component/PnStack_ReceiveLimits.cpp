// Limits of the receive limiter: how many frames of each class the stack takes per task cycle.
#include "component/PnStack.h"
#include "net/PnPort.h"

namespace {

constexpr uint32_t kShortCycleUs = 500;
constexpr uint32_t kShortCycleLimit = 5;
constexpr uint32_t kLimitPerStation = 10;
constexpr uint32_t kManyStations = 20;
constexpr uint32_t kManyStationsLimit = 200;
constexpr uint32_t kGigabit = 1000000000;
constexpr uint32_t kGigabitFactor = 10;
constexpr uint8_t kDefaultByteLimit = 2;

}  // namespace

void CPnStack::SetReceiveLimits(uint32_t on, uint32_t keep)
{
    if (on) {
        m_bLimiterMode = 1;
        uint32_t stations = GetStationCount();
        if (stations < 2)
            m_nGeneralLimit = m_nCycleTimeUs <= kShortCycleUs ? kShortCycleLimit : m_nCycleTimeUs / 100;
        else
            m_nGeneralLimit = stations > kManyStations ? kManyStationsLimit : kLimitPerStation * stations;
        uint32_t ports = GetAdapterPortCount();
        for (uint32_t i = 0; i < ports; ++i) {
            CPnPort* port = GetAdapterPort(i);
            if (port && port->m_adwLinkBitRate[0] == kGigabit) {
                m_nGeneralLimit *= kGigabitFactor;
                break;
            }
        }
        if (!keep) {
            m_nRepeatLimit = kDefaultByteLimit;
            m_nAlarmLimit = kDefaultByteLimit;
            m_nPtcpLimit = (m_dwModeFlags & kPnModeHardwarePorts) ? kDefaultByteLimit : 0;
        }
    } else {
        m_bLimiterMode = 0;
        m_nGeneralLimit = 0;
        m_nRepeatLimit = m_nAlarmLimit = m_nPtcpLimit = 0;
        m_LimiterCounts = {};
        m_LimiterDecay = {};
        m_nDcpCount = 0;
    }
    if (m_dwModeFlags & kPnModeAdapterLimits) AccessAdapterBlock(1);
}
