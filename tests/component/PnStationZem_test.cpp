// The station's ZEM index groups as a tool sees them: one table of (group, offset, length or data, state)
// against (code, answer bytes), answers taken from the wire at the tool's port. Then the registry answers
// (only from the system service, only for a read that is out), and the stack's own groups and requests.
#include <gtest/gtest.h>
#include "sim/ConfigBuilder.h"
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include "cm/PnCm.h"
#include "component/PnStationPortSubmodule.h"
#include "component/PnStationRegistry.h"
#include "component/PnStationTransports.h"
#include "framework/ZemTypes.h"
#include "net/PnPort.h"
#include "platform/ResultCodes.h"
#include "tests/component/PnStationTestFixture.h"

// Its own namespace: the folder's sources may be compiled together.
namespace pn_station_zem_test {

namespace {

using namespace stationtest;

struct Answer {
    bool received = false;
    uint32_t result = 0;
    Bytes data;
};

Bytes Text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}
Bytes Le32(uint32_t v)
{
    Bytes b(4);
    StoreLe32(b.data(), v);
    return b;
}

class StationZem : public StationFixture {
protected:
    static constexpr uint16_t kToolPort = 0x7000;

    void SetUp() override
    {
        StationFixture::SetUp();
        router->RegisterLocalPort(kToolPort, [this](HuxHeader* m) { answers.push_back(Decode(m)); });
        router->RegisterLocalPort(HUX_PORT_SYSTEMSERVICE, [this](HuxHeader* m) { service.push_back(*m); });
        tool = router->LocalAddr(kToolPort);
    }
    Answer Decode(const HuxHeader* m) const
    {
        const uint8_t* d = reinterpret_cast<const uint8_t*>(m + 1);
        Answer a;
        a.received = true;
        if (m->cbData >= 4) a.result = LoadLe32(d);
        if (m->cbData >= 8) a.data.assign(d + 8, d + m->cbData);
        return a;
    }
    // Station `index` of a table of three, configured as a device or controller station.
    CPnStationServer* Station(uint32_t role, uint16_t index, uint16_t devices = 0, uint16_t ars = 0)
    {
        Table(3, role);
        CPnStationServer* s = AddStation(index);
        StationFields fields;
        fields.devices = devices;
        fields.flags2 = 0x2;
        Bytes entries;
        for (uint16_t i = 0; i < devices; ++i) Append(entries, DeviceEntry(ars));
        const Bytes image = Image(StationPart(fields), entries);
        EXPECT_EQ(s->Configure(image.data(), uint16_t(image.size()), 1), 0u);
        service.clear();
        return s;
    }
    Answer Read(CPnStation* s, uint32_t group, uint32_t offset, uint32_t length)
    {
        answers.clear();
        s->ZemReadInd(tool, 7, group, offset, length);
        return answers.empty() ? Answer{} : answers.back();
    }
    Answer Write(CPnStation* s, uint32_t group, uint32_t offset, const Bytes& data)
    {
        answers.clear();
        s->ZemWriteInd(tool, 8, group, offset, uint32_t(data.size()), data.empty() ? nullptr : data.data());
        return answers.empty() ? Answer{} : answers.back();
    }

