/*
 * Keeps the CM's event counters, last failure statuses and last alarm types as bytes inside the
 * station's own statistics array. Writers and readers share the same offset helpers. A null
 * station or an out-of-range selector makes a write do nothing and a read return zero.
 */
#include "cm/PnCmStatistics.h"
#include <cstring>
#include "component/PnStation.h"
#include "component/PnStationStatistics.h"
#include "framework/ByteOrder.h"

// 27 counters and 5 statuses of 4 bytes fill bytes 224 to 351 exactly, so one more of either fails
// here.
static_assert(kCmStatisticsAt + kCmStatisticsSize <= 352, "the CM counters stay in the part 0xF84E reads");
static_assert(kCmStatisticsAt + kCmStatisticsSize <= kStationStatisticsSize);
static_assert(kCmLastAlarmTypesAt >= kStationStatFailedStores + 4, "the alarm types follow the station's counters");

namespace {
constexpr uint32_t CounterAt(uint32_t counter)
{
    return kCmStatisticsAt + 4 * counter;
}
// Statuses follow the last counter: kCmLastReadError (2) lies at 224 + 4 * 29 = 340.
constexpr uint32_t StatusAt(uint32_t which)
{
    return kCmStatisticsAt + 4 * (uint32_t(kCmCounterCount) + which);
}
}  // namespace

void PnCmCount(CPnStation* pStation, PnCmCounter counter)
{
    if (!pStation || counter >= kCmCounterCount) return;
    uint8_t* p = pStation->m_abStatistics + CounterAt(counter);
    // Wraps to 0 after 0xFFFFFFFF.
    StoreLe32(p, LoadLe32(p) + 1);
}

uint32_t PnCmCounterValue(const CPnStation* pStation, PnCmCounter counter)
{
    if (!pStation || counter >= kCmCounterCount) return 0;
    return LoadLe32(pStation->m_abStatistics + CounterAt(counter));
}

void PnCmNoteStatus(CPnStation* pStation, PnCmLastStatus which, const PnioStatus& status)
{
    if (!pStation || which >= kCmLastStatusCount) return;
    // Copied bytewise, so the status keeps its wire order.
    std::memcpy(pStation->m_abStatistics + StatusAt(which), &status, 4);
}

PnioStatus PnCmLastStatusValue(const CPnStation* pStation, PnCmLastStatus which)
{
    PnioStatus s = {};
    if (pStation && which < kCmLastStatusCount) std::memcpy(&s, pStation->m_abStatistics + StatusAt(which), 4);
    return s;
}

void PnCmNoteAlarmType(CPnStation* pStation, bool bSent, uint16_t alarmType)
{
    // Received type at byte 220, sent type at 222.
    if (pStation) StoreLe16(pStation->m_abStatistics + kCmLastAlarmTypesAt + (bSent ? 2 : 0), alarmType);
}

uint16_t PnCmLastAlarmType(const CPnStation* pStation, bool bSent)
{
    return pStation ? LoadLe16(pStation->m_abStatistics + kCmLastAlarmTypesAt + (bSent ? 2 : 0)) : 0;
}
