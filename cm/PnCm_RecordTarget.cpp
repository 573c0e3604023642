// The device's check of the target header an RSI Connect or implicit read starts with: it must name
// this device and ask for a response the transport can carry.
#include "cm/PnCm.h"
#include "cm/PnCmResponder.h"
#include "component/PnStation.h"
#include "framework/ByteOrder.h"

namespace {

constexpr uint32_t kMinResponseLength = 64;
constexpr uint8_t kCode2OtherTarget = 2;

}  // namespace

uint32_t CPnCm::CheckRecordRequestTarget(const uint8_t* pHeader, uint16_t operation, PnioStatus* pStatus)
{
    if (!pHeader || !pStatus) return 1;
    const uint8_t* h = pHeader;
    const uint8_t rsiInterface = h[10];
    const bool implicit = operation == kCmOperationReadImplicit;
    const bool interfaceOk = implicit ? (rsiInterface == 1 || rsiInterface == 3) : (rsiInterface == 0 || rsiInterface == 2);
    uint8_t code2 = 0;
    if (!m_pStation || LoadBe16(h + 4) != m_pStation->m_wVendorId || LoadBe16(h + 6) != m_pStation->m_wDeviceId ||
        LoadBe16(h + 8) != m_wInstance || !interfaceOk || h[11] != 0)
        code2 = kCode2OtherTarget;
    else if (LoadBe32(h) < kMinResponseLength)
        code2 = kPnioCode2AllocationLength;
    if (!code2) return 0;
    PnioSetStatus(pStatus, operation == kCmOperationConnect ? kPnioErrConnect : kPnioErrRead, kPnioDecodePnio,
                  kPnioCode1Transport, code2);
    return 1;
}
