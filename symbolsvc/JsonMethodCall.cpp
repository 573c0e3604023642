/*
 * Prepares a PLC method call from its binary parameter table, collects the inputs and runs it.
 * AllocParameterBuffers comes first and decides for each parameter how its input is held. The
 * request then fills inputs through TakeInput, SetText, or GrowArray with SetArrayCount, and
 * FirstMissing tells whether one is still lacking. Call sizes the reply, has BuildInput join the
 * inputs in parameter order, and makes the call. The object owns its buffers until Reset, while
 * the parameter entries it points to belong to the symbol data.
 */
#include "symbolsvc/JsonMethodCall.h"
#include <cstring>
#include "framework/ByteOrder.h"
#include "platform/ResultCodes.h"
#include "symbols/ZemSymbolRecords.h"
#include "symbolsvc/JsonMemory.h"
#include "symbolsvc/MethodCallContext.h"

namespace {

constexpr uint32_t kNoInput = UINT32_MAX;
// The limit in bytes for one array input, 16 MiB.
constexpr uint64_t kMaxArrayInput = 16u << 20;

// The number, counted from 1, of the parameter that holds the element count; 0 means there is
// none.
uint16_t CountIndex(const uint8_t* p) { return LoadLe16(p + 40); }

bool IsStringGuid(const uint8_t* p)
{
    static const uint8_t kString[16] = {0x95, 0x19, 0x07, 0x18, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x1A};
    return std::memcmp(p + 24, kString, 16) == 0;
}

}  // namespace

const char* MethodParamName(const uint8_t* p, uint16_t* pLength)
{
    *pLength = LoadLe16(p + 42);
    return reinterpret_cast<const char*>(p + 48);
}

// The type name follows the name and its NUL: a name of 4 characters puts it at p + 53.
const char* MethodParamTypeName(const uint8_t* p)
{
    return reinterpret_cast<const char*>(p + 48) + LoadLe16(p + 42) + 1;
}

CJsonMethodCall::~CJsonMethodCall() { Reset(); }

// Every slot is cleared, not just the first m_nParams, and the pointers are nulled, so calling it
// again or destroying the object afterwards frees nothing twice.
void CJsonMethodCall::Reset()
{
    for (uint32_t i = 0; i < kMaxParams; ++i) {
        jsonmem::Free(m_var[i]);
        m_var[i] = nullptr;
        m_varSize[i] = m_varCapacity[i] = 0;
        m_kind[i] = JsonInputKind::None;
    }
    jsonmem::Free(m_pInput);
    jsonmem::Free(m_pReply);
    jsonmem::Free(m_pMemoryReturn);
    m_pInput = m_pReply = m_pMemoryReturn = nullptr;
    m_pReturnType = nullptr;
    m_cbInput = m_cbReply = 0;
    m_pMethod = nullptr;
    m_pInstance = nullptr;
    m_nParams = 0;
    std::memset(m_given, 0, sizeof m_given);
}

