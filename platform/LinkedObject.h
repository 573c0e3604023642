// IPnLinkedObject: the runtime component linked to the PROFINET component (requests by code,
// terminal slot data, dictionary entries), and the callback interface it may hand over instead.
#pragma once
#include "platform/Unknown.h"

class IPnLinkedObject : public IQvUnknown {
public:
    // A request by code; an answer, where the code has one, goes into the buffer (host byte order).
    virtual QvResult LinkedRequest(uint32_t code, uint32_t argument, void* pBuffer, uint32_t cbBuffer,
                                   uint32_t flags) = 0;  // 3
    virtual QvResult LinkedReserved4() = 0;
    virtual QvResult LinkedOp5(uint32_t a, uint32_t b, void* pBuffer, uint32_t cbBuffer) = 0;  // 5
    virtual QvResult GetSlotOffsets(uint32_t slot, uint32_t* pInputOffset, uint32_t* pOutputOffset,
                                    uint32_t flags) = 0;  // 6
    virtual QvResult LinkedReserved7() = 0;
    virtual QvResult SetSlotLengths(uint32_t slot, uint32_t inputLength, uint32_t outputLength,
                                    uint32_t flags) = 0;  // 8
    virtual QvResult GetSlotSizes(uint32_t slot, uint32_t* pInputSize, uint32_t* pOutputSize,
                                  uint32_t flags) = 0;                                                     // 9
    virtual QvResult SetSlotAddress(uint32_t slot, uint32_t value) = 0;                                    // 10
    virtual QvResult GetSlotIdents(uint32_t slot, uint32_t* pModuleIdent, uint32_t* pSubmoduleIdent) = 0;  // 11
    // Fills a 68-byte manufacturer-diagnosis answer of the slot.
    virtual QvResult GetSlotDiagnosis(uint32_t slot, void* pBuffer68) = 0;  // 12
    virtual QvResult GetSlotCount(uint32_t* pCount) = 0;                    // 13
    virtual QvResult GetCycleStartTime(uint64_t* pTimeNs) = 0;              // 14
    virtual QvResult LinkedReserved15() = 0;
    // Nanoseconds since 2000-01-01.
    virtual QvResult GetTimeSince2000(uint64_t* pTimeNs) = 0;  // 16
    virtual QvResult LinkedReserved17() = 0;
    virtual QvResult GetCycleTime(uint32_t* pCycleTimeUs) = 0;  // 18
    virtual QvResult LinkedReserved19() = 0;
    // Writes an object-dictionary entry of a module (access 3 whole object, 0x8003 one part, 1 route
    // net id, 0x1234 own record).
    virtual QvResult WriteEntry(uint32_t module, uint32_t index, uint32_t subindex, const void* pData, uint32_t cbData,
                                uint32_t access) = 0;  // 20
};

// Callback interface a linked object may hand over through IPnLinkedObjectHost slot 3.
class IPnLinkedCallback : public IQvUnknown {
public:
    virtual QvResult LinkedRequest(uint32_t code, uint32_t argument, void* pBuffer, uint32_t cbBuffer,
                                   uint32_t flags) = 0;  // 3
    // A record for the linked component: 0 when it took it.
    virtual QvResult RecordRequest(uint32_t indexGroup, uint32_t indexOffset, uint32_t cbData, void* pData,
                                   uint32_t stationWord, uint32_t arIndex) = 0;  // 4
};
