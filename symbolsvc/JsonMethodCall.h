// A PLC method called from a JSON request: one zero-filled buffer per input, filled by the request's
// "parameter" object, then the call through the instance's method table with the buffers as its
// inputs. Inputs sized by the request (strings of any length, arrays of one dynamic dimension) are
// kept apart as they arrive and put into the call's input data in parameter order. Variant and
// structure-by-GUID inputs, counted inputs and several dynamic dimensions stay refused when the method
// is prepared; variant and structure-by-GUID returns come back as the PLC code wrote them.
#pragma once
#include <cstddef>
#include <cstdint>
#include "symbols/ZemSymbolData.h"

enum class JsonInputKind : uint8_t {
    None,   // an output only
    Fixed,  // a buffer of the parameter's size
    Text,   // a string of any length, passed with its NUL
    Array,  // elements of one dynamic dimension, passed after their bounds
};

class CJsonMethodCall {
public:
    CJsonMethodCall() = default;
    ~CJsonMethodCall();
    CJsonMethodCall(const CJsonMethodCall&) = delete;
    CJsonMethodCall& operator=(const CJsonMethodCall&) = delete;

    // Lays out the inputs: 0, 0x705 for an input or output sized by request data or by GUID, 0x70A
    // without memory, 0x70C for a parameter table past its method.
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
    JsonInputKind Kind(uint32_t index) const { return index < m_nParams ? m_kind[index] : JsonInputKind::None; }
    // A text input's value; false without memory.
    bool SetText(uint32_t index, const char* text, size_t length);
    // Storage for at least count elements of an array input (zero-filled, earlier elements kept) and
    // its capacity in elements; null past the input's limit or without memory.
    uint8_t* GrowArray(uint32_t index, uint64_t count, uint64_t* pCapacity);
    // The elements an array input received; an empty array is not given.
    void SetArrayCount(uint32_t index, uint64_t count);
    // The first input the request did not give; null when all were.
    const uint8_t* FirstMissing() const;

    // Calls the method; 0 with the reply (return value, then the outputs one after the other) or the
    // call's error.
    uint32_t Call(uint64_t contextValue);
    const uint8_t* Reply() const { return m_pReply; }
    // A return in serialised form as the PLC code wrote it, and its type; null for a plain return.
    const uint8_t* MemoryReturn() const { return m_pMemoryReturn; }
    const uint8_t* ReturnType() const { return m_pReturnType; }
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
    JsonInputKind m_kind[kMaxParams]{};
    // Text and array inputs: their bytes, and an array's capacity in elements.
    uint8_t* m_var[kMaxParams]{};
    uint64_t m_varSize[kMaxParams]{};
    uint64_t m_varCapacity[kMaxParams]{};
    // Input data in the call's form: fixed inputs and request-sized ones in parameter order.
    uint32_t BuildInput(uint8_t** ppInput, uint32_t* pLength) const;
    uint8_t* m_pInput = nullptr;
    uint32_t m_cbInput = 0;
    uint8_t* m_pReply = nullptr;
    uint32_t m_cbReply = 0;
    uint8_t* m_pMemoryReturn = nullptr;
    const uint8_t* m_pReturnType = nullptr;
};

// Name and type name of a parameter entry.
const char* MethodParamName(const uint8_t* p, uint16_t* pLength);
const char* MethodParamTypeName(const uint8_t* p);
