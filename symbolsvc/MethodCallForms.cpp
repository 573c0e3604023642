// The two ways of passing arguments to PLC code: one 8-byte slot per argument, or a frame on the stack.
#include <cstring>
#include "platform/QvOsSys.h"
#include "platform/ResultCodes.h"
#include "symbolsvc/MethodCallContext.h"
#include "symbolsvc/PlcCallGuard.h"
#include "symbolsvc/PlcCallThunk.h"

namespace {

uint64_t AlignUp(uint64_t v, uint64_t a) { return (v + a - 1) & ~(a - 1); }

uint32_t FloatFromDouble(uint64_t bits)
{
    double d;
    std::memcpy(&d, &bits, 8);
    const float f = float(d);
    uint32_t out;
    std::memcpy(&out, &f, 4);
    return out;
}

} // namespace

uint32_t MethodCallContext::CallMethodSimple(const void* code, void* instance)
{
    // Slot 0 the instance, or the return buffer and then the instance for a return above 8 bytes; a
    // parameter list that would lose its last slot that way gets one more slot.
    const bool bigReturn = MethodReturnSize(m_pMethod) > 8;
    const uint32_t count = m_nParams + 1 + (bigReturn ? 1 : 0);
    uint64_t inlineSlots[12];
    uint8_t inlineFlags[12];
    uint64_t* slots = inlineSlots;
    uint8_t* fp = inlineFlags;
    if (count + 1 > 12) {
        slots = static_cast<uint64_t*>(QvMemAllocate((count + 1) * 9, nullptr, __LINE__));
        if (!slots) return qv::ZEMERR_NOMEMORY;
        fp = reinterpret_cast<uint8_t*>(slots + count + 1);
    }
    std::memset(slots, 0, (count + 1) * 8);
    std::memset(fp, 0, count + 1);
    uint32_t s = 0;
    if (bigReturn) slots[s++] = uint64_t(uintptr_t(m_pReturnValue ? m_pReturnValue : m_pReply));
    slots[s++] = uint64_t(uintptr_t(instance));
    for (uint32_t i = 0; i < m_nParams; ++i, ++s) {
        const MethodParamRecord& r = m_pRecords[i];
        // As the convention has it, a value other than 1, 2, 4 or 8 bytes (a variant too) goes by address.
        const uint64_t n = r.variant ? kZemVariantSize : r.cbDeclared;
        if (r.byPointer || (n != 1 && n != 2 && n != 4 && n != 8)) {
            slots[s] = uint64_t(uintptr_t(r.pValue));
        } else if (r.pValue) {
            std::memcpy(&slots[s], r.pValue, size_t(r.cbValue < 8 ? r.cbValue : 8));
        }
        fp[s] = r.floating;
    }
    fp[count] = m_bReturnFloat;
    const uint64_t rax = PlcGuardedCall(code, count, slots, fp);
    uint32_t result = PlcGuardRaised() ? qv::ZEMERR_PLCEXCEPTION : 0;
    if (!result && !bigReturn && m_cbReturn) {
        uint8_t* target = m_pReturnValue ? m_pReturnValue : m_pReply;
        const uint32_t n = MethodReturnSize(m_pMethod);
        if (m_bReturnFloat && n == 4) {
            StoreLe32(target, FloatFromDouble(slots[count]));
        } else {
            const uint64_t v = m_bReturnFloat ? slots[count] : rax;
            std::memcpy(target, &v, n < 8 ? n : 8);
        }
    }
    if (slots != inlineSlots) QvMemFree(slots, nullptr, __LINE__);
    return result;
}

