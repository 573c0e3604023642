// The interface that an accessor with a selected interface ("#<<I_Reset>>Reset") calls through: asked of
// the instance by the interface's number, or by its GUID for instances that are component objects.
#pragma once
#include <cstdint>
#include "framework/ByteOrder.h"
#include "platform/Unknown.h"
#include "symbols/ZemSymbolData.h"

// *ppInterface is the instance itself without a selected interface. A reference taken by QueryInterface
// replaces *ppHeld (the previous one is released) and is the caller's to release. 0, 0x704 when the
// instance gives no such interface, or 0x72C when the PLC code raised.
uint32_t ResolveInterfaceReference(ZemSymbolData* pData, uint64_t contextValue, const ZemDynSymbolArrayEntry* e,
                                   void* instance, IQvUnknown** ppHeld, void** ppInterface);
// The number an interface type carries in the upper half of its hash word, 0 for none.
inline uint32_t InterfaceNumber(const uint8_t* ifType) { return LoadLe32(ifType + 8) >> 16; }
