// Send-clock synchronisation: the runtime's time base follows the adapter's clock, and the component
// counts as synchronised once the adapter has stayed close to the planned send times for 50 cycles.
#include <cstdlib>
#include "component/QvPnComponent.h"
#include "net/PnAdapterPort.h"

namespace {
// Differences within this band (ns) leave the time base alone.
constexpr int32_t kAdjustBandNs = 200;
// Mean difference (ns) under which the adapter counts as synchronised.
constexpr int64_t kSynchronisedMeanNs = 10000;
}  // namespace

void CQvPnComponent::UpdateTimeBaseDrift(uint32_t portIndex)
{
    CPnAdapterPort* port = GetAdapterPortObject(portIndex);
    if (!port) return;
    CPnPortEx& p = port->Port();
    if (!p.m_pAdapterStatus || !p.m_bTimedStarted) return;
    const int32_t d = int32_t(uint32_t(port->GetAdapterTime() - p.m_qwPlannedSendTime));
    if (m_RealTimeSystem.p) {
        if (d > kAdjustBandNs)
            m_RealTimeSystem.p->AdjustClock(1);
        else if (d < -kAdjustBandNs)
            m_RealTimeSystem.p->AdjustClock(0);
    }
    if (m_Stack.m_dwModeFlags & kPnModeSynchronised) return;
    m_auDriftSamples[m_wDriftPos] = uint32_t(d);
    m_wDriftPos = uint16_t((m_wDriftPos + 1) % kDriftSamples);
    if (m_wDriftCount < kDriftSamples) ++m_wDriftCount;
    // The samples are signed: an adapter steadily behind is as close as one steadily ahead.
    int64_t sum = 0;
    for (uint16_t i = 0; i < m_wDriftCount; ++i) sum += int32_t(m_auDriftSamples[i]);
    const int64_t mean = sum / m_wDriftCount;
    if (m_wDriftCount == kDriftSamples && std::llabs(mean) < kSynchronisedMeanNs) {
        m_Stack.m_dwModeFlags |= kPnModeSynchronised;
        for (auto& sample : m_auDriftSamples) sample = 0;
        m_wDriftPos = 0;
        m_wDriftCount = 0;
    }
}
