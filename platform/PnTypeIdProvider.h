// IPnTypeIdProvider: the 16-byte type id of a PROFINET component.
#pragma once
#include "platform/Unknown.h"

class IPnTypeIdProvider : public IQvUnknown {
public:
    virtual QvResult GetTypeId(QvGuid* pTypeId) = 0; // 3
};
