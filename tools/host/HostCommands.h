// The commands of orbalix-host.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>
#include "tools/host/BoundedFile.h"

namespace host {

// Lists the module's file name, version and classes.
int CommandClasses(const std::string& modulePath);
// Creates one instance of the role's class, queries its component interface, releases it and unloads.
int CommandCreate(const std::string& role, const std::string& modulePath);
// Runs a test PLC host (the symbol server) and sends it downloads and ZEM requests in order.
int CommandPlc(const std::vector<std::string>& args);

// A bad command line: "orbalix-host: WHAT" and where the options are listed, on stderr; answers the
// exit status 2.
int BadArgument(const std::string& command, const std::string& what);

} // namespace host
