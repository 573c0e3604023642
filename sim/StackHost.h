// The hardware variant's host side of the component's stack: the firmware around a coupler holds the
// stack it embeds and sets its cyclic option; in hardware mode received outputs go into the image only
// while that option is non-zero (the terminals' bus runs). No interface of the runtime reaches that
// slot, so the simulated host reaches it as the firmware does, through the component object it created.
#pragma once
#include <cstdint>
#include "platform/ComponentObject.h"

namespace sim {

// The stack's result, or E_POINTER without a component.
QvResult SetStackCyclicOption(IComponentObject* pComponent, uint32_t value);

}  // namespace sim
