// ILinkedService: a runtime service linked to the PROFINET component; the stack passes its callers'
// arguments to it unchanged.
#pragma once
#include "platform/Unknown.h"

class ILinkedService : public IQvUnknown {
public:
    virtual QvResult ServiceOp3(uint32_t arg, void* pBuffer, uint32_t cb) = 0;  // 3
    virtual QvResult ServiceOp4(uint32_t arg, void* pBuffer, uint32_t cb) = 0;  // 4
};
