// ICycleCallback: what a cycle task calls once per cycle on a registered component.
#pragma once
#include "platform/Unknown.h"

class ICycleCallback : public IQvUnknown {
public:
    virtual QvResult CycleUpdate(uintptr_t a, uintptr_t b, uintptr_t context) = 0; // 3
};
