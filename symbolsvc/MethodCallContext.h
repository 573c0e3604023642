// Marshalling of PLC method calls: inputs from a request into argument slots or a frame, outputs and
// the return value into a reply. Sizes are 64-bit and checked against the request and the reply, since
// the PLC code trusts every count it is given.
#pragma once
#include <cstdint>
#include "symbols/ZemSymbolData.h"
#include "symbols/ZemVariant.h"

#include "symbols/ZemSymbolRecords.h"

constexpr uint32_t kMethodFlagFrame = 0x1;
constexpr uint32_t kMethodFlagUnlocked = 0x2;
constexpr uint32_t kMethodFlagNoReadWrite = 0x4;
constexpr uint32_t kMethodFlagReturnByGuid = 0x10;

constexpr uint32_t kParamFlagInput = 0x1;
constexpr uint32_t kParamFlagOutput = 0x2;
constexpr uint32_t kParamFlagVarLength = 0x4;
constexpr uint32_t kParamFlagOutputViaPointer = 0x8;
constexpr uint32_t kParamFlagDimMask = 0x30;
constexpr uint32_t kParamFlagGuid = 0x80;

// Largest argument frame copied onto the stack.
constexpr uint64_t kMaxMethodFrame = 0x10000;

struct MethodParamRecord {
    const uint8_t* pParam;     // the parameter entry; null for a bounds record
    uint8_t* pValue;           // what the PLC code gets (by pointer) or the value's bytes
    uint64_t replyOffset;      // reserved place in the reply; UINT64_MAX without
    uint64_t cbValue;          // bytes passed or returned
    uint64_t cbDeclared;       // bytes reserved in the reply
    uint32_t alignment;
    uint32_t frameOffset;      // place in the argument frame (frame form)
    uint32_t dims;             // dynamic dimensions of a variable-length parameter
    int32_t bounds;            // record index of its bounds, -1 without
    bool byPointer, floating, input, output, outputViaPointer, variant, withVariants, holderOwned;
    const uint8_t* pType;      // structured type (holder is a variant of it)
    CZemVariant holder;        // loaded variant, or the owned copy of a structured value
    uint64_t outPointer;       // the cell an output through the pointer is returned in
    uint64_t loadedValue;      // the holder's value as loaded, freed after the call
    uint8_t loadedFlags;
};

class MethodCallContext {
public:
    MethodCallContext() = default;
    ~MethodCallContext();
    MethodCallContext(const MethodCallContext&) = delete;
    MethodCallContext& operator=(const MethodCallContext&) = delete;

    uint32_t Init(ZemSymbolData* pData, const uint8_t* method, uint8_t* reply, uint64_t capacity, bool takeReplyLength);
    // Inputs passed by pointer stay in the caller's buffer, so what the PLC code writes there reaches it.
    void KeepInputInPlace() { m_bInputInPlace = true; }
    // A return in serialised form (a variant, a structure by GUID) is handed over in the form the PLC
    // code wrote (the method's return size at out) and its place in the reply stays zero.
    void KeepReturnInMemoryForm(uint8_t* out) { m_pMemoryReturn = out; }
    uint32_t ReadInputs(uint64_t inputLength, const uint8_t* input);
    uint32_t CallMethodSimple(const void* code, void* instance);
    uint32_t CallMethodWithFrame(const void* code, void* instance, uint64_t contextValue);
    // Return value and outputs one after the other; *pUsed the reply bytes.
    uint32_t Complete(uint64_t* pUsed);
    uint64_t InputConsumed() const { return m_cbInput; }

private:
    uint32_t AddRecord(MethodParamRecord** ppRecord);
    uint32_t CountValue(uint32_t index, uint16_t countParam, uint64_t* pCount) const;
    uint32_t LoadStructured(MethodParamRecord& r, const uint8_t* in, uint64_t left);
    uint32_t WriteOutput(const MethodParamRecord& r, const uint8_t* from, uint8_t* out, uint64_t room, uint64_t* pLength);

    ZemSymbolData* m_pData = nullptr;
    const uint8_t* m_pMethod = nullptr;
    uint8_t* m_pReply = nullptr;
    uint64_t m_cbCapacity = 0;
    uint64_t m_cbReturn = 0;
    uint32_t m_returnAlignment = 0;
    bool m_bReturnFloat = false;
    bool m_bReturnVariant = false;
    bool m_bTakeReplyLength = false;
    const uint8_t* m_pReturnType = nullptr;
    uint8_t* m_pReturnValue = nullptr;  // the PLC code's return before it is serialised
    uint32_t m_nParams = 0;
    uint32_t m_nRecords = 0;
    uint32_t m_nCapacity = 8;
    MethodParamRecord m_inline[8]{};
    MethodParamRecord* m_pRecords = m_inline;
    uint8_t* m_pFrame = nullptr;  // kept to the end: outputs by value are read from it
    uint8_t* m_pInput = nullptr;  // working copy of the request: PLC code may write in/out values
    bool m_bInputInPlace = false;
    uint8_t* m_pMemoryReturn = nullptr;
    uint64_t m_cbInput = 0;
    uint64_t m_cbReply = 0;
};

// The data type of a return that is passed in serialised form (a variant, or a structure found by its
// GUID; a GUID no type has counts as a variant); null for a plain return.
const uint8_t* SerialisedReturnType(ZemSymbolData* pData, const uint8_t* method);
// The core call: 0 with *pReplyLength the reply bytes, else a ZEM error.
uint32_t InvokePlcMethod(ZemSymbolData* pData, const uint8_t* method, const void* code, void* instance,
                         uint32_t inputLength, const void* input, uint32_t* pReplyLength, void* reply,
                         uint64_t contextValue, bool takeReplyLength);
// The code is the instance's method table entry at the method's index; adjust reduces the instance by
// the table's first cell for frame-form methods.
uint32_t CallMethodByIndex(ZemSymbolData* pData, const uint8_t* method, void* instance, uint32_t inputLength,
                           const void* input, uint32_t* pReplyLength, void* reply, uint64_t contextValue, bool adjust);
// The same with a return in serialised form handed over as the PLC code wrote it (the method's return
// size at memoryReturn); its place in the reply stays zero.
uint32_t CallMethodByIndexMemoryReturn(ZemSymbolData* pData, const uint8_t* method, void* instance,
                                       uint32_t inputLength, const void* input, uint32_t* pReplyLength, void* reply,
                                       uint64_t contextValue, bool adjust, uint8_t* memoryReturn);
// The same with the caller's input as the PLC code's: values it writes through by-pointer inputs stay there.
uint32_t CallMethodByIndexInPlace(ZemSymbolData* pData, const uint8_t* method, void* instance, uint32_t inputLength,
                                  void* input, uint32_t* pReplyLength, void* reply, uint64_t contextValue,
                                  bool adjust);
