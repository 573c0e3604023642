// Stack slots whose work belongs to MRP, topology, IRT planning, LEDs, run-up and the terminal frame
// exchange. Until that work is built each answers as an idle stack does: nothing received, nothing to
// send.
#include "component/PnStack.h"
#include "component/PnStation.h"

void CPnStack::MrpManagerCycle() {}
void CPnStack::MrpManagerReceive(uint32_t port, const uint8_t* frame, uint32_t length) {}
void CPnStack::MrpSetRingState(uint32_t state) {}
void CPnStack::MrpSwapRingPorts() {}
void CPnStack::MrpSetRingPortState(uint32_t port, uint32_t state) {}
void CPnStack::MrpClientCycle() {}
void CPnStack::MrpClientReceive(uint32_t port, const uint8_t* frame, uint32_t length) {}
QvResult CPnStack::MrpSendFrame(uint32_t port, const uint8_t* frame, uint32_t length)
{
    return 1;
}
// No domain table yet: callers test for a missing record.
MrpDomainRecord* CPnStack::GetMrpDomain(uint32_t index)
{
    return nullptr;
}

QvResult CPnStack::SetMrpDomainTable(const MrpDomainRecord* pRecords, uint32_t count)
{
    return 0;
}
QvResult CPnStack::CompareMrpDomainTable(MrpDomainRecord* pRecords, uint32_t count)
{
    return 0;
}
QvResult CPnStack::SetupTopology()
{
    return 0;
}
QvResult CPnStack::PlanIrtOutputFrames()
{
    return 0;
}
QvResult CPnStack::PlanIrtInputFrames()
{
    return 0;
}
QvResult CPnStack::BuildIrtBeginEndData()
{
    return 0;
}
uint32_t CPnStack::GetChainDelay(uint32_t station)
{
    return 0;
}
QvResult CPnStack::RunUp()
{
    return 0;
}
QvResult CPnStack::DiscoverNeighbours()
{
    return 0;
}
void CPnStack::UpdateControllerLeds() {}
void CPnStack::UpdateDeviceLeds() {}
QvResult CPnStack::SendFrameToTerminal(const uint8_t* frame, uint32_t length, uint32_t port)
{
    return 1;
}
QvResult CPnStack::SendHostFrame(const uint8_t* frame, uint32_t length, uint32_t port)
{
    return 1;
}
void CPnStack::InitTerminalPortTable() {}
void CPnStack::PushTerminalPortSettings() {}

QvResult CPnStackEx::SetupTopologyEx()
{
    return SetupTopology();
}
