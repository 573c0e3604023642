// Stack slots whose work belongs to neighbour discovery and the terminal frame
// exchange. Until that work is built each answers as an idle stack does: nothing received, nothing to
// send.
#include "component/PnStack.h"
#include "component/PnStation.h"

QvResult CPnStack::DiscoverNeighbours()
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

QvResult CPnStackEx::SetupTopologyEx()
{
    return SetupTopology();
}
