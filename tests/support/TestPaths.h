// Where the sources, the module and orbalix-host are, for tests and benchmarks. ctest passes them in the
// environment; a program started by hand reads them from the file the build writes beside it
// (kolvaris-paths: lines "source=", "module=", "host="), or failing that guesses from its own place in
// the build tree (build/PRESET/tests or build/PRESET/bench). No path is compiled in, so every checkout
// compiles the same sources to the same objects.
#pragma once
#include <unistd.h>
#include <cstdlib>
#include <fstream>
#include <string>

namespace testpaths {

inline std::string ProgramDir()
{
    char self[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    const std::string path = n > 0 ? std::string(self, size_t(n)) : std::string();
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// The value of "key=" in the build's paths file beside the program, or otherwise.
inline std::string FromPathsFile(const char* key, const std::string& otherwise)
{
    std::ifstream f(ProgramDir() + "/kolvaris-paths");
    const std::string prefix = std::string(key) + "=";
    for (std::string line; std::getline(f, line);)
        if (line.compare(0, prefix.size(), prefix) == 0 && line.size() > prefix.size())
            return line.substr(prefix.size());
    return otherwise;
}

inline std::string FromEnvironment(const char* name, const char* key, const std::string& guess)
{
    const char* value = std::getenv(name);
    return value && *value ? std::string(value) : FromPathsFile(key, guess);
}

inline const std::string& SourceDir()
{
    static const std::string dir = FromEnvironment("KOLVARIS_SOURCE_DIR", "source", ProgramDir() + "/../../..");
    return dir;
}

inline const std::string& ModulePath()
{
    static const std::string path = FromEnvironment("KOLVARIS_MODULE", "module", ProgramDir() + "/../Kolvaris.rvx");
    return path;
}

inline const std::string& HostPath()
{
    static const std::string path = FromEnvironment("ORBALIX_HOST", "host", ProgramDir() + "/../orbalix-host");
    return path;
}

}  // namespace testpaths