uint32_t MethodCallContext::CallMethodWithFrame(const void* code, void* instance, uint64_t contextValue)
{
    if (!code || !instance) return qv::ZEMERR_INVALIDPARM;
    // Instance, the records with a value, the return value, then the output-only records.
    uint64_t pos = 8;
    auto place = [&](MethodParamRecord& r) {
        uint64_t size, align;
        if (r.byPointer) {
            size = align = 8;
        } else if (r.variant) {
            size = kZemVariantSize;
            align = 8;
        } else {
            size = r.cbDeclared;
            align = ((uint64_t(r.alignment ? r.alignment : (size ? size : 1)) - 1) & 7) + 1;
            align = (align & (align - 1)) ? 8 : align;
        }
        pos = AlignUp(pos, align);
        r.frameOffset = uint32_t(pos < kMaxMethodFrame ? pos : kMaxMethodFrame);
        pos += size;
    };
    auto hasValue = [](const MethodParamRecord& r) { return r.input || !r.pParam; };
    for (uint32_t i = 0; i < m_nRecords && pos <= kMaxMethodFrame; ++i)
        if (hasValue(m_pRecords[i])) place(m_pRecords[i]);
    uint64_t returnAt = 0;
    const uint64_t returnSize = MethodReturnSize(m_pMethod);
    if (returnSize) {
        uint64_t a = ((uint64_t(m_returnAlignment ? m_returnAlignment : 8) - 1) & 7) + 1;
        a = (a & (a - 1)) ? 8 : a;
        returnAt = AlignUp(pos, a);
        pos = returnAt + returnSize;
    }
    for (uint32_t i = 0; i < m_nRecords && pos <= kMaxMethodFrame; ++i)
        if (!hasValue(m_pRecords[i])) place(m_pRecords[i]);
    const uint64_t frameLength = AlignUp(pos, 16);
    if (frameLength > kMaxMethodFrame) return qv::ZEMERR_NOMEMORY;
    m_pFrame = static_cast<uint8_t*>(QvMemAllocate(size_t(frameLength), nullptr, __LINE__));
    if (!m_pFrame) return qv::ZEMERR_NOMEMORY;
    std::memset(m_pFrame, 0, size_t(frameLength));
    StoreLe64(m_pFrame, uint64_t(uintptr_t(instance)));
    for (uint32_t i = 0; i < m_nRecords; ++i) {
        const MethodParamRecord& r = m_pRecords[i];
        uint8_t* at = m_pFrame + r.frameOffset;
        if (r.outputViaPointer && !r.input) {
            // The PLC code stores the pointer its output is copied from.
            StoreLe64(at, 0);
        } else if (r.byPointer) {
            StoreLe64(at, uint64_t(uintptr_t(r.pValue)));
        } else if (r.variant) {
            // The frame's variant points at the holder's value and does not own it.
            std::memcpy(at, &r.holder, kZemVariantSize);
            at[23] = uint8_t((at[23] & ~(kZemVariantOutOfLine | kZemVariantOwned)) |
                             ((r.holder.m_bFlags & kZemVariantOutOfLine) ? kZemVariantOutOfLine : 0));
        } else if (r.pValue && r.input) {
            std::memcpy(at, r.pValue, size_t(r.cbDeclared < r.cbValue ? r.cbDeclared : r.cbValue));
        }
    }
    PlcGuardedFrameCall(code, m_pFrame, frameLength, frameLength, contextValue);
    if (PlcGuardRaised()) return qv::ZEMERR_PLCEXCEPTION;
    // Values by value are now read from the frame; an output through the pointer finds its pointer there.
    for (uint32_t i = 0; i < m_nRecords; ++i) {
        MethodParamRecord& r = m_pRecords[i];
        if (!r.pParam) continue;
        if (r.outputViaPointer && !r.input) {
            r.outPointer = LoadLe64(m_pFrame + r.frameOffset);
        } else if (!r.byPointer) {
            r.pValue = m_pFrame + r.frameOffset;
        }
    }
    if (returnSize) {
        uint8_t* target = m_pReturnValue ? m_pReturnValue : m_pReply;
        std::memcpy(target, m_pFrame + returnAt, size_t(returnSize));
    }
    return 0;
}
