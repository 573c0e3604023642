#include "cm/PnCmLifecycle.h"
#include "component/PnStack.h"
#include "component/PnStation.h"

namespace {
constexpr uint32_t kHostEventNameSize = 260;
}  // namespace

void PnCmHostEventAr(CPnStack* pStack, uint32_t code, const ArEntry& ar, uint32_t argument)
{
    if (!pStack || !ar.m_pStation) return;
    uint8_t record[8];
    StoreLe16(record, ar.m_pStation->m_nStationIndex);
    StoreLe16(record + 2, ar.m_nIndex);
    StoreLe32(record + 4, argument);
    pStack->LinkedRequest(code, argument, record, sizeof record, 0);
}

void PnCmHostEventName(CPnStack* pStack, uint32_t code, const char* name, uint32_t cbName)
{
    if (!pStack) return;
    char text[kHostEventNameSize] = {};
    if (name) PnCmCopyName(text, sizeof text, name, cbName);
    pStack->LinkedRequest(code, 0, text, sizeof text, 0);
}
