// The event history as tools reach it through the station's index groups: state, records, read mark,
// clearing and time reference on station 0 (the stack keeps the history), and the station's own alarm
// notifications (0xF842).
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "platform/ResultCodes.h"

uint32_t CPnStation::ZemReadEventGroup(const HuxAddr& source, uint32_t invokeId, uint32_t indexGroup,
                                       uint32_t indexOffset, uint32_t length, bool* pAnswered)
{
    (void)length;
    uint8_t record[kPnEventRecordSize];
    if (indexGroup == 0xF842) {
        // An empty reply when no notification waits.
        AnswerRead(source, invokeId, ReadNotifiedEvent(record), record);
        *pAnswered = true;
        return 0;
    }
    if (m_nStationIndex != 0 || !m_pStack) return qv::ZEMERR_INVALIDGRP;
    if (indexGroup == 0xF833) {
        uint8_t state[kPnEventStateSize];
        m_pStack->ReadEventHistoryState(state);
        AnswerRead(source, invokeId, sizeof state, state);
        *pAnswered = true;
        return 0;
    }
    // 0xF834
    if (uint32_t r = m_pStack->ReadEventHistory(indexOffset, record)) return r;
    AnswerRead(source, invokeId, sizeof record, record);
    *pAnswered = true;
    return 0;
}

uint32_t CPnStation::ZemWriteEventGroup(uint32_t indexGroup, uint32_t length, const uint8_t* data)
{
    if (m_nStationIndex != 0 || !m_pStack) return qv::ZEMERR_INVALIDGRP;
    switch (indexGroup) {
        case 0xF833:
            return m_pStack->WriteEventReadMark(data, length);
        case 0xF835:
            m_pStack->ClearEventHistory();
            return 0;
        case 0xF836:
            return m_pStack->SetEventReference(data, length);
        default:
            return qv::ZEMERR_INVALIDGRP;
    }
}
