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

// A structure with a pointer, returned and taken by value as PLC code does: the return through a
// buffer the caller passes, the argument as the address of a copy.
struct SimPlcPair {
    int32_t a;
    int32_t pad;
    int32_t* pb;
};
PLC_CODE SimPlcPair GetPair(SimPlcObject* self) { return SimPlcPair{self->nState, 0, &self->reserved}; }
PLC_CODE void SetState(SimPlcObject* self, int32_t x) { self->nState = x; }

// A variant as PLC code lays it out: type GUID, size, element count, type id, flags, value or pointer.
struct SimPlcVariant {
    uint8_t guid[16];
    uint32_t size;
    uint16_t count;
    uint8_t type;
    uint8_t flags;
    uint64_t value;
};
const char kSimPlcText[] = "state text";
// A DINT variant of the state, or (for a negative state) the text above, held out of line.
PLC_CODE SimPlcVariant GetVariant(SimPlcObject* self)
{
    SimPlcVariant v{};
    if (self->nState < 0) {
        v.size = sizeof kSimPlcText;
        v.type = 30;
        v.flags = 0x1;
        v.value = uint64_t(uintptr_t(kSimPlcText));
        return v;
    }
    static const uint8_t kDint[16] = {0x95, 0x19, 0x07, 0x18, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x09};
    std::memcpy(v.guid, kDint, 16);
    v.size = 4;
    v.type = 3;
    v.value = uint32_t(self->nState);
    return v;
}
// A structure {DINT n; VARIANTTYPE v} with n the state and v the state's variant.
struct SimPlcTagged {
    int32_t n;
    int32_t pad;
    SimPlcVariant v;
};
PLC_CODE SimPlcTagged GetTagged(SimPlcObject* self) { return SimPlcTagged{self->nState, 0, GetVariant(self)}; }
PLC_CODE int32_t Raise(SimPlcObject*)
{
    PlcRaiseException(0xC0000005);
    return 0;
}
PLC_CODE void SetPair(SimPlcObject* self, const SimPlcPair* p)
{
    self->nState = p->a;
    self->reserved = p->pb ? *p->pb : -1;
}

const void* const kTable[] = {nullptr,
                              reinterpret_cast<const void*>(&Add),
                              reinterpret_cast<const void*>(&Boom),
                              reinterpret_cast<const void*>(&Free),
                              reinterpret_cast<const void*>(&Start),
                              reinterpret_cast<const void*>(&Check),
                              reinterpret_cast<const void*>(&Length),
                              reinterpret_cast<const void*>(&Sum),
                              reinterpret_cast<const void*>(&GetInterfaceReference),
                              reinterpret_cast<const void*>(&State),
                              reinterpret_cast<const void*>(&GetPair),
                              reinterpret_cast<const void*>(&SetPair),
                              reinterpret_cast<const void*>(&SetState),
                              reinterpret_cast<const void*>(&GetVariant),
                              reinterpret_cast<const void*>(&GetTagged),
                              reinterpret_cast<const void*>(&Raise)};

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
