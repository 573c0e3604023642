// A forwarded record read's answer joins the held response: behind the 64-byte read-response header
// and what the response holds already (the module's own part of 0xF880), bounded by the buffer.
#include <cstring>
#include "cm/PnCm.h"
#include "framework/ByteOrder.h"
#include "records/PnRecordServices.h"

namespace {

constexpr uint32_t kHeaderSize = 64;
constexpr uint32_t kBlockLengthAt = 2;   // the asset-management block's BlockLength
constexpr uint32_t kEntryCountAt = 6;    // its number of entries
constexpr uint32_t kHostCountSize = 2;   // the host's answer starts with its entry count (host order)

}  // namespace

void CPnCm::TakeRecordReadAnswer(void* pTransport, uint8_t transportKind, PnPendingRecord& wait, uint32_t result,
                                 const uint8_t* data, uint32_t length)
{
    wait.m_dwRecordWait |= kRecordWaitAnswered;
    wait.m_nRecordWaitResult = result;
    if (result) return;
    uint32_t room = 0;
    uint8_t* header = PendingResponseHeader(pTransport, transportKind, &room);
    if (!header || !data) return;
    uint8_t* record = header + kHeaderSize;
    const uint32_t there = wait.m_cbResponse < room ? wait.m_cbResponse : room;
    const bool asset = LoadBe16(header + kRecIndex) == kIndexAssetManagement && there >= kEntryCountAt + 2;
    uint16_t hostEntries = 0;
    if (asset) {
        // The host's entries follow the own one: its count is not copied, the record counts them.
        if (length < kHostCountSize) length = 0;
        else {
            hostEntries = LoadLe16(data);
            data += kHostCountSize;
            length -= kHostCountSize;
        }
    }
    const uint32_t cb = length < room - there ? length : room - there;
    if (cb) std::memcpy(record + there, data, cb);
    if (asset && cb) {
        StoreBe16(record + kBlockLengthAt, uint16_t(LoadBe16(record + kBlockLengthAt) + cb));
        StoreBe16(record + kEntryCountAt, uint16_t(LoadBe16(record + kEntryCountAt) + hostEntries));
    }
    wait.m_cbResponse = there + cb;
    wait.m_dwRecordWaitCode = (wait.m_dwRecordWaitCode & 0xFFFF0000u) |
                              ((PnTransportDataOffset(transportKind) + wait.m_cbResponse) & 0xFFFF);
    StoreBe32(header + kRecDataLength, wait.m_cbResponse);
}
