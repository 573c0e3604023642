// Module-wide runtime state: privilege flag, attach and detach steps, static destructors.
#pragma once
#include <cstdint>

// 1 when the code runs at privilege level 0-2, 0 in user mode (level 3).
extern uint32_t g_bKernelMode;

uint16_t GetCodeSegment();
void InitKernelModeFlag();
// Computes the flag from a code segment selector (the privilege level is its two low bits).
constexpr uint32_t KernelModeFromSelector(uint16_t cs) { return (cs & 3) != 3 ? 1u : 0u; }

void ModuleAttach();
void ModuleDetach();
// Registers a static destructor for the detach step; false when the table (128 entries) is full.
bool ModuleRegisterStaticDestructor(void (*fn)());
void ModuleRunStaticDestructors();
