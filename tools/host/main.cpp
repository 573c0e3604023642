// orbalix-host: loads Kolvaris.rvx into the simulated runtime and runs it.
#include <cstdio>
#include <string>
#include "tools/host/HostCommands.h"
#include "tools/host/RunCommand.h"

namespace {
// Returns status unchanged, so main can print the text and exit in one statement: stdout with 0
// when help was asked for, stderr with 2 when the command line is wrong.
int Usage(FILE* to, int status)
{
    std::fprintf(to,
                 "usage: orbalix-host COMMAND [ARGUMENTS]\n"
                 "  run SCENARIO.json [OPTIONS]     runs the scenario's controllers and devices on a simulated\n"
                 "                                  wire or real interfaces (orbalix-host run --help)\n"
                 "  plc [OPTIONS]                   runs the symbol server with a test PLC host and sends it\n"
                 "                                  symbol downloads and ZEM requests (orbalix-host plc --help)\n"
                 "  classes PATH/Kolvaris.rvx       lists the module's file name, version and classes\n"
                 "  create controller|device PATH/Kolvaris.rvx\n"
                 "                                  creates one component of the role and releases it\n"
                 "exit status: 0 done; 1 failed; 2 bad arguments; 3 (plc) a request was refused\n");
    return status;
}
}  // namespace

int main(int argc, char** argv)
{
    // Must come before the first output to stdout. Line buffering passes on each finished line
    // even when stdout is a pipe or a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // Guards the read of argv[1] below, which is null when no command is given.
    if (argc < 2) return Usage(stderr, 2);
    std::string command = argv[1];
    const auto isHelp = [](const std::string& a) { return a == "--help" || a == "-h"; };
    if (isHelp(command) || command == "help") return Usage(stdout, 0);
    // classes and create take no options: "--help" would be loaded as the module.
    if (command == "classes" || command == "create")
        for (int i = 2; i < argc; ++i)
            if (isHelp(argv[i])) return Usage(stdout, 0);
    // argc also counts the program name and the command, so one path makes 3, and a role plus a
    // path makes 4.
    if (command == "classes" && argc == 3) return host::CommandClasses(argv[2]);
    if (command == "create" && argc == 4) return host::CommandCreate(argv[2], argv[3]);
    // argc is at least 2 here, so argv + 2 is at most the end, and a bare "plc" passes an empty
    // vector.
    if (command == "plc") return host::CommandPlc(std::vector<std::string>(argv + 2, argv + argc));
    if (command == "run") return host::CommandRun(std::vector<std::string>(argv + 2, argv + argc));
    // Only a wrong argument count gets here: "create controller" has argc 3, not 4.
    if (command == "classes" || command == "create") {
        std::fprintf(stderr, "orbalix-host: %s takes %s\n", command.c_str(),
                     command == "classes" ? "PATH/Kolvaris.rvx" : "controller|device and PATH/Kolvaris.rvx");
        return 2;
    }
    std::fprintf(stderr, "orbalix-host: unknown command %s\n", command.c_str());
    return Usage(stderr, 2);
}
