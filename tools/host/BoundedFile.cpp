/*
 * Reads a file in 64 KiB pieces until its end, an error or the size bound. A failure leaves its
 * reason in the error string and the output empty, so callers never see a partial file.
 */
#include "tools/host/BoundedFile.h"
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace host {

bool ReadBoundedFile(const std::string& path, std::vector<uint8_t>& out, std::string& error)
{
    out.clear();
    error.clear();
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        error = std::strerror(errno);
        return false;
    }
    const std::string tooLarge = "larger than " + std::to_string(kMaxInputFile >> 20) + " MiB";
    struct stat st {};
    // A regular file over the bound is refused before a byte is read; pipes and devices have no
    // such size and meet the check in the loop.
    if (fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) && uint64_t(st.st_size) > kMaxInputFile)
        error = tooLarge;
    char buffer[65536];
    size_t n = 0;
    while (error.empty() && (n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
        if (n > kMaxInputFile - out.size()) error = tooLarge;
        else out.insert(out.end(), buffer, buffer + n);
    }
    if (error.empty() && std::ferror(f)) error = std::strerror(errno ? errno : EIO);
    std::fclose(f);
    if (error.empty()) return true;
    out.clear();
    return false;
}

bool ReadInputFile(const std::string& path, std::vector<uint8_t>& out)
{
    std::string error;
    if (ReadBoundedFile(path, out, error)) return true;
    std::fprintf(stderr, "orbalix-host: cannot read %s: %s\n", path.c_str(), error.c_str());
    return false;
}

} // namespace host
