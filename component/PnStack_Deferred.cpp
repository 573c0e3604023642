// Stack slots whose work belongs to neighbour discovery, IRT planning and the terminal frame
// exchange. Until that work is built each answers as an idle stack does: nothing received, nothing to
// send.
#include "component/PnStack.h"
#include "component/PnStation.h"

QvResult CPnStack::PlanIrtOutputFrames(uint32_t port)
{
    return 0;
}
QvResult CPnStack::PlanIrtInputFrames(uint32_t port)
{
    return 0;
}
QvResult CPnStack::BuildIrtBeginEndData(uint32_t port)
{
    return 0;
}
uint32_t CPnStack::GetChainDelay(uint32_t from, uint32_t to, uint32_t port)
{
    return 0;
}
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

QvResult CPnStackEx::SetupTopologyEx(uint32_t setFlag)
{
    return SetupTopology(setFlag);
}
