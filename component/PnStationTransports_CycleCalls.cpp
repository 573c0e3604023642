// Engine entries that the station's cycle step calls on its RSI endpoints. The RSI engine that fills
// these in does not exist yet: an endpoint runs no state machine and sends nothing.
#include "cm/PnioStatus.h"
#include "component/PnStationTransports.h"

void CPnRsiEndpoint::RunInitiator() {}

void CPnRsiEndpoint::RunResponder() {}

void CPnRsiEndpoint::SendErr(const uint8_t* frame, const PnioStatus& status)
{
    (void)frame, (void)status;
}

void CPnRsiEndpoint::SetArUuid(const uint8_t* arUuid)
{
    (void)arUuid;
}

uint32_t CPnRsiEndpoint::SendResponse(uint32_t length, uint32_t status, uint32_t fromReceive)
{
    (void)length, (void)status, (void)fromReceive;
    return 0;
}

void CPnRsiEndpoint::Reset() {}
