// Time lost to periods the task driver gave up. The provider cycle counter counts elapsed time in
// send-clock units; without this it would step only per frame sent and hide the gap from the consumer.
#include "cm/PnCm.h"
#include "component/PnStack.h"
#include "component/PnStation.h"

namespace {
constexpr uint16_t kIocrRunning = 2;
constexpr uint64_t kSendClockNs = 31250;
constexpr uint64_t kNsPerUs = 1000;
// More than any 16-bit counter can show; keeps the product below 64 bits.
constexpr uint64_t kMaxLostPeriods = uint64_t(1) << 32;
}  // namespace

void CPnStack::AddLostPeriods(uint64_t periods)
{
    if (periods == 0) return;
    if (periods > kMaxLostPeriods) periods = kMaxLostPeriods;
    const uint64_t ns = periods * m_nCycleTimeUs * kNsPerUs + m_nLostTimeRemainderNs;
    m_nLostTimeRemainderNs = uint32_t(ns % kSendClockNs);
    const uint32_t units = uint32_t(ns / kSendClockNs);
    if (units == 0) return;
    const uint32_t stations = GetStationCount();
    for (uint32_t s = 0; s < stations; ++s) {
        CPnStation* station = CycleStation(s);
        if (!station || !station->m_bConfigured || !station->m_ppProviderIocrs) continue;
        for (uint16_t i = 0; i < station->m_nProviderIocrs; ++i) {
            IocrEntry* cr = station->m_ppProviderIocrs[i];
            if (cr && cr->m_nState == kIocrRunning) cr->m_nCycleCounter += units;
        }
    }
}
