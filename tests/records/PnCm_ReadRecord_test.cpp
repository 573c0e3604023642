// The record read service's dispatch: every route of the index table with and without an AR, the
// implicit read, hardware-mode refusals, PROFIenergy checks, the gateway tunnel and the host options.
#include "records/PnRecordServices.h"
#include "tests/records/RecordFixture.h"

// Its own namespace: the folder's sources may be compiled together.
namespace pn_cm_read_record_test {

namespace {

using namespace rectest;

const char* kNotServed = "DE 80 B0 0A";

struct ReadCase {
    const char* name;
    uint16_t index, slot, subslot;
    bool ar;           // the request names the connected AR
    const char* want;  // status
    size_t length;     // answer length on success
};

TEST_F(RecordFixture, ReadDispatchTable)
{
    Connect();
    station->m_wStationFlags2 = 0x20;  // identity record on
    const ReadCase cases[] = {
        {"I&M0 without AR", 0xAFF0, 0, 1, false, "0", 60},
        {"I&M0 of another slot", 0xAFF0, 2, 1, true, "0", 60},
        {"I&M1", 0xAFF1, 0, 1, true, "0", 60},
        {"I&M2", 0xAFF2, 0, 1, false, "0", 22},
        {"I&M3", 0xAFF3, 0, 1, true, "0", 60},
        {"I&M4", 0xAFF4, 0, 1, true, "0", 60},
        {"I&M5", 0xAFF5, 0, 1, true, "0", 166},
        {"I&M2 outside the interface", 0xAFF2, 0, 2, true, "DE 80 B0 00", 0},
        {"I&M1 of slot 1", 0xAFF1, 1, 1, true, "DE 80 B0 00", 0},
        {"WriteMultiple index", 0xE040, 0, 1, true, kNotServed, 0},
        {"0x80F1 empty", 0x80F1, 0, 1, true, "0", 0},
        {"0xFBFF empty", 0xFBFF, 0, 1, false, "0", 0},
        {"maintenance", 0x8012, 1, 1, false, "0", 0},
        {"maintenance of a slot", 0xC013, 1, 1, false, "0", 0},
        {"0xE00A with AR", 0xE00A, 0, 1, true, "0", 0},
        {"0xE00A without AR", 0xE00A, 0, 1, false, "DE 80 B8 00", 0},
        {"0xE011 without AR", 0xE011, 0, 1, false, "DE 80 B8 00", 0},
        {"I&M0FilterData", 0xF840, 0, 1, false, "0", 8 + 6 + (8 + 2 * 6) + 2 * (8 + 6) + 28},
        {"identity record", 0xF8F1, 0, 1, false, "0", 96},
        {"own record", 0x2000, 0, 1, true, "0", 4},
        {"own record without read form", 0x2005, 0, 1, true, kNotServed, 0},
        {"expected identification", 0x8000, 1, 1, true, "0", 8 + 6 + 8 + 6},
        {"expected identification without AR", 0x8000, 1, 1, false, "DE 80 B8 00", 0},
        {"real identification without AR", 0x8001, 1, 1, false, "0", 8 + 6 + 8 + 6},
        {"module differences none", 0xE002, 0, 1, true, "0", 0},
        {"module differences without AR", 0xE041, 0, 1, false, "DE 80 B8 00", 0},
        {"APIData", 0xF821, 0, 1, false, "0", 12},
        {"ARData", 0xF820, 0, 1, true, "0", 108},
        {"ARData of one API", 0xF020, 0, 1, false, "0", 108},
        {"LogBook without entries", 0xF830, 0, 1, true, "0", 0},
        {"vendor range", 0xB123, 1, 1, true, "DE 80 B0 0A", 0},
        {"unassigned", 0x9000, 1, 1, true, "DE 80 B0 0A", 0},
        {"PROFIenergy without AR", 0x80A0, 0, 1, false, "DE 80 B5 01", 0},
        {"PROFIenergy of no entity", 0x80A0, 1, 1, true, "DE 80 B0 01", 0},
        {"I&M0 of slot 99", 0xAFF0, 99, 1, true, "DE 80 B2 07", 0},
        {"I&M0 of subslot 7", 0xAFF0, 1, 7, true, "DE 80 B2 08", 0},
        {"I&M0 of slot 99 without AR", 0xAFF0, 99, 1, false, "DE 80 B2 07", 0},
        {"diagnosis of slot 9", 0x800A, 9, 1, true, "DE 80 B2 07", 0},
        {"diagnosis of subslot 7", 0x800A, 1, 7, true, "DE 80 B2 08", 0},
        {"diagnosis of slot 9, one slot", 0xC00A, 9, 1, true, "DE 80 B2 07", 0},
        {"real identification of slot 9", 0x8001, 9, 1, false, "DE 80 B2 07", 0},
        {"expected identification of slot 9", 0x8000, 9, 1, true, "DE 80 B2 07", 0},
        {"maintenance of subslot 7", 0x8010, 1, 7, true, "DE 80 B2 08", 0},
        {"I&M1 of slot 99", 0xAFF1, 99, 1, true, "DE 80 B0 00", 0},
    };
    for (const ReadCase& c : cases) {
        ReadResult r = Read(c.index, c.slot, c.subslot, c.ar);
        EXPECT_EQ(StatusText(r.status), c.want) << c.name;
        EXPECT_EQ(r.data.size(), c.length) << c.name;
        EXPECT_EQ(r.sendNow, 1u) << c.name;
    }
    // An EtherCAT object read waits for the slave.
    ReadResult ecat = Read(0x3005, 1, 1, true);
    EXPECT_EQ(StatusText(ecat.status), "0");
    EXPECT_EQ(ecat.sendNow, 0u);
}

// Records of one subslot or one slot address a place the device or the AR's expected configuration has
// (elsewhere the table's "invalid slot/subslot" rows): a slot left only in the AR's expected
// configuration is still read.
TEST_F(RecordFixture, RecordsOfASlotOnlyTheArExpects)
{
    Connect();
    for (uint32_t i = 0; i < cm->m_nSubmoduleCount; ++i)
        if (cm->m_pSubmodules[i].m_wSlot == 2) cm->m_pSubmodules[i].m_wSlot = 5;
    EXPECT_EQ(Read(0xAFF0, 2, 1).data.size(), 60u);
    EXPECT_EQ(Read(0x8000, 2, 1).data.size(), 8u + 6 + 8 + 6);
    EXPECT_EQ(StatusText(Read(0xC00A, 2, 1).status), "0");
    EXPECT_EQ(Read(0xAFF0, 5, 1, false).data.size(), 60u) << "the slot the submodule moved to";
    EXPECT_EQ(StatusText(Read(0xAFF0, 2, 1, false).status), "DE 80 B2 07") << "without the AR";
}

// Indexes whose answers come from the PDev and diagnosis builders reach them.
TEST(ReadRoutes, BuilderRoutes)
{
    struct {
        uint16_t index;
        PnReadRoute route;
    } const cases[] = {
        {0x802A, PnReadRoute::Pdev},          {0x802F, PnReadRoute::Pdev},           {0x8053, PnReadRoute::Pdev},
        {0x8072, PnReadRoute::Pdev},          {0x8201, PnReadRoute::Pdev},           {0xF842, PnReadRoute::Pdev},
        {0x800A, PnReadRoute::Diagnosis},     {0xC00C, PnReadRoute::Diagnosis},      {0xE00B, PnReadRoute::Diagnosis},
        {0xF00A, PnReadRoute::Diagnosis},     {0xF80C, PnReadRoute::Diagnosis},      {0xAFF3, PnReadRoute::Im},
        {0xF840, PnReadRoute::Im0FilterData}, {0xF8F1, PnReadRoute::IdentityRecord}, {0x80A0, PnReadRoute::HostAndOwn},
        {0xF885, PnReadRoute::HostAndOwn},    {0x1234, PnReadRoute::HostAndOwn},     {0xE040, PnReadRoute::Invalid},
        {0xB400, PnReadRoute::NotServed},     {0x802C, PnReadRoute::IrData},
    };
    for (const auto& c : cases) EXPECT_EQ(PnLocalReadRoute(c.index), c.route) << std::hex << c.index;
    EXPECT_EQ(PnReadRouteOf(0xB123, 0x2), PnReadRoute::HostAndOwn);
    EXPECT_EQ(PnReadRouteOf(0xB123, 0x1), PnReadRoute::Invalid);
}

// An implicit read names its AR by the TargetARUUID only.
TEST_F(RecordFixture, ImplicitReadTakesTheTargetArUuid)
{
    Connect();
    EXPECT_EQ(StatusText(Read(0xE00A, 0, 1, false, 5, 4096, ArUuid(kArSeed)).status), "0");
    EXPECT_EQ(StatusText(Read(0xE00A, 0, 1, true, 5).status), "DE 80 B8 00");
    // A plain read ignores the target.
    EXPECT_EQ(StatusText(Read(0xE00A, 0, 1, false, 2, 4096, ArUuid(kArSeed)).status), "DE 80 B8 00");
    // An AR whose release is under way is no AR for records.
    Ar().m_dwFlags |= kArFlagReleasePending;
    EXPECT_EQ(StatusText(Read(0xE00A).status), "DE 80 B8 00");
}

TEST_F(RecordFixture, HardwareModeRefusals)
{
    Connect();
    stack->m_dwModeFlags |= kPnModeHardware;
    SubmoduleEntry* e = Expected(1, 1);
    e->m_dwFlagWord |= kSubmoduleFlagHwRefused;
    EXPECT_EQ(StatusText(Read(0x0100, 1, 1).status), "DE 80 B6 01");
    EXPECT_EQ(StatusText(Read(0x3000, 1, 1).status), "DE 80 B6 01");
    EXPECT_EQ(StatusText(Read(0x8001, 1, 1).status), "DE 80 B6 00");
    EXPECT_EQ(StatusText(Read(0xAFF0, 1, 1).status), "DE 80 B6 00");
    EXPECT_EQ(StatusText(Read(0x8010, 1, 1).status), "0");  // maintenance is not refused

    // Second kind: the module's first submodule reports a diagnosis without the module-ok mark.
    e->m_dwFlagWord = 0;
    e->m_wDiffCode = 0x800;
    EXPECT_EQ(StatusText(Read(0x0100, 1, 1).status), "DE 80 B6 02");
    EXPECT_EQ(cm->m_pHardwareModuleEntry, nullptr);
    e->m_wDiffCode = 0x2800;
    EXPECT_EQ(StatusText(Read(0x0100, 1, 1).status), "0");  // read from the host
    EXPECT_EQ(station->reads.size(), 1u);
    EXPECT_EQ(cm->m_pHardwareModuleEntry, e);
    // Without the AR the refusals do not apply.
    e->m_dwFlagWord |= kSubmoduleFlagHwRefused;
    EXPECT_EQ(StatusText(Read(0xAFF0, 1, 1, false).status), "0");
}

TEST_F(RecordFixture, HardwareVariantTellsTheLinkedComponent)
{
    Connect();
    host.linked = true;
    stack->m_dwModeFlags |= kPnModeHardware;
    Read(0xAFF1, 0, 1);
    ASSERT_EQ(host.notices.size(), 1u);
    const Bytes& n = host.notices[0];
    ASSERT_EQ(n.size(), 260u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(n.data())), "plc-1");
    EXPECT_EQ(LoadLe16(&n[242]), 0);
    EXPECT_EQ(LoadLe16(&n[244]), 1);
    EXPECT_EQ(LoadLe16(&n[246]), 0xAFF1);
    Read(0xAFF1, 2, 1, false);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(host.notices[1].data())), "Unknown");
    EXPECT_EQ(LoadLe16(&host.notices[1][242]), 2);
}

