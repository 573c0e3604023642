// Options of a simulated runtime that keeps its log lines (a failing test shows them) without echoing
// them, on a state directory of its own (empty: a fresh one).
#pragma once
#include <string>
#include "sim/Runtime.h"

namespace pnsupport {

inline sim::RuntimeOptions QuietRuntime(const std::string& stateDirectory = std::string())
{
    sim::RuntimeOptions o;
    o.echo = nullptr;
    o.stateDirectory = stateDirectory;
    return o;
}

}  // namespace pnsupport
