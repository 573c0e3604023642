// The receive limits and the timing values of an adapter that applies the limits itself: the stack's
// adapter block written to (or read from) port 0's adapter, and the adapter's timing block read into the
// stack's timing words or cleared.
#include <cstring>
#include "component/QvPnComponent.h"
#include "framework/ByteOrder.h"
#include "net/PnAdapterPort.h"
#include "platform/EthernetAdapter.h"

namespace {
constexpr uint32_t kTimingBlockWords = 11;
}  // namespace

QvResult CQvPnComponent::AccessAdapterBlock(uint32_t write)
{
    CPnAdapterPort* port0 = m_apAdapterPorts[0];
    if (!port0 || !port0->Adapter()) return 1;
    uint8_t* block = m_Stack.m_abAdapterBlock;
    if (write) {
        StoreLe32(block, m_Stack.m_bLimiterMode);
        StoreLe32(block + 4, m_Stack.m_nGeneralLimit);
        block[8] = m_Stack.m_nRepeatLimit;
        block[9] = m_Stack.m_nAlarmLimit;
        block[10] = m_Stack.m_nPtcpLimit;
        block[11] = m_Stack.m_bLimiterHolds;
        return port0->SetAdapterParameter(qv::ETHPARAM_ADAPTER_BLOCK, sizeof m_Stack.m_abAdapterBlock, block);
    }
    uint8_t read[sizeof m_Stack.m_abAdapterBlock] = {};
    uint32_t cb = sizeof read;
    const QvResult r = port0->GetAdapterParameter(qv::ETHPARAM_ADAPTER_BLOCK, &cb, read);
    // Only a whole block replaces the stack's.
    if (r != 0) return r;
    if (cb != sizeof read) return qv::QV_E_INVALIDSIZE;
    std::memcpy(block, read, sizeof read);
    return 0;
}

QvResult CQvPnComponent::AccessAdapterTimingBlock(uint32_t write)
{
    CPnAdapterPort* port0 = m_apAdapterPorts[0];
    if (!port0 || !port0->Adapter()) return 1;
    uint8_t raw[4 * kTimingBlockWords] = {};
    if (write) return port0->SetAdapterParameter(qv::ETHPARAM_TIMING_BLOCK, sizeof raw, raw);
    uint32_t cb = sizeof raw;
    const QvResult r = port0->GetAdapterParameter(qv::ETHPARAM_TIMING_BLOCK, &cb, raw);
    if (r != 0) return r;
    if (cb != sizeof raw) return qv::QV_E_INVALIDSIZE;
    uint32_t w[kTimingBlockWords];
    for (uint32_t i = 0; i < kTimingBlockWords; ++i) w[i] = LoadLe32(raw + 4 * i);
    uint32_t* timing = m_Stack.m_adwAdapterTiming;
    static_assert(sizeof m_Stack.m_adwAdapterTiming / sizeof *timing == kTimingBlockWords);
    std::memcpy(timing, w, 4 * sizeof *w);          // words 0-3
    std::memcpy(timing + 4, w + 5, 5 * sizeof *w);  // the row of words 5-9
    timing[9] = w[10];
    timing[10] = w[4] + m_Stack.m_dwAdapterTimingBase;
    return 0;
}
