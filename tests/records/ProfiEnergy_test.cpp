// PROFIenergy over 0x80A0: the intake of a command, the answers of the mode table by service and
// modifier, the host's answer for the own entity (returned unchanged, its mode applied), and the
// refusals of the intake and the read.
#include "component/PnStationTransports.h"
#include "records/PnRecordServices.h"
#include "tests/records/RecordFixture.h"

// Its own namespace: the folder's sources may be compiled together.
namespace profi_energy_test {

namespace {

using namespace rectest;

// A PROFIenergy command record: BlockHeader 0x0800, then service, reference, modifier, DSI and data.
Bytes Command(uint8_t service, uint8_t modifier, uint32_t data = 0, uint8_t reference = 0x33)
{
    Bytes b = {0x08, 0x00, 0x00, 0x0A, 0x01, 0x00, service, reference, modifier, 0x01, 0, 0, 0, 0};
    StoreBe32(&b[10], data);
    return b;
}

class ProfiEnergyTest : public RecordFixture {
protected:
    void SetUp() override
    {
        RecordFixture::SetUp();
        Build({{0, 1, 0x100, 2, 0x2}, {1, 1, 0x000100FF, 0x21}, {2, 1, 0x30, 0x31}});
        Connect();
    }
    SubmoduleEntry& Own() { return *Expected(0, 1); }
    // Writes a command to the own entity and lets the host's wait run out without an answer.
    void CommandWithoutHost(const Bytes& command)
    {
        ASSERT_EQ(StatusText(Write(0x80A0, command, 0, 1)), "0");
        cm->m_dwCmFlags &= ~kCmFlagProfiEnergyPending;
        Ar().m_PendingHostRecord = {};
    }
};


TEST_F(ProfiEnergyTest, ModeTableAnswers)
{
    struct Case {
        uint8_t service, modifier;
        uint32_t data;
        const char* answer;  // after the 6-byte BlockHeader; empty: no answer
        uint8_t modeId;      // the entity's mode afterwards
    } const cases[] = {
        {1, 0, 41000, "01330101" "0100", 1},
        {4, 0, 0, "04330101" "0101" "000003E8" "00000000000000000000000000000000", 1},
        {4, 1, 0, "04330102" "0101" "000003E8000003E8" "00000000000000000000000000000000", 1},
        {2, 0, 0, "02330101" "000003E8", 0xFF},
        {2, 1, 0, "", 0xFF},
        {1, 0, 10000, "01330101" "FF00", 0xFF},
        {1, 1, 32000, "01330102" "0100" "000003E8000003E800007530", 1},
        {1, 5, 0, "", 0xFF},  // the mode is still chosen, with no answer
        {4, 0, 0, "04330101" "FFFF" "00000000" "00000000000000000000000000000000", 0xFF},
        {3, 1, 0, "03330101" "02FF01" "00", 0xFF},
        {3, 2, 0x01000000, "03330102" "0101" "00007D00" "000003E8000003E800007530" "FFFFFFFF" "000000000000000000000000", 0xFF},
        {3, 2, 0x09000000, "03330102", 0xFF},
        {5, 0, 0, "05330101" "07" "01020304050607", 0xFF},
        {6, 0, 0, "06330101" "0102", 0xFF},
        {7, 0, 0, "07330101" "0103" "01020201" "000007D0", 0xFF},
        {8, 0, 0, "", 0xFF},
        {5, 1, 0, "", 0xFF},
    };
    for (const Case& c : cases) {
        CommandWithoutHost(Command(c.service, c.modifier, c.data));
        ReadResult r = Read(0x80A0, 0, 1);
        EXPECT_EQ(StatusText(r.status), "0");
        const std::string want = std::string(c.answer);
        if (want.empty()) {
            EXPECT_TRUE(r.data.empty()) << int(c.service) << "/" << int(c.modifier);
        } else {
            ASSERT_GE(r.data.size(), 6u);
            EXPECT_EQ(LoadBe16(&r.data[0]), 0x0801);
            EXPECT_EQ(LoadBe16(&r.data[2]), r.data.size() - 4);
            EXPECT_EQ(HexText(Bytes(r.data.begin() + 6, r.data.end())), want) << int(c.service) << "/" << int(c.modifier);
        }
        EXPECT_EQ(cm->m_aProfiEnergyModes[Own().m_nPeModeIndex].bModeId, c.modeId)
            << int(c.service) << "/" << int(c.modifier);
        EXPECT_EQ(Own().m_dwFlagWord & kSubmoduleFlagPeRequest, 0u);
        // The command is answered once.
        EXPECT_EQ(StatusText(Read(0x80A0, 0, 1).status), "DE 80 B5 01");
    }
}

TEST_F(ProfiEnergyTest, IntakeAndReadRefusals)
{
    EXPECT_EQ(StatusText(Read(0x80A0, 0, 1).status), "DE 80 B5 01");        // no command stored
    EXPECT_EQ(StatusText(Write(0x80A0, Command(1, 0), 2, 1)), "DF 80 B0 01");  // no PE entity
    EXPECT_EQ(StatusText(Read(0x80A0, 2, 1).status), "DE 80 B0 01");
    EXPECT_EQ(StatusText(Read(0x80A0, 0, 1, false).status), "DE 80 B5 01");  // no AR

    // The own entity's command goes to the host as a read-write for 128 bytes and waits for it.
    uint32_t sendNow = 1;
    EXPECT_EQ(StatusText(Write(0x80A0, Command(3, 1), 0, 1, false, &sendNow)), "0");
    EXPECT_EQ(sendNow, 0u);
    ASSERT_EQ(station->readWrites.size(), 1u);
    EXPECT_EQ(station->readWrites[0].readLength, 128u);
    EXPECT_EQ(station->readWrites[0].group, 0x800080A0u);
    EXPECT_EQ(station->readWrites[0].data, Command(3, 1));
    EXPECT_NE(cm->m_dwCmFlags & kCmFlagProfiEnergyPending, 0u);
    EXPECT_NE(Own().m_dwFlagWord & kSubmoduleFlagPeRequest, 0u);
    EXPECT_EQ(StatusText(Write(0x80A0, Command(3, 1), 0, 1)), "DF 80 B5 01");
    EXPECT_EQ(StatusText(Read(0x80A0, 0, 1).status), "DE 80 A7 01");

    // A host entity's command is an ordinary host write; its read goes to the host.
    cm->m_dwCmFlags &= ~kCmFlagProfiEnergyPending;
    Ar().m_PendingHostRecord = {};
    station->writes.clear();
    EXPECT_EQ(StatusText(Write(0x80A0, Command(5, 0), 1, 1)), "0");
    EXPECT_EQ(station->writes.size(), 1u);
    Ar().m_PendingHostRecord = {};
    ReadResult r = Read(0x80A0, 1, 1);
    EXPECT_EQ(StatusText(r.status), "0");
    EXPECT_EQ(r.sendNow, 0u);
    ASSERT_EQ(station->reads.size(), 1u);
    EXPECT_EQ(station->reads[0].group, 0x800080A0u);

    // A record too short for a command keeps none.
    if (Ar().m_pProfiEnergyRequest) stack->FreeMessage(Ar().m_pProfiEnergyRequest);
    Ar().m_pProfiEnergyRequest = nullptr;
    Ar().m_PendingHostRecord = {};
    EXPECT_EQ(StatusText(Write(0x80A0, Bytes(6, 0), 1, 1)), "0");
    EXPECT_EQ(Ar().m_pProfiEnergyRequest, nullptr);
}

TEST_F(ProfiEnergyTest, HostAnswerOfTheOwnEntity)
{
    CPnRsiResponder endpoint(station, kRsiHandleBase + 2);
    endpoint.m_pCm = cm;
    std::memcpy(endpoint.m_abArUuid, ArUuid(kArSeed).data(), 16);
    CPnRsiResponder* list[] = {&endpoint};
    station->m_ppRsiResponders = list;
    station->m_nRsiResponders = 1;
    struct Case {
        Bytes answer;
        uint8_t modeId;  // afterwards
    } const cases[] = {
        // Start_Pause answered with mode 1.
        {{0x08, 0x01, 0x00, 0x08, 0x01, 0x00, 0x01, 0x33, 0x01, 0x01, 0x01, 0x00}, 1},
        // An error answer (DSI 0xFF) changes nothing.
        {{0x08, 0x01, 0x00, 0x08, 0x01, 0x00, 0x02, 0x33, 0x02, 0xFF, 0x50, 0x00}, 1},
        // End_Pause: ready to operate.
        {{0x08, 0x01, 0x00, 0x0A, 0x01, 0x00, 0x02, 0x33, 0x01, 0x01, 0, 0, 0x03, 0xE8}, 0xFF},
        // A mode the table does not have is not taken.
        {{0x08, 0x01, 0x00, 0x08, 0x01, 0x00, 0x01, 0x33, 0x01, 0x01, 0x07, 0x00}, 0xFF},
    };
    for (const Case& c : cases) {
        uint32_t sendNow = 1;
        ASSERT_EQ(StatusText(Write(0x80A0, Command(c.answer[6], 0, 41000), 0, 1, false, &sendNow, ArUuid(kArSeed),
                                   &endpoint, kCmTransportRsi)),
                  "0");
        EXPECT_EQ(sendNow, 0u);
        station->ZemReadWriteCon(HuxAddr{}, 0x12390000u | (kRsiHandleBase + 2), 0, uint32_t(c.answer.size()),
                                 c.answer.data());
        EXPECT_EQ(cm->m_dwCmFlags & kCmFlagProfiEnergyPending, 0u);
        const PnPendingRecord& p = Ar().m_PendingHostRecord;
        EXPECT_EQ(p.m_dwRecordWait, 0x8001u);
        EXPECT_EQ(p.m_nRecordWaitResult, 0u);
        EXPECT_EQ(cm->m_aProfiEnergyModes[Own().m_nPeModeIndex].bModeId, c.modeId);
        Ar().m_PendingHostRecord = {};
        // The read returns the host's answer unchanged.
        ReadResult r = Read(0x80A0, 0, 1);
        EXPECT_EQ(StatusText(r.status), "0");
        EXPECT_EQ(r.data, c.answer);
    }
    // An answer longer than the buffer is not kept: the table answers.
    Write(0x80A0, Command(5, 0), 0, 1, false, nullptr, ArUuid(kArSeed), &endpoint, kCmTransportRsi);
    const Bytes big(200, 0x11);
    station->ZemReadWriteCon(HuxAddr{}, 0x12390000u | (kRsiHandleBase + 2), 0, 200, big.data());
    EXPECT_EQ(Ar().m_nPeResponseLength, 0u);
    Ar().m_PendingHostRecord = {};
    EXPECT_EQ(Read(0x80A0, 0, 1).data.size(), 18u);
    station->m_ppRsiResponders = nullptr;
    station->m_nRsiResponders = 0;
}

TEST_F(ProfiEnergyTest, AllocationFailuresOfTheCommandBuffersRefuseTheCommand)
{
    // Each allocation of the intake (the answer buffer, the command copy) failing in turn: the write
    // says so, nothing waits for the host, and a later command is taken whole.
    uint32_t refused = 0;
    for (uint64_t n = 1; n < 6; ++n) {
        for (uint8_t** pp : {&Ar().m_pPeResponse, &Ar().m_pProfiEnergyRequest}) {
            if (*pp) stack->FreeMessage(*pp);
            *pp = nullptr;
        }
        station->readWrites.clear();
        uint32_t s = 0;
        bool fired = false;
        {
            sim::CFailNthAllocation fail(n);
            s = Write(0x80A0, Command(1, 0, 41000), 0, 1);
            fired = fail.Fired();
        }
        SCOPED_TRACE(n);
        if (!fired) {
            EXPECT_EQ(StatusText(s), "0");
        } else if (s) {
            ++refused;
            EXPECT_EQ(StatusText(s), "DF 80 C3 00");
            EXPECT_EQ(cm->m_dwCmFlags & kCmFlagProfiEnergyPending, 0u);
            EXPECT_EQ(Own().m_dwFlagWord & kSubmoduleFlagPeRequest, 0u);
            EXPECT_TRUE(station->readWrites.empty());
        }
        cm->m_dwCmFlags &= ~kCmFlagProfiEnergyPending;
        Ar().m_PendingHostRecord = {};
        if (!fired) break;
    }
    EXPECT_EQ(refused, 2u);  // the answer buffer, then the command copy
    CommandWithoutHost(Command(1, 0, 41000));
    const ReadResult r = Read(0x80A0, 0, 1);
    EXPECT_EQ(StatusText(r.status), "0");
    EXPECT_EQ(cm->m_aProfiEnergyModes[Own().m_nPeModeIndex].bModeId, 1);
}

}  // namespace

}  // namespace profi_energy_test
