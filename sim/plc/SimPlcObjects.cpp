#include "sim/plc/SimPlcObjects.h"
#include "symbolsvc/PlcCallGuard.h"

namespace sim {

namespace {

#define PLC_CODE __attribute__((ms_abi))

PLC_CODE int32_t Add(SimPlcObject* self, int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b) + uint32_t(self->nState)); }
PLC_CODE int32_t Boom(SimPlcObject*, int32_t)
{
    // An integer division by zero, as the runtime would report it.
    PlcRaiseException(0xC0000094);
    return 0;
}
PLC_CODE int32_t Free(SimPlcObject*, int32_t) { return 1; }
PLC_CODE void Start(SimPlcObject* self, int16_t x) { self->nState = x; }
PLC_CODE int32_t Check(SimPlcObject* self, int32_t* out)
{
    *out = self->nState;
    return 1;
}
PLC_CODE int32_t Length(SimPlcObject*, const char* s)
{
    int32_t n = 0;
    while (s[n]) ++n;
    return n;
}
PLC_CODE int32_t Sum(SimPlcObject*, int32_t n, const int32_t* a)
{
    int32_t sum = 0;
    for (int32_t i = 0; i < n; ++i) sum += a[i];
    return sum;
}

const void* const kTable[] = {nullptr,
                              reinterpret_cast<const void*>(&Add),
                              reinterpret_cast<const void*>(&Boom),
                              reinterpret_cast<const void*>(&Free),
                              reinterpret_cast<const void*>(&Start),
                              reinterpret_cast<const void*>(&Check),
                              reinterpret_cast<const void*>(&Length),
                              reinterpret_cast<const void*>(&Sum)};

} // namespace

const void* const* SimPlcMethodTable() { return kTable; }

} // namespace sim
