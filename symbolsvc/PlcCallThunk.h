// Calls into PLC code, which follows the Microsoft x64 calling convention.
#pragma once
#include <cstdint>

extern "C" {
// Passes slots 0-3 in RCX/RDX/R8/R9 and XMM0-3 (both, so a float slot reaches its XMM register), the
// rest on the stack behind the 32-byte home area. slots holds count + 1 entries: when fpFlags[count] is
// set, XMM0's result is stored into slots[count]. Returns RAX.
uint64_t PlcCallThunk(const void* code, uint32_t count, uint64_t* slots, const uint8_t* fpFlags);
// Copies frameLength bytes of the frame to the bottom of a fresh 16-aligned stack area of at least
// reserve bytes (+ 16), loads RBX with the context value, calls the code without register arguments
// and copies the frame back.
void PlcCallThunkFrame(const void* code, void* frame, uint64_t frameLength, uint64_t reserve, uint64_t context);
}
