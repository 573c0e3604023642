// Status LEDs of standalone hardware: a step every 100 ms of IO-task time that sets the six LED bits
// from the DCP state and the status of the stations; dark once the IO task stops.
#include "component/PnStack.h"
#include "component/PnStation.h"

namespace {
constexpr uint32_t kLedStepUs = 100000;
// Counted in calls of the LED update and not in time, since the time itself stands still when the
// IO task stops.
constexpr uint16_t kLedDarkAfterCalls = 50;
constexpr uint32_t kLedBits[] = {0x08, 0x10, 0x20, 0x40, 0x80, 0x100};
constexpr uint8_t kDcpIdleConfigured = 6;
constexpr uint32_t kStatusRunning = 0x01;
constexpr uint32_t kStatusSignal = 0x02;
constexpr uint32_t kStatusStopped = 0x04;
constexpr uint32_t kStatusFault = 0x08;
constexpr uint32_t kStationFaulty = 0x08 | 0x400 | 0x4000;
constexpr uint32_t kStationStopped = 0x200 | 0x2000;
}  // namespace

void CPnStack::SetLed(uint32_t bit, bool on)
{
    SetPortLedControl(bit, on ? 1 : 0);
}

// Changes the LED every second step, that is 200 ms on and 200 ms off. The flag holds the blink
// phase and is shared by the patterns of one LED group.
void CPnStack::LedToggleEven(uint32_t bit, bool& flag)
{
    if (m_nLedStep % 2) return;
    flag = !flag;
    SetLed(bit, flag);
}

// On at a step divisible by 10 and off at the next even one: lit at step 10, dark at step 12, so
// 200 ms in each second.
void CPnStack::LedFlash(uint32_t bit, bool& flag)
{
    if (m_nLedStep % 10 == 0 && !flag) {
        SetLed(bit, true);
        flag = true;
    } else if (m_nLedStep % 2 == 0 && flag) {
        SetLed(bit, false);
        flag = false;
    }
}

// Changes the LED every fifth step, 500 ms on and 500 ms off.
void CPnStack::LedToggleFifth(uint32_t bit, bool& flag)
{
    if (m_nLedStep % 5) return;
    flag = !flag;
    SetLed(bit, flag);
}

// True when a 100-ms step is due; switches every LED off once when the IO task stalled.
bool CPnStack::LedStepDue()
{
    if (m_nLedTimeUs == m_nLedTimeSeen) {
        // The count stops at 51, one past the limit, so the test for exactly 50 is met once per
        // stall and the LEDs are not rewritten on each call.
        if (m_nLedUnchangedCalls <= kLedDarkAfterCalls) ++m_nLedUnchangedCalls;
        if (m_nLedUnchangedCalls == kLedDarkAfterCalls)
            for (uint32_t bit : kLedBits) SetLed(bit, false);
        return false;
    }
    m_nLedUnchangedCalls = 0;
    m_nLedTimeSeen = m_nLedTimeUs;
    if (m_nLedTimeUs < kLedStepUs) return false;
    ++m_nLedStep;
    // Time beyond 100 ms is dropped and not carried over, so a step can last longer than 100 ms
    // but never shorter.
    m_nLedTimeUs = 0;
    m_nLedTimeSeen = 0;
    return true;
}

// Shows the DCP state on 0x20 or 0x08. In state 6 it leaves 0x40 and 0x100 alone, because the
// caller then drives them from the station status; in other states it switches both off.
void CPnStack::LedStationPart(uint8_t s)
{
    SetLed(0x10, false);
    SetLed(0x80, false);
    if (s != kDcpIdleConfigured) {
        SetLed(0x40, false);
        SetLed(0x100, false);
    }
    if (s == 4 || s == 5 || s == 6) SetLed(0x08, false);
    // On 0x20 state 4 blinks evenly, state 5 flashes briefly and state 6 is steady. Any other
    // state blinks 0x08.
    if (s == 4)
        LedToggleEven(0x20, m_bLedBlinkA);
    else if (s == 5)
        LedFlash(0x20, m_bLedBlinkA);
    else if (s == kDcpIdleConfigured)
        SetLed(0x20, true);
    else
        LedToggleEven(0x08, m_bLedBlinkA);
}

