// Records read from the host: the ZEM read a user record, 0x80A0 and 0xF880 send, the parked request
// and the wait it leaves, the answer joined to the held response (bounded, 0xF880 merged with the
// module's own entry), one forwarded read per set, and the gateway tunnel's reads.
#include "records/PnRecordServices.h"
#include "tests/records/HeldRead.h"

// Its own namespace: the folder's sources may be compiled together.
namespace host_record_reads_test {

namespace {

using namespace rectest;

TEST_F(RecordFixture, UserRecordIsReadFromTheHost)
{
    Connect();
    stack->m_wInitWord = 0x1F4;
    uint32_t sendNow = 1;
    ReadResult r = Read(0x0100, 2, 1, true, 2, 300);
    EXPECT_EQ(StatusText(r.status), "0");
    EXPECT_EQ(r.sendNow, 0u);
    ASSERT_EQ(station->reads.size(), 1u);
    const ZemCall& z = station->reads[0];
    EXPECT_EQ(z.invokeId, 0x12380000u);
    EXPECT_EQ(z.group, 0x80000100u);
    EXPECT_EQ(z.offset, 0x00020001u);
    EXPECT_EQ(z.readLength, 300u);
    EXPECT_EQ(z.target.port, 0x1F4);
    EXPECT_EQ(z.target.netId.b[4], 3);  // the component's own net id
    const PnPendingRecord& p = Ar().m_PendingHostRecord;
    EXPECT_EQ(p.m_dwRecordWait, 0x1u);
    EXPECT_EQ(p.m_nRecordWaitTimer, 500000);
    EXPECT_EQ(p.m_dwRecordWaitCode, 0x12380054u);

    // A second forwarded read of the same set would take the first one's answer: busy.
    EXPECT_EQ(StatusText(Read(0x0101, 2, 1).status), "DE 80 C2 01");
    EXPECT_EQ(StatusText(Read(0xF881, 2, 1).status), "DE 80 C2 01");
    EXPECT_EQ(station->reads.size(), 1u);
    // An implicit read waits in the CM object's set.
    r = Read(0x0102, 2, 1, false, 5, 16);
    EXPECT_EQ(StatusText(r.status), "0");
    EXPECT_EQ(cm->m_PendingHostRecord.m_dwRecordWait, 0x1u);
    (void)sendNow;
}

TEST_F(RecordFixture, HostReadRoutes)
{
    Connect();
    host.role = kPnRoleDevice;
    struct Case {
        uint16_t index;
        uint32_t options;
        bool hardware;
        bool toHost;
        const char* want;
    } const cases[] = {
        {0x0000, 0, false, true, "0"},
        {0x1FFF, 0, false, true, "0"},
        {0x2000, 0, false, false, "0"},  // own record
        {0x2000, 1, false, true, "0"},
        {0x2000, 1, true, false, "0"},  // hardware mode keeps the own range
        {0x3000, 1, false, true, "0"},  // routing bit 0: a user record, not an EtherCAT object
        {0x2030, 0, false, false, "DE 80 B0 0A"},
        {0xB100, 0, false, false, "DE 80 B0 0A"},
        {0xB100, 2, false, true, "0"},
        {0xF880, 0, false, true, "0"},
        {0xF889, 0, false, true, "0"},
        {0x2018, 1, false, true, "0"},
    };
    for (const Case& c : cases) {
        station->reads.clear();
        Ar().m_PendingHostRecord = {};
        stack->m_dwHostOptions = c.options;
        stack->m_dwModeFlags = c.hardware ? kPnModeHardware : 0;
        ReadResult r = Read(c.index, 1, 1);
        EXPECT_EQ(StatusText(r.status), c.want) << std::hex << c.index;
        EXPECT_EQ(station->reads.size(), c.toHost ? 1u : 0u) << std::hex << c.index;
        EXPECT_EQ(r.sendNow, c.toHost ? 0u : 1u) << std::hex << c.index;
    }
    // Refused submodules in hardware mode are not asked for.
    stack->m_dwHostOptions = 0;
    stack->m_dwModeFlags = kPnModeHardware;
    station->reads.clear();
    Expected(1, 1)->m_dwFlagWord |= kSubmoduleFlagHwRefused;
    EXPECT_EQ(StatusText(Read(0x0100, 1, 1).status), "DE 80 B6 01");
    EXPECT_TRUE(station->reads.empty());
}

TEST_F(RecordFixture, HostAnswerJoinsTheHeldResponse)
{
    Connect();
    HeldRead held(station, cm);
    uint32_t sendNow = 1, cb = 0;
    EXPECT_EQ(StatusText(held.Read(cm, 0x0100, 2, 1, 64, &sendNow, &cb, ArUuid(kArSeed))), "0");
    EXPECT_EQ(sendNow, 0u);
    ASSERT_EQ(station->reads.size(), 1u);
    EXPECT_EQ(station->reads[0].invokeId, 0x12380000u | kHandle);
    EXPECT_EQ(station->reads[0].readLength, 64u);

    // An answer for another transport or of another kind is not taken.
    const Bytes answer = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
    station->ZemReadCon(HuxAddr{}, 0x12380000u | (kHandle + 1), 0, 5, answer.data());
    station->ZemReadCon(HuxAddr{}, 0x12390000u | kHandle, 0, 5, answer.data());
    const PnPendingRecord& p = Ar().m_PendingHostRecord;
    EXPECT_EQ(p.m_dwRecordWait, 0x1u);

    station->ZemReadCon(HuxAddr{}, 0x12380000u | kHandle, 0, 5, answer.data());
    EXPECT_EQ(p.m_dwRecordWait, 0x8001u);
    EXPECT_EQ(p.m_nRecordWaitResult, 0u);
    EXPECT_LE(p.m_nRecordWaitTimer, 50000);
    EXPECT_EQ(held.Record(), answer);
    // A late second answer changes nothing.
    station->ZemReadCon(HuxAddr{}, 0x12380000u | kHandle, 0, 2, answer.data());
    EXPECT_EQ(held.Record(), answer);

    // A host error is kept for the completion.
    Ar().m_PendingHostRecord = {};
    held.Read(cm, 0x0100, 2, 1, 64, &sendNow, &cb, ArUuid(kArSeed));
    station->ZemReadCon(HuxAddr{}, 0x12380000u | kHandle, 0x705, 0, nullptr);
    EXPECT_EQ(p.m_dwRecordWait, 0x8001u);
    EXPECT_EQ(p.m_nRecordWaitResult, 0x705u);
    EXPECT_EQ(LoadBe32(held.header + 36), 64u);  // the request's length: nothing was joined
}

// The host asked for at most the room left, and an answer longer than that is cut at the buffer.
TEST_F(RecordFixture, HostAnswerIsBoundedByTheBuffer)
{
    Connect();
    HeldRead held(station, cm);
    uint32_t sendNow = 1, cb = 0;
    held.Read(cm, 0x0100, 2, 1, 0xFFFFFFFF, &sendNow, &cb, ArUuid(kArSeed));
    ASSERT_EQ(station->reads.size(), 1u);
    EXPECT_EQ(station->reads[0].readLength, held.room);
    const Bytes big(held.room + 1000, 0x5A);
    station->ZemReadCon(HuxAddr{}, 0x12380000u | kHandle, 0, uint32_t(big.size()), big.data());
    EXPECT_EQ(LoadBe32(held.header + 36), held.room);
    EXPECT_EQ(Ar().m_PendingHostRecord.m_cbResponse, held.room);

    // 0xF880: the own 336 bytes first, the host asked for the rest of the room.
    Ar().m_PendingHostRecord = {};
    station->reads.clear();
    EXPECT_EQ(StatusText(held.Read(cm, 0xF880, 0, 1, 0xFFFFFFFF, &sendNow, &cb, ArUuid(kArSeed))), "0");
    EXPECT_EQ(cb, 336u);
    ASSERT_EQ(station->reads.size(), 1u);
    EXPECT_EQ(station->reads[0].readLength, held.room - 336);
    EXPECT_EQ(station->reads[0].group, 0x80000000u | uint32_t(kHandle) << 16 | 0xF880);
    station->ZemReadCon(HuxAddr{}, 0x12380000u | kHandle, 0, uint32_t(big.size()), big.data());
    EXPECT_EQ(LoadBe32(held.header + 36), held.room);
}

TEST_F(RecordFixture, AssetManagementMergesTheHostEntries)
{
    Connect();
    HeldRead held(station, cm);
    uint32_t sendNow = 1, cb = 0;
    EXPECT_EQ(StatusText(held.Read(cm, 0xF880, 0, 1, 4096, &sendNow, &cb, ArUuid(kArSeed))), "0");
    EXPECT_EQ(sendNow, 0u);
    EXPECT_EQ(Ar().m_PendingHostRecord.m_dwRecordWaitCode, 0x12380000u | (68 + 336));
    // The host's answer: its entry count (host order), then its entries.
    Bytes answer = {2, 0};
    for (int i = 0; i < 40; ++i) answer.push_back(uint8_t(i));
    station->ZemReadCon(HuxAddr{}, 0x12380000u | kHandle, 0, uint32_t(answer.size()), answer.data());
    const Bytes record = held.Record();
    ASSERT_EQ(record.size(), 336u + 40);
    EXPECT_EQ(LoadBe16(&record[0]), 0x0035);
    EXPECT_EQ(LoadBe16(&record[2]), 336 + 40 - 4);
    EXPECT_EQ(LoadBe16(&record[6]), 3);  // own entry + 2
    EXPECT_EQ(Bytes(record.begin() + 336, record.end()), Bytes(answer.begin() + 2, answer.end()));

    // Without the host's answer the own part stands.
    Ar().m_PendingHostRecord = {};
    held.Read(cm, 0xF880, 0, 1, 4096, &sendNow, &cb, ArUuid(kArSeed));
    station->ZemReadCon(HuxAddr{}, 0x12380000u | kHandle, 0, 1, answer.data());  // too short for a count
    EXPECT_EQ(Ar().m_PendingHostRecord.m_cbResponse, 336u);
}

TEST_F(RecordFixture, GatewayTunnelReads)
{
    Build({{0, 1, 0x100, 1, 0x2}, {1, 1, 0x20, 0x21, 0x80}});
    Connect();
    host.role = kPnRoleDevice;
    station->m_wDeviceId = kCmRecordRouteDeviceId;
    cm->m_RecordRoute = HuxAddr{{{10, 1, 2, 3, 1, 1}}, 0x350};
    HeldRead held(station, cm);
    uint32_t sendNow = 1, cb = 0;
    EXPECT_EQ(StatusText(held.Read(cm, 0xAFF0, 1, 1, 100, &sendNow, &cb, ArUuid(kArSeed))), "0");
    EXPECT_EQ(sendNow, 0u);
    ASSERT_EQ(station->readWrites.size(), 1u);
    const ZemCall& z = station->readWrites[0];
    EXPECT_EQ(z.invokeId, 0x12390000u | kHandle);
    EXPECT_EQ(z.group, 0xF823u);
    EXPECT_EQ(z.readLength, 100u);
    EXPECT_EQ(z.target.port, 0x350);
    const Bytes block = {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0xF0, 0xAF, 0, 0, 0, 1, 0, 0};
    EXPECT_EQ(z.data, block);
    const PnPendingRecord& p = Ar().m_PendingHostRecord;
    EXPECT_EQ(p.m_dwRecordWait, 0x4u);
    EXPECT_EQ(p.m_nRecordWaitTimer, 3000000);
    EXPECT_EQ(StatusText(held.Read(cm, 0xAFF0, 1, 1, 100, &sendNow, &cb, ArUuid(kArSeed))), "DE 80 C2 01");

    const Bytes answer = {9, 8, 7};
    station->ZemReadWriteCon(HuxAddr{}, 0x12390000u | kHandle, 0, 3, answer.data());
    EXPECT_EQ(p.m_dwRecordWait, 0x8004u);
    EXPECT_EQ(p.m_nRecordWaitTimer, 0);
    EXPECT_EQ(held.Record(), answer);
}

TEST_F(RecordFixture, CallRecords)
{
    Connect();
    SubmoduleEntry* e = Expected(1, 1);
    auto answer = [&](uint16_t state, const Bytes& data) {
        cm->m_nHostRecordState = state;
        cm->m_wHostRecordLength = uint16_t(data.size());
        if (!data.empty()) std::memcpy(cm->m_abHostRecordData, data.data(), data.size());
    };
    struct Case {
        uint16_t profile, type, state;
        const char* want;
        bool taken;  // the stored answer is handed over
    } const cases[] = {
        {0x4600, 4, 6, "0", true},
        {0x4600, 4, 2, "DE 80 B0 00", false},
        {0x4E01, 0, 2, "0", true},
        {0x4E01, 0, 4, "0", true},
        {0x4E01, 0, 1, "DE 80 C2 00", false},
        {0x4E01, 0, 3, "DE 80 C2 00", false},
        {0x4E01, 0, 6, "DE 80 B0 00", false},
        {0x1234, 0, 6, "DE 80 B0 00", false},
    };
    for (uint16_t index : {0x2018, 0x2019, 0xB400})
        for (const Case& c : cases) {
            e->m_wProfileId = c.profile;
            e->m_wProfileSpecificType = c.type;
            answer(c.state, {1, 2, 3});
            ReadResult r = Read(index, 1, 1);
            EXPECT_EQ(StatusText(r.status), c.want) << std::hex << index << " " << c.profile << " " << c.state;
            EXPECT_EQ(r.data, c.taken ? Bytes({1, 2, 3}) : Bytes());
            EXPECT_EQ(cm->m_nHostRecordState, c.taken ? 0 : c.state);
        }
    // A running call of a 0x4600 submodule parks the read on the AR for 5 s.
    e->m_wProfileId = 0x4600;
    e->m_wProfileSpecificType = 4;
    answer(5, {});
    ReadResult r = Read(0x2018, 1, 1);
    EXPECT_EQ(StatusText(r.status), "0");
    EXPECT_EQ(r.sendNow, 0u);
    EXPECT_EQ(Ar().m_PendingHostRecord.m_nRecordWaitTimer, 5000000);
    EXPECT_EQ(Ar().m_PendingHostRecord.m_dwRecordWaitCode, 84u);
    // Without a running AR or without the submodule.
    EXPECT_EQ(StatusText(Read(0x2018, 7, 1).status), "DE 80 B6 00");
    Ar().m_nARStatus = 2;
    EXPECT_EQ(StatusText(Read(0x2018, 1, 1).status), "DE 80 B5 01");
    EXPECT_EQ(StatusText(Read(0xB400, 1, 1, false).status), "DE 80 B5 01");
    // Routed to the host, they are the host's.
    Ar().m_nARStatus = 1;
    Ar().m_PendingHostRecord = {};
    stack->m_dwHostOptions = 2;
    EXPECT_EQ(Read(0xB400, 1, 1).sendNow, 0u);
    EXPECT_EQ(station->reads.size(), 1u);
}

}  // namespace

}  // namespace host_record_reads_test