    HuxAddr tool{};
    std::vector<Answer> answers;
    std::vector<HuxHeader> service;
};

// One row: the station's role and index, what the state needs, the request and what the tool gets.
struct Row {
    const char* what;
    uint32_t role;
    uint16_t index;
    std::function<void(CPnStationServer*, CPnStack*)> state;
    bool write;
    uint32_t group;
    uint32_t offset;
    uint32_t length;  // reads
    Bytes data;       // writes
    uint32_t code;
    std::optional<Bytes> answer = std::nullopt;  // exact reply bytes (reads); unset: not compared
    size_t answerSize = 0;                       // compared when no exact bytes are given
};

Bytes IpSuiteAndName()
{
    Bytes b(257, 0);
    const uint8_t suite[16] = {0, 0, 0, 0, 192, 168, 0, 10, 255, 255, 255, 0, 192, 168, 0, 1};
    std::memcpy(b.data(), suite, 16);
    std::memcpy(b.data() + 16, "station-a", 9);
    return b;
}

const auto kNone = [](CPnStationServer*, CPnStack*) {};
const uint32_t kDev = kPnRoleDevice;
const uint32_t kCtl = kPnRoleController;

TEST_F(StationZem, IndexGroupTable)
{
    const Bytes mac = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    auto fill = [](char* field, size_t n, char c) { std::memset(field, c, n); };
    const Row rows[] = {
        {"ip suite and name", kDev, 0, kNone, false, 0xF804, 0, 257, {}, 0, IpSuiteAndName()},
        {"ip suite, short", kDev, 0, kNone, false, 0xF804, 0, 256, {}, 0x705, Bytes{}},
        {"mac", kDev, 1, kNone, false, 0xF846, 0, 6, {}, 0, mac},
        {"mac, long", kDev, 1, kNone, false, 0xF846, 0, 7, {}, 0x705, Bytes{}},
        {"diagnosis, 10 records", kCtl, 0, kNone, false, 0xF82A, 0, 480, {}, 0, Bytes(480, 0)},
        {"diagnosis, 25 records", kCtl, 0, kNone, false, 0xF82A, 30, 1200, {}, 0, std::nullopt, 1200},
        {"diagnosis, shorter than n x 48", kCtl, 0, kNone, false, 0xF82A, 10, 479, {}, 0x705, Bytes{}},
        {"history record 1000", kDev, 0, kNone, false, 0xF834, 1000, 320, {}, 0x703, Bytes{}},
        {"history on station 1", kDev, 1, kNone, false, 0xF834, 0, 320, {}, 0x702, Bytes{}},
        {"history state",
         kDev,
         0,
         [](CPnStationServer* s, CPnStack*) { s->LogEvent(5, 0, nullptr, 0, "x", 1); },
         false,
         0xF833,
         0,
         16,
         {},
         0,
         Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}},
        {"history record",
         kDev,
         0,
         [](CPnStationServer* s, CPnStack*) { s->LogEvent(5, 0, nullptr, 0, "x", 1); },
         false,
         0xF834,
         0,
         320,
         {},
         0,
         std::nullopt,
         320},
        {"no notification waits", kDev, 1, kNone, false, 0xF842, 0, 320, {}, 0, Bytes{}},
        {"alarm notification",
         kDev,
         1,
         [](CPnStationServer* s, CPnStack*) { s->LogEvent(2, 1, "d", 1, nullptr, 0); },
         false,
         0xF842,
         0,
         320,
         {},
         0,
         std::nullopt,
         320},
        {"history read mark, short", kDev, 0, kNone, true, 0xF833, 0, 0, Bytes(15, 0), 0x705},
        {"history cleared", kDev, 0, kNone, true, 0xF835, 0, 0, {}, 0},
        {"history reference, short", kDev, 0, kNone, true, 0xF836, 0, 0, Bytes(7, 0), 0x705},
        {"history write on station 1", kDev, 1, kNone, true, 0xF835, 0, 0, {}, 0x702},
        {"i&m3 descriptor, len 53", kDev, 1, kNone, false, 0xF847, 4, 53, {}, 0x705, Bytes{}},
        {"i&m2 date", kDev, 1, kNone, false, 0xF847, 3, 16, {}, 0, Bytes(16, ' ')},
        {"identity offset 12", kDev, 1, kNone, false, 0xF847, 12, 64, {}, 0x703, Bytes{}},
        {"sysObjectID",
         kDev,
         1,
         kNone,
         false,
         0xF848,
         2,
         8,
         {},
         0,
         Bytes{0x2B, 0x06, 0x01, 0x04, 0x01, 0x81, 0x9C, 0x57}},
        {"sysServices", kDev, 1, kNone, false, 0xF848, 7, 1, {}, 0, Bytes{78}},
        {"sysContact filling its field",
         kDev,
         1,
         [fill](CPnStationServer* s, CPnStack*) { fill(s->m_Texts.szSysContact, 256, 'c'); },
         false,
         0xF848,
         4,
         300,
         {},
         0,
         Bytes(256, 'c')},
        {"sync domain filling its field",
         kDev,
         1,
         [fill](CPnStationServer* s, CPnStack*) { fill(s->m_Texts.szSyncDomain, 20, 'd'); },
         false,
         0xF84C,
         0,
         20,
         {},
         0,
         Bytes(20, 'd')},
        {"software revision filling its field",
         kDev,
         1,
         [fill](CPnStationServer* s, CPnStack*) { fill(s->m_Texts.szSwRevision, 20, 'v'); },
         false,
         0xF847,
         7,
         64,
         {},
         0,
         Bytes(20, 'v')},
        {"read-only community",
         kDev,
         1,
         [](CPnStationServer* s, CPnStack*) { std::strcpy(s->m_szSnmpCommunityRO, "ro-name"); },
         false,
         0xF85C,
         0,
         64,
         {},
         0,
         Text("ro-name")},
        {"read-write community is not read back", kDev, 1, kNone, false, 0xF85C, 1, 241, {}, 0x704, Bytes{}},
        {"read-write community written", kDev, 1, kNone, true, 0xF85C, 1, 0, Text("secret-rw"), 0},
        {"community too long", kDev, 1, kNone, true, 0xF85C, 0, 0, Bytes(242, 'a'), 0x705},
        {"port count of station 1", kDev, 1, kNone, false, 0xF849, 5, 2, {}, 0, Bytes{0, 0}},
        {"device stations on station 1", kDev, 1, kNone, false, 0xF849, 6, 2, {}, 0x704, Bytes{}},
        {"output FrameID without AR", kDev, 1, kNone, false, 0xF825, 0, 2, {}, 0x70A, Bytes{}},
        {"AR status out of range", kDev, 1, kNone, false, 0xF843, 3, 2, {}, 0x723, Bytes{}},
        {"mode word 3",
         kDev,
         1,
         kNone,
         false,
         0xF859,
         3,
         241,
         {},
         0,
         Bytes{0, 's', 't', 'a', 't', 'i', 'o', 'n', '-', 'a'}},
        {"unknown group", kDev, 1, kNone, false, 0xF8FF, 0, 4, {}, 0x702, Bytes{}},
        {"i&m2 date, 17 bytes", kDev, 1, kNone, true, 0xF847, 3, 0, Bytes(17, 'x'), 0x705},
        {"i&m2 date, 16 bytes", kDev, 1, kNone, true, 0xF847, 3, 0, Bytes(16, 'x'), 0},
        {"sysName, 257 bytes", kDev, 1, kNone, true, 0xF848, 5, 0, Bytes(257, 'n'), 0x705},
        {"snmp reset, 3 bytes", kDev, 1, kNone, true, 0xF848, 100, 0, Bytes(3, 1), 0x705},
        {"diagnosis cleared, device role", kDev, 1, kNone, true, 0xF82B, 0, 0, {}, 0x702},
        {"dcp kind 3 without its suite", kCtl, 0, kNone, true, 0xF822, 3, 0, Bytes(21, 0), 0x705},
        {"dcp kind 2 without its words", kCtl, 0, kNone, true, 0xF822, 2, 0, Bytes(5, 0), 0x705},
        {"device access, length word beyond the data", kCtl, 0, kNone, true, 0xF828, 0, 0,
         [] {
             Bytes b(40, 0);
             StoreLe16(b.data() + 14, 15);  // 6 + 15 + 20 = 41 bytes needed
             return b;
         }(),
         0x705},
        {"device start-up without a supervisor's CM object", kCtl, 0, kNone, true, 0xF828, 0, 0, Bytes(26, 0),
         0x723},
        {"device access without AR number", kCtl, 1, kNone, true, 0xF840, 0, 0, Bytes(9, 0), 0x705},
        {"device access in the device role", kDev, 1, kNone, true, 0xF840, 0, 0, Bytes(10, 0), 0x704},
        {"mode word 0, short", kDev, 1, kNone, true, 0xF859, 0, 0, Bytes(3, 0), 0x705},
        {"mode word 3 in the controller role", kCtl, 0, kNone, true, 0xF859, 3, 0, Bytes{1}, 0x703},
        {"ip suite write, other offset", kDev, 1, kNone, true, 0xF832, 4, 0, Bytes{1}, 0x703},
        {"terminal frame too long", kDev, 1, kNone, true, 0xF603, 0, 0, Bytes(1514, 0), 0x705},
        {"unknown write group", kDev, 1, kNone, true, 0xF8FF, 0, 0, Bytes{1}, 0x702},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        CPnStationServer* s = Station(r.role, r.index);
        r.state(s, stack.get());
        Answer a = r.write ? Write(s, r.group, r.offset, r.data) : Read(s, r.group, r.offset, r.length);
        ASSERT_TRUE(a.received);
        EXPECT_EQ(a.result, r.code);
        if (r.answer) {
            EXPECT_EQ(a.data, *r.answer);
        } else if (!r.write) {
            EXPECT_EQ(a.data.size(), r.answerSize);
        }
        delete s;
        host.stations.assign(3, nullptr);
    }
}

