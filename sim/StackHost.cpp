/*
 * Forwards the cyclic option through an unchecked downcast, so pComponent must be a
 * CQvPnComponent.
 */
#include "sim/StackHost.h"
#include "component/QvPnComponent.h"

namespace sim {

QvResult SetStackCyclicOption(IComponentObject* pComponent, uint32_t value)
{
    if (!pComponent) return qv::E_POINTER;
    return static_cast<CQvPnComponent*>(pComponent)->Stack().SetCyclicOption(value);
}

}  // namespace sim
