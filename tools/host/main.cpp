// orbalix-host: loads Kolvaris.rvx into the simulated runtime and runs it.
#include <cstdio>
#include <string>
#include "tools/host/HostCommands.h"
#include "tools/host/RunCommand.h"

namespace {
int Usage()
{
    std::fprintf(stderr,
                 "usage: orbalix-host classes PATH/Kolvaris.rvx\n"
                 "       orbalix-host create controller|device PATH/Kolvaris.rvx\n"
                 "       orbalix-host plc [--download FILE] [--image FILE] [--zem-read IG:IO:LEN]...\n");
    return 2;
}
}  // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc < 2) return Usage();
    std::string command = argv[1];
    if (command == "classes" && argc == 3) return host::CommandClasses(argv[2]);
    if (command == "create" && argc == 4) return host::CommandCreate(argv[2], argv[3]);
    if (command == "plc") return host::CommandPlc(std::vector<std::string>(argv + 2, argv + argc));
    if (command == "run") return host::CommandRun(std::vector<std::string>(argv + 2, argv + argc));
    return Usage();
}
