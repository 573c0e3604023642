// ISyncClock: the runtime's synchronisation clock that the component steers from PTCP.
#pragma once
#include "platform/Unknown.h"

// Slots the module calls; the others keep their places.
class ISyncClock : public IQvUnknown {
public:
    virtual QvResult ClockReserved3() = 0;
    virtual QvResult ClockReserved4() = 0;
    virtual QvResult ClockReserved5() = 0;
    virtual QvResult ClockReserved6() = 0;
    virtual QvResult ClockReserved7() = 0;
    virtual QvResult SetTime(uint64_t timeNs) = 0;    // 8
    virtual QvResult GetTime(uint64_t* pTimeNs) = 0;  // 9
    virtual QvResult Start(uint32_t mode) = 0;        // 10
    virtual QvResult Stop() = 0;                      // 11
    virtual QvResult ClockReserved12() = 0;
    virtual QvResult ClockReserved13() = 0;
    // A pair of local receive time and master time; reset restarts the servo.
    virtual QvResult AddSample(uint64_t localNs, uint64_t masterNs, uint32_t reset) = 0;  // 14
    // Called every 200 ms while the clock is ticking.
    virtual QvResult Tick() = 0;                                             // 15
    virtual QvResult AttachClient(IQvUnknown* pClient, uint32_t flags) = 0;  // 16
    virtual QvResult DetachClient(IQvUnknown* pClient) = 0;                  // 17
    virtual QvResult ClockReserved18() = 0;
    virtual QvResult ClockReserved19() = 0;
    virtual QvResult Open() = 0;   // 20
    virtual QvResult Close() = 0;  // 21
    virtual QvResult ClockReserved22() = 0;
    virtual QvResult ClockReserved23() = 0;
    virtual QvResult ClockReserved24() = 0;
    virtual QvResult ClockReserved25() = 0;
    virtual QvResult ClockReserved26() = 0;
    virtual QvResult ClockReserved27() = 0;
    virtual QvResult ClockReserved28() = 0;
    virtual QvResult ClockReserved29() = 0;
    virtual QvResult ClockReserved30() = 0;
    virtual QvResult ClockReserved31() = 0;
    // 0 = no change pending; non-zero = a change is pending.
    virtual QvResult IsChangePending() = 0;  // 32
};
