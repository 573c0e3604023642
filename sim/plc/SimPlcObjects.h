// PLC function block instances as PLC code lays them out: a pointer to the method table first, then the
// instance's data. The methods are Microsoft x64 code, as PLC code is.
#pragma once
#include <cstdint>
#include "platform/Unknown.h"

namespace sim {

struct SimPlcObject {
    const void* const* table;
    int32_t nState;
    int32_t reserved;
};

// Table slots: 0 the instance adjustment (0); 1 Add(a, b) = a + b + state; 2 Boom(x) raises an
// exception; 3 Free(x) = 1; 4 Start(x: INT) stores x as the state; 5 Check(out o: DINT) = 1, o = state;
// 6 Length(s: a text of any length) = its length; 7 Sum(n, a: DINT elements) = a[0] + ... + a[n - 1];
// 8 __GetInterfaceReference(n: UDINT, p: a pointer passed by address) = TRUE with p = the instance for
// interface number 7, p = kSimPlcInterfaceView for 8, raises for 9, FALSE for others; 9 State() = the
// state (a property getter); 10 GetPair() = {DINT a = state, pad, POINTER TO DINT b = &reserved} (16
// bytes, returned through a buffer); 11 SetPair(p: that structure) stores a as the state and b^ in
// reserved (-1 for a null b); 12 SetState(x: DINT) stores x as the state (a property setter);
// 13 GetVariant() = a VARIANTTYPE holding the state as DINT, or for a negative state the text
// "state text" out of line; 14 GetTagged() = {DINT n = state, VARIANTTYPE v = GetVariant()} (40 bytes);
// 15 Raise() raises an access violation.
const void* const* SimPlcMethodTable();
// The object that interface number 8 gives: its state is 1000.
extern SimPlcObject kSimPlcInterfaceView;
constexpr uint32_t kSimPlcInterfaceSelf = 7;
constexpr uint32_t kSimPlcInterfaceOther = 8;
constexpr uint32_t kSimPlcInterfaceRaises = 9;

#define SIM_PLC_CODE __attribute__((ms_abi))

// A runtime object that PLC code reaches through the object server: the component model's three
// operations, then PLC methods (Microsoft x64 code) on its state. It answers its type's GUID with
// itself and, when it has one, its interface's GUID with its view.
class CSimPlcComponentObject : public IQvUnknown {
public:
    CSimPlcComponentObject(const QvGuid& type, int32_t state, const QvGuid* interface = nullptr,
                           CSimPlcComponentObject* view = nullptr);
    CSimPlcComponentObject(const CSimPlcComponentObject&) = delete;
    CSimPlcComponentObject& operator=(const CSimPlcComponentObject&) = delete;
    uint32_t AddRef() override { return ++m_cRef; }
    QvResult QueryInterface(const QvGuid& iid, void** ppv) override;
    uint32_t Release() override { return --m_cRef; }
    // Slot 3: Add(a, b) = a + b + state; slot 4: Start(x: INT) stores x as the state.
    virtual SIM_PLC_CODE int32_t Add(int32_t a, int32_t b);
    virtual SIM_PLC_CODE void Start(int16_t x);

    uint32_t References() const { return m_cRef; }
    int32_t State() const { return m_nState; }

private:
    QvGuid m_type, m_interface{};
    int32_t m_nState;
    CSimPlcComponentObject* m_pView;
    uint32_t m_cRef = 1;
};

} // namespace sim
