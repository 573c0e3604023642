// IComponentObject: identity, name, object state and parameters of a runtime component.
#pragma once
#include "platform/Unknown.h"

// Declares the interface through which a runtime component is identified, named, moved between
// object states and given parameters. The numbers behind the methods are their slots, continuing
// after the base interface, so reordering or inserting a method breaks callers built against the
// old order.
class IObjectServer;

// Object states driven by the runtime.
constexpr int32_t QV_STATE_INIT = 1;
// The states are separate bits, not consecutive numbers: the value after 2 is 4, so adding one
// does not give the next state.
constexpr int32_t QV_STATE_PREOP = 2;
constexpr int32_t QV_STATE_SAFEOP = 4;
constexpr int32_t QV_STATE_OP = 8;

class IComponentObject : public IQvUnknown {
public:
    virtual QvResult GetClassId(QvGuid* pClassId) = 0;                                            // 3
    virtual QvResult GetObjectId(uint32_t* pObjectId) = 0;                                        // 4
    virtual QvResult GetObjectName(char* pBuffer, uint32_t cbBuffer) = 0;                         // 5
    virtual QvResult SetObjectId(uint32_t objectId) = 0;                                          // 6
    virtual QvResult SetObjectName(const char* pName) = 0;                                        // 7
    virtual QvResult SetObjectState(int32_t state, IObjectServer* pServer, const void* pInitParams) = 0; // 8
    virtual QvResult GetObjectState(int32_t* pState) = 0;                                         // 9
    // The ids belong to the component. The Ethernet adapter's take index 0, and its MII register 1
    // is 0x03010200 + 1 = 0x03010201.
    virtual QvResult GetParameter(uint32_t id, uint32_t* pcb, void** ppData, uint32_t index) = 0;  // 10
    virtual QvResult SetParameter(uint32_t id, uint32_t cb, const void* pData, uint32_t index) = 0; // 11
    virtual QvResult GetSecondaryId(uint32_t* pId) = 0;                                           // 12
    virtual QvResult SetSecondaryId(uint32_t id) = 0;                                             // 13
};
