// Stack slots whose work belongs to neighbour discovery. Until that work is built each answers as an
// idle stack does: nothing received, nothing to send.
#include "component/PnStack.h"
#include "component/PnStation.h"

QvResult CPnStack::DiscoverNeighbours()
{
    return 0;
}

QvResult CPnStackEx::SetupTopologyEx()
{
    return SetupTopology();
}
