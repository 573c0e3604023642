// The host's record handler of the simulated runtime: scripted bytes cut to the length asked, ZEM
// errors, silence, written records read back, and matching by API, slot and subslot; it answers only
// at its own address, before the companion route of the component that owns that net id.
#include "sim/HostRecordResponder.h"
#include <gtest/gtest.h>
#include "platform/ResultCodes.h"
#include "sim/MessageRouter.h"
#include "tools/host/ScenarioZemClient.h"

// Its own namespace: the folder's sources may be compiled together.
namespace host_record_responder_test {

namespace {

using Bytes = std::vector<uint8_t>;
const HuxAddr kHost{{{192, 168, 0, 1, 3, 1}}, 0x1F4};

TEST(HostRecordResponder, ScriptedRecords)
{
    sim::CSimMessageRouter router;
    {
        sim::CSimHostRecordResponder host(router, {kHost});
        ASSERT_TRUE(host.Start());
        host::CZemClient zem(router);
        sim::HostRecordScript e;
        e.index = 0x0100;
        e.slot = 2;
        e.data = {1, 2, 3, 4, 5, 6};
        host.AddScript(e);
        e = {};
        e.index = 0x0101;
        e.kind = sim::HostRecordScript::Kind::Error;
        e.error = qv::ZEMERR_INVALIDDATA;
        host.AddScript(e);
        e = {};
        e.index = 0x0102;
        e.kind = sim::HostRecordScript::Kind::Silent;
        host.AddScript(e);
        e = {};
        e.index = 0x80A0;
        e.api = 0x1005;  // the high word of the group: 0x8000 | transport handle
        e.data = {0xAA, 0xBB};
        host.AddScript(e);

        host::ZemAnswer a = zem.Read(kHost, 0x80000100, 0x00020001, 4);
        EXPECT_EQ(a.result, 0u);
        EXPECT_EQ(a.data, Bytes({1, 2, 3, 4}));
        a = zem.Read(kHost, 0x80000100, 0x00030001, 4);  // another slot: not scripted, never written
        EXPECT_EQ(a.result, uint32_t(qv::ZEMERR_INVALIDOFFSET));
        EXPECT_EQ(zem.Read(kHost, 0x80000101, 0x00020001, 4).result, uint32_t(qv::ZEMERR_INVALIDDATA));
        EXPECT_EQ(zem.Write(kHost, 0x80000101, 0x00020001, {1}).result, uint32_t(qv::ZEMERR_INVALIDDATA));
        EXPECT_FALSE(zem.Read(kHost, 0x80000102, 0x00020001, 4).received);
        a = zem.ReadWrite(kHost, 0x900580A0, 0x00000001, 128, {8, 0, 1});
        EXPECT_EQ(a.result, 0u);
        EXPECT_EQ(a.data, Bytes({0xAA, 0xBB}));
        EXPECT_EQ(zem.ReadWrite(kHost, 0x900680A0, 0x00000001, 128, {8}).result, uint32_t(qv::ZEMERR_INVALIDOFFSET));

        // A record that is not scripted reads back what was written to it.
        EXPECT_EQ(zem.Write(kHost, 0x80000200, 0x00010001, {9, 8, 7}).result, 0u);
        a = zem.Read(kHost, 0x80000200, 0x00010001, 100);
        EXPECT_EQ(a.data, Bytes({9, 8, 7}));

        const auto requests = host.Requests();
        ASSERT_GE(requests.size(), 3u);
        EXPECT_EQ(requests[0].group, 0x80000100u);
        EXPECT_EQ(requests[0].offset, 0x00020001u);
        EXPECT_EQ(requests[0].length, 4u);
        // Another port of the same net id is not the host's.
        EXPECT_NE(zem.Read(HuxAddr{kHost.netId, 0x1F5}, 0x80000100, 0x00020001, 4).huxError, 0u);
    }
    EXPECT_EQ(router.LiveMessages(), 0u);
}

// The gateway tunnel's peer: a read-write of index group 0xF823 reads or writes the record its block
// names (API, slot, subslot, index) as a host record; a malformed block gets a HUX error.
TEST(HostRecordResponder, GatewayTunnel)
{
    sim::CSimMessageRouter router;
    {
        sim::CSimHostRecordResponder host(router, {kHost});
        ASSERT_TRUE(host.Start());
        host::CZemClient zem(router);
        sim::HostRecordScript e;
        e.index = 0xAFF0;
        e.slot = 3;
        e.data = {1, 2, 3, 4, 5};
        host.AddScript(e);
        auto read = [](uint32_t api, uint16_t slot, uint16_t subslot, uint16_t index) {
            return Bytes{0, 0, 0, 0, uint8_t(api), uint8_t(api >> 8), uint8_t(api >> 16), uint8_t(api >> 24),
                         uint8_t(slot), uint8_t(slot >> 8), uint8_t(subslot), uint8_t(subslot >> 8),
                         uint8_t(index), uint8_t(index >> 8), 0, 0, 0, 1, 0, 0};
        };
        auto write = [](uint16_t slot, uint16_t index, const Bytes& data) {
            Bytes b = {1, 0, 0, 0, 0, 0, uint8_t(slot), uint8_t(slot >> 8), 1, 0, uint8_t(index), uint8_t(index >> 8),
                       uint8_t(data.size()), 0, 0, 1, 0, 0, 0, 0};
            b.insert(b.end(), data.begin(), data.end());
            return b;
        };
        host::ZemAnswer a = zem.ReadWrite(kHost, 0xF823, 0, 3, read(0, 3, 1, 0xAFF0));
        EXPECT_EQ(a.result, 0u);
        EXPECT_EQ(a.data, Bytes({1, 2, 3}));
        EXPECT_EQ(zem.ReadWrite(kHost, 0xF823, 0, 64, read(0, 4, 1, 0xAFF0)).result, uint32_t(qv::ZEMERR_INVALIDOFFSET));
        // Written through the tunnel, read back through it and as a host record.
        a = zem.ReadWrite(kHost, 0xF823, 0, 64, write(4, 0x0200, {7, 8}));
        EXPECT_EQ(a.result, 0u);
        EXPECT_TRUE(a.data.empty());
        EXPECT_EQ(zem.ReadWrite(kHost, 0xF823, 0, 64, read(0, 4, 1, 0x0200)).data, Bytes({7, 8}));
        EXPECT_EQ(zem.Read(kHost, 0x80000200, 0x00040001, 64).data, Bytes({7, 8}));
        // A block too short, of another operation, or whose length is not its data's.
        Bytes lying = write(4, 0x0200, {7, 8});
        lying[12] = 3;
        Bytes other = read(0, 3, 1, 0xAFF0);
        other[0] = 2;
        for (const Bytes& bad : {Bytes(19, 0), other, lying})
            EXPECT_NE(zem.ReadWrite(kHost, 0xF823, 0, 64, bad).huxError, 0u) << bad.size();
    }
    EXPECT_EQ(router.LiveMessages(), 0u);
}

TEST(HostRecordResponder, HostileRequests)
{
    sim::CSimMessageRouter router;
    sim::CSimHostRecordResponder host(router, {kHost});
    ASSERT_TRUE(host.Start());
    EXPECT_FALSE(sim::CSimHostRecordResponder(router, {kHost}).Start());  // the address is taken
    host::CZemClient zem(router);
    // A write whose length passes its data, and a request too short for its words.
    const uint8_t shortWrite[] = {0, 1, 0, 0x80, 1, 0, 2, 0, 0xFF, 0, 0, 0, 1};
    router.Send(kHost, zem.Address(), ZemCmdWrite, HUX_STATE_ZEMCMD, 7, shortWrite, sizeof shortWrite);
    router.Send(kHost, zem.Address(), ZemCmdRead, HUX_STATE_ZEMCMD, 8, shortWrite, 6);
    EXPECT_EQ(host.Requests().size(), 1u);
    EXPECT_EQ(router.LiveMessages(), 0u);
}

}  // namespace

}  // namespace host_record_responder_test
