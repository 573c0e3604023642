// Chains of dynamic symbols resolved to the address of their value: pointers and references followed,
// variants checked against the level's type, getters called for the pointer a property gives; and the
// property reads and writes at the end of a chain.
#include <cstring>
#include "platform/QvOsSys.h"
#include "platform/ResultCodes.h"
#include "symbols/ZemSymbolLookup.h"
#include "symbols/ZemWatchServerR0.h"
#include "symbolsvc/MethodCallContext.h"
#include "symbolsvc/PlcCallGuard.h"

namespace {

constexpr uint32_t kGroupInstanceCell = 0xF01F;
constexpr uint32_t kVariantSizeAt = 16;   // the variant's value size, from its start
constexpr uint32_t kVariantFlagsAt = 23;  // the variant's flags byte, from its start

uint8_t* LoadPointer(const uint8_t* at)
{
    uint64_t cell;
    std::memcpy(&cell, at, 8);
    return reinterpret_cast<uint8_t*>(uintptr_t(cell));
}

bool IsStringGetter(const ZemDynSymbolArrayEntry* e, const uint8_t* get, uint32_t length)
{
    return (e->flags & kDynFlagProperty) && MethodParamCount(get) == 0 && MethodReturnSize(get) > length &&
           HasPrefix(MethodReturnTypeName(get), "STRING(");
}

}  // namespace

uint32_t CZemWatchServerR0::AccessorInstance(const ZemDynSymbolArrayEntry* e, uint8_t* address, void** ppInstance)
{
    *ppInstance = nullptr;
    if (!address) return qv::ZEMERR_INVALIDACCESS;
    if ((e->flags & kDynFlagInstancePtr) && e->iGroup != kGroupInstanceCell) address = LoadPointer(address);
    // Interface references of a selected interface need the runtime's interface numbers: refused.
    if (e->pIfType) return qv::ZEMERR_INVALIDACCESS;
    *ppInstance = address;
    return address ? 0 : qv::ZEMERR_INVALIDACCESS;
}

uint32_t CZemWatchServerR0::ResolveDynSymbol(const ZemDynSymbolArrayEntry** ppEntry, uint8_t** ppAddress,
                                             uint32_t* pLength, uint32_t* pSize, uint8_t access)
{
    const ZemDynSymbolArrayEntry* cur = *ppEntry;
    *ppAddress = nullptr;
    *pSize = cur->size;
    uint32_t acc = access;
    if (!cur->pDeRef) {
        const uint64_t asked = (cur->flags & kDynFlagMethod) ? 8 : (*pLength < cur->size ? *pLength : cur->size);
        uint32_t want = uint32_t(asked + cur->pidOffs > UINT32_MAX ? UINT32_MAX : asked + cur->pidOffs);
        auto* at = static_cast<uint8_t*>(GetDataPtr(cur->iGroup, cur->iOffs, &want, &acc));
        if (at) {
            *ppAddress = at + cur->pidOffs;
            if (!(cur->flags & kDynFlagMethod)) *pLength = want > cur->pidOffs ? want - cur->pidOffs : 0;
        }
        return 0;
    }
    uint32_t want = uint32_t(uint64_t(cur->size) + cur->pidOffs > UINT32_MAX ? UINT32_MAX : cur->size + cur->pidOffs);
    auto* address = static_cast<uint8_t*>(GetDataPtr(cur->iGroup, cur->iOffs, &want, &acc));
    if (!address) return 0;
    // The object-area offset of the first level counts as for a chainless symbol.
    address += cur->pidOffs;
    uint32_t size = cur->size;
    for (uint32_t depth = 0; const ZemDynSymbolArrayEntry* n = cur->pDeRef; ++depth) {
        if (depth > 64) return qv::ZEMERR_INVALIDDATA;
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
            void* instance = nullptr;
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
                r = CallMethodByIndex(m_pSymData, get, instance, 0, nullptr, &length, out, GetMethodContext(),
                                      (cur->flags & kDynFlagAdjust) != 0);
                if (!r && length == 8) address = LoadPointer(out);
            }
            if (locked) UnlockPlcMemory();
            if (r == kZemErrPlcException) return r;
            if (!address) return qv::ZEMERR_INVALIDACCESS;
        }
        if ((cur->flags & kDynFlagInstancePtr) && !(cur->flags & kDynFlagProperty)) {
            address = LoadPointer(address);
            if (!address) return qv::ZEMERR_INVALIDACCESS;
        }
        cur = n;
        size = n->size;
        if (n->iGroup == 0xF01A || n->iGroup == 0xF01B)
            address += n->iOffs / 8;
        else
            address += n->iOffs;
    }
    *ppEntry = cur;
    *ppAddress = address;
    *pSize = size;
    return 0;
}

uint32_t CZemWatchServerR0::ReadAccessor(const ZemDynSymbolArrayEntry* e, uint8_t* address, uint32_t length,
                                         uint8_t* out, uint32_t* pUsed)
{
    *pUsed = 0;
    LockPlcMemory();
    bool locked = true;
    void* instance = nullptr;
    uint32_t r = AccessorInstance(e, address, &instance);
    const uint8_t* get = e->pGetMethod;
    if (!r && !get) r = qv::ZEMERR_UNKNOWNCODE;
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
                r = CallMethodByIndex(m_pSymData, get, instance, 0, nullptr, &used, buffer, GetMethodContext(), adjust);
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
            r = CallMethodByIndex(m_pSymData, get, instance, 0, nullptr, &used, out, GetMethodContext(), adjust);
            if (!r) *pUsed = used;
        }
        if (r == kZemErrPlcException && SearchLogs())
            Log(20, "CZemWatchServerR0::ReadByHandle exception 0x%x in method '%s'", PlcGuardExceptionCode(),
                MethodName(get));
    }
    if (locked) UnlockPlcMemory();
    return r;
}

uint32_t CZemWatchServerR0::WriteAccessor(const ZemDynSymbolArrayEntry* e, uint8_t* address, uint32_t length,
                                          const uint8_t* data)
{
    LockPlcMemory();
    bool locked = true;
    void* instance = nullptr;
    uint32_t r = AccessorInstance(e, address, &instance);
    const bool property = e->flags & kDynFlagProperty;
    const uint8_t* method = property ? e->pSetMethod : e->pGetMethod;
    if (!r && !method) r = property ? qv::ZEMERR_UNKNOWNCODE : qv::ZEMERR_INVALIDACCESS;
    if (!r && (MethodFlags(method) & kMethodFlagNoReadWrite)) r = qv::ZEMERR_INVALIDACCESS;
    uint8_t* buffer = nullptr;
    const uint8_t* input = data;
    uint32_t inputLength = length;
    if (!r && property && MethodParamCount(method) == 1) {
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
        r = CallMethodByIndex(m_pSymData, method, instance, inputLength, input, &used, out, GetMethodContext(),
                              (e->flags & kDynFlagAdjust) != 0);
        if (r == kZemErrPlcException && SearchLogs())
            Log(20, "CZemWatchServerR0::WriteByHandle exception 0x%x in method '%s'", PlcGuardExceptionCode(),
                MethodName(method));
    }
    if (locked) UnlockPlcMemory();
    if (buffer) QvMemFree(buffer, nullptr, __LINE__);
    return r;
}
