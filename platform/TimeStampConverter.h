// ITimeStampConverter: the runtime's converter of notification time stamps (100-ns units) into a
// time base 1..3, queried from the object the symbol server's object server hook gives.
#pragma once
#include "platform/Unknown.h"

class ITimeStampConverter : public IQvUnknown {
public:
    // Converts *pTime in place; a failure leaves it as it was.
    virtual QvResult ConvertTime(uint32_t timeBase, uint64_t* pTime) = 0;  // 3
};
