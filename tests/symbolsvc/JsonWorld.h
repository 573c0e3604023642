// A test PLC host with tests/symbols/fixtures/json.json downloaded: ST_Json and its relatives at
// 0x4040, 100,000 REALs at 0x4020.
#pragma once
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include "tests/symbols/SymbolServerWorld.h"

namespace jsontest {

class JsonWorld : public ::testing::Test {
protected:
    void SetUp() override
    {
        logger.SetEcho(nullptr);
        ASSERT_TRUE(logger.Start());
        ASSERT_TRUE(plc.IsRegistered());
        // Static, so the download is generated once per test process and then written to each
        // test's fresh host.
        static const std::vector<uint8_t> download = symtest::Generate("json.json");
        ASSERT_EQ(client.Write(plc.Address(), 0xF00D, 0, download).result, 0u);
    }
    void TearDown() override
    {
        // Checked after each test: a path that leaves a lock held or unbalanced fails the test
        // that ran it.
        EXPECT_EQ(plc.LockDepth(), 0);
        EXPECT_FALSE(plc.LockImbalance());
        plc.ResetSymbolData();
    }

    uint8_t* Mem(uint32_t offset = 0) { return plc.PlcMemory().data() + offset; }
    template <class T>
    void Put(uint32_t offset, T v)
    {
        // Copying bytes allows unaligned offsets such as 402. Nothing checks the offset against
        // the memory size.
        std::memcpy(Mem(offset), &v, sizeof v);
    }
    template <class T>
    T Get(uint32_t offset)
    {
        T v;
        std::memcpy(&v, Mem(offset), sizeof v);
        return v;
    }

    // Must stay the first member: the others are constructed from it, and reverse destruction lets
    // it outlive them.
    sim::CSimMessageRouter router;
    sim::CSimLogger logger{router};
    sim::CSimPlcHost plc{router, sim::kSimPlcHostPort, 0x80000};
    host::CZemClient client{router};
};

}  // namespace jsontest
