// Record 0x2800, the ZEM message tunnel: a written message is checked (its length, its target, a free
// invoke slot) and handed on; its answer is kept for the AR by invoke id and read whole, at once or
// after a parked read; a kept answer that cannot fit is refused.
#include "records/PnRecordServices.h"
#include "tests/records/RecordFixture.h"

// Its own namespace: the folder's sources may be compiled together.
namespace message_tunnel_test {

namespace {

using namespace rectest;

// A HUX message: header (target, source, command 2, ZEM flags) and data.
Bytes Message(uint32_t invokeId, const Bytes& data, uint16_t targetPort = 0x8123, uint16_t flags = 0x4)
{
    Bytes m(32, 0);
    const uint8_t target[6] = {10, 0, 0, 7, 1, 1};
    std::memcpy(&m[0], target, 6);
    StoreLe16(&m[6], targetPort);
    StoreLe16(&m[14], 0x352);
    StoreLe16(&m[16], 2);
    StoreLe16(&m[18], flags);
    StoreLe32(&m[20], uint32_t(data.size()));
    StoreLe32(&m[28], invokeId);
    m.insert(m.end(), data.begin(), data.end());
    return m;
}

class MessageTunnelTest : public RecordFixture {
protected:
    void SetUp() override
    {
        RecordFixture::SetUp();
        Connect();
        cms[0] = cm;
        station->m_ppCm = cms;
        station->m_nCm = 1;
    }
    void TearDown() override
    {
        station->m_ppCm = nullptr;
        station->m_nCm = 0;
        RecordFixture::TearDown();
    }
    // The answer to a tunnelled request, as the router hands it to the station.
    bool Answer(uint32_t invokeId, const Bytes& data)
    {
        Bytes m = Message(invokeId, data, 0x352, 0x5);
        auto* msg = static_cast<uint8_t*>(stack->AllocMessage(uint32_t(m.size())));
        std::memcpy(msg, m.data(), m.size());
        if (station->RouteZemResponse(reinterpret_cast<HuxHeader*>(msg))) return true;
        stack->FreeMessage(msg);
        return false;
    }
    CPnCm* cms[1] = {};
};

TEST_F(MessageTunnelTest, HostileWrites)
{
    const Bytes good = Message(0x123D0001, {1, 2, 3});
    Bytes longer = good;
    longer.push_back(0);
    Bytes huge = good;
    StoreLe32(&huge[20], 0xFFFFFFF0u);
    struct Case {
        Bytes record;
        const char* want;
    } const cases[] = {
        {Bytes(31, 0), "DF 80 B8 00"},
        {Bytes(good.begin(), good.end() - 1), "DF 80 B8 00"},
        {longer, "DF 80 B8 00"},
        {huge, "DF 80 B8 00"},
        {Message(0x123D0002, {}, 10000), "DF 80 B6 00"},  // the system service
    };
    for (const Case& c : cases) EXPECT_EQ(StatusText(Write(0x2800, c.record, 0, 1)), c.want);
    EXPECT_TRUE(station->routed.empty());
    for (uint32_t s : Ar().m_adwPendingInvokeIds) EXPECT_EQ(s, 0u);

    // Every invoke slot taken: busy, nothing sent.
    for (uint32_t i = 0; i < 64; ++i) ASSERT_EQ(StatusText(Write(0x2800, Message(0x123D1000 + i, {}), 0, 1)), "0");
    EXPECT_EQ(StatusText(Write(0x2800, Message(0x123D2000, {}), 0, 1)), "DF 80 C2 00");
    EXPECT_EQ(station->routed.size(), 64u);

    // Without the stack's memory nothing is sent.
    std::memset(Ar().m_adwPendingInvokeIds, 0, sizeof Ar().m_adwPendingInvokeIds);
    {
        sim::CFailNthAllocation fail(1);
        EXPECT_EQ(StatusText(Write(0x2800, good, 0, 1)), "DF 80 C3 00");
        EXPECT_TRUE(fail.Fired());
    }
    for (uint32_t s : Ar().m_adwPendingInvokeIds) EXPECT_EQ(s, 0u);
}

TEST_F(MessageTunnelTest, RoundTrip)
{
    const Bytes request = Message(0x123D0007, {0xA, 0xB});
    ASSERT_EQ(StatusText(Write(0x2800, request, 0, 1)), "0");
    ASSERT_EQ(station->routed.size(), 1u);
    EXPECT_EQ(Bytes(station->routed[0].begin() + 16, station->routed[0].end()),
              Bytes(request.begin() + 16, request.end()));
    EXPECT_EQ(Ar().m_adwPendingInvokeIds[0], 0x123D0007u);

    // Nothing kept yet: the read waits up to 1 s.
    ReadResult r = Read(0x2800, 0, 1);
    EXPECT_EQ(StatusText(r.status), "0");
    EXPECT_EQ(r.sendNow, 0u);
    EXPECT_EQ(Ar().m_bHeldRead & 0x1, 0x1);
    EXPECT_EQ(Ar().HeldReadLeft(), 1000000);
    // An answer nobody asked for is not taken; the awaited one is, and ends the wait.
    EXPECT_FALSE(Answer(0x123D0099, {1}));
    EXPECT_TRUE(Answer(0x123D0007, {7, 7, 7}));
    EXPECT_EQ(Ar().HeldReadLeft(), 0);
    EXPECT_EQ(Ar().m_adwPendingInvokeIds[0], 0u);
    Ar().m_bHeldRead &= ~0x1;

    r = Read(0x2800, 0, 1);
    EXPECT_EQ(StatusText(r.status), "0");
    EXPECT_EQ(r.sendNow, 1u);
    ASSERT_EQ(r.data.size(), 35u);
    EXPECT_EQ(LoadLe32(&r.data[28]), 0x123D0007u);
    EXPECT_EQ(Bytes(r.data.begin() + 32, r.data.end()), Bytes({7, 7, 7}));

    // A kept answer larger than the response is refused, and gone.
    ASSERT_EQ(StatusText(Write(0x2800, Message(0x123D0008, {}), 0, 1)), "0");
    EXPECT_TRUE(Answer(0x123D0008, Bytes(100, 1)));
    r = Read(0x2800, 0, 1, true, 2, 64);
    EXPECT_EQ(StatusText(r.status), "DE 80 C3 00");
    EXPECT_TRUE(r.data.empty());
    r = Read(0x2800, 0, 1);
    EXPECT_EQ(r.sendNow, 0u);  // nothing left: waits again

    // Without an AR there are no rings.
    EXPECT_EQ(StatusText(Read(0x2800, 0, 1, false).status), "DE 80 B5 00");
}


// In hardware mode a tunnelled message starts the CM's 3-s countdown; when it has run out the AR cycle
// announces the tunnel's use to the router (a ZEM write without data, index group 0xFC01, port 120).
TEST_F(MessageTunnelTest, HardwareModeAnnouncesAfterTheCountdown)
{
    ASSERT_EQ(StatusText(Write(0x2800, Message(0x123D0001, {1}), 0, 1)), "0");
    EXPECT_EQ(cm->Left(cm->m_TunnelTimer), 0);
    EXPECT_FALSE(cm->m_dwCmFlags & 0x2000);
    stack->m_dwModeFlags |= kPnModeHardware;
    ASSERT_EQ(StatusText(Write(0x2800, Message(0x123D0002, {2}), 0, 1)), "0");
    EXPECT_EQ(cm->Left(cm->m_TunnelTimer), 3000000);
    EXPECT_TRUE(cm->m_dwCmFlags & 0x2000);
    cm->RunArCycle();
    EXPECT_TRUE(station->writes.empty()) << "announced before the countdown ran out";
    cm->Arm(cm->m_TunnelTimer, 0);
    cm->RunArCycle();
    ASSERT_EQ(station->writes.size(), 1u);
    EXPECT_EQ(station->writes[0].group, 0xFC01u);
    EXPECT_EQ(station->writes[0].offset, 0u);
    EXPECT_EQ(station->writes[0].target.port, 120);
    EXPECT_TRUE(station->writes[0].data.empty());
    EXPECT_FALSE(cm->m_dwCmFlags & 0x2000);
    cm->RunArCycle();
    EXPECT_EQ(station->writes.size(), 1u);
}

}  // namespace

}  // namespace message_tunnel_test
