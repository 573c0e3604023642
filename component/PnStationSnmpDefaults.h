// The SNMP community names a station starts with until the registry gives its own. They are secrets:
// the scenario (or any host set-up) replaces them here before the stations are configured, and the
// read-write name is never written to a log.
#pragma once
#include <cstdint>

constexpr uint32_t kSnmpCommunitySize = 241;

// Replaces the defaults for stations configured from now on; a null or over-long name keeps the current
// one. Returns false when a name was refused.
bool PnSetDefaultSnmpCommunities(const char* readOnly, const char* readWrite);
// Restores the built-in defaults.
void PnResetDefaultSnmpCommunities();
// Copies the current defaults into the station's 241-byte buffers (zero-filled).
void PnCopyDefaultSnmpCommunities(char* readOnly, char* readWrite);
