// DCP Get: one answer block for each requested (option, suboption) pair, answered at once.
#include "component/PnStation.h"
#include "framework/BoundedBuffer.h"
#include "net/PnDcpDevice.h"
#include "net/PnDcpFrame.h"

void CPnDcpDevice::HandleGetRequest(const uint8_t* frame, uint32_t length, uint16_t port)
{
    PnDcpRequest req;
    if (!OpenRequest(frame, length, &req)) return;
    ++m_Counters.nGetRequests;

    CBoundedWriter w(m_abAnswer, sizeof m_abAnswer);
    PnDcpWriteAnswerHeader(w, req.pSource, req.pDestination, kPnDcpFrameIdGetSet, kPnDcpServiceGet, req.abXid);
    // DCPDataLength / 2 rounded up: with an odd length the last pair takes the byte after the list, which
    // reads as 0 when the frame ends there.
    const uint32_t pairs = (req.cbBlocks + 1) / 2;
    uint32_t errors = 0;
    for (uint32_t i = 0; i < pairs; ++i) {
        const uint8_t option = req.pBlocks[2 * i];
        const uint8_t suboption = 2 * i + 1 < req.cbAfterHeader ? req.pBlocks[2 * i + 1] : 0;
        const uint8_t error = WriteOwnBlock(w, option, suboption, port, false);
        if (error != kPnDcpErrNone) {
            PnDcpWriteErrorBlock(w, option, suboption, error);
            ++errors;
        }
        if (w.Failed()) {
            // The answer would not fit the answer buffer: the request is not answered.
            DropRequest();
            return;
        }
    }
    m_Counters.nGetErrors += errors;
    const uint32_t cbFrame = uint32_t(w.Offset());
    PnDcpSetDataLength(m_abAnswer, cbFrame);
    SendAnswer(cbFrame, port);
    ++m_Counters.nGetResponses;
    m_bRequestPending = 0;
}
