// Record write service. No record index is served yet: every write answers "index not supported".
#include "cm/PnCm.h"

uint32_t CPnCm::WriteRecord(uint8_t* pRequest, void* pTransport, uint32_t cbRecordData, uint32_t bInWriteMultiple,
                            uint32_t* pbSendNow, uint8_t transportKind)
{
    return PnioStatusValue(kPnioErrWrite, kPnioDecodePnioRw, 0xB0, 0x0A);
}
