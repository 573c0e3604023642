// IPnAdapterPort: the adapter port's own interface. Slots 3-13 are those of IComponentObject (the
// adapter port has no parameters, so both parameter slots refuse); 14-22 are its identity accessors
// and the send and timing operations of its port.
#pragma once
#include "platform/ComponentObject.h"

class CPnStation;
struct IocrEntry;

class IPnAdapterPort : public IComponentObject {
public:
    virtual QvResult ClassId(QvGuid* pClassId) = 0;                                                         // 14
    virtual uint32_t ObjectId() = 0;                                                                        // 15
    virtual const char* ObjectName() = 0;                                                                   // 16
    virtual QvResult BuildCyclicOutputFrame(IocrEntry* pIocr, CPnStation* pStation, uint64_t sendArg) = 0;  // 17
    virtual QvResult SendFrame(const void* pFrame, uint32_t cbFrame) = 0;                                   // 18
    virtual QvResult SendPreparedFrame(const void* pFrame, uint32_t cbFrame, uint64_t sendTimeNs,
                                       uint32_t stamped) = 0;  // 19
    virtual QvResult SyncReceiveTime(uint32_t resync) = 0;     // 20
    virtual uint64_t GetAdapterTime() = 0;                     // 21
    virtual QvResult SetupSendClockTimer() = 0;                // 22
};
