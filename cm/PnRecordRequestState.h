// The controller's record-request state of an AR (the 32-byte block ArEntry::m_pRecordRequest points
// at): the outstanding record request, the start-up record walk and the counts of start-up records.
#pragma once
#include <cstdint>

struct PnRecordRequestState {
    uint8_t byState;  // 0 idle, 1 host request waiting to be sent, 2 write outstanding, 3 read outstanding
    uint8_t byPhase;  // start-up record walk: 3 port steps, 2 own records, 1 after an 0x8030 record, 0 else
    uint16_t nStep;   // start-up record walk step (0-11)
    uint16_t wSequence;
    uint16_t wSlot;
    uint32_t dwApi;
    uint16_t wSubslot;
    uint16_t wIndex;
    uint16_t nWritten;       // start-up records written
    uint16_t nTotal;         // start-up records to write
    uint16_t nPosition;      // port (steps 8-10) or real submodule (step 11) of the walk
    uint16_t wResumeIndex;   // a record a full portion left for the next one (0: none)
    uint16_t nRecordCursor;  // the current submodule's next own record
    uint16_t wPortSubslot;   // the port submodule of the walk's last port record
    uint8_t bIrDone;         // the current submodule's IR data was returned
    uint8_t abReserved[3];
};
static_assert(sizeof(PnRecordRequestState) == 32);

inline PnRecordRequestState* PnRecordState(uint8_t* block)
{
    return reinterpret_cast<PnRecordRequestState*>(block);
}

// wResumeIndex of a portion that reached the walk's end: the next walk step answers that nothing is left.
constexpr uint16_t kResumeWalkEnded = 0xFFFF;

constexpr uint8_t kRecordStateIdle = 0;
constexpr uint8_t kRecordStateHostWaiting = 1;
constexpr uint8_t kRecordStateWriteOut = 2;
constexpr uint8_t kRecordStateReadOut = 3;
