// Input files of orbalix-host read whole, within a bound.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace host {

// The most an input file (scenario, download, snapshot, state, JSON) may hold: far above any real
// one, and a bound so that an endless file (/dev/zero, a pipe) ends in an error, not out of memory.
constexpr size_t kMaxInputFile = size_t(256) << 20;

// The whole file into out; false, with the reason in error, when it could not be opened or read (a
// directory opens, but its read fails) or holds more than kMaxInputFile bytes.
bool ReadBoundedFile(const std::string& path, std::vector<uint8_t>& out, std::string& error);

// ReadBoundedFile, saying "orbalix-host: cannot read PATH: REASON" on stderr when it fails. The caller
// counts that as a failed step (exit status 1).
bool ReadInputFile(const std::string& path, std::vector<uint8_t>& out);

} // namespace host
