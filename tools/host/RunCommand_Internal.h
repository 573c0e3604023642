// The parts of orbalix-host run: one component of a scenario created, configured and shown, and
// its object-state steps.
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include "platform/ComponentObject.h"
#include "sim/Runtime.h"
#include "tools/host/Scenario.h"

namespace host {

struct RunComponent {
    const ComponentScenario* scenario = nullptr;
    IComponentObject* object = nullptr;
    std::vector<uint32_t> adapterIds;  // per port, as the runtime gave them
    int32_t state = QV_STATE_INIT;
};

// Creates the component, sets its parameters, takes it to PreOp, writes its station configuration,
// prints its stations and answers the ZEM reads. False on any failure (the object may still be
// there and must go down and be released).
bool ConfigureComponent(sim::CSimRuntime& runtime, RunComponent& rc, const std::vector<ZemReadRequest>& extra);

// One object-state step, printed as "  NAME: state S: 0xR". False on failure.
bool StepComponentState(sim::CSimRuntime& runtime, RunComponent& rc, int32_t state);

const char* StateName(int32_t state);

}  // namespace host
