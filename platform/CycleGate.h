// ICycleGate: whether a gated IO object wants its IO hooks run in this cycle.
#pragma once
#include "platform/Unknown.h"

class ICycleGate : public IQvUnknown {
public:
    // 0 = run the hooks now; non-zero = skip.
    virtual QvResult QueryGate() = 0;  // 3
};
