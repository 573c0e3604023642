// Stack slots whose work belongs to neighbour discovery and IRT planning. Until that work is built each answers as an idle stack does: nothing received, nothing to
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
QvResult CPnStack::DiscoverNeighbours()
{
    return 0;
}

QvResult CPnStackEx::SetupTopologyEx()
{
    return SetupTopology();
}
