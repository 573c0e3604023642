// Where the sources, the module and orbalix-host are, for tests and benchmarks. ctest passes them in the
// environment; a program started by hand finds them from its own place in the build tree
// (build/PRESET/tests or build/PRESET/bench). No path is compiled in, so every checkout compiles the
// same sources to the same objects.
#pragma once
#include <unistd.h>
#include <cstdlib>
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

inline std::string FromEnvironment(const char* name, const std::string& otherwise)
{
    const char* value = std::getenv(name);
    return value && *value ? std::string(value) : otherwise;
}

inline const std::string& SourceDir()
{
    static const std::string dir = FromEnvironment("KOLVARIS_SOURCE_DIR", ProgramDir() + "/../../..");
    return dir;
}

inline const std::string& ModulePath()
{
    static const std::string path = FromEnvironment("KOLVARIS_MODULE", ProgramDir() + "/../Kolvaris.rvx");
    return path;
}

inline const std::string& HostPath()
{
    static const std::string path = FromEnvironment("ORBALIX_HOST", ProgramDir() + "/../orbalix-host");
    return path;
}

}  // namespace testpaths
