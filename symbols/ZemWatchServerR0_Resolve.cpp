// Chains of dynamic symbols resolved to the address of their value: pointers and references followed,
// variants checked against the level's type, getters called for the pointer a property gives; and the
// property reads and writes at the end of a chain.
#include <cstring>
#include "framework/ByteOrder.h"
#include "platform/QvOsSys.h"
#include "platform/ResultCodes.h"
#include "symbols/ZemSymbolLookup.h"
#include "symbols/ZemWatchServerR0.h"
#include "symbolsvc/MethodCallContext.h"
#include "platform/ObjectServer.h"
#include "symbolsvc/InterfaceReference.h"
#include "symbolsvc/PlcCallGuard.h"

namespace {

constexpr uint32_t kGroupInstanceCell = 0xF01F;
// Index groups from here on are object ids; a symbol there with both flags is a runtime object's.
constexpr uint32_t kObjectAreaFirst = 0x100000;
constexpr uint16_t kObjectSymbolFlags = 0x0048;

uint8_t* LoadPointer(const uint8_t* at)
{
    uint64_t cell;
    std::memcpy(&cell, at, 8);
    return reinterpret_cast<uint8_t*>(uintptr_t(cell));
}

// A symbol in an object area whose flags make it a runtime object's (its group is the object id).
bool IsObjectAreaSymbol(const ZemDynSymbolArrayEntry* e)
{
    return e->iGroup >= kObjectAreaFirst && e->pSym && e->pSym->pEntry &&
           (SymFlags(e->pSym->pEntry) & kObjectSymbolFlags) == kObjectSymbolFlags;
}

bool IsStringGetter(const ZemDynSymbolArrayEntry* e, const uint8_t* get, uint32_t length)
{
    return (e->flags & kDynFlagProperty) && MethodParamCount(get) == 0 && MethodReturnSize(get) > length &&
           HasPrefix(MethodReturnTypeName(get), "STRING(");
}

}  // namespace

uint32_t CZemWatchServerR0::AccessorInstance(const ZemDynSymbolArrayEntry* e, uint8_t* address, PlcInstance* pInstance)
{
    pInstance->pInstance = nullptr;
    if (!address) return qv::ZEMERR_INVALIDACCESS;
    // An object's interface is the instance itself: there is no cell holding a pointer to follow.
    if ((e->flags & kDynFlagInstancePtr) && e->iGroup != kGroupInstanceCell && !IsObjectAreaInterface(e))
        address = LoadPointer(address);
    void* instance = nullptr;
    if (uint32_t r = ResolveInterfaceReference(m_pSymData, GetMethodContext(), e, address, &pInstance->pHeld,
                                               &instance))
        return r;
    pInstance->pInstance = instance;
    return 0;
}

bool CZemWatchServerR0::IsObjectAreaInterface(const ZemDynSymbolArrayEntry* e)
{
    if (!IsObjectAreaSymbol(e)) return false;
    uint32_t want = 8 + e->pidOffs, access = 0;
    return !GetDataPtr(e->iGroup, e->iOffs, &want, &access);
}

void* CZemWatchServerR0::ObjectAreaInterface(const ZemDynSymbolArrayEntry* e)
{
    if (!IsObjectAreaSymbol(e)) return nullptr;
    IObjectServer* server = nullptr;
    if (GetObjectServer(reinterpret_cast<void**>(&server)) != 0 || !server) return nullptr;
    QvGuid iid{};
    const ZemGuid g = GetSymbolGuid(e->pSym->pEntry);
    std::memcpy(&iid, g.bytes, sizeof iid);
    void* object = nullptr;
    if (server->GetObjectInterface(e->iGroup, iid, &object) != 0) object = nullptr;
    // The object stays registered with the server, which keeps it alive.
    if (object) static_cast<IQvUnknown*>(object)->Release();
    server->Release();
    return object;
}

