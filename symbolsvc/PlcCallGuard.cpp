/*
 * Runs a call into PLC code behind a jump point, so that PlcRaiseException can abandon it from
 * deeper in the same thread's stack. Guards nest through t_pGuard: each one remembers the outer
 * guard and puts it back whichever way its call ends.
 */
#include "symbolsvc/PlcCallGuard.h"
#include <csetjmp>
#include "symbolsvc/PlcCallThunk.h"

namespace {

thread_local sigjmp_buf* t_pGuard = nullptr;
thread_local bool t_bRaised = false;
thread_local uint32_t t_nCode = 0;
thread_local uint32_t t_nRaises = 0;

template <class Call>
uint64_t Guarded(Call call)
{
    sigjmp_buf env;
    sigjmp_buf* const outer = t_pGuard;
    // Stays 0 when the call is abandoned. A plain local changed after sigsetjmp would have no
    // defined value once siglongjmp lands here.
    volatile uint64_t result = 0;
    t_bRaised = false;
    if (sigsetjmp(env, 1) == 0) {
        t_pGuard = &env;
        result = call();
    } else {
        t_bRaised = true;
        ++t_nRaises;
    }
    t_pGuard = outer;
    return result;
}

} // namespace

uint64_t PlcGuardedCall(const void* code, uint32_t count, uint64_t* slots, const uint8_t* fpFlags)
{
    return Guarded([&] { return PlcCallThunk(code, count, slots, fpFlags); });
}

void PlcGuardedFrameCall(const void* code, void* frame, uint64_t frameLength, uint64_t reserve, uint64_t context)
{
    Guarded([&] {
        PlcCallThunkFrame(code, frame, frameLength, reserve, context);
        return uint64_t(0);
    });
}

bool PlcGuardRaised() { return t_bRaised; }
uint32_t PlcGuardRaiseCount() { return t_nRaises; }
uint32_t PlcGuardExceptionCode() { return t_nCode; }

bool PlcRaiseException(uint32_t exceptionCode)
{
    if (!t_pGuard) return false;
    t_nCode = exceptionCode;
    siglongjmp(*t_pGuard, 1);
}
