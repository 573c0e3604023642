// A PLC method called from a JSON request: one zero-filled buffer per input, filled by the request's
// "parameter" object, then the call through the instance's method table with the buffers as its
// inputs. Inputs whose size only the request data could give (dynamic dimensions, strings, variants)
// have no buffer to bind a JSON value to: such a method is refused when it is prepared.
#pragma once
#include <cstddef>
#include <cstdint>
#include "symbols/ZemSymbolData.h"

class CJsonMethodCall {
public:
    CJsonMethodCall() = default;
    ~CJsonMethodCall();
    CJsonMethodCall(const CJsonMethodCall&) = delete;
    CJsonMethodCall& operator=(const CJsonMethodCall&) = delete;

    // Lays out the inputs: 0, 0x705 for an input or output sized by request data, 0x706 for a return
    // value in serialised form, 0x70A without memory, 0x70C for a parameter table past its method.
    uint32_t AllocParameterBuffers(ZemSymbolData* pData, const uint8_t* method, void* instance, bool adjust);
    // Frees the buffers: no method is prepared afterwards.
    void Reset();
    const uint8_t* Method() const { return m_pMethod; }
    void* Instance() const { return m_pInstance; }

    // The parameter named exactly so; UINT32_MAX when the method has none.
    uint32_t FindParam(const char* name, size_t length) const;
    const uint8_t* Param(uint32_t index) const;
    // An input's buffer (null for an output-only parameter) and its size; marks it given.
    uint8_t* TakeInput(uint32_t index, uint32_t* pSize);
    // The first input the request did not give; null when all were.
    const uint8_t* FirstMissing() const;

    // Calls the method; 0 with the reply (return value, then the outputs one after the other) or the
    // call's error.
    uint32_t Call(uint64_t contextValue);
    const uint8_t* Reply() const { return m_pReply; }
    uint32_t ReplyLength() const { return m_cbReply; }
    // Bytes of an output in the reply, and the element count of a variable-length one (else 0).
    uint64_t OutputLength(uint32_t index, uint64_t* pCount) const;

private:
    static constexpr uint32_t kMaxParams = 64;

    ZemSymbolData* m_pData = nullptr;
    const uint8_t* m_pMethod = nullptr;
    void* m_pInstance = nullptr;
    bool m_bAdjust = false;
    uint32_t m_nParams = 0;
    const uint8_t* m_params[kMaxParams]{};
    uint32_t m_inputOffset[kMaxParams]{};  // UINT32_MAX: no input
    bool m_given[kMaxParams]{};
    uint8_t* m_pInput = nullptr;
    uint32_t m_cbInput = 0;
    uint8_t* m_pReply = nullptr;
    uint32_t m_cbReply = 0;
};

// Name and type name of a parameter entry.
const char* MethodParamName(const uint8_t* p, uint16_t* pLength);
const char* MethodParamTypeName(const uint8_t* p);