uint32_t CZemWatchServerR0::ResolveDynSymbol(const ZemDynSymbolArrayEntry** ppEntry, uint8_t** ppAddress,
                                             uint32_t* pLength, uint32_t* pSize, uint8_t access)
{
    const ZemDynSymbolArrayEntry* cur = *ppEntry;
    *ppAddress = nullptr;
    *pSize = cur->size;
    uint32_t acc = access;
    if (!cur->pDeRef && !(cur->flags & kDynFlagMethod)) {
        // Up to the bytes the value touches (a copy table's PLC size, a bit field's bytes).
        const uint64_t extent = EntryExtent(cur);
        const uint32_t asked = *pLength < extent ? *pLength : uint32_t(extent);
        uint32_t want = asked;
        if (uint8_t* at = EntryAddress(cur, &want, access)) {
            *ppAddress = at;
            *pLength = want < asked ? want : asked;
        }
        return 0;
    }
    if (!cur->pDeRef) {
        // An instance is looked up at each call: it is not kept.
        const uint64_t need = 8ull + cur->pidOffs;
        uint32_t want = uint32_t(need > UINT32_MAX ? UINT32_MAX : need);
        auto* at = static_cast<uint8_t*>(GetDataPtr(cur->iGroup, cur->iOffs, &want, &acc));
        // The instance pointer is read from there: an address for fewer bytes is none.
        if (at && want < need) at = nullptr;
        *ppAddress = at ? at + cur->pidOffs : static_cast<uint8_t*>(ObjectAreaInterface(cur));
        return 0;
    }
    const uint64_t need = uint64_t(cur->size) + cur->pidOffs;
    uint32_t want = uint32_t(need > UINT32_MAX ? UINT32_MAX : need);
    auto* address = static_cast<uint8_t*>(GetDataPtr(cur->iGroup, cur->iOffs, &want, &acc));
    // The first level's pointer is read from there: an address for fewer bytes is none.
    if (!address || want < need) return 0;
    // The object-area offset of the first level counts as for a chainless symbol.
    address += cur->pidOffs;
    uint32_t size = cur->size;
    for (uint32_t depth = 0; const ZemDynSymbolArrayEntry* n = cur->pDeRef; ++depth) {
        if (depth > 64) return qv::ZEMERR_INVALIDDATA;
        // Where cur's level starts: a length member beside a pointer behind a pointer lies there.
        uint8_t* const levelStart = depth ? address - cur->iOffs : nullptr;
        bool inlineValue = false;
        if (n->flags & kDynFlagVariant) {
            const uint8_t* variant = address - 24;
            if (n->pDType) {
                const ZemGuid g = GetDataTypeGuid(n->pDType);
                if (std::memcmp(variant, g.bytes, 16) != 0) return qv::ZEMERR_INVALIDACCESS;
            }
            // A value of up to 8 bytes lies in the variant itself.
            inlineValue = !(variant[kVariantFlagsAt] & kZemVariantOutOfLine);
        } else if (n->flags & kDynFlagVariantValue) {
            // A level parsed on the variant's value: the variant must still hold a value it fits in.
            const uint8_t* variant = address - 24;
            inlineValue = !(variant[kVariantFlagsAt] & kZemVariantOutOfLine);
            uint32_t held;
            std::memcpy(&held, variant + kVariantSizeAt, 4);
            if (inlineValue && held > 8) held = 8;
            const bool bits = n->iGroup == 0xF01A || n->iGroup == 0xF01B;
            const uint64_t end = bits ? uint64_t(n->iOffs / 8) + 1 : uint64_t(n->iOffs) + n->size;
            if (end > held) return qv::ZEMERR_INVALIDACCESS;
        }
        if (cur->size != 8) return qv::ZEMERR_INVALIDSIZE;
        if (!(cur->flags & kDynFlagMethod)) {
            if (!inlineValue) {
                address = LoadPointer(address);
                if (!address) return qv::ZEMERR_INVALIDACCESS;
            }
        } else {
            LockPlcMemory();
            bool locked = true;
            PlcInstance instance;
            uint32_t r = AccessorInstance(cur, address, &instance);
            const uint8_t* get = cur->pGetMethod;
            address = nullptr;
            if (!r && get && !(MethodFlags(get) & kMethodFlagNoReadWrite)) {
                if (MethodFlags(get) & kMethodFlagUnlocked) {
                    UnlockPlcMemory();
                    locked = false;
                }
                uint8_t out[8] = {};
                uint32_t length = sizeof out;
                r = CallMethodByIndex(m_pSymData, get, instance.pInstance, 0, nullptr, &length, out,
                                      GetMethodContext(), (cur->flags & kDynFlagAdjust) != 0);
                if (!r && length == 8) address = LoadPointer(out);
            }
            if (locked) UnlockPlcMemory();
            if (r == qv::ZEMERR_PLCEXCEPTION) return r;
            if (!address) return qv::ZEMERR_INVALIDACCESS;
        }
        if ((cur->flags & kDynFlagInstancePtr) && !(cur->flags & kDynFlagProperty)) {
            address = LoadPointer(address);
            if (!address) return qv::ZEMERR_INVALIDACCESS;
        }
        cur = n;
        size = n->size;
        uint64_t off = 0;
        if (n->pArrayLength && n->size && (n->flags & kDynFlagOpenDims)) {
            uint64_t wide = size;
            if (uint32_t r = OpenArrayOffset(n, levelStart, access, &off, &wide)) return r;
            size = uint32_t(wide);
        }
        if (n->iGroup == 0xF01A || n->iGroup == 0xF01B)
            address += off / 8 + n->iOffs / 8;
        else
            address += off + n->iOffs;
    }
    *ppEntry = cur;
    *ppAddress = address;
    *pSize = size;
    return 0;
}