TEST_F(StationZem, WritesStoreAndPersistTheirField)
{
    CPnStationServer* s = Station(kPnRoleDevice, 1);
    ASSERT_EQ(Write(s, 0xF847, 3, Text("2024-01-02")).result, 0u);
    EXPECT_EQ(std::string(s->m_Texts.szImDate), "2024-01-02      ");
    ASSERT_EQ(service.size(), 1u);
    EXPECT_EQ(service[0].invokeId, 0x123B0000u);
    // A refused write leaves the field and persists nothing.
    service.clear();
    EXPECT_EQ(Write(s, 0xF847, 3, Bytes(17, 'y')).result, 0x705u);
    EXPECT_EQ(std::string(s->m_Texts.szImDate), "2024-01-02      ");
    EXPECT_TRUE(service.empty());
    // Hardware revision 0 takes the default, written "%5d".
    ASSERT_EQ(Write(s, 0xF847, 8, Le32(0)).result, 0u);
    EXPECT_EQ(std::string(s->m_Texts.szHwRevision), "    1");
    ASSERT_EQ(Write(s, 0xF847, 8, Le32(7)).result, 0u);
    EXPECT_EQ(std::string(s->m_Texts.szHwRevision), "    7");
    EXPECT_EQ(s->m_wHardwareRevision, 7);
    // The read-write community is stored and persisted, and still not read back.
    service.clear();
    ASSERT_EQ(Write(s, 0xF85C, 1, Text("rw-secret")).result, 0u);
    EXPECT_STREQ(s->m_szSnmpCommunityRW, "rw-secret");
    ASSERT_EQ(service.size(), 1u);
    EXPECT_EQ(service[0].invokeId, 0x12530000u);
    EXPECT_EQ(Read(s, 0xF85C, 1, 241).result, 0x704u);
}

TEST_F(StationZem, DcpKindFourTogglesAndHoldsTheRequest)
{
    CPnStationServer* s = Station(kPnRoleController, 0);
    // The first call is held for the DCP sequence; the second cancels it.
    EXPECT_FALSE(Write(s, 0xF822, 4, {}).received);
    EXPECT_EQ(s->m_byKind4Armed, 1);
    EXPECT_EQ(Write(s, 0xF822, 4, {}).result, 0x71Fu);
    EXPECT_EQ(s->m_byKind4Armed, 0);
}

