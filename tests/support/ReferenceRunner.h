// Runs an independent reference script (Python under /usr/bin/python3) and hands back its output
// lines, and the hex helpers the comparisons use.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>
#include "tests/support/TestPaths.h"

namespace testref {

// Output lines of `python3 tests/<script> <args>`; empty when the script fails.
inline std::vector<std::string> RunReference(const std::string& scriptAndArgs)
{
    std::string cmd = "/usr/bin/python3 " + testpaths::SourceDir() + "/tests/" + scriptAndArgs;
    std::vector<std::string> lines;
    FILE* f = popen(cmd.c_str(), "r");
    if (!f) return lines;
    std::string line;
    for (int c; (c = std::fgetc(f)) != EOF;) {
        if (c != '\n') {
            line += char(c);
        } else {
            lines.push_back(line);
            line.clear();
        }
    }
    if (pclose(f) != 0) lines.clear();
    return lines;
}

// "-" stands for no bytes.
inline std::vector<uint8_t> FromHex(const std::string& hex)
{
    std::vector<uint8_t> out;
    if (hex == "-") return out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

inline std::string Hex(const uint8_t* p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

} // namespace testref