uint32_t CZemWatchServerR0::OpenArrayOffset(const ZemDynSymbolArrayEntry* n, uint8_t* levelStart, uint8_t access,
                                            uint64_t* pOffset, uint64_t* pSize)
{
    // The current lengths: d integers of the length member's size / d bytes each.
    const ZemDynSymbolArrayEntry* lengthEntry = n->pArrayLength;
    uint8_t* at = nullptr;
    uint32_t length = lengthEntry->size, valueSize = lengthEntry->size;
    if (levelStart && (lengthEntry->iGroup == 0xF014 || lengthEntry->iGroup == 0xF016)) {
        at = levelStart + lengthEntry->iOffs;
    } else if (uint32_t r = ResolveDynSymbol(&lengthEntry, &at, &length, &valueSize, access)) {
        return r;
    }
    if (!at) return qv::ZEMERR_INVALIDACCESS;
    const uint32_t d = (n->flags & kDynFlagOpenDims) >> kDynOpenDimsShift;
    const uint32_t width = valueSize / d;
    uint64_t bound[3] = {};
    for (uint32_t k = 0; k < d; ++k) {
        if (uint64_t(k + 1) * width > length) break;
        const uint8_t* v = at + size_t(k) * width;
        if (width == 1) bound[k] = v[0];
        if (width == 2) bound[k] = LoadLe16(v);
        if (width == 4 || width == 8) bound[k] = LoadLe32(v);
    }
    // The last dimension first, each stride the product of the bounds behind it.
    uint64_t stride = n->cbElement, offset = 0, size = *pSize;
    for (uint32_t k = d; k-- > 0;) {
        if (n->iIndex[k] == 0xFFFFFFFF) {
            size *= bound[k];
        } else {
            if (n->iIndex[k] >= bound[k]) return qv::ZEMERR_INVALIDARRAYIDX;
            offset += uint64_t(n->iIndex[k]) * stride;
        }
        stride *= bound[k];
        if (size > UINT32_MAX || offset > UINT32_MAX || stride > UINT32_MAX) return qv::ZEMERR_INVALIDARRAYIDX;
    }
    *pOffset = offset;
    *pSize = size;
    return 0;
}

