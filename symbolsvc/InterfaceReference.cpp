/*
 * Finds the interface pointer to call through for an accessor. Without a selected interface the
 * instance itself serves; an interface type with a number is requested by calling a PLC method on
 * the instance, and one without a number goes through QueryInterface. Only the QueryInterface path
 * touches the held reference.
 */
#include "symbolsvc/InterfaceReference.h"
#include <cstring>
#include "framework/ByteOrder.h"
#include "platform/ResultCodes.h"
#include "symbols/ZemSymbolLookup.h"
#include "symbolsvc/MethodCallContext.h"
#include "symbolsvc/PlcCallGuard.h"

namespace {

// {u32 interface number, pointer}: the PLC code stores the interface through the pointer argument.
constexpr uint32_t kRequestSize = 12;
// The 4-byte number comes first, so the 8-byte pointer fills bytes 4 to 11 of the 12.
constexpr uint32_t kPointerAt = 4;
// The BOOL result, and room for the pointer where the method declares it as an output too.
constexpr uint32_t kReplySize = 9;

// Matches a getter without parameters returning, say, STRING(80); plain STRING or WSTRING(80) does
// not match.
bool IsStringProperty(const ZemDynSymbolArrayEntry* e)
{
    const uint8_t* get = e->pGetMethod;
    return (e->flags & kDynFlagProperty) && get && MethodParamCount(get) == 0 &&
           HasPrefix(MethodReturnTypeName(get), "STRING(");
}

uint32_t ByNumber(ZemSymbolData* pData, uint64_t contextValue, const ZemDynSymbolArrayEntry* e, void* instance,
                  void** ppInterface)
{
    const ZemDataTypeRef local{e->pIfType, nullptr, 0, nullptr};
    const uint8_t* method = local.FindMethodExact("__GetInterfaceReference");
    if (!method) return qv::ZEMERR_INVALIDACCESS;
    // Zeroed so that a method that stores no pointer is caught by the null test at the end.
    uint8_t request[kRequestSize] = {};
    StoreLe32(request, InterfaceNumber(e->pIfType));
    uint8_t reply[kReplySize] = {};
    uint32_t length = sizeof reply;
    const uint32_t r = CallMethodByIndexInPlace(pData, method, instance, sizeof request, request, &length, reply,
                                                contextValue, (e->flags & kDynFlagAdjust) != 0);
    // An exception in the PLC code keeps its own code; other call errors, an empty reply and a
    // FALSE result all become the same access error.
    if (r == qv::ZEMERR_PLCEXCEPTION) return r;
    if (r || !length || !reply[0]) return qv::ZEMERR_INVALIDACCESS;
    *ppInterface = reinterpret_cast<void*>(uintptr_t(LoadLe64(request + kPointerAt)));
    return *ppInterface ? 0 : qv::ZEMERR_INVALIDACCESS;
}

} // namespace

uint32_t ResolveInterfaceReference(ZemSymbolData* pData, uint64_t contextValue, const ZemDynSymbolArrayEntry* e,
                                   void* instance, IQvUnknown** ppHeld, void** ppInterface)
{
    *ppInterface = nullptr;
    if (!instance) return qv::ZEMERR_INVALIDACCESS;
    if (!e->pIfType) {
        *ppInterface = instance;
        return 0;
    }
    // The number is the upper half of the hash word: 0x00051234 gives 5 and asks the PLC method,
    // 0x00001234 gives 0 and goes on to QueryInterface.
    if (InterfaceNumber(e->pIfType)) return ByNumber(pData, contextValue, e, instance, ppInterface);
    // An instance without a table of operations is no object to ask.
    if (IsStringProperty(e) || !*static_cast<void* const*>(instance)) return qv::ZEMERR_INVALIDACCESS;
    QvRelease(*ppHeld);
    QvGuid iid{};
    if (TypeFlags(e->pIfType) & kTypeFlagGuid) {
        const ZemGuid g = GetDataTypeGuid(e->pIfType);
        std::memcpy(&iid, g.bytes, sizeof iid);
    }
    void* p = nullptr;
    // Both a zero result and a non-null pointer are required before the reference is handed to the
    // caller.
    if (static_cast<IQvUnknown*>(instance)->QueryInterface(iid, &p) != 0 || !p) return qv::ZEMERR_INVALIDACCESS;
    *ppHeld = static_cast<IQvUnknown*>(p);
    *ppInterface = p;
    return 0;
}
