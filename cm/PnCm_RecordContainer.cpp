// The controller's CombinedObjectContainer (0x80B0): when its Connect announced ARProperties bit 29,
// the PDev start-up records (index bit 0x8000, all but the IR data 0x8030) go to the device as one
// write of the interface submodule, each record in a block 0x0401 (version 1.0, padding, API, slot,
// subslot, padding, index) padded to four bytes.
#include <cstring>
#include "cm/PnCm.h"
#include "cm/PnRecordRequestState.h"
#include "framework/ByteOrder.h"

namespace {

constexpr uint32_t kArPropertyCombinedObjects = 0x20000000;
constexpr uint16_t kIndexContainer = 0x80B0;
constexpr uint16_t kIndexIrData = 0x8030;
constexpr uint16_t kBlockContainerEntry = 0x0401;
constexpr uint32_t kEntryHeader = 20;

}  // namespace

bool CPnCm::PacksInContainer(const ArEntry* pAr, uint16_t index) const
{
    return pAr && (pAr->m_dwARProperties & kArPropertyCombinedObjects) && (index & 0x8000) && index != kIndexIrData &&
           index != kResumeWalkEnded && FindInterfaceEntry();
}

int32_t CPnCm::ProduceRecordContainer(ArEntry* pAr, SubmoduleEntry* pPlugged, uint16_t index, uint8_t* pOut,
                                      uint32_t cbOut, PnRecordTarget* pTarget)
{
    const SubmoduleEntry* interface = FindInterfaceEntry();
    if (!pAr || !pAr->m_pRecordRequest || !interface) return 0;
    PnRecordRequestState* rec = PnRecordState(pAr->m_pRecordRequest);
    uint32_t used = 0;
    uint32_t records = 0;
    for (;;) {
        if (!PacksInContainer(pAr, index) || cbOut - used < kEntryHeader + 4) {
            rec->wResumeIndex = index;  // the next record goes out on its own (or in the next portion)
            break;
        }
        uint8_t* entry = pOut + used;
        const uint32_t room = cbOut - used - kEntryHeader;
        PnRecordTarget t = {};
        const int32_t cb = ProduceStartupRecord(pAr, index, entry + kEntryHeader, room, &t);
        if (cb < 0) {
            if (records == 0) return -1;
            rec->wResumeIndex = index;
            break;
        }
        if (cb > 0) {
            uint32_t padded = (uint32_t(cb) + 3) & ~3u;
            if (padded > room) padded = uint32_t(cb);
            if (kEntryHeader - 4 + padded > 0xFFFF) {  // no block can carry it
                if (records == 0) return -1;
                rec->wResumeIndex = index;
                break;
            }
            std::memset(entry + kEntryHeader + cb, 0, padded - uint32_t(cb));
            StoreBe16(entry, kBlockContainerEntry);
            StoreBe16(entry + 2, uint16_t(kEntryHeader - 4 + padded));
            entry[4] = 1;
            entry[5] = 0;
            StoreBe16(entry + 6, 0);
            StoreBe32(entry + 8, t.dwApi);
            StoreBe16(entry + 12, t.wSlot);
            StoreBe16(entry + 14, t.wSubslot);
            StoreBe16(entry + 16, 0);
            StoreBe16(entry + 18, t.wIndex);
            used += kEntryHeader + padded;
            ++records;
        }
        if (GetNextPlugRecordIndex(pAr, pPlugged, &index)) {
            rec->wResumeIndex = kResumeWalkEnded;
            break;
        }
    }
    *pTarget = {interface->m_dwApi, interface->m_wSlot, interface->m_wSubslot, kIndexContainer, uint16_t(used), pOut};
    return records ? int32_t(used) : 0;
}
