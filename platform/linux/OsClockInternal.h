// Clock access shared by the OS library's own files.
#pragma once
#include "platform/QvOsSysSim.h"

uint64_t OsClockNow100ns();
uint64_t OsClockMonotonicMicros();
bool OsClockIsVirtual();
void OsClockAdvance(uint64_t micros);
