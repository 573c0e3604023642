// IIoCycleCallback: input and output hooks an IO task calls once per cycle each.
#pragma once
#include "platform/TaskCycleInfo.h"

class IIoCycleCallback : public IQvUnknown {
public:
    virtual QvResult InputUpdate(ITaskCycleInfo* pCaller, IQvUnknown* pSource, uintptr_t value,
                                 uintptr_t context) = 0;  // 3
    virtual QvResult OutputUpdate(ITaskCycleInfo* pCaller, IQvUnknown* pSource, uintptr_t value,
                                  uintptr_t context) = 0; // 4
};
