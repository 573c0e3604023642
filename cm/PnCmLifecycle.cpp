#include "cm/PnCmLifecycle.h"
#include "component/PnStack.h"
#include "component/PnStation.h"

namespace {
constexpr uint32_t kHostEventNameSize = 260;
constexpr uint16_t kEventArEstablished = 0;
constexpr uint16_t kEventRtc3Established = 8;
constexpr uint8_t kEventClassInfo = 0;
constexpr uint32_t kLinkedEstablished = 19;
constexpr uint32_t kLinkedRtc3Established = 55;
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

void PnCmNoteArEstablished(CPnStack* pStack, CPnStation* pStation, ArEntry& ar)
{
    if (!pStack || !pStation) return;
    ar.m_bEstablished = 1;
    const bool advancedRtc3 =
        (ar.m_dwARProperties & kArPropertyStartupAdvanced) != 0 && PnArType(ar) == kArTypeIocarRtc3;
    char name[sizeof ar.m_szStationName + 1];
    const uint32_t cbName = PnCmCopyName(name, sizeof name, ar.m_szStationName, sizeof ar.m_szStationName);
    if (pStack->IsHardwareVariant()) {
        pStack->LinkedRequest(kLinkedEstablished, 0, nullptr, 0, 0);
        if (advancedRtc3) pStack->LinkedRequest(kLinkedRtc3Established, 0, nullptr, 0, 0);
    } else {
        const char* component = pStack->GetLogSourceName();
        pStack->Log(kCmLogInfo, "%s: Profinet IO -> AR with device \"%s\" is established!", component ? component : "",
                    name);
    }
    pStation->LogEvent(kEventArEstablished, kEventClassInfo, nullptr, 0, name, cbName);
    if (advancedRtc3) pStation->LogEvent(kEventRtc3Established, kEventClassInfo, nullptr, 0, name, cbName);
}
