#include "component/QvPnController.h"
#include "framework/PnClassFactory.h"

QvResult CQvPnController::GetClassId(QvGuid* pClassId)
{
    if (pClassId) *pClassId = kolvaris::CLSID_CQvPnController;
    return 0;
}