// Drops the previous method, then walks the parameter entries and gives each its kind and, for a
// fixed input, its offset. Only a return of 0 leaves a method that can be filled and called.
uint32_t CJsonMethodCall::AllocParameterBuffers(ZemSymbolData* pData, const uint8_t* method, void* instance,
                                                bool adjust)
{
    Reset();
    m_pData = pData;
    m_pMethod = method;
    m_pInstance = instance;
    m_bAdjust = adjust;
    m_nParams = MethodParamCount(method);
    if (m_nParams > kMaxParams) return qv::ZEMERR_NOTFOUND;
    const uint8_t* end = method + EntryLength(method);
    const uint8_t* p = MethodFirstParam(method);
    uint64_t input = 0;
    for (uint32_t i = 0; i < m_nParams; ++i) {
        // The fixed part must lie within the method before its length field is read. That length
        // must then cover the fixed part and stay within what is left, which also makes every step
        // of the walk move forward.
        if (p + kMethodParamMin > end || LoadLe32(p) < kMethodParamMin || LoadLe32(p) > uint64_t(end - p))
            return qv::ZEMERR_NOTFOUND;
        m_params[i] = p;
        m_inputOffset[i] = kNoInput;
        const uint32_t flags = ParamFlags(p);
        if (flags & kParamFlagGuid) return qv::ZEMERR_INVALIDSIZE;
        const bool inputOnly = (flags & (kParamFlagInput | kParamFlagOutput)) == kParamFlagInput;
        if ((flags & kParamFlagVarLength) && inputOnly && !CountIndex(p) &&
            ((flags & kParamFlagDimMask) == 0x10 || (!(flags & kParamFlagDimMask) && IsStringGuid(p)))) {
            // Sized by what the request gives: kept apart until the call.
            if ((flags & kParamFlagDimMask) && !ParamSize(p)) return qv::ZEMERR_INVALIDSIZE;
            m_kind[i] = (flags & kParamFlagDimMask) ? JsonInputKind::Array : JsonInputKind::Text;
            p += LoadLe32(p);
            continue;
        }
        if (flags & kParamFlagVarLength) {
            // Outputs sized by request data, several dynamic dimensions and counted inputs have no
            // value the request could bind. A count is an earlier input: it sizes an output at the
            // call, but no input buffer before it.
            if ((flags & kParamFlagDimMask) || IsStringGuid(p)) return qv::ZEMERR_INVALIDSIZE;
            // The count must come from an earlier fixed input. With i = 2 and c = 2 it is
            // parameter 1, which is already laid out; c = 3 would name the parameter itself and is
            // refused.
            if (const uint16_t c = CountIndex(p)) {
                if ((flags & kParamFlagInput) || c > i || m_inputOffset[c - 1] == kNoInput)
                    return qv::ZEMERR_INVALIDSIZE;
                const uint32_t cs = ParamSize(m_params[c - 1]);
                // These are the widths OutputLength can load.
                if (cs != 1 && cs != 2 && cs != 4 && cs != 8) return qv::ZEMERR_INVALIDSIZE;
            }
        }
        if (flags & kParamFlagInput) {
            m_kind[i] = JsonInputKind::Fixed;
            // Fixed inputs lie back to back: sizes 4, 8 and 2 get offsets 0, 4 and 12, and 14
            // bytes in all.
            m_inputOffset[i] = uint32_t(input);
            input += ParamSize(p);
            if (input > UINT32_MAX) return qv::ZEMERR_INVALIDSIZE;
        }
        p += LoadLe32(p);
    }
    m_cbInput = uint32_t(input);
    if (m_cbInput) {
        m_pInput = jsonmem::AllocArray<uint8_t>(m_cbInput);
        if (!m_pInput) return qv::ZEMERR_NOMEMORY;
        std::memset(m_pInput, 0, m_cbInput);
    }
    return 0;
}

uint32_t CJsonMethodCall::FindParam(const char* name, size_t length) const
{
    for (uint32_t i = 0; i < m_nParams; ++i) {
        uint16_t n = 0;
        const char* own = MethodParamName(m_params[i], &n);
        if (n == length && std::memcmp(own, name, length) == 0) return i;
    }
    return UINT32_MAX;
}

const uint8_t* CJsonMethodCall::Param(uint32_t index) const { return index < m_nParams ? m_params[index] : nullptr; }

// The input counts as given as soon as its buffer is taken, so the caller has to fill it or give
// up the request. Text and array inputs have no offset and yield null here.
uint8_t* CJsonMethodCall::TakeInput(uint32_t index, uint32_t* pSize)
{
    *pSize = 0;
    if (index >= m_nParams || m_inputOffset[index] == kNoInput) return nullptr;
    m_given[index] = true;
    *pSize = ParamSize(m_params[index]);
    return m_pInput + m_inputOffset[index];
}

bool CJsonMethodCall::SetText(uint32_t index, const char* text, size_t length)
{
    if (Kind(index) != JsonInputKind::Text || length >= UINT32_MAX) return false;
    // One byte more for the NUL, which is part of the passed size. The old text is freed only
    // after the new copy exists, so a failure keeps the earlier value and a repeated parameter
    // replaces it.
    auto* copy = jsonmem::AllocArray<uint8_t>(length + 1);
    if (!copy) return false;
    std::memcpy(copy, text, length);
    copy[length] = 0;
    jsonmem::Free(m_var[index]);
    m_var[index] = copy;
    m_varSize[index] = length + 1;
    m_given[index] = true;
    return true;
}

