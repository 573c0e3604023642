// Read-write of 0xF005 with both lengths: the method of a dynamic handle is called with the write data
// as its inputs and answers with its return value and outputs.
#include <cstring>
#include "framework/ByteOrder.h"
#include "platform/ResultCodes.h"
#include "symbols/CollectVariantMembers.h"
#include "symbols/ZemVariant.h"
#include "symbols/ZemWatchServerR0.h"
#include "symbolsvc/MethodCallContext.h"
#include "symbolsvc/PlcCallGuard.h"

namespace {

// The out-of-line values of the variants an instance holds, each handed to the server's PrepareLoad.
struct PrepareVariants {
    CZemWatchServerR0* server;
    uint8_t* instance;

    // Runs for a variant found in the instance, at the given byte offset from the instance's
    // start. It returns true whether or not the variant needed preparing.
    static bool Found(void* ctx, uint32_t, uint64_t offset, bool, const char*, uint32_t)
    {
        auto* self = static_cast<PrepareVariants*>(ctx);
        CZemVariant v;
        // Copied bytewise into a local, so the variant may lie at an offset that is not aligned
        // for its type.
        std::memcpy(static_cast<void*>(&v), self->instance + offset, sizeof v);
        // A variant without the out-of-line flag, or with a null address, has no separate value to
        // prepare.
        if (!(v.m_bFlags & kZemVariantOutOfLine) || !v.Address()) return true;
        ZemGuid g;
        std::memcpy(g.bytes, v.m_guidType, sizeof g.bytes);
        self->server->PrepareLoad(self->server->FindDataTypeByGuid(g), v.Address(), v.m_cbSize);
        return true;
    }
};

} // namespace

// Prepares the variants inside the instance first, then makes the call. A null type or instance,
// or absent symbol data, skips only the preparation; the call is still made.
QvResult CZemWatchServerR0::InvokeMethod(const uint8_t* type, const uint8_t* method, const void* code, void* instance,
                                         uint32_t* pReplyLength, void* reply, uint64_t contextValue)
{
    if (type && instance && m_pSymData) {
        PrepareVariants prepare{this, static_cast<uint8_t*>(instance)};
        char text[kZemTypeTextSize];
        VariantPath path{text, sizeof text};
        CollectVariantMembers(VariantVisit{m_pSymData, PrepareVariants::Found, &prepare}, type, 0, 0, false, path);
    }
    return InvokePlcMethod(m_pSymData, method, code, instance, 0, nullptr, pReplyLength, reply, contextValue, false);
}

// Resolves the entry to an address, then lets AccessorInstance turn that into the instance.
// ResolveDynSymbol gets the address of the local e, so AccessorInstance works with whatever entry
// e points to afterwards.
uint32_t CZemWatchServerR0::ResolveMethodInstance(const ZemDynSymbolArrayEntry* e, PlcInstance* pInstance)
{
    // Cleared before anything can fail, so an early error return leaves a null instance.
    pInstance->pInstance = nullptr;
    uint8_t* at = nullptr;
    uint32_t length = 8, size = 0;
    if (uint32_t r = ResolveDynSymbol(&e, &at, &length, &size, 0)) return r;
    return AccessorInstance(e, at, pInstance);
}

void CZemWatchServerR0::CallByHandle(const HuxAddr& source, uint32_t invokeId, uint32_t handle, uint32_t readLength,
                                     uint32_t writeLength, const uint8_t* data)
{
    // Every refusal before the block is allocated answers through this, with a code and no data.
    auto answer = [&](uint32_t code) { ZemReadWriteRes(source, invokeId, code, 0, nullptr); };
    if (!HasSymbolData()) return answer(qv::ZEMERR_SYMBOLNOTFOUND);
    if (!VersionMatches(handle)) return answer(qv::ZEMERR_SYMBOLVERSION);
    if (!(handle & kZemHandleDynamic)) return answer(qv::ZEMERR_SYMBOLNOTFOUND);
    ZemDynSymbolArrayEntry* e = ZemGetDynSymbolArrayEntry(handle);
    if (!e || !e->refCnt) return answer(qv::ZEMERR_SYMBOLNOTFOUND);
    if (!e->pSym) return answer(qv::ZEMERR_SYMBOLNOTACTIVE);
    // Only a method takes inputs here; a plain value reads as without them.
    const ZemDynSymbolArrayEntry* last = e;
    while (last->pDeRef) last = last->pDeRef;
    // The flags are judged on the last entry of the pDeRef chain, but the instance is later
    // resolved from e, the first one.
    if (!(last->flags & kDynFlagMethod) || !last->pGetMethod || (last->flags & kDynFlagProperty))
        return ReadByHandle(source, invokeId, handle, readLength, 1);
    const uint8_t* method = last->pGetMethod;
    if (MethodFlags(method) & kMethodFlagNoReadWrite) return answer(qv::ZEMERR_INVALIDACCESS);
    HuxHeader* block = AllocResponseBlock(readLength, 0);
    if (!block) return answer(qv::ZEMERR_NOMEMORY);
    uint8_t* out = reinterpret_cast<uint8_t*>(block) + kZemResponseBlockHead;
    // Zeroed so that bytes the method leaves unwritten do not carry old memory contents to the
    // client.
    std::memset(out, 0, readLength);
    LockPlcMemory();
    bool locked = true;
    PlcInstance instance;
    uint32_t result = ResolveMethodInstance(e, &instance);
    // Goes in as the room in the reply and comes back as the length to report.
    uint32_t length = readLength;
    if (!result) {
        // The lock is dropped only after the instance has been resolved. The locked flag then
        // keeps the common exit from unlocking a second time.
        if (MethodFlags(method) & kMethodFlagUnlocked) {
            UnlockPlcMemory();
            locked = false;
        }
        result = CallMethodByIndex(m_pSymData, method, instance.pInstance, writeLength, data, &length, out,
                                   GetMethodContext(), (last->flags & kDynFlagAdjust) != 0);
        if (result == qv::ZEMERR_PLCEXCEPTION && SearchLogs())
            Log(20, "CZemWatchServerR0::ZemReadWriteInd exception 0x%x in method '%s'", PlcGuardExceptionCode(),
                MethodName(method));
    }
    if (locked) UnlockPlcMemory();
    // The result and data length go just behind the header. With readLength 16 and a method that
    // sets length to 4, the words are 0 and 4; after a failure they are the error code and 0.
    StoreLe32(reinterpret_cast<uint8_t*>(block) + kHuxHeaderSize, result);
    StoreLe32(reinterpret_cast<uint8_t*>(block) + kHuxHeaderSize + 4, result ? 0 : length);
    SendResponseBlock(true, source, invokeId, block);
}
