// A guard around one call into PLC code: a structured exception raised by that code unwinds to the
// guard (and only across the PLC frames and the thunk), so the caller can release its lock and buffers.
#pragma once
#include <cstdint>
#include "platform/ResultCodes.h"

uint64_t PlcGuardedCall(const void* code, uint32_t count, uint64_t* slots, const uint8_t* fpFlags);
void PlcGuardedFrameCall(const void* code, void* frame, uint64_t frameLength, uint64_t reserve, uint64_t context);
// Whether the last guarded call of this thread ended by an exception, and its code.
bool PlcGuardRaised();
uint32_t PlcGuardExceptionCode();
// Exceptions the guards of this thread caught so far: a caller that makes several guarded calls sees
// whether any of them ended by one.
uint32_t PlcGuardRaiseCount();
// The entry a runtime calls to raise a structured exception in PLC code on this thread. Outside a
// guarded call there is nothing to unwind to: false is returned.
bool PlcRaiseException(uint32_t exceptionCode);
