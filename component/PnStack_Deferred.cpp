// The extended stack interface's topology slot.
#include "component/PnStack.h"

QvResult CPnStackEx::SetupTopologyEx(uint32_t setFlag)
{
    return SetupTopology(setFlag);
}
