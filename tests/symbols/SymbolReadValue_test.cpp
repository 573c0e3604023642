// Values by index group and offset (ReadValue, WriteValue) against reads by handle: each has its own
// answers where a symbol has no address or a property no getter, and the sum-ups and watches, which
// read through ReadValue, answer as it does.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include "framework/ByteOrder.h"
#include "tests/symbols/IndirectWorld.h"

// Its own namespace: the folder's sources may be compiled together.
namespace symbol_read_value_test {

namespace {

using symtest::Generate;

constexpr uint32_t kTaskCycle = 10000;

class ReadValueWorld : public symtest::IndirectWorld {
protected:
    // ReadValue of a handle as the host's callers make it: 4 bytes room.
    uint32_t ReadValueOf(uint32_t handle, std::vector<uint8_t>* pOut = nullptr)
    {
        uint8_t buffer[16] = {};
        uint32_t size = 4;
        const uint32_t r = plc.ReadValue(0xF005, handle, &size, buffer);
        if (pOut) pOut->assign(buffer, buffer + (r ? 0 : size));
        return r;
    }
    // The value as the one entry of a 0xF083 sum-up: {result, length}, then the value.
    uint32_t SumUpResultOf(uint32_t handle)
    {
        const std::vector<uint8_t> entry = Le32s({int32_t(0xF005), int32_t(handle), 4});
        const host::ZemAnswer a = client.ReadWrite(plc.Address(), 0xF083, 1, 12, entry);
        return a.result || a.data.size() < 8 ? 0xFFFFFFFF : LoadLe32(a.data.data());
    }
    // An on-change watch reads the value once when it is added.
    uint32_t WatchResultOf(uint32_t handle)
    {
        uint8_t attrib[32] = {};
        StoreLe32(attrib, 4);
        StoreLe32(attrib + 4, 4);  // SERVERONCHANGE
        StoreLe32(attrib + 8, kTaskCycle);
        return client.AddNotification(plc.Address(), 0xF005, handle, attrib).result;
    }
};

// Each path read four ways: ReadValue, a read by handle over ZEM, a sum-up entry and a watch.
TEST_F(ReadValueWorld, HandlesAnswerReadValuesOwnCodes)
{
    ASSERT_EQ(plc.CreateClientArrays(kTaskCycle, 1), 0u);
    struct Case {
        const char* path;
        uint32_t readValue;
        uint32_t byHandle;
    } cases[] = {
        {"fb.Value", 0, 0},
        // A property without a getter: refused as an access by value, as an unknown code by handle.
        {"fb.Only", 0x704, 0x701},
        {"n", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        uint32_t code = 0;
        const uint32_t h = Handle(c.path, &code);
        ASSERT_NE(h, 0u) << std::hex << code;
        std::vector<uint8_t> value;
        EXPECT_EQ(ReadValueOf(h, &value), c.readValue);
        const host::ZemAnswer a = ReadH(h, 4);
        EXPECT_EQ(a.result, c.byHandle);
        if (!c.readValue && !c.byHandle) {
            EXPECT_EQ(value, a.data);
        }
        EXPECT_EQ(SumUpResultOf(h), c.readValue);
        EXPECT_EQ(WatchResultOf(h), c.readValue);
        EXPECT_EQ(plc.ReleaseHandle(h), 0u);
    }
    EXPECT_EQ(plc.LockDepth(), 0);
}

// Writes by value: a property's setter takes the data as given; a method is not called by a write.
TEST_F(ReadValueWorld, WritesByValueGoToSettersOnly)
{
    uint32_t code = 0;
    const uint32_t value = Handle("fb.Value", &code), only = Handle("fb.Only", &code);
    ASSERT_TRUE(value && only);
    const int32_t seven = 7;
    EXPECT_EQ(plc.WriteValue(0xF005, value, 4, &seven), 0u);
    EXPECT_EQ(Get32(256 + 8), 7);
    EXPECT_EQ(plc.WriteValue(0xF005, only, 4, &seven), 0u);
    const uint32_t raise = Handle("fb#Raise", &code);
    ASSERT_NE(raise, 0u) << std::hex << code;
    EXPECT_EQ(plc.WriteValue(0xF005, raise, 4, &seven), 0x704u);
    for (uint32_t h : {value, only, raise}) EXPECT_EQ(plc.ReleaseHandle(h), 0u);
}

class ReadValueGroups : public symtest::World {
protected:
    void SetUp() override
    {
        World::SetUp();
        ASSERT_EQ(Download(Generate("paths.json")).result, 0u);
    }
    uint32_t Search(const char* path)
    {
        uint32_t code = 0;
        return plc.ZemSearchSymbol(path, uint32_t(std::strlen(path)), &code);
    }
};

// The server serves values by handle only; the group of a symbol without an address is asked by
// ReadValue, which the host serves for its own areas.
TEST_F(ReadValueGroups, OtherGroupsAreTheHostsOr0x702)
{
    uint8_t buffer[8] = {};
    uint32_t size = 2;
    // The host's area is reachable, but not the server's to serve.
    EXPECT_EQ(plc.CZemServerComponent::ReadValue(0x4020, 100, &size, buffer), 0x702u);
    const uint8_t two[2] = {2, 0};
    EXPECT_EQ(plc.CZemServerComponent::WriteValue(0x4020, 100, 2, two), 0x702u);
    EXPECT_EQ(plc.WriteValue(0x4020, 100, 2, two), 0u);
    size = 2;
    EXPECT_EQ(plc.ReadValue(0x4020, 100, &size, buffer), 0u);
    EXPECT_EQ(buffer[0], 2);
    EXPECT_EQ(plc.ReadValue(0xF018, 0, &size, buffer), 0x702u);
    EXPECT_EQ(plc.ReadValue(0xF019, 0, &size, buffer), 0x70Eu);

    struct Case {
        const char* path;
        uint32_t readValue;
        uint32_t byHandle;
    } cases[] = {
        // A static symbol without an address: its group by ReadValue, a plain failure by handle.
        {"Counter", 0x702, 0x706},
        // In the handle group it would name a handle again.
        {"Virt", 0x706, 0x706},
        {"Motor.Speed", 0x702, 0x702},
    };
    plc.SetArenaEnabled(false);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const uint32_t h = Search(c.path);
        ASSERT_NE(h, 0u);
        size = 2;
        EXPECT_EQ(plc.ReadValue(0xF005, h, &size, buffer), c.readValue);
        EXPECT_EQ(Read(0xF005, h, 2).result, c.byHandle);
    }
    plc.SetArenaEnabled(true);
}

}  // namespace

}  // namespace symbol_read_value_test
