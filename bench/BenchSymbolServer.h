// A symbol server for benchmarks: its PLC memory is one vector in group 0x4040, and its downloads are
// made by symgen from fixture text.
#pragma once
#include <cstdint>
#include <unistd.h>
#include <cstdio>
#include <string>
#include <vector>
#include "symbols/ZemWatchServerR0.h"
#include "tests/support/TestPaths.h"

namespace benchsym {

class CServer final : public CZemWatchServerR0 {
public:
    explicit CServer(size_t memory = 0) : m_memory(memory) {}
    QvResult GetCurrentTime(uint64_t* pTime) override { return *pTime = 0, 0; }
    QvResult SendHuxMessage(HuxHeader* pMsg) override { return FreeBuffer(pMsg), 0; }
    void GetOwnHuxAddress(HuxAddr* pOut) override { *pOut = HuxAddr{}; }
    QvResult SendRequest(const HuxAddr&, uint32_t, uint16_t, uint32_t, const void*) override { return 0; }
    QvResult SendRequestEx(const HuxAddr&, const HuxAddr&, uint32_t, uint16_t, uint32_t, const void*) override
    {
        return 0;
    }
    QvResult SendResponse(const HuxAddr&, uint32_t, uint16_t, uint32_t, const void*) override { return 0; }
    void* LookupDataPtr(uint32_t group, uint32_t offset, uint32_t* pSize, uint32_t*) override
    {
        const uint64_t size = pSize && *pSize ? *pSize : 1;
        if (group != 0x4040 || uint64_t(offset) + size > m_memory.size()) return nullptr;
        return m_memory.data() + offset;
    }
    // Its memory group is read and written as it stands, as a PLC host serves its own groups.
    uint32_t ReadValue(uint32_t group, uint32_t offset, uint32_t* pSize, void* buffer) override
    {
        return group == 0x4040 ? ReadMemory(group, offset, pSize, buffer)
                               : CZemWatchServerR0::ReadValue(group, offset, pSize, buffer);
    }
    uint32_t WriteValue(uint32_t group, uint32_t offset, uint32_t size, const void* data) override
    {
        return group == 0x4040 ? WriteMemory(group, offset, size, data)
                               : CZemWatchServerR0::WriteValue(group, offset, size, data);
    }
    // Installs symgen's download of the fixture text; false when the server holds no symbol data then.
    bool Install(const std::string& fixture)
    {
        const std::string path = "/tmp/bench_symgen_" + std::to_string(::getpid()) + ".json";
        if (FILE* f = std::fopen(path.c_str(), "w")) {
            std::fputs(fixture.c_str(), f);
            std::fclose(f);
        }
        const std::string cmd = "/usr/bin/python3 " + testpaths::SourceDir() + "/tools/symgen/symgen.py " + path + " --hex";
        std::vector<uint8_t> d;
        if (FILE* p = popen(cmd.c_str(), "r")) {
            int hi = -1;
            for (int c; (c = std::fgetc(p)) != EOF;) {
                const int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
                if (v < 0) continue;
                if (hi < 0) {
                    hi = v;
                } else {
                    d.push_back(uint8_t(hi << 4 | v));
                    hi = -1;
                }
            }
            pclose(p);
        }
        std::remove(path.c_str());
        ZemWriteInd(HuxAddr{}, 1, 0xF00D, 0, uint32_t(d.size()), d.data());
        return HasSymbolData();
    }

    std::vector<uint8_t> m_memory;
};

}  // namespace benchsym
