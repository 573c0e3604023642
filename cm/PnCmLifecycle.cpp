/*
 * Reports AR events to the host, the log and the station's event history. The host functions pack
 * a fixed-size record or name into a local buffer and hand it to the stack object's LinkedRequest.
 * Establishment also marks the AR and, by hardware variant, chooses between host events and a log
 * line.
 */
#include "cm/PnCmLifecycle.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "framework/BoundedBuffer.h"

namespace {
constexpr uint32_t kHostEventNameSize = 260;
constexpr uint16_t kEventArEstablished = 0;
constexpr uint16_t kEventRtc3Established = 8;
constexpr uint8_t kEventClassInfo = 0;
constexpr uint32_t kLinkedEstablished = 19;
constexpr uint32_t kLinkedRtc3Established = 55;
constexpr uint32_t kHostReportAr = 7;
}  // namespace

// Station 2, AR 1 and argument 5 give the record 02 00 01 00 05 00 00 00; the argument also
// travels beside it.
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
    // All 260 bytes are sent whatever the name's length, hence the zero fill; a null name goes out
    // as zeros, a long one is cut to 259 characters.
    char text[kHostEventNameSize] = {};
    if (name) PnCmCopyName(text, sizeof text, name, cbName);
    pStack->LinkedRequest(code, 0, text, sizeof text, 0);
}

void PnCmReportAr(CPnStack* pStack, const ArEntry& ar, PnArReportEvent event)
{
    if (!pStack || !ar.m_pStation || !ar.m_pStation->ReportsToHost()) return;
    constexpr uint32_t kNameSize = 240;
    uint8_t record[kPnArReportSize] = {};
    CBoundedWriter w(record, sizeof record);
    w.Le16(ar.m_pStation->m_nStationIndex);
    w.Le16(ar.m_nIndex);
    w.Le32(uint32_t(event));
    w.Bytes(ar.m_ARUUID, sizeof ar.m_ARUUID);
    w.Le16(PnArType(ar));
    w.Le16(Swap16(ar.m_wSessionKey));
    w.Le32(ar.m_dwARProperties);
    w.Bytes(ar.m_abPeerMac, sizeof ar.m_abPeerMac);
    w.Le16(ar.m_nPortIndex);
    w.U8(ar.m_nARStatus);
    // The cap lets the length fit its one byte and the name its space: 42 bytes of fields plus 240
    // make 282.
    const uint32_t cbName = uint32_t(strnlen(ar.m_szStationName, kNameSize));
    w.U8(uint8_t(cbName));
    w.Bytes(reinterpret_cast<const uint8_t*>(ar.m_szStationName), cbName);
    const uint32_t argument = event == PnArReportEvent::kConnected ? ar.m_pStation->m_nStationIndex : 1u;
    pStack->LinkedRequest(kHostReportAr, argument, record, sizeof record, 0);
}

void PnCmNoteArEstablished(CPnStack* pStack, CPnStation* pStation, ArEntry& ar)
{
    if (!pStack || !pStation) return;
    ar.m_bEstablished = 1;
    const bool advancedRtc3 =
        (ar.m_dwARProperties & kArPropertyStartupAdvanced) != 0 && PnArType(ar) == kArTypeIocarRtc3;
    // One byte more than the field, so a name that fills it is still terminated without losing a
    // character.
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
    // The history entry is made on both variants, unlike the host events and log line above.
    pStation->LogEvent(kEventArEstablished, kEventClassInfo, nullptr, 0, name, cbName);
    if (advancedRtc3) pStation->LogEvent(kEventRtc3Established, kEventClassInfo, nullptr, 0, name, cbName);
}
