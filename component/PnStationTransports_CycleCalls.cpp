// Engine entries that the station's cycle step calls on its RPC activities and RSI endpoints. The RPC and
// RSI engines that fill these in do not exist yet: an activity has no receive buffer and no fragment
// timer, an endpoint runs no state machine and sends nothing.
#include "cm/PnioStatus.h"
#include "component/PnStationTransports.h"

uint8_t* CPnRpcActivity::GetRxBuffer(uint32_t size, uint32_t raw)
{
    (void)size, (void)raw;
    return nullptr;
}

void CPnRpcActivity::FragmentTick() {}

void CPnRpcActivity::SendEpmResponse(int16_t opnum, uint8_t* pRequest, CPnRpcActivity* pActivity)
{
    (void)opnum, (void)pRequest, (void)pActivity;
}

void CPnRsiEndpoint::RunInitiator() {}

void CPnRsiEndpoint::RunResponder() {}

void CPnRsiEndpoint::SendErr(const uint8_t* frame, const PnioStatus& status)
{
    (void)frame, (void)status;
}
