// Fuzzes the alarm transport of a running AR: the input's PDUs go to CPnCm::ReceiveAlarmPdu as the
// dispatch hands them over (from AlarmDstEndpoint on), their VarPart to CPnCm::DecodeAlarmDiagnosis, and
// each input ends with one AR cycle that may turn a queued event into a notification. Input: a mode byte
// (see RecordFuzzWorld.h; bit 0 makes the AR run), a selector (bit 0 the high CR, bit 1 the transport
// acknowledgement path, bits 2-3 the CR's alarm state), then the PDU.
#include <initializer_list>
#include "fuzz/RecordFuzzWorld.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static recfuzz::CWorld world;
    if (size < 2) return 0;
    // A release (an ERR that ends the AR) takes the expected submodules: the next input has them again.
    ArEntry* ar = world.PrepareAr(data[0]);
    if (!ar) return 0;
    const uint8_t selector = data[1];
    for (AlarmCrEntry* cr : {ar->m_pAlarmCrLow, ar->m_pAlarmCrHigh}) {
        if (!cr) continue;
        cr->m_pAr = ar;
        cr->m_nAlarmState = (selector & 0x4) ? 2 : 1;
        if (!cr->m_nSendState) cr->m_nSendState = 1;
        if (!cr->m_nReceiveState) cr->m_nReceiveState = 1;
        cr->m_nRetries = 3;
    }
    const uint8_t* pdu = data + 2;
    const uint32_t cb = uint32_t(size - 2);
    const uint32_t high = selector & 1;
    if (cb >= 12) {
        if (selector & 0x2)
            world.cm->SendAlarmPdu(pdu, ar, high, 0, 0);
        else
            world.cm->ReceiveAlarmPdu(pdu, cb, ar, high);
        world.cm->DecodeAlarmDiagnosis(pdu + 12, cb - 12, ar, 1, selector & 0x8 ? 1 : 0);
    }
    if (ar->m_nARStatus == 1) {
        world.cm->QueueSubmoduleEvent(ar, 1, 1, uint16_t(selector >> 4), (selector & 0x10) ? 0x8002 : 0, 1, 1);
        world.cm->RunArCycle();
    }
    return 0;
}
