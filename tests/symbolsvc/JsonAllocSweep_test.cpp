// Every allocation of a JSON request and of an import fails once in turn: the request answers (an
// error or its reply) with the lock balanced and nothing left allocated; a failed import leaves the
// value's bytes as they were; the next attempt works.
#include <gtest/gtest.h>
#include <functional>
#include <string>
#include "platform/QvOsSysSim.h"
#include "tests/symbolsvc/JsonWorld.h"

// Its own namespace: the folder's sources may be compiled together.
namespace json_alloc_sweep_test {

namespace {

class JsonAllocSweep : public jsontest::JsonWorld {
protected:
    // Runs op with the k-th allocation failing, for k = 1, 2, ... until one run fails none.
    void Sweep(const char* what, const std::function<void(uint64_t k)>& op)
    {
        bool clean = false;
        for (uint64_t k = 1; !clean; ++k) {
            ASSERT_LT(k, 200u) << what;
            OsMemStats was{}, now{};
            OsSimGetMemStats(&was);
            OsSimFailAllocation(k);
            op(k);
            OsSimFailAllocation(0);
            OsSimGetMemStats(&now);
            clean = now.failedAllocations == was.failedAllocations;
            EXPECT_EQ(now.liveBlocks, was.liveBlocks) << what << " " << k;
            EXPECT_EQ(plc.LockDepth(), 0) << what << " " << k;
        }
    }
};

// Deeper than the binding's inline entries, so that its stack grows.
std::string Nested(int depth, const std::string& inner)
{
    return std::string(size_t(depth), '[') + inner + std::string(size_t(depth), ']');
}

TEST_F(JsonAllocSweep, RequestOverZem)
{
    const std::string request = R"({"symbol":"Main.aGrid","value":)" + Nested(14, "1") +
                                R"(,"x":{"symbol":"Main.stJson"}})";
    std::vector<uint8_t> data(request.begin(), request.end());
    data.push_back(0);
    // Without memory for its answer the server cannot answer at all; any answer is fine here.
    Sweep("request", [&](uint64_t) { client.ReadWrite(plc.Address(), 0xF070, 1, 0x10000, data); });
    const host::ZemAnswer a = client.ReadWrite(plc.Address(), 0xF070, 1, 0x10000, data);
    EXPECT_EQ(a.result, 0u);
}

TEST_F(JsonAllocSweep, ImportLeavesTheValueOnFailure)
{
    uint32_t size = 0;
    ASSERT_EQ(plc.GetDataTypeSizeByName("ST_Json", nullptr, &size), 0u);
    const std::string text = R"({"nInt":7,"sText":"abc","x":)" + Nested(24, "1") + "}";
    for (uint32_t i = 0; i < size; ++i) Mem()[i] = uint8_t(i);
    const std::vector<uint8_t> before(Mem(), Mem() + size);
    Sweep("import", [&](uint64_t k) {
        if (plc.SetValueFromJson(text.c_str(), "ST_Json", size, Mem()) != 0) {
            EXPECT_EQ(std::vector<uint8_t>(Mem(), Mem() + size), before) << k;
        } else {
            EXPECT_EQ(Get<int16_t>(0), 7) << k;
            std::memcpy(Mem(), before.data(), size);
        }
    });
}

TEST_F(JsonAllocSweep, ViewOfALongString)
{
    // A value view of a full STRING(80) copies its text out of the value.
    std::memset(Mem(400), 'x', 81);
    QvResult last = 1;
    Sweep("view", [&](uint64_t) {
        uint32_t n = 0;
        last = plc.GetValueJson("STRING(80)", 81, Mem(400), &n, nullptr);
        std::string text(n, '\0');
        if (last == 0) last = plc.GetValueJson("STRING(80)", 81, Mem(400), &n, text.data());
        if (last == 0) {
            EXPECT_EQ(text.substr(0, 4), "\"xxx");
        }
    });
    EXPECT_EQ(last, 0u);
}

TEST_F(JsonAllocSweep, MethodCallAndVariantGrowth)
{
    ASSERT_TRUE(plc.PlacePlcObject(0x4040, 400, 5));
    const std::string request = R"([{"symbol":"Main.fb#Add","parameter":{"a":2,"b":3}},)"
                                R"({"symbol":"Main.fb#Check"},{"symbol":"Main.fb"},)"
                                R"({"symbol":"Main.fb#Sum","parameter":{"n":9,"a":[1,2,3,4,5,6,7,8,9]}},)"
                                R"({"symbol":"Main.fb#Text","parameter":{"s":"abc"}},)"
                                R"({"symbol":"Main.fb.Value","value":3},)"
                                R"({"symbol":"Main.vAny","value":{"$type":"DINT","$value":[1,2,3,4,5,6,7,8,9,10]}}])";
    const std::string reset = R"({"symbol":"Main.vAny","value":{"$type":"DINT","$value":1}})";
    auto send = [&](const std::string& text) {
        std::vector<uint8_t> data(text.begin(), text.end());
        data.push_back(0);
        return client.ReadWrite(plc.Address(), 0xF070, 1, 0x10000, data);
    };
    Sweep("method and variant", [&](uint64_t) {
        send(request);
        // The variant keeps what it grew to; it goes back inline before the blocks are counted.
        OsSimFailAllocation(0);
        send(reset);
    });
    const host::ZemAnswer a = send(request);
    ASSERT_EQ(a.result, 0u);
    EXPECT_NE(std::string(a.data.begin(), a.data.end()).find(R"("$value":[1,2,3,4,5,6,7,8,9,10])"),
              std::string::npos);
    EXPECT_EQ(send(reset).result, 0u);
}

}  // namespace

}  // namespace json_alloc_sweep_test
