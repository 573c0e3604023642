// The record write service: admission of the writing AR, I&M1-I&M4 written and read back with what
// they persist, hostile I&M and container lengths, user records passed to the host and completed by
// the station's confirmation, and the gateway tunnel.
#include "component/PnStationTransports.h"
#include "records/PnRecordServices.h"
#include "tests/records/RecordFixture.h"

// Its own namespace: the folder's sources may be compiled together.
namespace pn_cm_write_record_test {

namespace {

using namespace rectest;

TEST_F(RecordFixture, WriteAdmission)
{
    Connect();
    const Bytes im2 = ImBlock(0x0022, 22, "2024-05-01 10:00");
    EXPECT_EQ(StatusText(Write(0xAFF2, im2, 0, 1, false, nullptr, ArUuid(0x77))), "DF 80 B5 00");
    EXPECT_EQ(StatusText(Write(0xAFF2, im2, 0, 1, false, nullptr, Bytes(16, 0))), "DF 80 B5 00");

    // Owned by another AR: an IO AR is refused, a supervisor may write.
    ArEntry other = {};
    cm->m_pSubmodules[0].m_pOwnerAr = &other;
    EXPECT_EQ(StatusText(Write(0xAFF2, im2)), "DF 80 B6 05");
    Ar().m_wARType = Swap16(kArTypeSupervisor);
    EXPECT_EQ(StatusText(Write(0xAFF2, im2)), "0");

    // The backup side of a system-redundancy pair writes nothing; its primary writes anything.
    Ar().m_wARType = Swap16(kArTypeSystemRedundancy);
    Ar().m_dwFlags |= kArFlagSrBackup;
    EXPECT_EQ(StatusText(Write(0xAFF2, im2)), "DF 80 BA 00");
    Ar().m_dwFlags &= ~kArFlagSrBackup;
    EXPECT_EQ(StatusText(Write(0xAFF2, im2)), "0");

    // Locked for everyone but a supervisor.
    Ar().m_wARType = Swap16(kArTypeIocar);
    cm->m_pSubmodules[0].m_pOwnerAr = &Ar();
    Expected(0, 1)->m_wSubmoduleProperties = Swap16(kSubmodulePropertyLocked);
    EXPECT_EQ(StatusText(Write(0xAFF2, im2)), "DF 80 B6 00");
    Ar().m_wARType = Swap16(kArTypeSupervisor);
    EXPECT_EQ(StatusText(Write(0xAFF2, im2)), "0");

    // An AR on its way out writes nothing.
    Ar().m_dwFlags |= kArFlagReleasePending;
    EXPECT_EQ(StatusText(Write(0xAFF2, im2)), "DF 80 B5 00");
}

// Headers that are no IODWriteReqHeader are refused, also those inside a WriteMultiple.
TEST_F(RecordFixture, WriteHeaderIsChecked)
{
    Connect();
    Bytes request = RecordHeader(0x0009, 0xAFF2, 0, 1, ArUuid(kArSeed), 22);
    const Bytes im2 = ImBlock(0x0022, 22, "2024-05-01 10:00");
    request.insert(request.end(), im2.begin(), im2.end());
    uint32_t sendNow = 1;
    EXPECT_EQ(StatusText(cm->WriteRecord(request.data(), nullptr, 22, 1, &sendNow, 0)), "DF 80 B0 00");
    StoreBe16(&request[0], 0x0008);
    StoreBe16(&request[2], 64);
    EXPECT_EQ(StatusText(cm->WriteRecord(request.data(), nullptr, 22, 1, &sendNow, 0)), "DF 80 B0 00");
    EXPECT_TRUE(station->registry.empty());
}

TEST_F(RecordFixture, HardwareModeWriteAdmission)
{
    Connect();
    stack->m_dwModeFlags |= kPnModeHardware;
    SubmoduleEntry* e = Expected(1, 1);
    e->m_dwFlagWord |= kSubmoduleFlagHwRefused;
    EXPECT_EQ(StatusText(Write(0x0100, Bytes(4, 1), 1, 1)), "DF 80 B6 01");
    e->m_dwFlagWord = 0;
    e->m_bIops = 0x40;
    EXPECT_EQ(StatusText(Write(0x0100, Bytes(4, 1), 1, 1)), "DF 80 B6 02");
    e->m_bIops = 0x80;
    e->m_wDiffCode = 0x2800;
    e->m_wModuleNumber = 7;
    uint32_t sendNow = 1;
    EXPECT_EQ(StatusText(Write(0x0100, Bytes(4, 1), 1, 1, false, &sendNow)), "0");
    EXPECT_EQ(cm->m_pHardwareModuleEntry, e);
    ASSERT_EQ(station->writes.size(), 1u);
    EXPECT_EQ(station->writes[0].offset, 0x00070001u);  // the module number takes the slot's place
}

// I&M1-I&M4 written at slot 0, subslot 1 come back from the read and are persisted under their keys.
TEST_F(RecordFixture, ImWriteReadRoundTrip)
{
    Connect();
    struct Case {
        uint16_t index, type, total;
        std::string fields;
        std::vector<uint16_t> keys;
    } const cases[] = {
        {0xAFF1,
         0x0021,
         60,
         std::string("pump control") + std::string(20, ' ') + "hall 3, bay 12       ",
         {0x1235, 0x1236}},
        {0xAFF2, 0x0022, 22, "2024-05-01 10:00", {0x123B}},
        {0xAFF3, 0x0023, 60, "descriptor text that is exactly fifty-four bytes long!", {0x123C}},
        {0xAFF4, 0x0024, 60, std::string("\x01\x02\x00\x04signature", 13) + std::string(41, '\x7f'), {0x1237}},
    };
    for (const Case& c : cases) {
        station->registry.clear();
        Bytes block = ImBlock(c.type, c.total, c.fields);
        if (c.index == 0xAFF4) std::fill(block.begin() + 6 + c.fields.size(), block.end(), 0);
        EXPECT_EQ(StatusText(Write(c.index, block)), "0") << std::hex << c.index;
        ReadResult r = Read(c.index);
        EXPECT_EQ(StatusText(r.status), "0");
        EXPECT_EQ(r.data, block) << std::hex << c.index;
        ASSERT_EQ(station->registry.size(), c.keys.size());
        for (size_t k = 0; k < c.keys.size(); ++k) EXPECT_EQ(station->registry[k].key, c.keys[k]);
    }
    // I&M1 persists the function with 32 bytes, then the location with 22.
    station->registry.clear();
    Write(0xAFF1, ImBlock(0x0021, 60, std::string(32, 'F') + std::string(22, 'L')));
    ASSERT_EQ(station->registry.size(), 2u);
    EXPECT_EQ(station->registry[0].value, Bytes(32, 'F'));
    EXPECT_EQ(station->registry[1].value, Bytes(22, 'L'));
    // The ZEM view of the same texts.
    EXPECT_EQ(std::string(station->m_Texts.szImFunction), std::string(32, 'F'));
    EXPECT_EQ(std::string(station->m_Texts.szImLocation), std::string(22, 'L'));
}

TEST_F(RecordFixture, ImWritesThatAreRefused)
{
    Connect();
    const Bytes good = ImBlock(0x0021, 60, std::string(54, 'x'));
    struct Case {
        const char* name;
        uint16_t index, slot, subslot;
        Bytes data;
        const char* want;
    } const cases[] = {
        {"I&M1 of slot 1", 0xAFF1, 1, 1, good, "DF 80 B6 00"},
        {"I&M0", 0xAFF0, 0, 1, good, "DF 80 B6 00"},
        {"I&M5 of the interface", 0xAFF5, 0, 1, good, "DF 80 B6 00"},
        {"I&M5 elsewhere", 0xAFF5, 1, 1, good, "DF 80 B0 00"},
        {"short record", 0xAFF1, 0, 1, Bytes(good.begin(), good.begin() + 59), "DF 80 B1 00"},
        {"header only", 0xAFF1, 0, 1, Bytes(good.begin(), good.begin() + 6), "DF 80 B1 00"},
        {"other block type", 0xAFF1, 0, 1, ImBlock(0x0022, 60, "x"), "DF 80 B1 00"},
        {"BlockLength past the end", 0xAFF1, 0, 1, ImBlock(0x0021, 60, "x"), "DF 80 B1 00"},
        {"I&M2 with I&M1's length", 0xAFF2, 0, 1, ImBlock(0x0022, 60, "x"), "DF 80 B1 00"},
    };
    for (const Case& c : cases) {
        Bytes data = c.data;
        if (std::string(c.name) == "BlockLength past the end") StoreBe16(&data[2], 200);
        const PnIdentityTexts before = station->m_Texts;
        EXPECT_EQ(StatusText(Write(c.index, data, c.slot, c.subslot)), c.want) << c.name;
        EXPECT_EQ(std::memcmp(&before, &station->m_Texts, sizeof before), 0) << c.name;
        EXPECT_TRUE(station->registry.empty()) << c.name;
    }
    // A record data length of 0 is no write at all.
    EXPECT_EQ(StatusText(Write(0xAFF1, Bytes())), "0");
    EXPECT_TRUE(station->registry.empty());
    // An unknown index of the local range.
    EXPECT_EQ(StatusText(Write(0x9000, Bytes(4, 0))), "DF 80 B0 00");
}

// One container entry (0x0401) carrying one record for a submodule.
Bytes ContainerEntry(uint16_t slot, uint16_t subslot, uint16_t index, const Bytes& record)
{
    Bytes b(20, 0);
    StoreBe16(&b[0], 0x0401);
    StoreBe16(&b[2], uint16_t(16 + record.size()));
    b[4] = 1;
    StoreBe16(&b[12], slot);
    StoreBe16(&b[14], subslot);
    StoreBe16(&b[18], index);
    b.insert(b.end(), record.begin(), record.end());
    return b;
}

TEST_F(RecordFixture, CombinedObjectContainer)
{
    Connect();
    Ar().m_dwARProperties |= kArPropertyCombinedObjectContainer;
    const Bytes im2 = ImBlock(0x0022, 22, "2030-01-01 00:00");
    const Bytes im3 = ImBlock(0x0023, 60, "third");
    Bytes both = ContainerEntry(0, 1, 0xAFF2, im2);
    Bytes second = ContainerEntry(0, 1, 0xAFF3, im3);
    both.insert(both.end(), second.begin(), second.end());
    EXPECT_EQ(StatusText(Write(0x80B0, both)), "0");
    EXPECT_EQ(Read(0xAFF2).data, im2);
    EXPECT_EQ(Read(0xAFF3).data, im3);

    // Hostile walks: each refused, the records before the bad block stay applied.
    struct Case {
        const char* name;
        Bytes data;
    };
    const Bytes first = ContainerEntry(0, 1, 0xAFF2, ImBlock(0x0022, 22, "1999-12-31 23:59"));
    auto after = [&](Bytes tail) {
        Bytes b = first;
        b.insert(b.end(), tail.begin(), tail.end());
        return b;
    };
    Bytes pastEnd = ContainerEntry(0, 1, 0xAFF3, im3);
    StoreBe16(&pastEnd[2], uint16_t(pastEnd.size()));  // four bytes more than there are
    Bytes innerPast = ContainerEntry(0, 1, 0xAFF3, im3);
    StoreBe16(&innerPast[22], 60);  // the inner record claims 64 bytes of 60
    Bytes wrongType = ContainerEntry(0, 1, 0xAFF3, im3);
    StoreBe16(&wrongType[0], 0x0402);
    Bytes tooShort = ContainerEntry(0, 1, 0xAFF3, im3);
    StoreBe16(&tooShort[2], 10);
    const Case cases[] = {
        {"block past the end", after(pastEnd)},
        {"inner record past its block", after(innerPast)},
        {"other block type", after(wrongType)},
        {"block shorter than its header", after(tooShort)},
        {"a remainder shorter than a header", after(Bytes(12, 0))},
    };
    for (const Case& c : cases) {
        std::strcpy(station->m_Texts.szImDate, "................");
        std::strcpy(station->m_Texts.szImDescriptor, "unchanged");
        EXPECT_EQ(StatusText(Write(0x80B0, c.data)), "DF 80 B0 00") << c.name;
        EXPECT_EQ(std::string(station->m_Texts.szImDate), "1999-12-31 23:59") << c.name;
        EXPECT_EQ(std::string(station->m_Texts.szImDescriptor), "unchanged") << c.name;
    }
    // A failing record ends the walk with its own status.
    Bytes refused = after(ContainerEntry(1, 1, 0xAFF3, im3));
    EXPECT_EQ(StatusText(Write(0x80B0, refused)), "DF 80 B6 00");
    // Without the AR property 0x80B0 is an index like any other.
    Ar().m_dwARProperties = 0;
    EXPECT_EQ(StatusText(Write(0x80B0, both)), "DF 80 B0 00");
}

TEST_F(RecordFixture, UserRecordGoesToTheHostAndWaits)
{
    Connect();
    CPnRsiResponder endpoint(station, kRsiHandleBase + 3);
    endpoint.m_pCm = cm;
    std::memcpy(endpoint.m_abArUuid, ArUuid(kArSeed).data(), 16);
    CPnRsiResponder* responders[] = {&endpoint};
    station->m_ppRsiResponders = responders;
    station->m_nRsiResponders = 1;
    station->m_wStationFlags = 0x200;
    stack->m_wInitWord = 0x1F4;

    uint32_t sendNow = 1;
    const Bytes record = {1, 2, 3, 4, 5};
    EXPECT_EQ(StatusText(Write(0x0100, record, 2, 1, false, &sendNow, ArUuid(kArSeed), &endpoint, 1)), "0");
    EXPECT_EQ(sendNow, 0u);
    ASSERT_EQ(station->writes.size(), 1u);
    const ZemCall& z = station->writes[0];
    EXPECT_EQ(z.invokeId, 0x12390000u | (kRsiHandleBase + 3));
    EXPECT_EQ(z.group, 0x80000100u);
    EXPECT_EQ(z.offset, 0x00020001u);
    EXPECT_EQ(z.data, record);
    EXPECT_EQ(z.target.port, 0x1F4);
    EXPECT_EQ(z.target.netId.b[4], 2);
    EXPECT_EQ(z.target.netId.b[5], 2);
    EXPECT_EQ(z.target.netId.b[0], 172);
    const PnPendingRecord& p = Ar().m_PendingHostRecord;
    EXPECT_EQ(p.m_dwRecordWait & 0x8001, 0x1u);
    EXPECT_EQ(p.m_nRecordWaitTimer, 1000000);
    EXPECT_EQ(p.m_dwRecordWaitCode, 0x12390044u);

    // The host's confirmation closes the wait with its result.
    const HuxAddr host{};
    station->ZemWriteCon(host, z.invokeId, 0x706);
    EXPECT_EQ(p.m_dwRecordWait & 0x8001, 0x8001u);
    EXPECT_EQ(p.m_nRecordWaitResult, 0x706u);
    EXPECT_LE(p.m_nRecordWaitTimer, 50000);
    station->m_ppRsiResponders = nullptr;
    station->m_nRsiResponders = 0;

    // Inside a WriteMultiple the response is not held; one that did not go out is no success.
    Ar().m_PendingHostRecord = {};
    sendNow = 1;
    EXPECT_EQ(StatusText(Write(0x0100, record, 2, 1, true, &sendNow)), "0");
    EXPECT_EQ(sendNow, 1u);
    EXPECT_EQ(Ar().m_PendingHostRecord.m_dwRecordWait, 0u);
    station->sendResult = 0x70A;
    EXPECT_EQ(StatusText(Write(0x0100, record, 2, 1, true, &sendNow)), "DF 80 C3 00");
}

TEST_F(RecordFixture, HostOptionsAndOwnRanges)
{
    Connect();
    struct Case {
        uint16_t index;
        uint32_t options;
        bool hardware;
        const char* want;
        bool toHost;
    } const cases[] = {
        {0x2000, 0, false, "0", false},  // own record
        {0x2000, 1, false, "0", true},
        {0x2000, 1, true, "0", false},  // hardware mode keeps the own range
        {0x2004, 0, false, "DF 80 B0 00", false},
        {0x2018, 0, false, "DF 80 B4 00", false},  // call record of a submodule that is no gateway
        {0x2018, 1, false, "0", true},
        {0x2030, 0, false, "DF 80 B0 00", false},
        {0x3001, 0, false, "0", true},  // EtherCAT slave object: one CoE write to the slave
        {0xB100, 0, false, "DF 80 B0 00", false},
        {0xB100, 2, false, "0", true},
        {0x1000, 0, false, "0", true},
    };
    for (const Case& c : cases) {
        station->writes.clear();
        Ar().m_PendingHostRecord = {};
        stack->m_dwHostOptions = c.options;
        stack->m_dwModeFlags = c.hardware ? kPnModeHardware : 0;
        EXPECT_EQ(StatusText(Write(c.index, Bytes(4, 9), 1, 1)), c.want) << std::hex << c.index;
        EXPECT_EQ(station->writes.size(), c.toHost ? 1u : 0u) << std::hex << c.index;
    }
}

TEST_F(RecordFixture, HostObjectRecordsAndTheLinkedCallback)
{
    Build({{0, 1, 0x100, 1, 0x2}, {1, 1, 0x20, 0x21, 0x40}});
    Connect();
    pntest::CIoObject object;
    host.ioObjects = {&object};
    cm->m_pSubmodules[1].m_nPortIndex = 0;
    EXPECT_EQ(StatusText(Write(0x0080, {7, 7}, 1, 1)), "0");
    EXPECT_EQ(object.stored, Bytes({7, 7}));
    host.ioObjects.clear();
    EXPECT_EQ(StatusText(Write(0x0080, {7, 7}, 1, 1)), "0");  // without the object a user record
    EXPECT_EQ(station->writes.size(), 1u);

    host.callback = true;
    EXPECT_EQ(StatusText(Write(0x1001, {1}, 1, 1)), "DF 80 B6 01");  // in data exchange
    Ar().m_nARStatus = 0;
    EXPECT_EQ(StatusText(Write(0x1001, {1}, 1, 1)), "DF 80 B6 02");  // the callback refuses
}

TEST_F(RecordFixture, GatewayTunnel)
{
    Build({{0, 1, 0x100, 1, 0x2}, {1, 1, 0x20, 0x21, 0x80}});
    Connect();
    host.role = kPnRoleDevice;
    station->m_wDeviceId = kCmRecordRouteDeviceId;
    cm->m_RecordRoute = HuxAddr{{{10, 1, 2, 3, 1, 1}}, 0x350};
    uint32_t sendNow = 1;
    const Bytes record = {0xA, 0xB, 0xC};
    EXPECT_EQ(StatusText(Write(0x0123, record, 1, 1, false, &sendNow)), "0");
    EXPECT_EQ(sendNow, 0u);
    ASSERT_EQ(station->readWrites.size(), 1u);
    const ZemCall& z = station->readWrites[0];
    EXPECT_EQ(z.invokeId, 0x12390000u);
    EXPECT_EQ(z.group, 0xF823u);
    EXPECT_EQ(z.readLength, 23u);
    EXPECT_EQ(z.target.port, 0x350);
    const Bytes block = {1, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0x23, 0x01, 3, 0, 0, 1, 0, 0, 0, 0, 0xA, 0xB, 0xC};
    EXPECT_EQ(z.data, block);
    EXPECT_EQ(Ar().m_PendingHostRecord.m_nRecordWaitTimer, 3000000);
    // A second record while the first is open is busy.
    EXPECT_EQ(StatusText(Write(0x0123, record, 1, 1)), "DF 80 C2 01");
    // A submodule whose state says so answers at once.
    Ar().m_PendingHostRecord.m_dwRecordWait = 0;
    Expected(1, 1)->m_dwState |= 0x8;
    EXPECT_EQ(StatusText(Write(0x0123, record, 1, 1)), "0");
    EXPECT_EQ(station->readWrites.size(), 1u);
}

}  // namespace

}  // namespace pn_cm_write_record_test
