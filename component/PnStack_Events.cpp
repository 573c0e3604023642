// The stack's event history: 1,000 records of all stations' PROFINET events, written by the stations in
// the cycle task and read, marked, cleared and rebased by tools through station 0's ZEM groups. One lock
// keeps the two contexts apart; upcalls (the clock) are made before it is taken.
#include <cstring>
#include "component/PnStack.h"
#include "framework/ByteOrder.h"
#include "platform/ResultCodes.h"

namespace {

// The record's time on the tool's clock: the tool's reference value, plus the time that has passed since
// it was given, minus the record's age.
uint64_t RebasedTime(uint64_t time, uint64_t refValue, uint64_t refTime, uint64_t now)
{
    uint64_t elapsed = (refTime != 0 && refTime < now) ? now - refTime : 0;
    return time + refValue + elapsed - now;
}

// A slot that never held an event (or was cleared) has no fields and keeps its zero time.
bool HoldsEvent(const PnEventRecord& record)
{
    return record.nFields != 0;
}

}  // namespace

uint64_t CPnStack::GetEventClock()
{
    uint64_t ns = 0;
    if (IsHardwareVariant() && LinkedOp16(&ns) == 0) return ns / 100 + kPnTicks1601To2000;
    return GetLogTimeStamp();
}

uint32_t CPnStack::StoreEventRecord(const PnEventRecord& record)
{
    CSpinLockGuard guard(m_EventLock.Get());
    const uint32_t slot = m_nEventWrite < 0 ? 0 : (uint32_t(m_nEventWrite) + 1) % kPnEventHistoryCapacity;
    // The whole record goes in, so nothing of the slot's earlier event stays behind its fields.
    m_aEventHistory[slot] = record;
    if (m_nEventCount < kPnEventHistoryCapacity) ++m_nEventCount;
    m_nEventWrite = int32_t(slot);
    m_bNewEvent = 1;
    return slot;
}

void CPnStack::ReadEventHistoryState(uint8_t* pOut16)
{
    CSpinLockGuard guard(m_EventLock.Get());
    StoreLe32(pOut16, m_nEventCount);
    StoreLe32(pOut16 + 4, uint32_t(m_nEventWrite));
    StoreLe32(pOut16 + 8, uint32_t(m_nEventReadMark));
    StoreLe32(pOut16 + 12, m_bNewEvent);
}

uint32_t CPnStack::ReadEventHistory(uint32_t slot, uint8_t* pOut320)
{
    if (slot >= kPnEventHistoryCapacity) return qv::ZEMERR_INVALIDOFFSET;
    const uint64_t now = GetEventClock();
    CSpinLockGuard guard(m_EventLock.Get());
    PnEventRecord& record = m_aEventHistory[slot];
    // Rebased once, in the history itself, so a second read shows the same time.
    if (m_qwEventRefValue != 0 && !(record.bClass & kPnEventRebased) && HoldsEvent(record)) {
        record.qwTime = RebasedTime(record.qwTime, m_qwEventRefValue, m_qwEventRefTime, now);
        record.bClass |= kPnEventRebased;
    }
    std::memcpy(pOut320, &record, sizeof record);
    return 0;
}

bool CPnStack::CopyNotifiedEvent(uint32_t slot, uint8_t* pOut320)
{
    if (slot >= kPnEventHistoryCapacity) return false;
    const uint64_t now = GetEventClock();
    CSpinLockGuard guard(m_EventLock.Get());
    PnEventRecord copy = m_aEventHistory[slot];
    // Only the answered copy moves; a record rebased already keeps its time.
    if (m_qwEventRefValue != 0 && m_qwEventRefValue > m_qwEventRefTime && !(copy.bClass & kPnEventRebased) &&
        HoldsEvent(copy)) {
        copy.qwTime = RebasedTime(copy.qwTime, m_qwEventRefValue, m_qwEventRefTime, now);
        copy.bClass |= kPnEventRebased;
    }
    std::memcpy(pOut320, &copy, sizeof copy);
    return true;
}

uint32_t CPnStack::WriteEventReadMark(const void* data, uint32_t length)
{
    if (!data || length < kPnEventStateSize) return qv::ZEMERR_INVALIDSIZE;
    const int32_t mark = int32_t(LoadLe32(static_cast<const uint8_t*>(data) + kPnEventReadMarkAt));
    CSpinLockGuard guard(m_EventLock.Get());
    m_nEventReadMark = mark;
    if (mark == m_nEventWrite) m_bNewEvent = 0;
    return 0;
}

void CPnStack::ClearEventHistory()
{
    CSpinLockGuard guard(m_EventLock.Get());
    m_nEventReadMark = -1;
    m_nEventWrite = -1;
    m_nEventCount = 0;
    m_bNewEvent = 0;
    std::memset(m_aEventHistory, 0, sizeof m_aEventHistory);
    m_qwEventRefValue = 0;
    m_qwEventRefTime = 0;
}

uint32_t CPnStack::SetEventReference(const void* data, uint32_t length)
{
    if (!data || length < kPnEventReferenceSize) return qv::ZEMERR_INVALIDSIZE;
    const uint64_t now = GetEventClock();
    CSpinLockGuard guard(m_EventLock.Get());
    m_qwEventRefValue = LoadLe64(data);
    m_qwEventRefTime = now;
    return 0;
}
