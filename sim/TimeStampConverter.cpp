/*
 * Shifts a time stamp in place by the fixed offset of its time base.
 */
#include "sim/TimeStampConverter.h"
#include "platform/InterfaceIds.h"
#include "platform/ResultCodes.h"

namespace sim {

QvResult CSimTimeStampConverter::QueryInterface(const QvGuid& iid, void** ppv)
{
    if (!ppv) return qv::E_POINTER;
    *ppv = nullptr;
    if (!(iid == qv::IID_ITimeStampConverter)) return qv::QV_E_NOINTERFACE;
    *ppv = static_cast<ITimeStampConverter*>(this);
    AddRef();
    return 0;
}

QvResult CSimTimeStampConverter::ConvertTime(uint32_t timeBase, uint64_t* pTime)
{
    if (!pTime) return qv::E_POINTER;
    // Also keeps the index inside the four-entry table. Base 2 adds 36000000000 units of 100 ns,
    // one hour.
    if (timeBase < 1 || timeBase > 3) return qv::E_FAIL;
    *pTime += kSimTimeBaseOffsets[timeBase];
    return 0;
}

} // namespace sim
