// The simulated EtherCAT slaves as the module's record services reach them: CoE objects over ZEM
// 0xF302 at the slaves' net id, one slave per port, scripted errors and silence, every access kept.
#include "sim/EtherCatSlave.h"
#include <gtest/gtest.h>
#include <vector>
#include "framework/ByteOrder.h"
#include "framework/ZemTypes.h"
#include "platform/ResultCodes.h"
#include "sim/MessageRouter.h"

// Its own namespace: the folder's sources may be compiled together.
namespace ether_cat_slave_test {

namespace {

// Requests carry this port in their source address and SetUp registers the answer handler under
// it, so both must use the same value for answers to arrive.
constexpr uint16_t kClientPort = 0x7200;

// The result starts at 0xFFFFFFFF, so a request without exactly one answer can't pass for a
// success, which is 0.
struct Answer {
    uint32_t result = 0xFFFFFFFF;
    std::vector<uint8_t> data;
};

// Sends raw ZEM requests through the router and collects what comes back in `answers`. Request
// looks at that list right after Send returns, so the tests rely on the answer being delivered
// within the Send call.
class EtherCatSlaveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The payload lies directly behind the header. Both are copied out, so later checks don't
        // depend on the message outliving the handler.
        router.RegisterLocalPort(kClientPort, [this](HuxHeader* m) {
            const auto* p = reinterpret_cast<const uint8_t*>(m + 1);
            answers.emplace_back(*m, std::vector<uint8_t>(p, p + m->cbData));
        });
        ASSERT_TRUE(slaves.Start());
    }
    void TearDown() override
    {
        // The slaves stop before the count is taken; a message still alive after that fails the
        // test that left it.
        slaves.Stop();
        EXPECT_EQ(router.LiveMessages(), 0u);
    }
    // Builds the request body as little-endian words: group at 0, offset at 4, length at 8, then
    // the data. For a write the `length` argument is ignored and the data's size is sent, which is
    // why callers pass 0.
    Answer Request(uint16_t command, uint16_t port, uint32_t group, uint32_t offset, uint32_t length,
                   std::vector<uint8_t> data = {})
    {
        std::vector<uint8_t> body(12);
        StoreLe32(body.data(), group);
        StoreLe32(body.data() + 4, offset);
        StoreLe32(body.data() + 8, command == ZemCmdWrite ? uint32_t(data.size()) : length);
        // A read-write has a second length, for the bytes it sends. With length 64 and data {1, 2}
        // the body holds 64 at 8, 2 at 12 and the data from 16, 18 bytes in all.
        if (command == ZemCmdReadWrite) {
            body.resize(16);
            StoreLe32(body.data() + 12, uint32_t(data.size()));
        }
        body.insert(body.end(), data.begin(), data.end());
        // Drops earlier answers, so that the single entry expected below belongs to this request.
        answers.clear();
        router.Send(HuxAddr{slaves.NetId(), port}, router.LocalAddr(kClientPort), command, HUX_STATE_ZEMCMD,
                    0x123E0003, body.data(), uint32_t(body.size()));
        Answer a;
        if (answers.size() != 1) return a;
        const auto& [header, payload] = answers[0];
        EXPECT_EQ(header.invokeId, 0x123E0003u);
        EXPECT_EQ(header.sourcePort, port);
        // A payload of less than 4 bytes has no result word; the error in the header then stands
        // as the result.
        a.result = payload.size() >= 4 ? LoadLe32(payload.data()) : header.errorCode;
        // Behind the result, a read's answer carries its byte count and then the data; the count
        // must match the bytes that really follow.
        if (command != ZemCmdWrite && payload.size() >= 8) {
            EXPECT_EQ(LoadLe32(payload.data() + 4), payload.size() - 8);
            a.data.assign(payload.begin() + 8, payload.end());
        }
        return a;
    }

    sim::CSimMessageRouter router;
    // Takes the router in its constructor, so it must stay declared after it; it is then also
    // destroyed first.
    sim::CSimEtherCatSlaves slaves{router, router.LocalNetId()};
    std::vector<std::pair<HuxHeader, std::vector<uint8_t>>> answers;
};

TEST_F(EtherCatSlaveTest, NetIdIsTheComponentsWithBytes4And5Set)
{
    HuxNetId expect = router.LocalNetId();
    expect.b[4] = 2;
    expect.b[5] = 1;
    EXPECT_EQ(0, std::memcmp(&expect, &slaves.NetId(), sizeof expect));
}

TEST_F(EtherCatSlaveTest, ReadsEntriesSubindexZeroAndCompleteAccess)
{
    slaves.SetObject(1002, 0x8005, 1, {0x11, 0x22});
    slaves.SetObject(1002, 0x8005, 2, {0x33});
    slaves.SetObject(1002, 0x8005, 3, {0x44, 0x55, 0x66, 0x77});
    struct Case {
        uint32_t offset;
        uint32_t length;
        uint32_t result;
        std::vector<uint8_t> data;
    };
    // The offset holds the object index in its high word and the subindex in its low byte, and
    // 0x100 asks for complete access. 0x80050101 is thus object 0x8005 from subindex 1 on: 2 + 1 +
    // 4 = 7 bytes, fewer than the 100 asked for.
    const Case cases[] = {
        {0x80050000, 1, 0, {3}},                                        // entry count
        {0x80050001, 8, 0, {0x11, 0x22}},                               // one entry
        {0x80050003, 2, 0, {0x44, 0x55}},                               // cut to the length asked for
        {0x80050101, 100, 0, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}},  // complete access from 1
        {0x80050100, 4, 0, {3, 0, 0x11, 0x22}},                         // from 0: the count takes 2 bytes
        {0x80060000, 1, qv::ZEMERR_NOTFOUND, {}},                       // no such object
        {0x80050009, 1, qv::ZEMERR_NOTFOUND, {}},
    };
    for (const Case& c : cases) {
        Answer a = Request(ZemCmdRead, 1002, 0xF302, c.offset, c.length);
        EXPECT_EQ(a.result, c.result) << std::hex << c.offset;
        EXPECT_EQ(a.data, c.data) << std::hex << c.offset;
    }
    // Another slave has its own dictionary.
    EXPECT_EQ(Request(ZemCmdRead, 1003, 0xF302, 0x80050001, 2).result, qv::ZEMERR_NOTFOUND);
}

