// A record read held by an RSI responder of the fixture's station, as the CM responder leaves it while
// the answer is forwarded: the station's confirmations find it by its handle.
#pragma once
#include "component/PnStationTransports.h"
#include "tests/records/RecordFixture.h"

namespace rectest {

constexpr uint16_t kHandle = kRsiHandleBase + 5;

// An RSI responder whose buffer holds the read request, as the CM responder leaves it.
struct HeldRead {
    CPnRsiResponder endpoint;
    CRecordStation* station;
    CPnRsiResponder* list[1];
    uint8_t* header = nullptr;
    uint32_t room = 0;

    HeldRead(CRecordStation* s, CPnCm* cm) : endpoint(s, kHandle), station(s)
    {
        endpoint.m_pCm = cm;
        list[0] = &endpoint;
        s->m_ppRsiResponders = list;
        s->m_nRsiResponders = 1;
    }
    ~HeldRead()
    {
        station->m_ppRsiResponders = nullptr;
        station->m_nRsiResponders = 0;
    }
    // Reads index at slot/subslot through the responder; the answer's header lies behind the 4-byte
    // transport header.
    uint32_t Read(CPnCm* cm, uint16_t index, uint16_t slot, uint16_t subslot, uint32_t length, uint32_t* pSendNow,
                  uint32_t* pcb, const Bytes& arUuid)
    {
        std::memcpy(endpoint.m_abArUuid, arUuid.data(), 16);
        header = cm->PendingResponseHeader(&endpoint, kCmTransportRsi, &room);
        if (!header) return 0xFFFFFFFF;
        const Bytes h = RecordHeader(0x0009, index, slot, subslot, arUuid, length);
        std::memcpy(header, h.data(), h.size());
        return cm->ReadRecord(header, &endpoint, pcb, pSendNow, 2, kCmTransportRsi, nullptr, room);
    }
    Bytes Record() const { return Bytes(header + 64, header + 64 + LoadBe32(header + 36)); }
};

}  // namespace rectest
