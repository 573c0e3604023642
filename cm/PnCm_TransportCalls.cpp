// CM entries that the station's cycle step hands complete calls to. The CM responder and requester are
// not built yet: nothing is ever pending for a transport, and handed-over calls are not taken.
#include "cm/PnCm.h"

uint32_t CPnCm::SendPendingResponses(void* pTransport, uint8_t transportKind)
{
    (void)pTransport, (void)transportKind;
    return 0;
}

void CPnCm::HandleCmRequest(uint16_t operation, uint8_t* pRequest, void* pTransport, uint32_t length,
                            uint8_t transportKind)
{
    (void)operation, (void)pRequest, (void)pTransport, (void)length, (void)transportKind;
}

void CPnCm::HandleCmResponse(uint16_t operation, uint8_t* pResponse, void* pTransport, uint32_t length,
                             uint8_t transportKind)
{
    (void)operation, (void)pResponse, (void)pTransport, (void)length, (void)transportKind;
}

void CPnCm::HandleStartupReadResponse(uint16_t operation, uint8_t* pResponse, void* pTransport, uint32_t length)
{
    (void)operation, (void)pResponse, (void)pTransport, (void)length;
}

void CPnCm::HandleEpmResponse(uint16_t operation, uint8_t* pResponse, void* pTransport, uint32_t length)
{
    (void)operation, (void)pResponse, (void)pTransport, (void)length;
}
