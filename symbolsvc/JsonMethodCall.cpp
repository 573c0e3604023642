#include "symbolsvc/JsonMethodCall.h"
#include <cstring>
#include "framework/ByteOrder.h"
#include "platform/ResultCodes.h"
#include "symbols/ZemSymbolRecords.h"
#include "symbolsvc/JsonMemory.h"
#include "symbolsvc/MethodCallContext.h"

namespace {

constexpr uint32_t kNoInput = UINT32_MAX;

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

const char* MethodParamTypeName(const uint8_t* p)
{
    return reinterpret_cast<const char*>(p + 48) + LoadLe16(p + 42) + 1;
}

CJsonMethodCall::~CJsonMethodCall() { Reset(); }

void CJsonMethodCall::Reset()
{
    jsonmem::Free(m_pInput);
    jsonmem::Free(m_pReply);
    m_pInput = m_pReply = nullptr;
    m_cbInput = m_cbReply = 0;
    m_pMethod = nullptr;
    m_pInstance = nullptr;
    m_nParams = 0;
    std::memset(m_given, 0, sizeof m_given);
}

uint32_t CJsonMethodCall::AllocParameterBuffers(ZemSymbolData* pData, const uint8_t* method, void* instance,
                                                bool adjust)
{
    Reset();
    m_pData = pData;
    m_pMethod = method;
    m_pInstance = instance;
    m_bAdjust = adjust;
    // A return the call serialises (variants, structures by GUID) has no plain layout to write back.
    if (MethodFlags(method) & kMethodFlagReturnByGuid) return qv::ZEMERR_INVALIDDATA;
    if (!std::strcmp(MethodReturnTypeName(method), "VARIANTTYPE")) return qv::ZEMERR_INVALIDDATA;
    m_nParams = MethodParamCount(method);
    if (m_nParams > kMaxParams) return qv::ZEMERR_NOTFOUND;
    const uint8_t* end = method + EntryLength(method);
    const uint8_t* p = MethodFirstParam(method);
    uint64_t input = 0;
    for (uint32_t i = 0; i < m_nParams; ++i) {
        if (p + kMethodParamMin > end || LoadLe32(p) < kMethodParamMin || LoadLe32(p) > uint64_t(end - p))
            return qv::ZEMERR_NOTFOUND;
        m_params[i] = p;
        m_inputOffset[i] = kNoInput;
        const uint32_t flags = ParamFlags(p);
        if (flags & kParamFlagGuid) return qv::ZEMERR_INVALIDSIZE;
        if (flags & kParamFlagVarLength) {
            // Dynamic dimensions and string lengths come with request data. A count is an earlier
            // input: it sizes an output at the call, but no input buffer before it.
            if ((flags & kParamFlagDimMask) || IsStringGuid(p)) return qv::ZEMERR_INVALIDSIZE;
            if (const uint16_t c = CountIndex(p)) {
                if ((flags & kParamFlagInput) || c > i || m_inputOffset[c - 1] == kNoInput)
                    return qv::ZEMERR_INVALIDSIZE;
                const uint32_t cs = ParamSize(m_params[c - 1]);
                if (cs != 1 && cs != 2 && cs != 4 && cs != 8) return qv::ZEMERR_INVALIDSIZE;
            }
        }
        if (flags & kParamFlagInput) {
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

uint8_t* CJsonMethodCall::TakeInput(uint32_t index, uint32_t* pSize)
{
    *pSize = 0;
    if (index >= m_nParams || m_inputOffset[index] == kNoInput) return nullptr;
    m_given[index] = true;
    *pSize = ParamSize(m_params[index]);
    return m_pInput + m_inputOffset[index];
}

const uint8_t* CJsonMethodCall::FirstMissing() const
{
    for (uint32_t i = 0; i < m_nParams; ++i)
        if (m_inputOffset[i] != kNoInput && !m_given[i]) return m_params[i];
    return nullptr;
}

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
        if (length > UINT32_MAX || reply + length > UINT32_MAX) return qv::ZEMERR_INVALIDSIZE;
        reply += length;
    }
    jsonmem::Free(m_pReply);
    m_pReply = nullptr;
    m_cbReply = uint32_t(reply);
    if (m_cbReply) {
        m_pReply = jsonmem::AllocArray<uint8_t>(m_cbReply);
        if (!m_pReply) return qv::ZEMERR_NOMEMORY;
        std::memset(m_pReply, 0, m_cbReply);
    }
    return CallMethodByIndex(m_pData, m_pMethod, m_pInstance, m_cbInput, m_pInput, &m_cbReply, m_pReply,
                             contextValue, m_bAdjust);
}