void CPnStack::UpdateControllerLeds()
{
    if (!LedStepDue()) return;
    CPnStation* station0 = GetStation(0);
    uint32_t status = 0;
    uint8_t s = 0;
    // Without station 0 the state stays 0 and 0x08 blinks.
    if (station0) station0->GetAssignmentStatus(&status, &s);
    LedStationPart(s);
    if (s != kDcpIdleConfigured) return;
    const uint32_t count = GetStationCount();
    bool allGood = true, anyGood = false, stopped = false, faulty = false;
    uint32_t signalling = 0;
    // Visits stations 1 to count - 2. Adding 2 to i avoids the unsigned wrap that count - 2 would
    // have for a count below 2.
    for (uint32_t i = 1; i + 2 <= count; ++i) {
        CPnStation* station = GetStation(i);
        if (!station) break;
        uint32_t w = 0;
        uint8_t dcp = 0;
        station->GetAssignmentStatus(&w, &dcp);
        // The first faulty or stopped station ends the scan, so stations behind it count neither
        // as good nor as signalling.
        if (w & kStationFaulty) {
            faulty = true;
            break;
        }
        if (w & kStationStopped) {
            stopped = true;
            break;
        }
        if (w & kStatusSignal) ++signalling;
        // A status of 0 counts as good.
        if ((w & kStatusRunning) || w == 0)
            anyGood = true;
        else
            allGood = false;
    }
    if (faulty || stopped) allGood = false;
    // Also taken when there are no devices to scan, as nothing then clears allGood.
    if (allGood) {
        SetLed(0x100, false);
        LedToggleFifth(0x40, m_bLedBlinkB);
    } else if (anyGood) {
        SetLed(0x100, false);
        LedToggleEven(0x40, m_bLedBlinkB);
    } else if (stopped) {
        SetLed(0x40, false);
        LedToggleEven(0x100, m_bLedBlinkB);
    } else if (faulty) {
        SetLed(0x40, false);
        LedFlash(0x100, m_bLedBlinkB);
    } else {
        // Lit only if every device signals: with a count of 5 that takes 3 signalling stations.
        SetLed(0x100, signalling + 2 == count);
        SetLed(0x40, false);
    }
}

void CPnStack::UpdateDeviceLeds()
{
    if (!LedStepDue()) return;
    // The first station not idle and configured (the last one when all are).
    uint32_t w = 0;
    uint8_t s = 0;
    const uint32_t count = GetStationCount();
    for (uint32_t i = 0; i < count; ++i) {
        CPnStation* station = GetStation(i);
        if (!station) continue;
        station->GetAssignmentStatus(&w, &s);
        if (s != kDcpIdleConfigured) break;
    }
    if (w & kStatusSignal) {
        // DCP Signal: the two LED groups alternate every 500 ms.
        if (m_nLedStep % 5 == 0) {
            m_bLedBlinkB = !m_bLedBlinkB;
            SetLed(0x08, m_bLedBlinkB);
            SetLed(0x40, m_bLedBlinkB);
            SetLed(0x20, !m_bLedBlinkB);
            SetLed(0x100, !m_bLedBlinkB);
        }
        // The signal pattern uses all four LEDs, so the normal display is skipped while it lasts.
        return;
    }
    LedStationPart(s);
    const bool idle = s == kDcpIdleConfigured;
    if (!(w & kStatusRunning) && idle) {
        SetLed(0x100, false);
        LedToggleEven(0x40, m_bLedBlinkB);
    } else if ((w & kStatusFault) && idle) {
        SetLed(0x40, false);
        LedFlash(0x100, m_bLedBlinkB);
    } else if (w & kStatusStopped) {
        // Outside state 6 nothing is left to do, since LedStationPart has already switched both
        // LEDs off.
        if (idle) {
            SetLed(0x100, true);
            SetLed(0x40, false);
        }
    } else if (idle) {
        SetLed(0x40, false);
        LedToggleEven(0x100, m_bLedBlinkB);
    }
}
