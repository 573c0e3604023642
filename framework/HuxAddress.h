// Functions on HUX net ids, addresses, message headers and registration records.
#pragma once
#include "platform/HuxTypes.h"

bool HuxNetIdEqual(const HuxNetId& a, const HuxNetId& b);
bool HuxNetIdDiffer(const HuxNetId& a, const HuxNetId& b);
void HuxNetIdClear(HuxNetId& id);
// True when both sub bytes (4 and 5) are non-zero.
bool HuxNetIdHasSubBytes(const HuxNetId& id);
// A net id given only by its sub bytes (0.0.0.0.x.y, x and y non-zero) takes bytes 0-3 from local.
void HuxNetIdComplete(HuxNetId& id, const HuxNetId& local);
// On a 127.254.x.y net id puts value & 3 into the two low bits of byte 3; 1 when changed.
uint32_t HuxNetIdSetSubIndex(HuxNetId& id, int32_t value);

void HuxAddrClear(HuxAddr& addr);
HuxAddr HuxAddrMake(const HuxNetId& netId, uint16_t port);
bool HuxAddrEqual(const HuxAddr& a, const HuxAddr& b);

void FillHuxHeader(HuxHeader* pHeader, uint16_t command, uint32_t cbData, const HuxAddr& target, const HuxAddr& source,
                   uint32_t invokeId, uint32_t error, uint16_t stateFlags);

// Registration records as the router expects them (name cut to 31 characters, byte 47 always 0).
HuxPortRegistration MakeHuxPortRegistration(uint16_t port, const char* name, uint32_t kind, uint16_t value,
                                            uint32_t paramA, uint32_t paramB);
HuxRouteRegistration MakeHuxRouteRegistration(uint16_t port, const HuxNetId& targetNetId, const char* name,
                                              uint32_t kind, uint32_t word48, uint16_t value, uint32_t paramA,
                                              uint32_t paramB);

// The fixed word of every registration record.
constexpr uint16_t kHuxRegistrationValue = 80;
