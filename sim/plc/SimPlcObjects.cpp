#include "sim/plc/SimPlcObjects.h"
#include <cstring>
#include "platform/ResultCodes.h"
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

// The pointer argument lies 4 bytes into the request, unaligned.
PLC_CODE uint8_t GetInterfaceReference(SimPlcObject* self, uint32_t number, uint8_t* interface)
{
    if (number == kSimPlcInterfaceRaises) PlcRaiseException(0xC0000005);
    const void* given = number == kSimPlcInterfaceSelf    ? self
                        : number == kSimPlcInterfaceOther ? &kSimPlcInterfaceView
                                                          : nullptr;
    std::memcpy(interface, &given, sizeof given);
    return given != nullptr;
}

PLC_CODE int32_t State(SimPlcObject* self) { return self->nState; }

const void* const kTable[] = {nullptr,
                              reinterpret_cast<const void*>(&Add),
                              reinterpret_cast<const void*>(&Boom),
                              reinterpret_cast<const void*>(&Free),
                              reinterpret_cast<const void*>(&Start),
                              reinterpret_cast<const void*>(&Check),
                              reinterpret_cast<const void*>(&Length),
                              reinterpret_cast<const void*>(&Sum),
                              reinterpret_cast<const void*>(&GetInterfaceReference),
                              reinterpret_cast<const void*>(&State)};

} // namespace

SimPlcObject kSimPlcInterfaceView{kTable, 1000, 0};

CSimPlcComponentObject::CSimPlcComponentObject(const QvGuid& type, int32_t state, const QvGuid* interface,
                                               CSimPlcComponentObject* view)
    : m_type(type), m_nState(state), m_pView(view)
{
    if (interface) m_interface = *interface;
}

QvResult CSimPlcComponentObject::QueryInterface(const QvGuid& iid, void** ppv)
{
    if (!ppv) return qv::E_POINTER;
    *ppv = nullptr;
    CSimPlcComponentObject* answer = iid == m_type ? this : m_pView && iid == m_interface ? m_pView : nullptr;
    if (!answer) return qv::QV_E_NOINTERFACE;
    answer->AddRef();
    *ppv = static_cast<IQvUnknown*>(answer);
    return 0;
}

int32_t CSimPlcComponentObject::Add(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b) + uint32_t(m_nState)); }
void CSimPlcComponentObject::Start(int16_t x) { m_nState = x; }

const void* const* SimPlcMethodTable() { return kTable; }

} // namespace sim
