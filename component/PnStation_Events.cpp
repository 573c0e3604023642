// A station's entries in the stack's event history and its queue of alarm notifications for 0xF842.
#include <cstring>
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "framework/ByteOrder.h"

uint64_t CPnStation::GetEventTime()
{
    if (!m_pStack) return 0;
    uint64_t ns = 0;
    if ((m_wStationFlags & kStationFlagStackClockTimes) && m_pStack->IsHardwareVariant() &&
        m_pStack->LinkedOp16(&ns) == 0)
        return ns / 100 + kPnTicks1601To2000;
    return m_pStack->GetLogTimeStamp();
}

void CPnStation::LogEvent(uint16_t code, uint8_t classByte, const void* data, uint32_t cbData, const char* text,
                          uint32_t cbText)
{
    if (!m_pStack) return;
    PnEventRecord record;
    std::memset(&record, 0, sizeof record);
    record.bClass = classByte;
    record.nFields = 1;
    record.wCode = code;

    uint8_t* fields = record.abFields;
    const uint32_t nameLength = uint32_t(strnlen(m_Texts.szNameOfStation, sizeof m_Texts.szNameOfStation));
    StoreLe16(fields, uint16_t(kPnEventTagText | nameLength));
    std::memcpy(fields + 2, m_Texts.szNameOfStation, nameLength);
    uint32_t used = 2 + nameLength;

    // Each further field only while the field area stays below its limit; the lengths are compared one
    // at a time so that a huge length cannot wrap the sum.
    if (data && cbData != 0 && cbData < kPnEventFieldLimit && used + 2 + cbData < kPnEventFieldLimit) {
        StoreLe16(fields + used, uint16_t(kPnEventTagBinary | cbData));
        std::memcpy(fields + used + 2, data, cbData);
        used += 2 + cbData;
        ++record.nFields;
    }
    if (text && cbText != 0 && cbText < kPnEventFieldLimit && used + 2 + cbText < kPnEventFieldLimit) {
        StoreLe16(fields + used, uint16_t(kPnEventTagText | cbText));
        std::memcpy(fields + used + 2, text, cbText);
        used += 2 + cbText;
        ++record.nFields;
    }
    record.qwTime = GetEventTime();

    const uint32_t slot = m_pStack->StoreEventRecord(record);

    if ((code != kPnEventAlarmReceived && code != kPnEventAlarmSent) || !m_pNotifyFree || !m_pNotifyPending) return;
    // With no free entry the oldest notification gives way to the newest.
    uint16_t* entry = nullptr;
    if (!m_pNotifyFree->Get(&entry) && !m_pNotifyPending->Get(&entry)) return;
    if (!entry) return;
    *entry = uint16_t(slot);
    if (!m_pNotifyPending->Put(entry) && !m_pNotifyFree->Put(entry)) delete entry;
}

uint32_t CPnStation::ReadNotifiedEvent(uint8_t* pOut320)
{
    if (!m_pNotifyFree || !m_pNotifyPending) return 0;
    uint16_t* entry = nullptr;
    if (!m_pNotifyPending->Get(&entry)) return 0;
    uint32_t length = 0;
    if (entry && m_pStack && m_pStack->CopyNotifiedEvent(*entry, pOut320)) length = kPnEventRecordSize;
    if (entry && !m_pNotifyFree->Put(entry)) delete entry;
    if (m_pNotifyPending->Count() == 0) m_wStateFlags &= uint16_t(~kStationStateNewEvents);
    return length;
}
