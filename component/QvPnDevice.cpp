#include "component/QvPnDevice.h"
#include "framework/PnClassFactory.h"

QvResult CQvPnDevice::GetClassId(QvGuid* pClassId)
{
    if (pClassId) *pClassId = kolvaris::CLSID_CQvPnDevice;
    return 0;
}