uint32_t CZemWatchServerR0::ReadAccessor(const ZemDynSymbolArrayEntry* e, uint8_t* address, uint32_t length,
                                         uint8_t* out, uint32_t* pUsed, uint32_t noGetter)
{
    *pUsed = 0;
    LockPlcMemory();
    bool locked = true;
    PlcInstance instance;
    uint32_t r = AccessorInstance(e, address, &instance);
    const uint8_t* get = e->pGetMethod;
    if (!r && !get) r = noGetter;
    if (!r) {
        if (MethodFlags(get) & kMethodFlagUnlocked) {
            UnlockPlcMemory();
            locked = false;
        }
        const bool adjust = (e->flags & kDynFlagAdjust) != 0;
        if (IsStringGetter(e, get, length)) {
            // A string getter writes its whole return: it goes to a buffer of that size first.
            const uint32_t size = MethodReturnSize(get);
            auto* buffer = (MethodFlags(get) & kMethodFlagNoReadWrite)
                               ? nullptr
                               : static_cast<uint8_t*>(QvMemAllocate(size, nullptr, __LINE__));
            if (MethodFlags(get) & kMethodFlagNoReadWrite) {
                r = qv::ZEMERR_INVALIDSIZE;
            } else if (!buffer) {
                r = qv::ZEMERR_NOMEMORY;
            } else {
                std::memset(buffer, 0, size);
                uint32_t used = size;
                r = CallMethodByIndex(m_pSymData, get, instance.pInstance, 0, nullptr, &used, buffer,
                                      GetMethodContext(), adjust);
                if (r) {
                    r = qv::ZEMERR_INVALIDSIZE;
                } else {
                    std::memcpy(out, buffer, length);
                    *pUsed = length;
                }
                QvMemFree(buffer, nullptr, __LINE__);
            }
        } else if (MethodFlags(get) & kMethodFlagNoReadWrite) {
            r = qv::ZEMERR_INVALIDACCESS;
        } else {
            uint32_t used = length;
            r = CallMethodByIndex(m_pSymData, get, instance.pInstance, 0, nullptr, &used, out, GetMethodContext(),
                                  adjust);
            if (!r) *pUsed = used;
        }
        if (r == qv::ZEMERR_PLCEXCEPTION && SearchLogs())
            Log(20, "CZemWatchServerR0::ReadByHandle exception 0x%x in method '%s'", PlcGuardExceptionCode(),
                MethodName(get));
    }
    if (locked) UnlockPlcMemory();
    return r;
}

uint32_t CZemWatchServerR0::WriteAccessor(const ZemDynSymbolArrayEntry* e, uint8_t* address, uint32_t length,
                                          const uint8_t* data, bool asIs)
{
    LockPlcMemory();
    bool locked = true;
    PlcInstance instance;
    uint32_t r = AccessorInstance(e, address, &instance);
    const bool property = e->flags & kDynFlagProperty;
    const uint8_t* method = property ? e->pSetMethod : e->pGetMethod;
    if (!r && !method) r = property ? qv::ZEMERR_UNKNOWNCODE : qv::ZEMERR_INVALIDACCESS;
    if (!r && (MethodFlags(method) & kMethodFlagNoReadWrite)) r = qv::ZEMERR_INVALIDACCESS;
    uint8_t* buffer = nullptr;
    const uint8_t* input = data;
    uint32_t inputLength = length;
    if (!r && property && !asIs && MethodParamCount(method) == 1) {
        // A string parameter takes its whole size: a shorter text is passed zero-filled.
        const uint8_t* param = MethodFirstParam(method);
        if (ParamSize(param) > length && HasPrefix(ParamTypeName(param), "STRING(")) {
            buffer = static_cast<uint8_t*>(QvMemAllocate(ParamSize(param), nullptr, __LINE__));
            if (!buffer) {
                r = qv::ZEMERR_NOMEMORY;
            } else {
                std::memset(buffer, 0, ParamSize(param));
                std::memcpy(buffer, data, length);
                input = buffer;
                inputLength = ParamSize(param);
            }
        }
    }
    if (!r) {
        if (MethodFlags(method) & kMethodFlagUnlocked) {
            UnlockPlcMemory();
            locked = false;
        }
        uint8_t out[8] = {};
        uint32_t used = property ? 1 : 0;
        r = CallMethodByIndex(m_pSymData, method, instance.pInstance, inputLength, input, &used, out,
                              GetMethodContext(), (e->flags & kDynFlagAdjust) != 0);
        if (r == qv::ZEMERR_PLCEXCEPTION && SearchLogs())
            Log(20, "CZemWatchServerR0::WriteByHandle exception 0x%x in method '%s'", PlcGuardExceptionCode(),
                MethodName(method));
    }
    if (locked) UnlockPlcMemory();
    if (buffer) QvMemFree(buffer, nullptr, __LINE__);
    return r;
}