// Returns the present storage while count fits, otherwise moves the elements to a larger block.
// Pointers from earlier calls are invalid after such a move.
uint8_t* CJsonMethodCall::GrowArray(uint32_t index, uint64_t count, uint64_t* pCapacity)
{
    *pCapacity = 0;
    if (Kind(index) != JsonInputKind::Array) return nullptr;
    const uint64_t elem = ParamSize(m_params[index]);
    uint64_t& capacity = m_varCapacity[index];
    if (count > capacity || !m_var[index]) {
        // Grown by three. A few bytes of request text can make a large element: the input is held
        // whole, so it stays within kMaxArrayInput bytes.
        uint64_t want = capacity ? capacity * 3 : 8;
        // Capacities go 8, 24, 72 unless more is asked for at once: from 24, a count of 100 gives
        // 100.
        if (want < count) want = count;
        // In elements: with 4-byte elements the limit is 4194304. A count above it fails, while a
        // growth step beyond it is only cut down.
        const uint64_t limit = kMaxArrayInput / elem;
        if (count > limit) return nullptr;
        if (want > limit) want = limit;
        auto* grown = jsonmem::AllocArray<uint8_t>(want * elem);
        if (!grown) return nullptr;
        std::memset(grown, 0, want * elem);
        if (m_var[index]) std::memcpy(grown, m_var[index], capacity * elem);
        jsonmem::Free(m_var[index]);
        m_var[index] = grown;
        capacity = want;
    }
    *pCapacity = capacity;
    return m_var[index];
}

void CJsonMethodCall::SetArrayCount(uint32_t index, uint64_t count)
{
    if (Kind(index) != JsonInputKind::Array || count > m_varCapacity[index]) return;
    // Only the elements received are passed on, not the spare capacity.
    m_varSize[index] = count * ParamSize(m_params[index]);
    // Bounds of no element cannot be passed.
    m_given[index] = count != 0;
}

const uint8_t* CJsonMethodCall::FirstMissing() const
{
    for (uint32_t i = 0; i < m_nParams; ++i)
        if (m_kind[i] != JsonInputKind::None && !m_given[i]) return m_params[i];
    return nullptr;
}

// Without text or array inputs this hands out m_pInput itself, otherwise a new block the caller
// must free. The caller tells them apart by comparing the pointer with m_pInput.
uint32_t CJsonMethodCall::BuildInput(uint8_t** ppInput, uint32_t* pLength) const
{
    *ppInput = m_pInput;
    *pLength = m_cbInput;
    uint64_t total = m_cbInput;
    bool var = false;
    for (uint32_t i = 0; i < m_nParams; ++i) {
        if (m_kind[i] == JsonInputKind::Text) total += m_varSize[i], var = true;
        // The 8 bytes are the two 32-bit bounds placed before the elements.
        if (m_kind[i] == JsonInputKind::Array) total += 8 + m_varSize[i], var = true;
    }
    if (!var) return 0;
    if (total > UINT32_MAX) return qv::ZEMERR_INVALIDSIZE;
    auto* input = jsonmem::AllocArray<uint8_t>(total ? total : 1);
    if (!input) return qv::ZEMERR_NOMEMORY;
    uint8_t* at = input;
    for (uint32_t i = 0; i < m_nParams; ++i) {
        switch (m_kind[i]) {
            case JsonInputKind::Fixed:
                std::memcpy(at, m_pInput + m_inputOffset[i], ParamSize(m_params[i]));
                at += ParamSize(m_params[i]);
                break;
            case JsonInputKind::Text:
                std::memcpy(at, m_var[i], m_varSize[i]);
                at += m_varSize[i];
                break;
            case JsonInputKind::Array:
                // Bounds 0..n-1, then the elements.
                StoreLe32(at, 0);
                // 12 bytes of 4-byte elements give an upper bound of 2. This needs at least one
                // element, which is why an empty array is not marked as given.
                StoreLe32(at + 4, uint32_t(m_varSize[i] / ParamSize(m_params[i]) - 1));
                std::memcpy(at + 8, m_var[i], m_varSize[i]);
                at += 8 + m_varSize[i];
                break;
            case JsonInputKind::None:
                break;
        }
    }
    *ppInput = input;
    *pLength = uint32_t(total);
    return 0;
}

