// CPnStation::ZemReadWriteInd: index group 0xF823, a record request of a tool for a device AR of the
// controller. The station holds it until the CM object has the record response.
#include <cstring>
#include "cm/PnCm.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "framework/ByteOrder.h"
#include "platform/ResultCodes.h"

namespace {

constexpr uint32_t kRecordRequestHead = 20;
constexpr uint32_t kPayloadLengthAt = 14;
constexpr uint16_t kKindWithPayload = 1;

}  // namespace

QvResult CPnStation::ZemReadWriteInd(const HuxAddr& source, uint32_t invokeId, uint32_t indexGroup,
                                     uint32_t indexOffset, uint32_t readLength, uint32_t writeLength, const void* data)
{
    uint32_t result = qv::ZEMERR_INVALIDGRP;
    if (indexGroup == 0xF823 && IsController()) {
        const uint8_t* d = static_cast<const uint8_t*>(data);
        result = qv::ZEMERR_INVALIDSIZE;
        // The head and, for kind 1, the payload its length word announces must both have come.
        if (d && writeLength >= kRecordRequestHead) {
            const uint16_t kind = LoadLe16(d);
            const uint16_t arNumber = LoadLe16(d + 2);
            uint32_t cbKeep = kRecordRequestHead;
            if (kind == kKindWithPayload) cbKeep += LoadLe16(d + kPayloadLengthAt);
            if (cbKeep <= writeLength)
                result = HoldRecordRequest(source, invokeId, indexOffset, readLength, arNumber, d, cbKeep);
        }
        if (result == 0) return 0;  // answered when the record response comes
    }
    return ZemReadWriteRes(source, invokeId, result, 0, nullptr);
}

uint32_t CPnStation::HoldRecordRequest(const HuxAddr& source, uint32_t invokeId, uint32_t indexOffset,
                                       uint32_t readLength, uint16_t arNumber, const uint8_t* request,
                                       uint32_t cbRequest)
{
    for (uint16_t c = 0; m_ppCm && c < m_nCm; ++c) {
        CPnCm* cm = m_ppCm[c];
        if (!cm || !cm->m_pArs || arNumber >= cm->m_nArCount) continue;
        ArEntry& ar = cm->m_pArs[arNumber];
        if (ar.m_nARStatus != 1 && ar.m_nARStatus != 8) continue;
        const void* transport = FindRpcActivityByArUuid(ar.m_ARUUID);
        if (!transport) transport = FindRsiInitiatorByArUuid(ar.m_ARUUID);
        if (!transport) continue;
        // One request at a time for the whole station: a second one, also for another AR, would take the
        // place of the first, whose answer would then go to the second requester.
        if (m_pHeldRecordRequest) return qv::ZEMERR_BUSY;
        uint8_t* copy = static_cast<uint8_t*>(m_pStack->AllocMessage(cbRequest));
        if (!copy) return qv::ZEMERR_NOMEMORY;
        std::memcpy(copy, request, cbRequest);
        m_pHeldRecordRequest = copy;
        m_pHeldTransport = transport;
        m_HeldRequester = source;
        m_dwHeldInvokeId = invokeId;
        m_dwHeldReadLength = readLength;
        m_dwHeldIndexOffset = indexOffset;
        return 0;
    }
    return qv::ZEMERR_NOTFORDEVICE;
}
