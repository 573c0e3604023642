// Module-wide services that reach the host through the module singleton (the first class factory).
#pragma once
#include <cstdint>

// Message memory of the host's router; null while no router is held.
void* ModuleAlloc(uint32_t size);
void ModuleFree(void* p);
// System time in 100-ns units since 1601-01-01: the real-time system's clock once the module started,
// the OS clock before that (and while no factory exists).
uint64_t ModuleGetSystemTime();
