/*
 * Compares, completes and fills in HUX net ids, addresses, message headers and registration
 * records. The functions keep no state and work only on what the caller passes in. Address
 * comparison builds on net id comparison, and a route record wraps a port record made by the port
 * function.
 */
#include "framework/HuxAddress.h"
#include <cstring>
#include "framework/ByteOrder.h"

bool HuxNetIdEqual(const HuxNetId& a, const HuxNetId& b)
{
    // The six bytes are compared as one 4-byte and one 2-byte word.
    return LoadLe32(a.b) == LoadLe32(b.b) && LoadLe16(a.b + 4) == LoadLe16(b.b + 4);
}

bool HuxNetIdDiffer(const HuxNetId& a, const HuxNetId& b)
{
    return !HuxNetIdEqual(a, b);
}

void HuxNetIdClear(HuxNetId& id)
{
    std::memset(id.b, 0, sizeof id.b);
}

bool HuxNetIdHasSubBytes(const HuxNetId& id)
{
    return id.b[4] != 0 && id.b[5] != 0;
}

void HuxNetIdComplete(HuxNetId& id, const HuxNetId& local)
{
    // Bytes 0,0,0,0,3,1 with a local id starting 10,1,2,3 become 10,1,2,3,3,1. An id with any of
    // its first four bytes set, or with a zero sub byte, stays as it is.
    if (LoadLe32(id.b) == 0 && HuxNetIdHasSubBytes(id)) std::memcpy(id.b, local.b, 4);
}

uint32_t HuxNetIdSetSubIndex(HuxNetId& id, int32_t value)
{
    if (id.b[0] != 127 || id.b[1] != 254 || value == -1) return 0;
    // Only value modulo 4 counts: 0x16 in byte 3 with value 5 gives 0x14 | 1 = 0x15. The result is
    // 1 even when the bits already had that value.
    id.b[3] = uint8_t((id.b[3] & ~3u) | (uint32_t(value) & 3u));
    return 1;
}

void HuxAddrClear(HuxAddr& addr)
{
    std::memset(&addr, 0, sizeof addr);
}

HuxAddr HuxAddrMake(const HuxNetId& netId, uint16_t port)
{
    HuxAddr addr;
    addr.netId = netId;
    addr.port = port;
    return addr;
}

bool HuxAddrEqual(const HuxAddr& a, const HuxAddr& b)
{
    return HuxNetIdEqual(a.netId, b.netId) && a.port == b.port;
}

void FillHuxHeader(HuxHeader* pHeader, uint16_t command, uint32_t cbData, const HuxAddr& target, const HuxAddr& source,
                   uint32_t invokeId, uint32_t error, uint16_t stateFlags)
{
    pHeader->targetNetId = target.netId;
    pHeader->targetPort = target.port;
    pHeader->sourceNetId = source.netId;
    pHeader->sourcePort = source.port;
    pHeader->cmdId = command;
    pHeader->stateFlags = stateFlags;
    // Only the length is recorded; no payload is copied here.
    pHeader->cbData = cbData;
    pHeader->errorCode = error;
    pHeader->invokeId = invokeId;
}

HuxPortRegistration MakeHuxPortRegistration(uint16_t port, const char* name, uint32_t kind, uint16_t value,
                                            uint32_t paramA, uint32_t paramB)
{
    HuxPortRegistration reg;
    // Clearing the whole record first also supplies the terminator and the zero fill behind the
    // name.
    std::memset(&reg, 0, sizeof reg);
    reg.kind = kind;
    reg.port = port;
    reg.fixed80 = value;
    reg.paramA = paramA;
    reg.paramB = paramB;
    // Stops one byte short of the array, so a longer name is cut and stays terminated. A null name
    // leaves it empty.
    for (size_t i = 0; name && i < sizeof reg.name - 1 && name[i]; ++i) reg.name[i] = name[i];
    return reg;
}

HuxRouteRegistration MakeHuxRouteRegistration(uint16_t port, const HuxNetId& targetNetId, const char* name,
                                              uint32_t kind, uint32_t word48, uint16_t value, uint32_t paramA,
                                              uint32_t paramB)
{
    HuxRouteRegistration route;
    std::memset(&route, 0, sizeof route);
    route.reg = MakeHuxPortRegistration(port, name, kind, value, paramA, paramB);
    route.reserved = word48;
    route.targetNetId = targetNetId;
    return route;
}