TEST_F(EtherCatSlaveTest, WritesLandInTheDictionaryAndAreRecorded)
{
    // The sizes set here decide how the complete-access write below is split: two bytes go to
    // subindex 1 and the third to subindex 2.
    slaves.SetObject(1001, 0x8000, 1, {0, 0});
    slaves.SetObject(1001, 0x8000, 2, {0});
    EXPECT_EQ(Request(ZemCmdWrite, 1001, 0xF302, 0x80000101, 0, {0xAA, 0xBB, 0xCC}).result, 0u);
    EXPECT_EQ(slaves.Object(1001, 0x8000, 1), (std::vector<uint8_t>{0xAA, 0xBB}));
    EXPECT_EQ(slaves.Object(1001, 0x8000, 2), (std::vector<uint8_t>{0xCC}));
    // Object 0xF800 was not set up before, so there are no entry sizes to split by and all four
    // bytes land in subindex 1.
    EXPECT_EQ(Request(ZemCmdWrite, 1001, 0xF302, 0xF8000101, 0, {1, 2, 3, 4}).result, 0u);
    EXPECT_EQ(slaves.Object(1001, 0xF800, 1), (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(Request(ZemCmdWrite, 1001, 0xF302, 0x80000002, 0, {9}).result, 0u);
    EXPECT_EQ(slaves.Object(1001, 0x8000, 2), (std::vector<uint8_t>{9}));

    // Three writes were requested; looking entries up with Object adds nothing to the log.
    const auto log = slaves.Accesses();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].command, ZemCmdWrite);
    EXPECT_EQ(log[0].port, 1001);
    EXPECT_EQ(log[0].offset, 0x80000101u);
    EXPECT_EQ(log[0].data, (std::vector<uint8_t>{0xAA, 0xBB, 0xCC}));
    EXPECT_EQ(log[1].offset, 0xF8000101u);
}

TEST_F(EtherCatSlaveTest, ScriptedErrorsSilenceAndUnknownGroups)
{
    slaves.SetObject(1001, 0x8001, 1, {1});
    // The error is set for the whole object: it answers both the read and the write of subindex 1,
    // although that entry has data.
    slaves.SetObjectError(1001, 0x8001, 0x06010000);
    EXPECT_EQ(Request(ZemCmdRead, 1001, 0xF302, 0x80010001, 1).result, 0x06010000u);
    EXPECT_EQ(Request(ZemCmdWrite, 1001, 0xF302, 0x80010001, 0, {1}).result, 0x06010000u);
    // Without a handler this group is refused; the same group succeeds once the handler below is
    // set.
    EXPECT_EQ(Request(ZemCmdRead, 1001, 0xF603, 0, 64).result, uint32_t(qv::ZEMERR_INVALIDGRP));

    slaves.SetGroupHandler([](const sim::CSimEtherCatSlaves::Access& a, uint32_t* r, std::vector<uint8_t>* out) {
        if (a.group != 0xF603) return false;
        *r = 0;
        *out = {0xDE, 0xAD};
        return true;
    });
    Answer a = Request(ZemCmdReadWrite, 1001, 0xF603, 0, 64, {1, 2});
    EXPECT_EQ(a.result, 0u);
    EXPECT_EQ(a.data, (std::vector<uint8_t>{0xDE, 0xAD}));

    slaves.SetSilent(1004, true);
    answers.clear();
    // The return value is of no use here, since silence shows as an empty `answers`; the access is
    // logged all the same.
    Request(ZemCmdRead, 1004, 0xF302, 0x80000000, 1);
    EXPECT_TRUE(answers.empty());
    EXPECT_EQ(slaves.Accesses().back().port, 1004);
}

TEST_F(EtherCatSlaveTest, ShortRequestsAreRefused)
{
    // Eight bytes hold group and offset but no length. The request goes to the router directly
    // because Request builds at least 12 bytes, and the refusal is checked in the header's error
    // code.
    std::vector<uint8_t> body(8);
    answers.clear();
    router.Send(HuxAddr{slaves.NetId(), 1001}, router.LocalAddr(kClientPort), ZemCmdRead, HUX_STATE_ZEMCMD, 1,
                body.data(), uint32_t(body.size()));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].first.errorCode, uint32_t(qv::HUXERR_UNKNOWNCMD));
    // A write whose length runs past its data.
    std::vector<uint8_t> write(14);
    // Of the 14 bytes 12 are the head, so two data bytes stand against a stated length of 10.
    StoreLe32(write.data(), 0xF302);
    StoreLe32(write.data() + 8, 10);
    answers.clear();
    router.Send(HuxAddr{slaves.NetId(), 1001}, router.LocalAddr(kClientPort), ZemCmdWrite, HUX_STATE_ZEMCMD, 1,
                write.data(), uint32_t(write.size()));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].first.errorCode, uint32_t(qv::HUXERR_UNKNOWNCMD));
}

}  // namespace

}  // namespace ether_cat_slave_test
