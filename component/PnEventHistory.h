// Layout of the stack's event history: record header, field tags, the state block that tools read, and
// the lock that keeps the cycle task's writer and the ZEM context's readers apart.
#pragma once
#include <cstdint>
#include "framework/SpinLock.h"

constexpr uint32_t kPnEventRecordSize = 320;
constexpr uint32_t kPnEventHeaderSize = 16;
// Fields stay below this many bytes, so a record never fills its 304-byte field area.
constexpr uint32_t kPnEventFieldLimit = 300;
constexpr uint16_t kPnEventTagText = 0x2000;
constexpr uint16_t kPnEventTagBinary = 0x1000;
constexpr uint16_t kPnEventTagLengthMask = 0x0FFF;
// Class byte bit: the record's time has been moved to the tool's time base.
constexpr uint8_t kPnEventRebased = 0x10;
// 0xF833: count, write index, read mark, new-event flag.
constexpr uint32_t kPnEventStateSize = 16;
constexpr uint32_t kPnEventReadMarkAt = 8;
constexpr uint32_t kPnEventReferenceSize = 8;
// 100-ns ticks from 1601-01-01 to 2000-01-01: the stack clock's epoch in the host's time base.
constexpr uint64_t kPnTicks1601To2000 = 0x01BF53EB256D4000ull;

// Event codes written by the stations' CM and transport handlers.
constexpr uint16_t kPnEventArReleased = 1;
constexpr uint16_t kPnEventAlarmReceived = 2;
constexpr uint16_t kPnEventRtaErrReceived = 4;
constexpr uint16_t kPnEventConnect = 5;
constexpr uint16_t kPnEventAlarmSent = 10;
constexpr uint16_t kPnEventRtaErrSent = 11;
constexpr uint16_t kPnEventRpcRejected = 13;
constexpr uint16_t kPnEventRpcFaultSent = 14;

// A spin lock that sets itself up and tears itself down with its owner.
class CPnEventLock {
public:
    CPnEventLock() { SpinLockInit(&m_Lock); }
    ~CPnEventLock() { SpinLockDelete(&m_Lock); }
    CPnEventLock(const CPnEventLock&) = delete;
    CPnEventLock& operator=(const CPnEventLock&) = delete;
    OsSpinLock* Get() { return &m_Lock; }

private:
    OsSpinLock m_Lock;
};