TEST_F(RecordFixture, ProfiEnergyOfTheOwnEntity)
{
    Build({{0, 1, 0x100, 2, 0x2}, {1, 1, 0x20, 0x21}});
    Connect();
    EXPECT_EQ(StatusText(Read(0x80A0).status), "DE 80 B5 01");  // no stored request
    Ar().m_pProfiEnergyRequest = static_cast<uint8_t*>(stack->AllocMessage(8));
    Ar().m_pPeResponse = static_cast<uint8_t*>(stack->AllocMessage(kPeResponseCapacity));
    const uint8_t answer[] = {0x08, 0x00, 0x01, 0x02, 0x01, 0x00, 0x01, 0xFF, 0x00, 0x01};
    std::memcpy(Ar().m_pPeResponse, answer, sizeof answer);
    Ar().m_nPeResponseLength = sizeof answer;
    cm->m_dwCmFlags |= kCmFlagProfiEnergyPending;
    EXPECT_EQ(StatusText(Read(0x80A0).status), "DE 80 A7 01");
    cm->m_dwCmFlags = 0;
    ReadResult r = Read(0x80A0);
    EXPECT_EQ(StatusText(r.status), "0");
    EXPECT_EQ(r.data, Bytes(answer, answer + sizeof answer));
    EXPECT_EQ(Ar().m_nPeResponseLength, 0);
    EXPECT_EQ(Ar().m_pProfiEnergyRequest, nullptr);
    EXPECT_EQ(StatusText(Read(0x80A0).status), "DE 80 B5 01");  // the request was used up
}

