// IIdEnumerator: walks the ids a component offers; 1 when the position is past the end.
#pragma once
#include "platform/Unknown.h"

class IIdEnumerator : public IQvUnknown {
public:
    virtual QvResult NextId(int32_t* pPosition, uint32_t* pId) = 0; // 3
};
