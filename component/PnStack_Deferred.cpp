// Stack slots whose work belongs to neighbour discovery and IRT planning. Until that work is built each answers as an idle stack does: nothing received, nothing to
// send.
#include "component/PnStack.h"
#include "component/PnStation.h"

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
QvResult CPnStack::DiscoverNeighbours()
{
    return 0;
}

QvResult CPnStackEx::SetupTopologyEx()
{
    return SetupTopology();
}
