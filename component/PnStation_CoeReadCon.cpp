// Confirmations of EtherCAT object reads that the record read service parked (invoke keys 0x123F and
// 0x123E). The first answer is the object's entry count (subindex 0); the object is then read with
// complete access from subindex 1 (an object without entries: subindex 0 whole), and its data go
// behind the held answer's header. A record written with a byte-order descriptor gets the descriptor
// and its two bytes in front, and its fields back in wire order.
#include <cstring>
#include "cm/PnCm.h"
#include "component/PnStation.h"
#include "framework/ByteOrder.h"
#include "records/PnRecordServices.h"
#include "records/SwapStructByDescriptor.h"

namespace {

constexpr uint32_t kHeaderSize = 64;
constexpr uint32_t kCompleteAccessFromOne = 0x0101;
constexpr uint32_t kStartupEntrySize = 8;
constexpr uint32_t kDescriptorTail = 2;  // the two bytes behind the descriptor that are not passed on

// The descriptor a record of this index was written with (start-up record list of the real entry)
// and its two following bytes; null when it was written without one.
const uint8_t* StoredDescriptor(const SubmoduleEntry* real, uint16_t index, uint32_t* pcb)
{
    *pcb = 0;
    for (uint32_t i = 0; real && real->m_pStartupList && i < real->m_nStartupListCount; ++i) {
        const uint8_t* e = real->m_pStartupList + i * kStartupEntrySize;
        if (LoadLe16(e) != index) continue;
        const uint32_t d = LoadLe16(e + 2);
        const uint32_t length = LoadLe16(e + 4);
        const uint32_t at = LoadLe16(e + 6);
        if (!d || d + kDescriptorTail > length || at + length > real->m_cbStartupBlob) return nullptr;
        *pcb = d + kDescriptorTail;
        return real->m_pStartupBlob + at;
    }
    return nullptr;
}

void Finish(PnPendingRecord& p, uint32_t result)
{
    p.m_nRecordWaitResult = result;
    p.m_dwRecordWait |= kRecordWaitAnswered;
    p.m_nRecordWaitTimer = 0;
}

}  // namespace

void CPnStation::ContinueCoeRead(const HuxAddr& source, uint32_t invokeId, uint32_t result, uint32_t length,
                                 const uint8_t* data)
{
    CPnCm* cm = nullptr;
    void* transport = nullptr;
    uint8_t kind = 0;
    PnPendingRecord* p = FindRecordWait(invokeId, &cm, &transport, &kind);
    if (!p || !(p->m_dwRecordWait & kRecordWaitHostWrite) || (p->m_dwRecordWait & kRecordWaitAnswered) ||
        uint16_t(p->m_dwRecordWaitCode >> 16) != uint16_t(invokeId >> 16))
        return;
    uint32_t room = 0;
    uint8_t* header = cm->PendingResponseHeader(transport, kind, &room);
    if (result || !header) return Finish(*p, result ? result : 1);
    // Until the object arrives the response length holds the length asked for.
    const uint32_t asked = p->m_cbResponse < room ? p->m_cbResponse : room;

    if (!p->m_nRemainingParts) {
        // The entry count: known from the object table, or this answer's first byte. The object itself
        // is the one part left to read.
        if ((!length || !data) && !p->m_nRecordWaitCount) return Finish(*p, 1);
        const uint32_t count = p->m_nRecordWaitCount ? p->m_nRecordWaitCount - 1 : data[0];
        const uint16_t coe = uint16_t(p->m_dwRecordWaitOffset >> 16);
        p->m_bKept = uint8_t(count);
        p->m_nRemainingParts = 1;
        p->m_dwRecordWaitOffset = uint32_t(coe) << 16 | (count ? kCompleteAccessFromOne : 0);
        p->m_dwRecordWaitCode = uint32_t(kInvokeKeyCoeRead) << 16 | (p->m_dwRecordWaitCode & 0xFFFF);
        p->m_nRecordWaitTimer = kRecordWaitForwardedReadUs;
        if (!asked) {
            p->m_cbResponse = 0;
            return Finish(*p, 0);
        }
        ZemReadReq(source, uint32_t(kInvokeKeyCoeRead) << 16 | uint16_t(invokeId), kZemGroupCoe,
                   p->m_dwRecordWaitOffset, asked);
        return;
    }

    // The object: behind the header, bounded by the room and the length asked for.
    uint8_t* record = header + kHeaderSize;
    const uint16_t index = LoadBe16(header + kRecIndex);
    const SubmoduleEntry* real = PnFindSubmodule(cm->m_pSubmodules, cm->m_nSubmoduleCount, LoadBe32(header + kRecApi),
                                                 LoadBe16(header + kRecSlot), LoadBe16(header + kRecSubslot));
    uint32_t cbDescriptor = 0;
    const uint8_t* descriptor = StoredDescriptor(real, index, &cbDescriptor);
    uint32_t end = 0;
    if (descriptor && cbDescriptor <= asked) {
        std::memcpy(record, descriptor, cbDescriptor);
        end = cbDescriptor;
    } else {
        descriptor = nullptr;
    }
    const uint32_t cb = length < asked - end ? length : asked - end;
    if (cb && data) std::memcpy(record + end, data, cb);
    end += data ? cb : 0;
    if (descriptor) SwapStructByDescriptor(cm, record, end);
    p->m_cbResponse = end;
    p->m_dwRecordWaitCode = uint32_t(kInvokeKeyCoeRead) << 16 | ((PnTransportDataOffset(kind) + end) & 0xFFFF);
    StoreBe32(header + kRecDataLength, end);
    Finish(*p, 0);
}