// A record request is held until its answer; while one is held, another, also for another AR, is
// refused busy (it would take the first one's place and be answered with the first one's data).
TEST_F(StationZem, RecordRequestNeedsItsPayloadAndIsHeldOneAtATime)
{
    CPnStationServer* s = Station(kPnRoleController, 1, 1, 2);
    ArEntry& ar = s->m_ppCm[0]->m_pArs[0];
    ar.m_nARStatus = 1;
    s->m_ppRpcActivities[1]->SetArUuid(ar.m_ARUUID);
    ArEntry& second = s->m_ppCm[0]->m_pArs[1];
    second.m_nARStatus = 1;
    second.m_ARUUID[15] ^= 0x5A;
    s->m_ppRpcActivities[2]->SetArUuid(second.m_ARUUID);
    Bytes request(20, 0);
    StoreLe16(request.data(), 1);       // kind 1: a payload follows
    StoreLe16(request.data() + 14, 8);  // of 8 bytes
    auto readWrite = [&](const Bytes& d) {
        answers.clear();
        s->ZemReadWriteInd(tool, 9, 0xF823, 0, 64, uint32_t(d.size()), d.data());
        return answers.empty() ? Answer{} : answers.back();
    };
    EXPECT_EQ(readWrite(request).result, 0x705u);
    request.resize(28, 0xAB);
    EXPECT_FALSE(readWrite(request).received);  // held
    ASSERT_NE(s->m_pHeldRecordRequest, nullptr);
    EXPECT_EQ(readWrite(request).result, 0x708u);
    const uint8_t* held = s->m_pHeldRecordRequest;
    Bytes forSecond = request;
    StoreLe16(forSecond.data() + 2, 1);
    EXPECT_EQ(readWrite(forSecond).result, 0x708u);
    EXPECT_EQ(s->m_pHeldRecordRequest, held);
    ar.m_nARStatus = 0;
    Bytes other = request;
    StoreLe16(other.data() + 2, 5);
    EXPECT_EQ(readWrite(other).result, 0x723u);
    s->ReleaseResources();
}

class RegistryAnswers : public StationZem {
protected:
    // A registry answer as the station server receives it.
    void Confirm(CPnStationServer* s, uint16_t key, const Bytes& value, HuxAddr from, uint32_t result = 0)
    {
        s->ZemReadWriteCon(from, uint32_t(key) << 16, result, uint32_t(value.size()), value.data());
    }
    HuxAddr Service() const
    {
        HuxAddr a = component.own;
        a.port = HUX_PORT_SYSTEMSERVICE;
        return a;
    }
    static Bytes Z(const std::string& s)
    {
        Bytes b = Text(s);
        b.push_back(0);
        return b;
    }
};

// Controller stations: their configuration requests nothing, so every read out is the test's own.
TEST_F(RegistryAnswers, OnlyOutstandingReadsFromTheServiceApply)
{
    CPnStationServer* s = Station(kPnRoleController, 1);
    // Not asked for: ignored.
    Confirm(s, kRegKeyStationName, Z("intruder"), Service());
    EXPECT_STREQ(s->m_Texts.szNameOfStation, "station-a");
    ASSERT_EQ(s->ReadRegistryParameter(uint32_t(kRegKeyStationName) << 16), 0u);
    // Asked for, but answered from elsewhere: ignored, and the read stays out.
    Confirm(s, kRegKeyStationName, Z("intruder"), tool);
    EXPECT_STREQ(s->m_Texts.szNameOfStation, "station-a");
    Confirm(s, kRegKeyStationName, Z("stored-name"), Service());
    EXPECT_STREQ(s->m_Texts.szNameOfStation, "stored-name");
    // One answer per read.
    Confirm(s, kRegKeyStationName, Z("again"), Service());
    EXPECT_STREQ(s->m_Texts.szNameOfStation, "stored-name");
}

// The SNMP mode stored in the registry is the stack's from the answer on; only station 0 reads it, and
// a value past 16 bits or of another length is not taken.
TEST_F(RegistryAnswers, SnmpModeIsStationZeros)
{
    CPnStationServer* s0 = Station(kDev, 0);
    stack->m_wSnmpMode = 7;
    for (const auto& [value, expected] : std::vector<std::pair<Bytes, uint16_t>>{
             {Le32(0x10000), 7}, {Bytes{1, 0}, 7}, {Le32(255), 255}, {Le32(0), 0}, {Le32(2), 2}}) {
        ASSERT_EQ(s0->ReadRegistryParameter(uint32_t(kRegKeySnmpMode) << 16), 0u);
        Confirm(s0, kRegKeySnmpMode, value, Service());
        EXPECT_EQ(stack->m_wSnmpMode, expected);
    }
}

TEST_F(RegistryAnswers, SnmpModeOfAnotherStationIsNotTaken)
{
    CPnStationServer* s1 = Station(kDev, 1);
    stack->m_wSnmpMode = 2;
    ASSERT_EQ(s1->ReadRegistryParameter(uint32_t(kRegKeySnmpMode) << 16), 0u);
    Confirm(s1, kRegKeySnmpMode, Le32(0), Service());
    EXPECT_EQ(stack->m_wSnmpMode, 2);
}