// For a counted output the count is read from the fixed input buffer, so the result holds only
// once that input is filled. The index must be that of an existing parameter.
uint64_t CJsonMethodCall::OutputLength(uint32_t index, uint64_t* pCount) const
{
    *pCount = 0;
    const uint8_t* p = m_params[index];
    if (!(ParamFlags(p) & kParamFlagVarLength) || !CountIndex(p)) return ParamSize(p);
    const uint8_t* count = m_pInput + m_inputOffset[CountIndex(p) - 1];
    switch (ParamSize(m_params[CountIndex(p) - 1])) {
        case 1: *pCount = count[0]; break;
        case 2: *pCount = LoadLe16(count); break;
        case 4: *pCount = LoadLe32(count); break;
        default: *pCount = LoadLe64(count); break;
    }
    uint64_t length;
    // 4-byte elements with a count of 10 take 40 bytes. A product that overflows becomes
    // UINT64_MAX, which Call refuses.
    return __builtin_mul_overflow(uint64_t(ParamSize(p)), *pCount, &length) ? UINT64_MAX : length;
}

uint32_t CJsonMethodCall::Call(uint64_t contextValue)
{
    // The reply holds the return value and every output at its full length.
    uint64_t reply = MethodReturnSize(m_pMethod);
    for (uint32_t i = 0; i < m_nParams; ++i) {
        if (!(ParamFlags(m_params[i]) & kParamFlagOutput)) continue;
        uint64_t count;
        const uint64_t length = OutputLength(i, &count);
        // The length is tested by itself first, because adding UINT64_MAX to the sum would wrap
        // around and pass the second test.
        if (length > UINT32_MAX || reply + length > UINT32_MAX) return qv::ZEMERR_INVALIDSIZE;
        reply += length;
    }
    jsonmem::Free(m_pReply);
    m_pReply = nullptr;
    m_cbReply = uint32_t(reply);
    // Bounds of a dynamic dimension are passed only with a reply to place them in.
    m_pReply = jsonmem::AllocArray<uint8_t>(m_cbReply ? m_cbReply : 1);
    if (!m_pReply) return qv::ZEMERR_NOMEMORY;
    std::memset(m_pReply, 0, m_cbReply ? m_cbReply : 1);
    uint8_t* input = nullptr;
    uint32_t inputLength = 0;
    // On failure input still points to m_pInput, so there is nothing to free.
    if (const uint32_t r = BuildInput(&input, &inputLength)) return r;
    // A variant or a structure by GUID is returned as the PLC code wrote it, to be written as a value.
    jsonmem::Free(m_pMemoryReturn);
    m_pMemoryReturn = nullptr;
    m_pReturnType = SerialisedReturnType(m_pData, m_pMethod);
    if (m_pReturnType) {
        const uint32_t n = MethodReturnSize(m_pMethod);
        m_pMemoryReturn = jsonmem::AllocArray<uint8_t>(n ? n : 1);
        if (!m_pMemoryReturn) {
            if (input != m_pInput) jsonmem::Free(input);
            return qv::ZEMERR_NOMEMORY;
        }
        std::memset(m_pMemoryReturn, 0, n ? n : 1);
    }
    // The reply length is passed by address, so ReplyLength gives whatever the call leaves there.
    const uint32_t r = CallMethodByIndexMemoryReturn(m_pData, m_pMethod, m_pInstance, inputLength, input, &m_cbReply,
                                                     m_pReply, contextValue, m_bAdjust, m_pMemoryReturn);
    // m_pInput stays with the object until Reset; only a joined block is released.
    if (input != m_pInput) jsonmem::Free(input);
    return r;
}
