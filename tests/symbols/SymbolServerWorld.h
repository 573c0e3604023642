// A test PLC host with a ZEM client and the logger on one simulated router, and downloads written by
// tools/symgen from the descriptions in tests/symbols/fixtures.
#pragma once
#include <gtest/gtest.h>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>
#include "framework/ByteOrder.h"
#include "sim/Logger.h"
#include "sim/MemoryService.h"
#include "sim/MessageRouter.h"
#include "sim/plc/SimPlcHost.h"
#include "tools/host/ScenarioZemClient.h"
#include "tests/support/TestPaths.h"

namespace symtest {

// Runs a command that prints hex and returns the bytes.
inline std::vector<uint8_t> RunHex(const std::string& cmd)
{
    std::string hex;
    if (FILE* f = popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) hex.append(buf, n);
        EXPECT_EQ(pclose(f), 0) << cmd;
    }
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Runs the generator on a fixture (or on JSON text when it starts with '{') and returns its output.
inline std::vector<uint8_t> Generate(const std::string& fixtureOrJson, const std::string& args = "")
{
    std::string input = fixtureOrJson;
    std::string tmp;
    if (!input.empty() && input[0] == '{') {
        char name[] = "/tmp/symgenXXXXXX";
        const int fd = mkstemp(name);
        EXPECT_GE(fd, 0);
        tmp = name;
        std::ofstream(tmp) << input;
        ::close(fd);
        input = tmp;
    } else {
        input = testpaths::SourceDir() + "/tests/symbols/fixtures/" + input;
    }
    const std::string cmd = "/usr/bin/python3 " + testpaths::SourceDir() + "/tools/symgen/symgen.py " +
                            input + " --hex " + args;
    std::vector<uint8_t> out = RunHex(cmd);
    if (!tmp.empty()) std::remove(tmp.c_str());
    return out;
}

// Entries of a table, stepping by their length words.
inline std::vector<std::vector<uint8_t>> Entries(const uint8_t* table, size_t size)
{
    std::vector<std::vector<uint8_t>> out;
    for (size_t off = 0; off + 4 <= size;) {
        const uint32_t len = LoadLe32(table + off);
        if (len == 0 || len > size - off) break;
        out.emplace_back(table + off, table + off + len);
        off += len;
    }
    return out;
}

// Host: the test PLC host or a class derived from it.
template <typename Host>
class HostWorld : public ::testing::Test {
protected:
    void SetUp() override
    {
        logger.SetEcho(nullptr);
        ASSERT_TRUE(logger.Start());
        ASSERT_TRUE(memory.Start());
        ASSERT_TRUE(plc.IsRegistered());
    }
    void TearDown() override { plc.ResetSymbolData(); }

    host::ZemAnswer Download(const std::vector<uint8_t>& data) { return client.Write(plc.Address(), 0xF00D, 0, data); }
    host::ZemAnswer Image(const std::vector<uint8_t>& data) { return client.Write(plc.Address(), 0xF01C, 0, data); }
    host::ZemAnswer Read(uint32_t group, uint32_t offset, uint32_t length)
    {
        return client.Read(plc.Address(), group, offset, length);
    }
    // A method call: 0xF005 read-write of the handle with the input bytes.
    host::ZemAnswer Call(uint32_t handle, uint32_t readLength, const std::vector<uint8_t>& input)
    {
        return client.ReadWrite(plc.Address(), 0xF005, handle, readLength, input);
    }
    static std::vector<uint8_t> Le32s(std::initializer_list<int32_t> v)
    {
        std::vector<uint8_t> out;
        for (int32_t x : v)
            for (int i = 0; i < 4; ++i) out.push_back(uint8_t(uint32_t(x) >> (8 * i)));
        return out;
    }
    bool Logged(const std::string& text)
    {
        for (const auto& r : logger.Records())
            if (r.text.find(text) != std::string::npos) return true;
        return false;
    }

    sim::CSimMessageRouter router;
    sim::CSimLogger logger{router};
    sim::CSimMemoryService memory{router};  // outlives the host, which returns its pools
    Host plc{router};
    host::CZemClient client{router};
};

class World : public HostWorld<sim::CSimPlcHost> {};

} // namespace symtest