TEST_F(RegistryAnswers, ValuesByKey)
{
    CPnStationServer* s = Station(kPnRoleController, 1);
    struct Case {
        uint16_t key;
        Bytes value;
        uint32_t result;
        std::function<std::string()> field;
        std::string expected;
    } cases[] = {
        {kRegKeyImDate, Z("2023"), 0, [s] { return std::string(s->m_Texts.szImDate); }, "2023            "},
        {kRegKeyImDate, Bytes(18, 'x'), 0, [s] { return std::string(s->m_Texts.szImDate); }, "2023            "},
        {kRegKeySysContact,
         {},
         0,
         [s] { return std::string(s->m_Texts.szSysContact); },
         "Norwende Automation, Support"},
        {kRegKeySysLocation,
         {},
         qv::ZEMERR_NOTFOUND,
         [s] { return std::string(s->m_Texts.szSysLocation); },
         "Norwende Orbalix PC"},
        {kRegKeyOrderId, Bytes(30, 'o'), 0, [s] { return std::string(s->m_Texts.szOrderId); }, std::string(20, 'o')},
        {kRegKeySerialNumber, Z("1"), 0, [s] { return std::string(s->m_Texts.szSerialNumber); }, "1"},
        {kRegKeySnmpCommunityRW, Z("rw"), 0, [s] { return std::string(s->m_szSnmpCommunityRW); }, "rw"},
        {kRegKeyHwVersion, Le32(12345), 0, [s] { return std::string(s->m_Texts.szHwRevision); }, "12345"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        ASSERT_EQ(s->ReadRegistryParameter(uint32_t(c.key) << 16), 0u);
        Confirm(s, c.key, c.value, Service(), c.result);
        EXPECT_EQ(c.field(), c.expected);
    }
    // The IP suite's three parts are taken together once the last one is read; an unreadable part keeps
    // its value.
    auto readSuite = [&](const char* address) {
        const std::pair<uint16_t, const char*> parts[] = {
            {kRegKeyIpAddress, address}, {kRegKeySubnetMask, "0xff000000"}, {kRegKeyGateway, "0x00000000"}};
        for (const auto& [key, text] : parts) {
            ASSERT_EQ(s->ReadRegistryParameter(uint32_t(key) << 16), 0u);
            Confirm(s, key, Text(text), Service());
        }
    };
    readSuite("0x0a000002");
    EXPECT_EQ(Bytes(s->m_IpSuite + 4, s->m_IpSuite + 12), (Bytes{10, 0, 0, 2, 255, 0, 0, 0}));
    readSuite("0x0a00zz03");
    EXPECT_EQ(Bytes(s->m_IpSuite + 4, s->m_IpSuite + 12), (Bytes{10, 0, 0, 2, 255, 0, 0, 0}));
}

TEST_F(RegistryAnswers, RewriteOnUnknownCodeSendsTheCurrentValue)
{
    CPnStationServer* s = Station(kPnRoleDevice, 1);
    s->ZemWriteCon(Service(), 0x80000000u | uint32_t(kRegKeySyncDomain) << 16, qv::ZEMERR_UNKNOWNCODE);
    ASSERT_EQ(service.size(), 1u);
    EXPECT_EQ(service[0].invokeId, uint32_t(kRegKeySyncDomain) << 16);
}

// The stack answers through its host: the host here keeps the answers.
class CAnswerHost : public pntest::CTestStackHost {
public:
    std::vector<Answer> answers;
    QvResult ZemReadRes(const HuxAddr&, uint32_t, uint32_t result, uint32_t length, const void* data) override
    {
        Answer a{true, result, {}};
        if (data) a.data.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
        answers.push_back(a);
        return 0;
    }
    QvResult ZemWriteRes(const HuxAddr&, uint32_t, uint32_t result) override
    {
        answers.push_back(Answer{true, result, {}});
        return 0;
    }
};

class StackZem : public StationZem {};

TEST_F(StackZem, OwnGroupsAndRequests)
{
    Station(kPnRoleDevice, 0);
    CAnswerHost h;
    h.role = host.role;
    h.stations = host.stations;
    h.stationCount = host.stationCount;
    stack->SetOwner(&h);
    auto readStack = [&](uint32_t group, uint32_t offset, uint32_t length) {
        answers.clear();
        h.answers.clear();
        stack->ZemReadInd(tool, 3, group, offset, length);
        if (!h.answers.empty()) return h.answers.back();
        return answers.empty() ? Answer{} : answers.back();
    };
    // No port 0: the port-speed read still gets its answer.
    EXPECT_EQ(readStack(0xF857, 0, 4).result, 0x70Au);
    EXPECT_EQ(readStack(0xF84D, 0, 152).result, 0x703u);
    EXPECT_EQ(readStack(0xF853, 0, 147).result, 0x705u);
    EXPECT_EQ(readStack(0xF853, 0, 148).data.size(), 148u);
    // The adapter's timing words stand behind the drop counters.
    stack->m_adwAdapterTiming[0] = 0x11223344;
    stack->m_adwAdapterTiming[10] = 7;
    const Answer stats = readStack(0xF853, 0, 148);
    ASSERT_EQ(stats.data.size(), 148u);
    EXPECT_EQ(LoadLe32(stats.data.data() + 80), 0x11223344u);
    EXPECT_EQ(LoadLe32(stats.data.data() + 120), 7u);
    // Other groups reach station 0.
    EXPECT_EQ(readStack(0xF804, 0, 257).data, IpSuiteAndName());

    CPnPort port;
    h.ports = {&port};
    port.m_wOperationalMauType = 16;
    EXPECT_EQ(readStack(0xF84D, 0, 151).result, 0x705u);
    EXPECT_EQ(readStack(0xF85D, 0, 4).data, Le32(100));
    h.answers.clear();
    const Bytes threeBytes(3, 0);
    stack->ZemWriteInd(tool, 4, 0xF85D, 0x8000, 3, threeBytes.data());
    ASSERT_FALSE(h.answers.empty());
    EXPECT_EQ(h.answers.back().result, 0x705u);

    uint8_t record[144] = {};
    EXPECT_EQ(stack->HandleStationRequest(9, record, sizeof record, 0, 1), qv::QV_E_INVALIDPARM);
    EXPECT_EQ(stack->HandleStationRequest(9, record, sizeof record, 0, 0), 0u);
    EXPECT_EQ(LoadLe16(port.m_abPortRecord + 2), 0x8001);
    EXPECT_EQ(stack->HandleStationRequest(99, record, 0), 0x98110706u);
    EXPECT_EQ(stack->AccessParameter(12345, nullptr, 0), 0x98110701u);

    // A text written twice persists once.
    service.clear();
    const char fn[] = "pump";
    EXPECT_EQ(stack->AccessParameter(28, const_cast<char*>(fn), 4, 0), 0u);
    EXPECT_EQ(stack->AccessParameter(28, const_cast<char*>(fn), 4, 0), 0u);
    EXPECT_EQ(service.size(), 1u);

    PnPortNeighbour neighbour{};
    port.m_wPortFlags |= kPnPortFlagHardwareLldp;
    EXPECT_EQ(stack->WritePortParameter(&neighbour, sizeof neighbour, 13, 0), qv::QV_E_INVALIDPARM);
    h.ports.clear();
    stack->SetOwner(&host);
}

// Parameter codes of the selected neighbour's PROFINET values and of the terminals' configured message
// lengths; lengths and ports checked first.
TEST_F(StackZem, ParameterCodesOfTheNeighbourAndTheTerminals)
{
    Station(kPnRoleDevice, 0);
    CAnswerHost h;
    h.role = host.role;
    h.stations = host.stations;
    h.stationCount = host.stationCount;
    CPnPort port;
    h.ports = {&port};
    stack->SetOwner(&h);
    PnNeighbourTlvValues& n = port.m_aNeighbourTlvs[1];
    n.dwCableDelay = 123;
    StoreBe16(&n.wRtClass3Status, 0x0002);
    std::memset(n.abPtcpSubdomainUuid, 0x5E, 16);
    std::memset(n.abIrDataUuid, 0x1A, 16);
    n.bLengthOfPeriodValid = 1;
    port.m_nSelectedNeighbour = 1;
    uint8_t b[40] = {};
    EXPECT_EQ(stack->AccessParameter(116, b, 6, 0), 0u);
    EXPECT_EQ(LoadLe32(b), 123u);
    EXPECT_EQ(LoadLe16(b + 4), 2u);
    EXPECT_EQ(stack->AccessParameter(116, b, 5, 0), qv::QV_E_INVALIDSIZE);
    EXPECT_EQ(stack->AccessParameter(116, b, 6, 1), qv::QV_E_INVALIDOFFSET);
    EXPECT_EQ(stack->AccessParameter(117, b, 33, 0), 0u);
    EXPECT_EQ(Bytes(b, b + 16), Bytes(16, 0x5E));
    EXPECT_EQ(Bytes(b + 16, b + 32), Bytes(16, 0x1A));
    EXPECT_EQ(b[32], 1u);
    EXPECT_EQ(stack->AccessParameter(117, b, 32, 0), qv::QV_E_INVALIDSIZE);

    // Code 118 and 119: the input and output message lengths of the terminal in slot index + 1.
    stack->m_aTerminalAreas[0].wAreaId = 2;
    stack->m_aTerminalAreas[0].cbInputMessage = 24;
    stack->m_aTerminalAreas[0].cbOutputMessage = 40;
    stack->m_nTerminalAreas = 1;
    EXPECT_EQ(stack->AccessParameter(118, b, 4, 1), 0u);
    EXPECT_EQ(LoadLe32(b), 24u);
    EXPECT_EQ(stack->AccessParameter(119, b, 4, 1), 0u);
    EXPECT_EQ(LoadLe32(b), 40u);
    EXPECT_EQ(stack->AccessParameter(118, b, 3, 1), qv::QV_E_INVALIDSIZE);
    EXPECT_EQ(stack->AccessParameter(118, b, 4, 0), qv::QV_E_INVALIDOFFSET) << "no terminal in slot 1";
    stack->m_nTerminalAreas = 0;
    EXPECT_EQ(stack->AccessParameter(16, b, 1, 0), qv::QV_E_INVALIDSIZE);
    h.ports.clear();
    stack->SetOwner(&host);
}

}  // namespace

