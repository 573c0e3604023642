// orbalix-host run: creates the components of a scenario in the simulated runtime, sets their
// parameters and station configuration, prints the stations they built and answers ZEM reads.
#pragma once
#include <string>
#include <vector>

namespace host {

// args: the words after "run": SCENARIO.json [--module PATH] [--zem-read IG:IO:LEN[@STATION]]...
int CommandRun(const std::vector<std::string>& args);

}  // namespace host
