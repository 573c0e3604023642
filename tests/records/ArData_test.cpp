// ARData: which ARs are listed, the entry forms 1.0 and 1.1 as tshark decodes them, the one-API read
// and the bound of the answer buffer.
#include "tests/records/PdevTestFixture.h"
#include "tests/records/RecordFixture.h"

// Its own namespace: the folder's sources may be compiled together.
namespace ar_data_test {

namespace {

using namespace rectest;

class ArData : public RecordFixture {
protected:
    // Two ARs as a Connect leaves them, each with its input and output IOCR and high alarm CR.
    void SetUp() override
    {
        RecordFixture::SetUp();
        Destroy();
        Bytes entry = DeviceEntry({{0, 1, 0x100, 1, 0x2}, {1, 1, 0x20, 0x21}}, {ArUuid(kArSeed), ArUuid(0x60)}, 4);
        cm = new (std::nothrow) CPnCm(stack.get(), station, entry.data(), uint32_t(entry.size()), nullptr);
        ASSERT_NE(cm, nullptr);
        ASSERT_EQ(cm->m_nArCount, 2);
        for (uint32_t i = 0; i < 2; ++i) {
            ArEntry& ar = cm->m_pArs[i];
            ar.m_wARType = Swap16(kArTypeIocar);
            ar.m_dwARProperties = 0x11;
            std::snprintf(ar.m_szStationName, sizeof ar.m_szStationName, "plc-%u", i + 1);
            ar.m_wNameLength = Swap16(5);
            ar.m_wInitiatorUdpPort = Swap16(0x8892);
            for (int k = 0; k < 16; ++k) ar.m_InitiatorObjectUuid[k] = uint8_t(0xA0 + k);
            ar.m_pInputCrs->m_wFrameId = Swap16(uint16_t(0x8001 + 2 * i));
            ar.m_pOutputCrs->m_wFrameId = Swap16(uint16_t(0x8002 + 2 * i));
            ar.m_pInputCrs->m_dwIocrProperties = Swap32(1);
            ar.m_pOutputCrs->m_dwIocrProperties = Swap32(1);
            ar.m_pInputCrs->m_bDataStatus = 0x35;
            ar.m_pAlarmCrHigh->m_wRemoteAlarmRef = Swap16(0x10);
            ar.m_adwArApis[0] = 0;
        }
    }
    std::string Decode(const char* name, const Bytes& data, uint16_t index = 0xF820)
    {
        return pdevtest::DecodeWithTshark(name, {pdevtest::ReadResponseFrame(index, 0, 1, data)});
    }
};

TEST_F(ArData, Version10ListsEveryArWithItsIocrs)
{
    const ReadResult r = Read(0xF820, 0, 1, false);
    ASSERT_EQ(r.status, 0u);
    ASSERT_GE(r.data.size(), 8u);
    EXPECT_EQ(LoadBe16(&r.data[0]), 0x0018);
    EXPECT_EQ(LoadBe16(&r.data[2]), r.data.size() - 4);
    EXPECT_EQ(r.data[5], 0);
    EXPECT_EQ(LoadBe16(&r.data[6]), 2);
    // First entry: ARUUID, ARType, ARProperties, the initiator UUID in wire order, the name.
    EXPECT_EQ(Bytes(r.data.begin() + 8, r.data.begin() + 24), ArUuid(kArSeed));
    EXPECT_EQ(LoadBe16(&r.data[24]), kArTypeIocar);
    EXPECT_EQ(LoadBe32(&r.data[26]), 0x11u);
    EXPECT_EQ(r.data[30], 0xA3);
    EXPECT_EQ(LoadBe16(&r.data[46]), 5);
    EXPECT_EQ(std::string(r.data.begin() + 48, r.data.begin() + 53), "plc-1");
    EXPECT_EQ(LoadBe16(&r.data[53]), 2);       // NumberOfIOCRs
    EXPECT_EQ(LoadBe16(&r.data[55]), 1);       // input first
    EXPECT_EQ(LoadBe16(&r.data[61]), 0x8001);  // its FrameID
    EXPECT_EQ(LoadBe16(&r.data[67]), 2);       // then output
    EXPECT_EQ(r.data.size(), 8u + 2 * (16 + 2 + 4 + 16 + 2 + 5 + 2 + 2 * 12 + 4 + 6 + 18 + 6));

    // Too little room: DE 80 C3 00, nothing written.
    EXPECT_EQ(StatusText(Read(0xF820, 0, 1, false, 2, uint32_t(r.data.size() - 1)).status), "DE 80 C3 00");

    if (!pdevtest::HaveTshark()) KOLVARIS_TOOL_MISSING() << "tshark not available";
    const std::string text = Decode("ardata10", r.data);
    EXPECT_EQ(pdevtest::BlockTypes(text), (pdevtest::Types{"0x0018"})) << text;
    EXPECT_NE(text.find("NumberOfARs: 2"), std::string::npos) << text;
    EXPECT_NE(text.find("plc-2"), std::string::npos) << text;
    EXPECT_EQ(text.find("Malformed"), std::string::npos) << text;
}

TEST_F(ArData, OneArAsksForVersion11)
{
    cm->m_pArs[1].m_dwARProperties |= 0x40000000;
    cm->m_pArs[1].m_dwFlags |= kArFlagIrInfo;
    uint8_t assignments[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    cm->m_pArs[1].m_pIrIocrs = assignments;
    cm->m_pArs[1].m_nIrIocrCount = 2;
    const ReadResult r = Read(0xF820);
    cm->m_pArs[1].m_pIrIocrs = nullptr;
    ASSERT_EQ(r.status, 0u);
    EXPECT_EQ(r.data[5], 1);
    EXPECT_EQ(LoadBe16(&r.data[6]), 2);
    // Every entry takes the 1.1 form: ARUUID, initiator UUID, parameter server UUID, then ARProperties.
    EXPECT_EQ(LoadBe32(&r.data[8 + 48]), 0x11u);

    if (!pdevtest::HaveTshark()) KOLVARIS_TOOL_MISSING() << "tshark not available";
    const std::string text = Decode("ardata11", r.data);
    EXPECT_EQ(pdevtest::BlockTypes(text), (pdevtest::Types{"0x0018", "0x0109"})) << text;
    EXPECT_NE(text.find("plc-2"), std::string::npos) << text;
    EXPECT_EQ(text.find("Malformed"), std::string::npos) << text;
}

// The ARDataInfo blocks of a 1.1 entry: SR (two blocks), IR, then the own variant's 0x06E2 with the five
// values an own connect variant's option block (operation 10) stored in the station.
TEST_F(ArData, ArDataInfoBlocksOfAVersion11Entry)
{
    // An option block 0x06E2: pairs 1-3 (x, <=2), pair 4 (0, 3), pair 5 (1, 4).
    const Bytes option = pdevtest::Hex("06E2 0010 0100 0000 0102 0201 0000 0003 0104");
    PnioStatus status = {};
    cm->CheckOptionBlock(0, 16, option.data(), &status, 11);
    ASSERT_FALSE(PnioStatusIsError(status));
    EXPECT_EQ(station->m_bCmOptionPairsStored, 0) << "only operation 10 stores the values";
    cm->CheckOptionBlock(0, 16, option.data(), &status, 10);
    ASSERT_FALSE(PnioStatusIsError(status));
    ASSERT_EQ(station->m_bCmOptionPairsStored, 1);

    const std::string own = "06e2 0010 0100 0000 0102 0201 0000 0003 0104 0000";
    const std::string ir = "0109 0018 0100 0000" + std::string(32, '0') + "0000 0000";
    const std::string sr = "001b 0004 0100 0000 010a 0008 0100 03e8 00000000";
    struct Case {
        const char* name;
        uint16_t type;
        uint32_t flags;
        bool ownVariant;
        uint16_t count;
        std::string blocks;
    };
    const Case cases[] = {
        {"own variant only", kArTypeIocar, 0, true, 1, own},
        {"IR then own variant", kArTypeIocar, kArFlagIrInfo, true, 2, ir + own},
        {"SR then own variant", kArTypeSystemRedundancy, kArFlagSystemRedundancy, true, 3, sr + own},
        {"without the flag", kArTypeIocar, kArFlagIrInfo, false, 1, ir},
    };
    cm->m_pArs[0].m_wARType = 0;  // one entry: the second AR
    ArEntry& ar = cm->m_pArs[1];
    ar.m_dwARProperties = 0x40000011;
    ar.m_wSrDataHoldFactor = 1000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ar.m_wARType = Swap16(c.type);
        ar.m_dwFlags = c.flags;
        station->m_bCmOptionPairsStored = c.ownVariant ? 1 : 0;
        const ReadResult r = Read(0xF820);
        ASSERT_EQ(r.status, 0u);
        const Bytes want = pdevtest::Hex(c.blocks);
        ASSERT_GE(r.data.size(), want.size() + 4);
        const size_t at = r.data.size() - want.size();
        EXPECT_EQ(LoadBe16(&r.data[at - 4]), c.count);  // NumberOfARDataInfo, padding
        EXPECT_EQ(pdevtest::ToHex(Bytes(r.data.begin() + at, r.data.end())), pdevtest::ToHex(want));
        EXPECT_EQ(LoadBe16(&r.data[2]), r.data.size() - 4);
    }

    // (tshark knows no block 0x06E2: the own variant's block is not decoded there.)
}

TEST_F(ArData, ListedArsByIndex)
{
    struct Case {
        const char* name;
        uint16_t type;
        uint32_t properties, flags;
        uint16_t index;
        uint16_t wantArs;
    };
    const Case cases[] = {
        {"device access listed by 0xF820", kArTypeSupervisor, kArPropertyDeviceAccess, 0, 0xF820, 2},
        {"device access left out of 0xF020", kArTypeSupervisor, kArPropertyDeviceAccess, 0, 0xF020, 1},
        {"supervisor without device access", kArTypeSupervisor, 0, 0, 0xF020, 2},
        {"system redundancy not started", kArTypeSystemRedundancy, 0, 0, 0xF820, 1},
        {"system redundancy started", kArTypeSystemRedundancy, 0, kArFlagSystemRedundancy, 0xF820, 2},
        {"unused entry", 0, 0, 0, 0xF820, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ArEntry& ar = cm->m_pArs[1];
        ar.m_wARType = Swap16(c.type);
        ar.m_dwARProperties = c.properties;
        ar.m_dwFlags = c.flags;
        const ReadResult r = Read(c.index);
        ASSERT_EQ(r.status, 0u);
        ASSERT_GE(r.data.size(), 8u);
        EXPECT_EQ(LoadBe16(&r.data[6]), c.wantArs);
    }

    // The device-access entry: no IOCRs, AlarmCRType 0 with zero references, no APIs.
    cm->m_pArs[0].m_wARType = 0;
    cm->m_pArs[1].m_wARType = Swap16(kArTypeSupervisor);
    cm->m_pArs[1].m_dwARProperties = kArPropertyDeviceAccess;
    cm->m_pArs[1].m_dwFlags = 0;
    const ReadResult r = Read(0xF820);
    ASSERT_EQ(r.status, 0u);
    const Bytes tail(r.data.begin() + 8 + 16 + 2 + 4 + 16 + 2 + 5, r.data.end());
    EXPECT_EQ(pdevtest::ToHex(tail),
              "0000"
              "8892"
              "8892"
              "0000"
              "00000000" +
                  std::string(32, '0') +
                  "0000"
                  "0000");

    // No AR listed at all: empty.
    cm->m_pArs[1].m_wARType = 0;
    EXPECT_TRUE(Read(0xF820).data.empty());
}

}  // namespace

}  // namespace ar_data_test
