// Gateway calls of the slaves behind the module: the call records 0x2018/0xB400 and own record 0x2019
// as the ZEM requests they send, the answers that complete them (only from the called slave) and the
// refusals of records that do not fit.
#include "records/PnRecordServices.h"
#include "tests/records/RecordFixture.h"

// Its own namespace: the folder's sources may be compiled together.
namespace gateway_calls_test {

namespace {

using namespace rectest;

class GatewayCallTest : public RecordFixture {
protected:
    void SetUp() override
    {
        RecordFixture::SetUp();
        Build({{0, 1, 0x100, 1, 0x2}, {1, 1, 0x20, 0x21}, {1, 2, 0x20, 0x22}, {1, 3, 0x20, 0x23}});
        Connect();
        // The station finds the call's CM object among its own.
        m_cms[0] = cm;
        station->m_ppCm = m_cms;
        station->m_nCm = 1;
    }
    void TearDown() override
    {
        station->m_ppCm = nullptr;
        station->m_nCm = 0;
        RecordFixture::TearDown();
    }
    CPnCm* m_cms[1] = {};
    void Profile(uint16_t slot, uint16_t subslot, uint16_t id, uint16_t type)
    {
        Expected(slot, subslot)->m_wProfileId = id;
        Expected(slot, subslot)->m_wProfileSpecificType = type;
    }
    static std::string Target(const HuxAddr& a)
    {
        char s[40];
        std::snprintf(s, sizeof s, "%u.%u.%u.%u.%u.%u:%u", a.netId.b[0], a.netId.b[1], a.netId.b[2], a.netId.b[3],
                      a.netId.b[4], a.netId.b[5], a.port);
        return s;
    }
};

TEST_F(GatewayCallTest, RecordsThatAreNoCallAreRefused)
{
    Profile(1, 2, 0x4600, 4);
    Profile(1, 3, 0x4E01, 0);
    struct Case {
        const char* what;
        uint16_t index, subslot;
        Bytes data;
        const char* status;
    };
    const Case cases[] = {
        {"another profile", 0x2018, 1, {0, 0, 1}, "DF 80 B4 00"},
        {"another profile, 0x2019", 0x2019, 1, {0, 1, 0, 0}, "DF 80 B4 00"},
        {"frame gateway, first byte set", 0xB400, 2, {1, 0, 1}, "DF 80 B6 00"},
        {"frame gateway, 257 bytes", 0x2018, 2, Bytes(2 + 257, 0), "DF 80 B8 00"},
        {"CoE gateway, shorter than its header", 0x2018, 3, {0, 1, 0, 0, 2}, "DF 80 B8 00"},
        {"CoE gateway, 257 bytes", 0x2018, 3,
         [] {
             Bytes b(8 + 257, 0);
             b[4] = 2;
             return b;
         }(),
         "DF 80 B8 00"},
        {"CoE gateway, unknown command", 0x2018, 3, {0, 1, 0, 0, 7, 0x80, 0, 1}, "DF 80 B8 00"},
        {"0x2019 write length past the record", 0x2019, 2, {0x12, 0x34, 0, 5, 0xA, 0xB}, "DF 80 B8 00"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StatusText(Write(c.index, c.data, 1, c.subslot)), c.status) << c.what;
        EXPECT_EQ(cm->m_nHostRecordState, 0) << c.what;
    }
    EXPECT_TRUE(station->writes.empty() && station->reads.empty() && station->readWrites.empty());

    // Outside data exchange a call is taken and nothing is sent.
    Ar().m_nARStatus = 2;
    EXPECT_EQ(StatusText(Write(0xB400, {0, 0, 1}, 1, 2)), "0");
    EXPECT_TRUE(station->readWrites.empty());
}

TEST_F(GatewayCallTest, FrameGatewayCallIsAnsweredByItsSlaveOnly)
{
    Profile(1, 2, 0x4600, 4);
    Profile(1, 3, 0x4600, 4);
    ASSERT_EQ(StatusText(Write(0xB400, {0, 0, 1, 2, 3}, 1, 3)), "0");
    ASSERT_EQ(station->readWrites.size(), 1u);
    const ZemCall& call = station->readWrites[0];
    EXPECT_EQ(call.invokeId, 0x124E0000u);
    EXPECT_EQ(call.group, 0xF603u);
    EXPECT_EQ(call.offset, 0u);
    EXPECT_EQ(call.readLength, 254u);
    EXPECT_EQ(call.data, Bytes({1, 2, 3}));
    EXPECT_EQ(Target(call.target), "172.17.3.4.2.1:1002") << "the module's second frame gateway";
    EXPECT_EQ(cm->m_nHostRecordState, kCallStateFrameSent);

    // Another sender's answer is not the call's; the slave's is kept for the read.
    HuxAddr other = call.target;
    other.port = 1001;
    station->ZemReadWriteCon(other, 0x124E0000, 0, 2, Bytes({6, 6}).data());
    EXPECT_EQ(cm->m_nHostRecordState, kCallStateFrameSent);
    station->ZemReadWriteCon(call.target, 0x124E0000, 0, 3, Bytes({9, 8, 7}).data());
    EXPECT_EQ(cm->m_nHostRecordState, kCallStateFrameDone);
    ReadResult r = Read(0x2018, 1, 3);
    EXPECT_EQ(StatusText(r.status), "0");
    EXPECT_EQ(r.data, Bytes({9, 8, 7}));

    // In hardware mode the slave sits behind the terminals' net id, ports from 1000; a failed answer
    // leaves nothing to read.
    host.linked = true;
    host.answers[110] = {10, 1, 2, 3, 9, 9};
    stack->m_dwModeFlags |= kPnModeHardware;
    ASSERT_EQ(StatusText(Write(0x2018, {0, 0}, 1, 2)), "0");
    ASSERT_EQ(station->readWrites.size(), 2u);
    EXPECT_EQ(Target(station->readWrites[1].target), "10.1.2.3.2.1:1000");
    EXPECT_TRUE(station->readWrites[1].data.empty());
    station->ZemReadWriteCon(station->readWrites[1].target, 0x124E0000, 0x706, 0, nullptr);
    EXPECT_EQ(cm->m_nHostRecordState, 0);
}

TEST_F(GatewayCallTest, CoeGatewayWritesAndReadsTheSlavesObject)
{
    Profile(1, 2, 0x4E01, 0);
    // Header: port byte 2, command 2 (write), CoE index 0x8000, subindex 1; then the data.
    ASSERT_EQ(StatusText(Write(0x2018, {0, 2, 0, 0, 2, 0x80, 0x00, 0x01, 0xAA, 0xBB}, 1, 2)), "0");
    ASSERT_EQ(station->writes.size(), 1u);
    EXPECT_EQ(station->writes[0].invokeId, 0x124F0000u);
    EXPECT_EQ(station->writes[0].group, 0xF302u);
    EXPECT_EQ(station->writes[0].offset, 0x80000001u);
    EXPECT_EQ(station->writes[0].data, Bytes({0xAA, 0xBB}));
    EXPECT_EQ(Target(station->writes[0].target), "172.17.3.4.2.1:4099");
    EXPECT_EQ(StatusText(Read(0x2018, 1, 2).status), "DE 80 C2 00") << "busy while the write runs";
    station->ZemWriteCon(station->writes[0].target, 0x124F0000, 0);
    EXPECT_EQ(cm->m_nHostRecordState, kCallStateCoeWriteDone);
    EXPECT_EQ(HexText(Read(0x2018, 1, 2).data), "0002000002800001") << "the call's header answers a write";

    // Command 3 reads 248 bytes; the slave's data follow the header.
    ASSERT_EQ(StatusText(Write(0x2018, {0, 2, 0, 0, 3, 0x60, 0x00, 0x02}, 1, 2)), "0");
    ASSERT_EQ(station->reads.size(), 1u);
    EXPECT_EQ(station->reads[0].readLength, 248u);
    EXPECT_EQ(station->reads[0].offset, 0x60000002u);
    station->ZemReadCon(station->reads[0].target, 0x124F0000, 0, 2, Bytes({1, 2}).data());
    EXPECT_EQ(HexText(Read(0x2018, 1, 2).data), "00020000036000020102");

    // A route of own record 0x2009 names the slave's ZoE net-id byte.
    Expected(1, 2)->m_byZoeNetId = 4;
    ASSERT_EQ(StatusText(Write(0x2018, {0, 2, 0, 0, 3, 0x60, 0x00, 0x02}, 1, 2)), "0");
    ASSERT_EQ(station->reads.size(), 2u);
    EXPECT_EQ(Target(station->reads[1].target), "172.17.3.4.2.4:4099");
}

TEST_F(GatewayCallTest, OwnRecord2019ReadWritesTheFrameGatewaysObject)
{
    Profile(1, 2, 0x4600, 4);
    ASSERT_EQ(StatusText(Write(0x2019, {0x12, 0x34, 0, 2, 0xA, 0xB, 0xC}, 1, 2)), "0");
    ASSERT_EQ(station->readWrites.size(), 1u);
    const ZemCall& call = station->readWrites[0];
    EXPECT_EQ(call.invokeId, 0x124E0000u);
    EXPECT_EQ(call.group, 0xF302u);
    EXPECT_EQ(call.offset, 0x1234u);
    EXPECT_EQ(call.readLength, 254u);
    EXPECT_EQ(call.data, Bytes({0xA, 0xB})) << "the write length, not the rest of the record";
    EXPECT_EQ(Target(call.target), "172.17.3.4.2.1:1001");
    Expected(1, 2)->m_byZoeNetId = 7;
    ASSERT_EQ(StatusText(Write(0x2019, {0x12, 0x34, 0, 0}, 1, 2)), "0");
    EXPECT_EQ(Target(station->readWrites.back().target), "172.17.3.4.2.7:1001") << "the route's ZoE net-id byte";
    // No write data with a write length of 0; a record of 3 bytes is not taken.
    ASSERT_EQ(StatusText(Write(0x2019, {0x12, 0x35, 0, 0}, 1, 2)), "0");
    EXPECT_TRUE(station->readWrites.back().data.empty());
    const size_t sent = station->readWrites.size();
    EXPECT_EQ(StatusText(Write(0x2019, {0x12, 0x35, 0}, 1, 2)), "0");
    EXPECT_EQ(station->readWrites.size(), sent);
}

}  // namespace

}  // namespace gateway_calls_test
