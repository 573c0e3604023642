// Confirmations of the CoE access that own record 0x200F started (invoke keys 0x124B write, 0x124C
// read): the answer waits in the CM object's call-record buffer, the 32-bit result first and a read's
// data behind it, until a read of 0x200F takes it.
#include <cstring>
#include "cm/PnCm.h"
#include "component/PnStation.h"
#include "framework/ByteOrder.h"
#include "records/PnRecordServices.h"

namespace {

constexpr uint16_t kCallStateWriteSent = 1;
constexpr uint16_t kCallStateWriteAnswered = 2;
constexpr uint16_t kCallStateReadSent = 3;
constexpr uint16_t kCallStateReadAnswered = 4;
constexpr uint32_t kResultSize = 4;

}  // namespace

void CPnStation::CompleteOwnCoeAccess(uint16_t key, uint32_t result, uint32_t length, const uint8_t* data)
{
    const bool read = key == kInvokeKeyOwnCoeRead;
    for (uint16_t i = 0; m_ppCm && i < m_nCm; ++i) {
        CPnCm* cm = m_ppCm[i];
        if (!cm || cm->m_nHostRecordState != (read ? kCallStateReadSent : kCallStateWriteSent)) continue;
        std::memset(cm->m_abHostRecordData, 0, sizeof cm->m_abHostRecordData);
        StoreLe32(cm->m_abHostRecordData, result);
        uint32_t cb = 0;
        if (read && result == 0 && data) {
            cb = length < sizeof cm->m_abHostRecordData - kResultSize ? length
                                                                       : sizeof cm->m_abHostRecordData - kResultSize;
            std::memcpy(cm->m_abHostRecordData + kResultSize, data, cb);
        }
        cm->m_wHostRecordLength = uint16_t(kResultSize + cb);
        cm->m_nHostRecordState = read ? kCallStateReadAnswered : kCallStateWriteAnswered;
        if (result == 0) cm->ClearPendingPortDiagnosis();
        return;
    }
}