TEST_F(RecordFixture, GatewaySubmodulesAndRoles)
{
    Build({{0, 1, 0x100, 1, 0x2}, {1, 1, 0x20, 0x21, 0x80}});
    Connect();
    host.role = kPnRoleDevice;
    station->m_wDeviceId = kCmRecordRouteDeviceId;
    // Every record of a tunnelled submodule goes through the tunnel.
    EXPECT_EQ(StatusText(Read(0xAFF0, 1, 1).status), "0");
    EXPECT_EQ(station->readWrites.size(), 1u);
    Ar().m_PendingHostRecord = {};
    EXPECT_EQ(StatusText(Read(0xAFF0, 0, 1).status), "0");
    host.role = kPnRoleController;
    EXPECT_EQ(StatusText(Read(0xAFF0, 1, 1).status), "0");
}

// A record that does not fit the caller's buffer is refused, nothing written past it.
TEST_F(RecordFixture, AnswersStopAtTheBuffer)
{
    Connect();
    for (uint16_t index : {0xAFF0, 0xAFF1, 0xAFF5, 0xF840}) {
        ReadResult r = Read(index, 0, 1, true, 2, 20);
        EXPECT_EQ(StatusText(r.status), "DE 80 C3 00") << std::hex << index;
        EXPECT_TRUE(r.data.empty());
    }
    station->m_wStationFlags2 = 0x20;
    EXPECT_EQ(StatusText(Read(0xF8F1, 0, 1, true, 2, 95).status), "DE 80 C3 00");
    EXPECT_EQ(StatusText(Read(0xF8F1, 0, 1, true, 2, 96).status), "0");
}

// A read from a peer with a write header is refused: only the module's own start-up requests carry one
// (and with it the SNMP communities).
TEST_F(RecordFixture, PeerReadWithAWriteHeaderIsRefused)
{
    Connect();
    Bytes buffer = RecordHeader(0x0008, 0xAFF0, 0, 1, ArUuid(kArSeed), 4096, 0, Bytes());
    buffer.resize(64 + 4096, 0);
    uint32_t cb = 0xFFFFFFFF, sendNow = 1;
    int transport = 0;
    EXPECT_EQ(StatusText(cm->ReadRecord(buffer.data(), &transport, &cb, &sendNow, 2, 0, nullptr, 4096)), "DE 81 08 01");
    EXPECT_EQ(cb, 0u);
}

}  // namespace

}  // namespace pn_cm_read_record_test