namespace {

// A neighbour record with heap texts, as the LLDP receive keeps it.
void Learn(CPnStack* stack, PnPortNeighbour& n, uint16_t slot, const std::vector<std::string>& texts)
{
    n.dwId = 100u + slot;
    n.SetU16(PnPortNeighbour::kSlot, slot);
    for (size_t k = 0; k < texts.size() && k < 5; ++k) {
        if (texts[k].empty()) continue;
        auto* p = static_cast<uint8_t*>(stack->AllocMessage(uint32_t(texts[k].size())));
        std::memcpy(p, texts[k].data(), texts[k].size());
        n.SetPointer(PnPortNeighbour::kTexts[k].pointer, p);
        n.SetU16(PnPortNeighbour::kTexts[k].length, uint16_t(texts[k].size()));
    }
}

// 0xF82D: the five texts of every neighbour of a stack port, or of a controller station's port submodule.
// The second mode word of 0xF859 is the SNMP mode that record 0x8200 writes: written, read back, a
// value beyond 16 bits refused, and cleared with the communities by a reset to factory.
TEST_F(StationZem, SecondModeWordIsTheSnmpMode)
{
    CPnStationServer* s = Station(kDev, 0);
    Bytes two(4, 0);
    two[0] = 2;
    EXPECT_EQ(Write(s, 0xF859, 1, two).result, 0u);
    EXPECT_EQ(stack->m_wSnmpMode, 2);
    EXPECT_EQ(Read(s, 0xF859, 1, 4).data, two);
    EXPECT_EQ(Write(s, 0xF859, 1, Bytes{0, 0, 1, 0}).result, 0x706u);
    EXPECT_EQ(stack->m_wSnmpMode, 2);
    // A changed mode is kept with station 0's registry values (key 0x1240, a 32-bit number); an equal
    // write stores nothing; the reset to factory keeps its 0.
    auto modeWrites = [&] {
        size_t n = 0;  // the configuration's reads are behind: these are writes
        for (const HuxHeader& m : service) n += m.invokeId >> 16 == kRegKeySnmpMode;
        return n;
    };
    EXPECT_EQ(modeWrites(), 1u);
    EXPECT_EQ(Write(s, 0xF859, 1, two).result, 0u);
    EXPECT_EQ(modeWrites(), 1u);
    stack->m_dwHostOptions = 0x3;
    s->ResetToFactory(0);
    EXPECT_EQ(stack->m_wSnmpMode, 0);
    EXPECT_EQ(modeWrites(), 2u);
    EXPECT_EQ(stack->m_dwHostOptions, 0x3u) << "the first mode word is not the one the reset clears";
}

// A configured device's port submodules go to the station's port records in order; a port block
// (its check record) gives the record its configured peer word, which the alias rounds read.
TEST_F(StationZem, ControllerPortSubmodulesTakeTheirConfiguredPeer)
{
    Table(3, kCtl);
    CPnStationServer* d = AddStation(1);
    StationFields fields;
    fields.ports = 3;
    fields.devices = 1;
    sim::DeviceEntryDesc dev;
    sim::SubmoduleDesc dap, p1, p2;
    dap.moduleIdent = p1.moduleIdent = p2.moduleIdent = 0x100;
    p1.subslot = 0x8001;
    p2.subslot = 0x8002;
    p1.kind = p2.kind = sim::kSubmodulePort;
    sim::SetConfiguredPeer(p1, 0, 1);     // port 1 of station 0
    sim::SetConfiguredPeer(p2, 2, 0x12);  // port 18 of station 2
    p2.portBlock[4] = 0xEE;               // the rest of the block is not the peer
    dev.submodules = {dap, p1, p2};
    const Bytes image = Image(StationPart(fields), sim::BuildDeviceEntry(dev, 0, sim::Role::Controller));
    ASSERT_EQ(d->Configure(image.data(), uint16_t(image.size()), 1), 0u);
    ASSERT_EQ(d->m_nPortSubmodules, 3);
    ASSERT_EQ(d->m_nCm, 1);
    const SubmoduleEntry* real = d->m_ppCm[0]->m_pSubmodules;
    EXPECT_EQ(d->m_ppPortSubmodules[0]->m_pSubmodule, &real[1]);
    EXPECT_EQ(d->m_ppPortSubmodules[1]->m_pSubmodule, &real[2]);
    EXPECT_EQ(d->m_ppPortSubmodules[2]->m_pSubmodule, nullptr);
    EXPECT_EQ(d->m_ppPortSubmodules[0]->m_dwConfiguredPeer, 0x00010001u);
    EXPECT_EQ(d->m_ppPortSubmodules[1]->m_dwConfiguredPeer, 0x00030012u);
    EXPECT_EQ(d->m_ppPortSubmodules[2]->m_dwConfiguredPeer, 0u);
}

TEST_F(StationZem, PortNeighbourTextsOfStackPortsAndPortSubmodules)
{
    CPnPort port(0);
    port.m_pStack = stack.get();
    host.ports.push_back(&port);
    CPnStationServer* s = Station(kDev, 0);
    Learn(stack.get(), port.m_aNeighbours[1], 2, {"peer-station", "port-002", "desc", "", "sys descr"});
    const Answer a = Read(s, 0xF82D, 0x8001, 4096);
    EXPECT_EQ(a.result, 0u);
    Bytes expected;
    for (const char* t : {"port-002", "desc", "", "sys descr", "peer-station"}) {
        const size_t at = expected.size();
        expected.resize(at + 2);
        PutLe16(expected, at, uint16_t(std::strlen(t)));
        Append(expected, Text(t));
    }
    EXPECT_EQ(a.data, expected);
    EXPECT_TRUE(Read(s, 0xF82D, 0x8002, 4096).data.empty());  // no such port
    port.RemoveNeighbour(1, 0);
    host.ports.clear();

    // A controller's device station reads its port submodules.
    StationFields fields;
    host.role = kCtl;  // the table of three keeps the device's station 0
    CPnStationServer* d = AddStation(1);
    fields.ports = 2;
    const Bytes image = Image(StationPart(fields), {});
    ASSERT_EQ(d->Configure(image.data(), uint16_t(image.size()), 1), 0u);
    ASSERT_EQ(d->m_nPortSubmodules, 2);
    CPnPortSubmodule* sub = d->m_ppPortSubmodules[1];
    Learn(stack.get(), sub->m_aNeighbours[0], 1, {"dev-b", "port-001.dev-b"});
    const Answer b = Read(d, 0xF82D, 0x8002, 4096);
    EXPECT_EQ(b.result, 0u);
    EXPECT_EQ(b.data.size(), 10u + 5 + 14);
    // A remote row the agent marks with time 0 (learned in its first second) is still a neighbour.
    sub->m_aNeighbours[0].dwId = 0;
    EXPECT_EQ(Read(d, 0xF82D, 0x8002, 4096).data, b.data);

    // The port submodule's own checks.
    EXPECT_EQ(sub->CheckPeer(1), 0u);  // nothing expected
    const uint8_t wrong[] = {'d', 'e', 'v', '-', 'c'};
    const uint8_t right[] = {'d', 'e', 'v', '-', 'b'};
    ASSERT_TRUE(sub->SetExpectedPeerStation(wrong, sizeof wrong));
    EXPECT_EQ(sub->CheckPeer(1), 1u);
    ASSERT_TRUE(sub->SetExpectedPeerStation(right, sizeof right));
    EXPECT_EQ(sub->CheckPeer(1), 0u);
    const uint8_t port1[] = {'p', 'o', 'r', 't', '-', '0', '0', '1'};
    ASSERT_TRUE(sub->SetExpectedPeerPort(port1, sizeof port1));
    sub->m_aNeighbours[0].SetU16(PnPortNeighbour::kDotPosition, 8);
    EXPECT_EQ(sub->CheckPeer(2), 0u);
    sub->SetCheckMauType(Swap16(16));
    EXPECT_EQ(sub->CheckPeer(3), 1u);  // the neighbour told no MAU type
    EXPECT_EQ(sub->CheckPeer(7), 0u);  // other kinds pass
    sub->ClearNeighbour(4);
    EXPECT_TRUE(sub->m_aNeighbours[0].InUse());
    sub->ClearNeighbour(0);
    for (uint32_t kind : {1u, 2u, 3u, 9u}) EXPECT_EQ(sub->CheckPeer(kind), 1u) << kind;
    // The texts of a neighbour and the expected names go with the station's release (slot 1); the
    // fixture checks the heap.
    Learn(stack.get(), sub->m_aNeighbours[3], 4, {"x", "y", "z"});
    d->ReleaseResources();
    EXPECT_EQ(sub->m_pExpectedPeerPort, nullptr);
    EXPECT_FALSE(sub->m_aNeighbours[3].InUse());
}

// 0xF852 names the port whose submodule entry has the subslot asked for: the stack port an entry was
// bound to, or, while the stack keeps port data in submodules (an entry with a port value), the
// station's port submodule that took the entry. A subslot no entry has names no port.
TEST_F(StationZem, PortIdentificationFollowsTheSubmoduleEntry)
{
    struct Row {
        const char* what;
        uint16_t subslot;
        uint32_t portValue;  // 0: bound to the stack's next port; n: adapter port n, port-submodule mode
        uint32_t asked;
        const char* port;  // the port name answered, "" none
    };
    const Row rows[] = {
        {"the stack's first port took the entry of 0x8002", 0x8002, 0, 0x8002, "port-001"},
        {"no entry of 0x8001", 0x8002, 0, 0x8001, ""},
        {"the station's first port submodule took it, the stack's second port holds it", 0x8001, 2, 0x8001, "port-001"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Table(3, kDev);
        CPnPort ports[2] = {CPnPort(0), CPnPort(1)};
        for (CPnPort& p : ports) {
            p.m_pStack = stack.get();
            p.BuildPortTexts();
            host.ports.push_back(&p);
        }
        CPnStationServer* s = AddStation(0);
        StationFields fields;
        fields.devices = 1;
        fields.ports = 2;
        sim::DeviceEntryDesc dev;
        sim::SubmoduleDesc dap, port;
        dap.moduleIdent = port.moduleIdent = 0x100;
        port.subslot = row.subslot;
        port.kind = sim::kSubmodulePort;
        port.portValue = row.portValue;
        dev.submodules = {dap, port};
        const Bytes image = Image(StationPart(fields), sim::BuildDeviceEntry(dev, 0, sim::Role::Device));
        ASSERT_EQ(s->Configure(image.data(), uint16_t(image.size()), 1), 0u);
        EXPECT_EQ((stack->m_dwModeFlags & kPnModePortSubmodules) != 0, row.portValue != 0);

        const Answer a = Read(s, 0xF852, row.asked, 1024);
        ASSERT_EQ(a.result, 0u);
        std::vector<std::string> fieldsRead;
        for (size_t at = 0; at + 2 <= a.data.size();) {
            const uint16_t n = LoadLe16(a.data.data() + at);
            ASSERT_LE(at + 2 + n, a.data.size());
            fieldsRead.emplace_back(a.data.begin() + at + 2, a.data.begin() + at + 2 + n);
            at += 2 + n;
        }
        ASSERT_EQ(fieldsRead.size(), 3u);
        EXPECT_EQ(fieldsRead[0], "station-a");
        EXPECT_EQ(fieldsRead[1], row.port);
        EXPECT_EQ(fieldsRead[2].empty(), *row.port == 0);
        delete s;
        host.stations.clear();
        for (CPnPort& p : ports) p.FreeBuffers();
        host.ports.clear();
        stack->m_dwModeFlags &= ~kPnModePortSubmodules;
    }
}

}  // namespace

}  // namespace pn_station_zem_test
