// Record read service. No record index is served yet: every read answers "index not supported".
#include "cm/PnCm.h"

uint32_t CPnCm::ReadRecord(uint8_t* pRequest, void* pTransport, uint32_t* pcbData, uint32_t* pbSendNow,
                           uint16_t operation, uint8_t transportKind, uint8_t* pDestination, uint32_t cbDestination)
{
    if (pcbData) *pcbData = 0;
    return PnioStatusValue(kPnioErrRead, kPnioDecodePnioRw, 0xB0, 0x0A);
}
