// Answers of the slaves' gateway calls: a frame gateway's frame or object exchange (0x124E), a CoE
// gateway's write or read (0x124F). Only the slave the running call went to completes it.
#include <cstring>
#include "cm/PnCm.h"
#include "component/PnStation.h"
#include "records/PnRecordServices.h"

void CPnStation::CompleteGatewayCall(const HuxAddr& source, uint32_t invokeId, uint32_t result, uint32_t length,
                                     const void* data)
{
    const uint16_t key = uint16_t(invokeId >> 16);
    for (uint16_t c = 0; m_ppCm && c < m_nCm; ++c) {
        CPnCm* cm = m_ppCm[c];
        if (!cm) continue;
        const uint16_t state = cm->m_nHostRecordState;
        const bool running = key == kInvokeKeyGatewayCall
                                 ? state == kCallStateFrameSent
                                 : state == kCallStateCoeWriteSent || state == kCallStateCoeReadSent;
        if (!running || std::memcmp(&cm->m_CallTarget, &source, sizeof source) != 0) continue;
        if (result != 0) {
            // A failed call leaves no answer to read.
            cm->m_nHostRecordState = 0;
            cm->m_wHostRecordLength = 0;
            std::memset(cm->m_abHostRecordData, 0, sizeof cm->m_abHostRecordData);
            return;
        }
        // The answer goes behind what the buffer already holds (a CoE call's header), as far as it fits.
        const uint32_t at = state == kCallStateFrameSent ? 0 : cm->m_wHostRecordLength;
        const uint32_t room = at < sizeof cm->m_abHostRecordData ? uint32_t(sizeof cm->m_abHostRecordData) - at : 0;
        const uint32_t cb = data && state != kCallStateCoeWriteSent ? (length < room ? length : room) : 0;
        if (cb) std::memcpy(cm->m_abHostRecordData + at, data, cb);
        cm->m_wHostRecordLength = uint16_t(at + cb);
        cm->m_nHostRecordState = uint16_t(state + 1);
        return;
    }
}
