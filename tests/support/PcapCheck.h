// Frames written to a capture for tshark: the classic pcap writer, the project's capture check
// (tools/pcap-lint), and the shell runs whose output the tests read back.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include "tests/support/TestPaths.h"
#include "tests/support/ToolCheck.h"

namespace pcapcheck {

// The checkout's capture check; empty when the sources are not where the build says.
inline std::string PcapLint()
{
    const std::string path = testpaths::SourceDir() + "/tools/pcap-lint";
    return std::filesystem::exists(path) ? path : std::string();
}

// tshark on the PATH and the capture check beside the sources. A test that needs them skips without
// (KOLVARIS_TOOL_MISSING, which fails instead under CI).
inline bool HaveTshark()
{
    static const bool have = !PcapLint().empty() && std::system("command -v tshark >/dev/null 2>&1") == 0;
    return have;
}

// Classic little-endian pcap, Ethernet link type, one second apart per frame.
inline void WritePcap(const std::string& path, const std::vector<std::vector<uint8_t>>& frames)
{
    std::ofstream out(path, std::ios::binary);
    auto put32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto put16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    put32(0xA1B2C3D4);
    put16(2);
    put16(4);
    put32(0);
    put32(0);
    put32(65535);
    put32(1);
    uint32_t t = 0;
    for (const auto& f : frames) {
        put32(1000 + t++);
        put32(0);
        put32(uint32_t(f.size()));
        put32(uint32_t(f.size()));
        out.write(reinterpret_cast<const char*>(f.data()), std::streamsize(f.size()));
    }
}

// pcap-lint over frames padded as an adapter pads them (to 60 bytes): 0 clean, -1 no tshark here,
// else the tool's exit status.
inline int LintFrames(const std::string& path, const std::vector<std::vector<uint8_t>>& frames)
{
    if (!HaveTshark()) return -1;
    std::vector<std::vector<uint8_t>> padded = frames;
    for (auto& f : padded)
        if (f.size() < 60) f.resize(60, 0);
    WritePcap(path, padded);
    const int rc = std::system(("bash '" + PcapLint() + "' '" + path + "' >/dev/null").c_str());
    if (rc == 0) std::filesystem::remove(path);
    return rc;
}

// Standard output of a shell command; *status gets pclose's status.
inline std::string RunCommand(const std::string& cmd, int* status = nullptr)
{
    std::string out;
    FILE* f = popen(cmd.c_str(), "r");
    if (!f) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    const int rc = pclose(f);
    if (status) *status = rc;
    return out;
}

// The output as lines, without their line ends.
inline std::vector<std::string> RunLines(const std::string& cmd)
{
    std::vector<std::string> lines;
    const std::string out = RunCommand(cmd);
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        if (end == std::string::npos) end = out.size();
        std::string line = out.substr(at, end - at);
        while (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        at = end + 1;
    }
    return lines;
}

}  // namespace pcapcheck
